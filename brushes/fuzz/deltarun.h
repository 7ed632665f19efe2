#pragma once
// Guide delta records read from arbitrary bytes, shared by the fuzz targets and the regression test
// over their corpora. Each run answers false when a property fails: a record that loads must save
// and load back to the same bytes and apply to guides; a refused read must leave the record as it was.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "brushes/guidesdelta.h"
#include "brushes/testing/guidesfixtures.h"
#include "nativetools/assert.h"
#include "nativetools/chunkstreams.h"
#include "nativetools/log.h"

namespace Tavrin::Plugins::Kavrilon::Fuzz {

inline std::vector<uint8_t> SaveRecord(const GuidesDelta& delta)
{
    std::vector<uint8_t> bytes;
    auto stream = MakeMemoryChunkOutputStream(bytes);
    delta.Save(*stream);
    return bytes;
}

inline bool RunDeltaLoad(const uint8_t* data, size_t size)
{
    GuidesDelta delta;
    auto input = MakeMemoryChunkInputStream(data, size);
    if (!delta.Load(*input))
        return SaveRecord(delta) == SaveRecord(GuidesDelta());
    const std::vector<uint8_t> saved = SaveRecord(delta);
    GuidesDelta again;
    auto reread = MakeMemoryChunkInputStream(saved.data(), saved.size());
    if (!again.Load(*reread) || SaveRecord(again) != saved)
        return false;
    // The loader's bounds keep records to what the bytes hold; replaying them stays cheap.
    auto guides = Testing::MakeGuides({.strandCount = 3, .pointCount = 4, .strandChannels = 1, .vertexChannels = 1});
    delta.Apply(*guides);
    return true;
}

// The first byte chooses the form: odd, the rest as float32 values of an old list; even, the rest as
// the chunk bytes of a lossless list.
inline bool RunDeltaRead(const uint8_t* data, size_t size)
{
    if (size == 0)
        return true;
    std::vector<float> list;
    if (data[0] & 1) {
        list.resize((size - 1) / 4);
        if (!list.empty())
            std::memcpy(list.data(), data + 1, list.size() * 4);
    } else {
        const size_t bytes = size - 1;
        list = {-1.5f, static_cast<float>(bytes & 0xFFFFu), static_cast<float>(bytes >> 16)};
        for (size_t i = 1; i < size; i += 2)
            list.push_back(static_cast<float>(data[i] | (i + 1 < size ? data[i + 1] << 8 : 0)));
    }
    GuidesDelta delta;
    const std::vector<uint8_t> before = SaveRecord(delta);
    if (!delta.ReadFloatList(Span<const float>(list.data(), static_cast<int32_t>(list.size()))))
        return SaveRecord(delta) == before;
    auto guides = Testing::MakeGuides({.strandCount = 3, .pointCount = 4});
    delta.Apply(*guides);
    return true;
}

// The fuzz entry: corrupt data is expected, so its warnings and failed checks stay off the output;
// a failed property or an escaping exception is a finding.
inline int FuzzOne(bool (*run)(const uint8_t*, size_t), const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        Log::GetLogger()->maxLevel = Log::None;
        AssertManagerInstance()->callback = nullptr;
        AssertManagerInstance()->stackTraceDepth = 0;
        return true;
    }();
    (void)quiet;
    try {
        if (!run(data, size))
            __builtin_trap();
    } catch (...) {
        __builtin_trap();
    }
    return 0;
}

}  // namespace Tavrin::Plugins::Kavrilon::Fuzz
