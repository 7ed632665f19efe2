#pragma once
// Runs arbitrary bytes as script text: every failure must be a MAXScript error, never a crash.
// Shared by the fuzz target and the test that replays its corpus.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nativetools/stringtools.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/maxscript/nodes.h"

namespace Fuzz {

// Two nodes and a selection, so that node references reach a scene.
class ScriptScene : public MaxScript::INodeResolver {
public:
    INode* FindNodeByName(const std::wstring& name) override
    {
        for (size_t i = 0; i < 2; ++i)
            if (names[i] == name)
                return reinterpret_cast<INode*>(&names[i]);
        return nullptr;
    }
    std::wstring GetNodeName(INode* node) override { return *reinterpret_cast<std::wstring*>(node); }
    std::vector<INode*> GetSelectedNodes() override { return {reinterpret_cast<INode*>(&names[1])}; }

private:
    std::wstring names[2] = {L"Box001", L"it's"};
};

// True when the text ran or failed with a MAXScript error.
inline bool RunScriptBytes(const uint8_t* data, size_t size)
{
    static ScriptScene scene;
    MaxScript::SetNodeResolver(&scene);
    const std::wstring text = Tavrin::Utf8ToUtf16(std::string(reinterpret_cast<const char*>(data), size));
    bool clean = true;
    try {
        MaxScript::Evaluate(text)->Print();
    } catch (const MAXScriptException&) {
    } catch (...) {
        clean = false;
    }
    MaxScript::ClearGlobals();
    MaxScript::CollectGarbage();
    MaxScript::ClearListener();
    MaxScript::SetNodeResolver(nullptr);
    return clean;
}

}  // namespace Fuzz
