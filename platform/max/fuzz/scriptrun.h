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
#include "platform/max/maxscript/primitives.h"
#include "platform/max/core/interface.h"
#include "platform/max/scenefile/scenefile.h"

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

// Scripts may save the scene, and the fuzzer's bytes would name the file: in these runs the scene
// is saved into memory instead, so the writer still runs and nothing is written where they say.
inline Value* SaveSceneInMemory(Value** arg_list, int count)
{
    check_arg_count_with_keys(saveMaxFile, 1, count);
    arg_list[0]->to_string();
    std::vector<uint8_t> bytes;
    return bool_result(SaveSceneToBytes(*GetCOREInterface(), bytes) == IO_OK);
}

// True when the text ran or failed with a MAXScript error.
inline bool RunScriptBytes(const uint8_t* data, size_t size)
{
    static ScriptScene scene;
    const MaxScript::PrimitiveRegistration inMemorySave(L"saveMaxFile", SaveSceneInMemory);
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
