#pragma once
// The rule the physics modifier's initial-state chunk loader keeps on any bytes: a chunk is read
// only when its count fits it exactly, and then writes back to the same bytes; a refused chunk
// leaves the name as it was. And the same bytes as the chunk of a physics modifier on a stack,
// loaded as a scene load hands it over and evaluated over a few frames: every point finite.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "plugins/autodesk/max/fuzz/guidesfuzzsession.h"

#include "plugins/autodesk/max/dynamics/physics/zelkphysicsmodifier.h"

namespace initialstatefuzz {

inline bool CheckInitialStateChunk(const std::vector<uint8_t>& bytes)
{
    namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
    const std::wstring before = L"kept";
    std::wstring name = before;
    if (!Kv::DecodeInitialStateChunk(bytes.data(), bytes.size(), name))
        return name == before;
    return Kv::EncodeInitialStateChunk(name) == bytes;
}

// A script that steps nothing: the initial state named by the chunk is what the evaluation meets.
constexpr const char* kIdleScript =
    "ZelkDefaultParameters = []\n"
    "def Evaluate(simulator, time, reset, changed, parameters, capture):\n"
    "    return True\n";

// mod: a physics modifier made for loading, already on node's stack.
inline bool LoadAndEvaluate(Modifier* mod, INode* node, const std::vector<uint8_t>& bytes)
{
    namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
    ChunkWriter writer;
    writer.BeginChunk(0);
    ULONG written = 0;
    if (!bytes.empty())
        writer.Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    writer.EndChunk();
    ChunkReader reader(writer.Bytes());
    if (mod->Load(&reader) != IO_OK)
        return false;
    reader.DropPostLoadCallbacks();
    if (IParamBlock2* block = mod->GetParamBlockByID(Kv::ZelkPhysicsModifier::Block_Params))
        block->SetValue(Kv::ZelkPhysicsModifier::Parameter_PythonScript, 0, kIdleScript);
    for (const TimeValue t : {0, 160, 320})
        if (!guidesfuzz::EvaluatesToFinitePoints(node, t))
            return false;
    return true;
}

}  // namespace initialstatefuzz
