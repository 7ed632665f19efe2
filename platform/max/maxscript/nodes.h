#pragma once
// How scripts reach the scene: the core installs a resolver that finds nodes by name, names them
// and answers the selection. Without one, every node reference is a runtime error.

#include <string>
#include <string_view>
#include <vector>

class INode;

namespace MaxScript {

class INodeResolver {
public:
    virtual ~INodeResolver() = default;
    // The first node of that exact name, or null.
    virtual INode* FindNodeByName(const std::wstring& name) = 0;
    virtual std::wstring GetNodeName(INode* node) = 0;
    virtual std::vector<INode*> GetSelectedNodes() = 0;
};

// Answers the previous resolver; null uninstalls.
INodeResolver* SetNodeResolver(INodeResolver* resolver);
INodeResolver* GetNodeResolver();

// The $'...' form: "$'" + name + "'" where a quote or backslash of the name is escaped with a
// backslash. Answers false for any other text, including text after the closing quote.
bool ParseQuotedNodePath(std::wstring_view text, std::wstring& name);
std::wstring QuoteNodePath(std::wstring_view name);

}  // namespace MaxScript
