#pragma once
// Arbitrary bytes as the recorded tables a loaded scene hands the Kv Dynamics modifier: three int32
// values (the ticks of a recorded frame, the points of a frame, the first frame), two 32-bit counts
// (the strands' first points "nodeSID", the recorded positions), then int32 values for "nodeSID"
// and floats for the positions, each read until the bytes run out and repeated to its count. The
// fuzz target and the corpus replay of the test run share it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/max/pblock/iparamblock2.h"
#include "plugins/autodesk/max/dynamics/dynamicsmodifier.h"

namespace dynamicstablesfuzz {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;

// Tables past this stay this long: far past what a recording of a test's strands holds.
constexpr uint32_t kMaxEntries = 1u << 14;

struct Tables {
    int32_t frameTicks = 0;
    int32_t vertexCount = 0;
    int32_t firstFrame = 0;
    std::vector<int32_t> nodeSID;
    std::vector<Point3> positions;
};

inline uint32_t Word(std::span<const uint8_t> bytes, size_t at)
{
    uint32_t value = 0;
    if (bytes.size() >= at + sizeof(value))
        std::memcpy(&value, bytes.data() + at, sizeof(value));
    return value;
}

inline Tables TablesOf(std::span<const uint8_t> bytes)
{
    Tables tables;
    tables.frameTicks = static_cast<int32_t>(Word(bytes, 0));
    tables.vertexCount = static_cast<int32_t>(Word(bytes, 4));
    tables.firstFrame = static_cast<int32_t>(Word(bytes, 8));
    const uint32_t sids = std::min(Word(bytes, 12), kMaxEntries);
    const uint32_t positions = std::min(Word(bytes, 16), kMaxEntries);
    const size_t given = bytes.size() > 20 ? (bytes.size() - 20) / sizeof(uint32_t) : 0;
    const auto value = [&](size_t i) { return Word(bytes, 20 + (i % given) * sizeof(uint32_t)); };
    tables.nodeSID.assign(sids, 0);
    tables.positions.assign(positions, Point3(0.0f, 0.0f, 0.0f));
    for (uint32_t i = 0; i < sids && given > 0; ++i)
        tables.nodeSID[i] = static_cast<int32_t>(value(i));
    for (uint32_t i = 0; i < positions && given > 0; ++i) {
        float xyz[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t bits = value(sids + size_t(i) * 3 + size_t(k));
            std::memcpy(&xyz[k], &bits, sizeof(float));
        }
        tables.positions[i] = Point3(xyz[0], xyz[1], xyz[2]);
    }
    return tables;
}

// The tables into the modifier's block, each table set once as a load sets it.
inline void FillTables(IParamBlock2* block, const Tables& tables)
{
    using D = Kv::DynamicsModifier;
    block->SetValue(D::Parameter_RecordedFrameTickCount, 0, tables.frameTicks);
    block->SetValue(D::Parameter_RecordedVertexCount, 0, tables.vertexCount);
    block->SetValue(D::Parameter_RecordedFirstFrame, 0, tables.firstFrame);
    block->ZeroCount(D::Parameter_NodeSID);
    if (!tables.nodeSID.empty())
        block->Append(D::Parameter_NodeSID, static_cast<int>(tables.nodeSID.size()), tables.nodeSID.data());
    block->ZeroCount(D::Parameter_RecordedVertexPositions);
    if (!tables.positions.empty())
        block->Append(D::Parameter_RecordedVertexPositions, static_cast<int>(tables.positions.size()), tables.positions.data());
}

}  // namespace dynamicstablesfuzz
