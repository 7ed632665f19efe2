#pragma once
// How scripts reach the scene: a resolver finds nodes by name, names them and answers the
// selection. The running scene's is the default; tests may install their own.

#include <string>
#include <string_view>
#include <vector>

class Animatable;
class INode;

namespace MaxScript {

class INodeResolver {
public:
    virtual ~INodeResolver() = default;
    // The first node of that exact name, or null.
    virtual INode* FindNodeByName(const std::wstring& name) = 0;
    virtual std::wstring GetNodeName(INode* node) = 0;
    virtual std::vector<INode*> GetSelectedNodes() = 0;

    // A node's modifiers as scripts see them (node.modifiers): top of the stack first.
    struct StackModifier {
        Animatable* object = nullptr;
        std::wstring className;
        std::wstring name;
    };
    virtual std::vector<StackModifier> GetModifiers(INode*) { return {}; }
    // Whether an object a script holds is still in the scene (a collapse or a delete frees it).
    virtual bool IsInScene(Animatable*) { return true; }
    // Whether a node a script holds is still in the scene (a reset or a loaded scene frees the
    // old nodes); the node is compared, never read.
    virtual bool IsLiveNode(INode*) { return true; }
};

// Whether the node is one of the running scene's (the root's or below it), found by comparing.
bool IsSceneNode(INode* node);

// Answers the previous resolver; null restores the scene's.
INodeResolver* SetNodeResolver(INodeResolver* resolver);
INodeResolver* GetNodeResolver();

// The $'...' form: "$'" + name + "'" where a quote or backslash of the name is escaped with a
// backslash. Answers false for any other text, including text after the closing quote.
bool ParseQuotedNodePath(std::wstring_view text, std::wstring& name);
std::wstring QuoteNodePath(std::wstring_view name);

}  // namespace MaxScript
