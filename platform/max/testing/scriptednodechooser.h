#pragma once
// A user of the select-by-name dialog that tests script: each dialog takes the next queued list of
// node names and picks those of them the dialog offers; an empty queue cancels. Every request is
// kept. Installed for its lifetime.

#include <deque>
#include <string>
#include <vector>

#include "platform/max/core/hitbyname.h"

class ScriptedNodeChooser : public IHitByNameUser {
public:
    ScriptedNodeChooser();
    ~ScriptedNodeChooser() override;
    ScriptedNodeChooser(const ScriptedNodeChooser&) = delete;
    ScriptedNodeChooser& operator=(const ScriptedNodeChooser&) = delete;

    void QueueChoice(std::vector<std::string> names);
    bool ChooseNodes(const HitByNameRequest& request, std::vector<INode*>& chosen) override;

    // The names each dialog offered, and its texts.
    struct Shown {
        std::string title;
        std::string buttonText;
        bool singleSelect;
        std::vector<std::string> offered;
    };
    std::vector<Shown> shown;

private:
    std::deque<std::vector<std::string>> choices_;
    IHitByNameUser* previous_;
};
