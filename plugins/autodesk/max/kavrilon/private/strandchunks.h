#pragma once
// The scene-chunk plumbing of the baked strand objects: whole writes and reads that answer whether
// every byte went through, arrays bounded by what the chunk has left, and the flags word that
// says which optional strand arrays a stored hair carries.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon::strandchunks {

enum : uint32_t {
    FlagTopologyOrientation = 1u << 2,
    FlagGlobalPointCount = 1u << 3,
    FlagPerStrandTransforms = 1u << 22,
    FlagSurfaceDependency = 1u << 23,
    FlagGuideDependency = 1u << 24,
    FlagVertexStrandTable = 1u << 25,
};

inline uint32_t FlagsOf(const Hair& hair)
{
    uint32_t flags = 0;
    if (hair.GetTangentFromFirstFaceEdge())
        flags |= FlagTopologyOrientation;
    if (!hair.UsesStrandTopology())
        flags |= FlagGlobalPointCount;
    if (hair.UsesPerStrandTransformations())
        flags |= FlagPerStrandTransforms;
    if (hair.HasSurfaceDependency())
        flags |= FlagSurfaceDependency;
    if (hair.HasGuideDependency())
        flags |= FlagGuideDependency;
    if (hair.UsesVertexStrandTable())
        flags |= FlagVertexStrandTable;
    return flags;
}

inline void ApplyFlags(Hair& hair, uint32_t flags)
{
    hair.SetTangentFromFirstFaceEdge((flags & FlagTopologyOrientation) != 0);
    hair.SetUsesStrandTopology((flags & FlagGlobalPointCount) == 0);
    hair.SetUsesPerStrandTransformations((flags & FlagPerStrandTransforms) != 0);
    hair.SetUsesSurfaceDependency((flags & FlagSurfaceDependency) != 0);
    hair.SetUsesGuideDependency((flags & FlagGuideDependency) != 0);
    hair.SetUsesVertexStrandTable((flags & FlagVertexStrandTable) != 0);
}

inline bool WriteBytes(ISave* save, const void* data, size_t bytes)
{
    if (bytes == 0)
        return true;
    ULONG written = 0;
    return save->Write(data, static_cast<ULONG>(bytes), &written) == IO_OK && written == bytes;
}

template <class T>
bool WriteValue(ISave* save, const T& value)
{
    return WriteBytes(save, &value, sizeof(T));
}

template <class T>
bool WriteArray(ISave* save, const std::vector<T>& values)
{
    return WriteBytes(save, values.data(), values.size() * sizeof(T));
}

// One chunk whose payload writer answers whether every write succeeded.
template <class Writer>
bool WriteChunk(ISave* save, USHORT id, Writer&& write)
{
    save->BeginChunk(id);
    const bool ok = write();
    save->EndChunk();
    return ok;
}

inline bool ReadBytes(ILoad* load, void* data, size_t bytes)
{
    if (bytes == 0)
        return true;
    ULONG read = 0;
    return load->Read(data, static_cast<ULONG>(bytes), &read) == IO_OK && read == bytes;
}

template <class T>
bool ReadValue(ILoad* load, T& value)
{
    return ReadBytes(load, &value, sizeof(T));
}

// count elements of elementBytes each, refused when they cannot fit in what the chunk has left.
template <class T>
bool ReadArray(ILoad* load, uint64_t count, std::vector<T>& out, size_t elementBytes = sizeof(T))
{
    if (count > load->CurChunkRemaining() / elementBytes)
        return false;
    out.resize(static_cast<size_t>(count));
    return ReadBytes(load, out.data(), static_cast<size_t>(count) * sizeof(T));
}

// The 52-byte host matrix record of a strand transform (the last float is the host's flags word).
inline bool WriteTransforms(ISave* save, const std::vector<Matrix34>& transforms)
{
    for (const Matrix34& m : transforms) {
        float record[13] = {};
        for (int i = 0; i < 12; ++i)
            record[i] = m[i];
        if (!WriteBytes(save, record, sizeof(record)))
            return false;
    }
    return true;
}

inline bool ReadTransforms(ILoad* load, uint32_t count, std::vector<Matrix34>& out)
{
    std::vector<float> records;
    if (!ReadArray(load, static_cast<uint64_t>(count) * 13, records))
        return false;
    out.resize(count);
    for (uint32_t s = 0; s < count; ++s)
        for (int i = 0; i < 12; ++i)
            out[s][i] = records[static_cast<size_t>(s) * 13 + static_cast<size_t>(i)];
    return true;
}

// Surface dependencies as 20-byte records {0, face, barycentric[3]}.
inline bool WriteSurfaceDependencies(ISave* save, const std::vector<MeshSurfacePosition>& positions)
{
    if (!WriteValue(save, static_cast<uint32_t>(positions.size())))
        return false;
    for (const MeshSurfacePosition& p : positions) {
        const int32_t head[2] = {0, p.faceIndex};
        const float barycentric[3] = {p.barycentricCoordinate[0], p.barycentricCoordinate[1], p.barycentricCoordinate[2]};
        if (!WriteBytes(save, head, sizeof(head)) || !WriteBytes(save, barycentric, sizeof(barycentric)))
            return false;
    }
    return true;
}

inline bool ReadSurfaceDependencies(ILoad* load, std::vector<MeshSurfacePosition>& out)
{
    uint32_t c = 0;
    if (!ReadValue(load, c) || c > load->CurChunkRemaining() / 20)
        return false;
    out.resize(c);
    for (uint32_t s = 0; s < c; ++s) {
        int32_t head[2];
        float barycentric[3];
        if (!ReadBytes(load, head, sizeof(head)) || !ReadBytes(load, barycentric, sizeof(barycentric)))
            return false;
        out[s] = {head[1], Vector3(barycentric[0], barycentric[1], barycentric[2])};
    }
    return true;
}

// The strand transforms a hair stores; empty without per-strand transforms or when they cannot be read.
inline std::vector<Matrix34> StoredTransformsOf(const Hair& hair)
{
    const int32_t strands = hair.GetStrandCount();
    std::vector<Matrix34> transforms;
    if (hair.UsesPerStrandTransformations() && strands > 0) {
        transforms.resize(static_cast<size_t>(strands));
        if (!hair.GetStrandToObjectTransforms(0, strands, transforms.data()))
            transforms.clear();
    }
    return transforms;
}

inline std::vector<MeshSurfacePosition> StoredSurfaceDependenciesOf(const Hair& hair)
{
    const int32_t strands = hair.GetStrandCount();
    std::vector<MeshSurfacePosition> positions(hair.HasSurfaceDependency() ? static_cast<size_t>(strands) : 0);
    if (!positions.empty() && !hair.GetSurfaceDependencies(0, strands, positions.data()))
        positions.clear();
    return positions;
}

// uint32 offset count, uint32 entry count, the offsets, the entries; both counts 0 without
// variable guide dependencies.
inline bool WriteVariableGuideDependencies(ISave* save, const Hair& hair)
{
    const int32_t strands = hair.GetStrandCount();
    int32_t entries = 0;
    std::vector<int32_t> offsets;
    std::vector<GuideDependencyEntry> list;
    if (hair.HasGuideDependency() && strands > 0 && hair.GetGuideDependencyEntryCount(0, strands, entries) && entries > 0) {
        offsets.resize(static_cast<size_t>(strands));
        list.resize(static_cast<size_t>(entries));
        if (!hair.GetVariableGuideDependencies(0, strands, {offsets.data(), entries, list.data()})) {
            offsets.clear();
            list.clear();
        }
    }
    return WriteValue(save, static_cast<uint32_t>(offsets.size())) && WriteValue(save, static_cast<uint32_t>(list.size())) &&
           WriteArray(save, offsets) && WriteArray(save, list);
}

// A channel or record name as 16 UTF-16 units, cut and zero-padded.
inline void ToUnits(const StrandChannelName& name, uint16_t (&units)[16])
{
    for (int i = 0; i < 16; ++i)
        units[i] = 0;
    for (int i = 0; i < 16 && name.name[i] != 0; ++i)
        units[i] = name.name[i] <= 0xFFFF ? static_cast<uint16_t>(name.name[i]) : uint16_t('?');
}

inline void FromUnits(const uint16_t (&units)[16], StrandChannelName& name)
{
    for (int i = 0; i < 16; ++i)
        name.name[i] = units[i];
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon::strandchunks
