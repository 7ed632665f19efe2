#pragma once
// The scene's "edit": a node's modifier open in the modify panel (its rollouts up, the modifier
// the one being edited) while the scene evaluates and its pictures are drawn.

#include <string>

class INode;
class Modifier;

namespace kvmax {

class ModifyPanel {
public:
    ModifyPanel() = default;
    ModifyPanel(const ModifyPanel&) = delete;
    ModifyPanel& operator=(const ModifyPanel&) = delete;
    ~ModifyPanel() { Close(); }

    // Selects the node and opens the modifier of that name or class name; false with the reason
    // ("node" or "modifier" first, then what is wrong) when there is none.
    bool Open(const std::string& node, const std::string& modifier, std::string& where, std::string& error);
    // Closes what is open, as the panel does before the scene it shows goes.
    void Close();
    Modifier* Edited() const { return edited; }

private:
    Modifier* edited = nullptr;
};

}  // namespace kvmax
