#include "platform/max/maxscript/nodes.h"

#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/nodewalk.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/modifier.h"

namespace MaxScript {
namespace {

INodeResolver* currentResolver = nullptr;

// The running scene's own node search and selection.
class CoreNodeResolver : public INodeResolver {
public:
    INode* FindNodeByName(const std::wstring& name) override
    {
        return GetCOREInterface()->GetINodeByName(Tavrin::Utf16ToUtf8(name).c_str());
    }
    std::wstring GetNodeName(INode* node) override { return Tavrin::Utf8ToUtf16(node->GetName()); }
    std::vector<INode*> GetSelectedNodes() override
    {
        std::vector<INode*> nodes;
        Interface* core = GetCOREInterface();
        for (int i = 0; i < core->GetSelNodeCount(); ++i)
            nodes.push_back(core->GetSelNode(i));
        return nodes;
    }
    bool IsLiveNode(INode* node) override { return IsSceneNode(node); }
    bool IsInScene(Animatable* object) override { return object && Holds(GetCOREInterface()->GetRootNode(), object); }
    std::vector<StackModifier> GetModifiers(INode* node) override
    {
        std::vector<StackModifier> modifiers;
        auto* derived = node ? dynamic_cast<IDerivedObject*>(node->GetObjectRef()) : nullptr;
        for (int i = 0; derived && i < derived->NumModifiers(); ++i) {
            Modifier* modifier = derived->GetModifier(i);
            MSTR className;
            modifier->GetClassName(className, false);
            modifiers.push_back({modifier, Tavrin::Utf8ToUtf16(className.str()), Tavrin::Utf8ToUtf16(modifier->GetName(false).str())});
        }
        return modifiers;
    }

private:
    // The node or one below it has the object on its stack or as its base object.
    bool Holds(INode* top, Animatable* object)
    {
        if (!top)
            return false;
        return HoldsItself(top, object) ||
               !VisitNodesBelow(top, NodeOrder::ParentsFirst, [&](INode* node) { return !HoldsItself(node, object); });
    }

    static bool HoldsItself(INode* node, Animatable* object)
    {
        ReferenceTarget* held = node->GetObjectRef();
        while (auto* derived = dynamic_cast<IDerivedObject*>(held)) {
            for (int i = 0; i < derived->NumModifiers(); ++i)
                if (derived->GetModifier(i) == object)
                    return true;
            held = derived->GetObjRef();
        }
        return held && held == object;
    }
};

}  // namespace

bool IsSceneNode(INode* node)
{
    std::vector<INode*> pending{GetCOREInterface()->GetRootNode()};
    while (!pending.empty()) {
        INode* at = pending.back();
        pending.pop_back();
        if (at == node)
            return node != nullptr;
        for (int i = 0; i < at->NumberOfChildren(); ++i)
            pending.push_back(at->GetChildNode(i));
    }
    return false;
}

INodeResolver* SetNodeResolver(INodeResolver* resolver)
{
    INodeResolver* previous = currentResolver;
    currentResolver = resolver;
    return previous;
}

INodeResolver* GetNodeResolver()
{
    static CoreNodeResolver core;
    return currentResolver ? currentResolver : &core;
}

bool ParseQuotedNodePath(std::wstring_view text, std::wstring& name)
{
    if (text.size() < 3 || text.substr(0, 2) != L"$'")
        return false;
    std::wstring parsed;
    for (size_t i = 2; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\\') {
            if (i + 1 >= text.size())
                return false;
            parsed += text[++i];
        } else if (c == L'\'') {
            if (i + 1 != text.size())
                return false;
            name = std::move(parsed);
            return true;
        } else {
            parsed += c;
        }
    }
    return false;
}

std::wstring QuoteNodePath(std::wstring_view name)
{
    std::wstring text = L"$'";
    for (wchar_t c : name) {
        if (c == L'\'' || c == L'\\')
            text += L'\\';
        text += c;
    }
    return text + L"'";
}

}  // namespace MaxScript
