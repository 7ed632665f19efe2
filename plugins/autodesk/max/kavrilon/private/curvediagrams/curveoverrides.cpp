/*
 * Stores a map of knot lists in the scene file and reads it back. Saving gives each key a nested
 * chunk holding the key, a count and the raw knots. Loading passes such chunks one by one to
 * ReadKeyChunk, which fills a copy of the caller's map; the copy is swapped in at the end, so a
 * failure leaves the caller's map as it was.
 */
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curveoverrides.h"

#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {

using Knot = Tavrin::Kavrilon::CurveDiagramKnot;
// Knots go to the file as raw memory, so their size is part of the format; a changed struct size
// stops the build here.
static_assert(sizeof(Knot) == 16);

IOResult WriteAll(ISave* save, const void* bytes, ULONG size)
{
    ULONG written = 0;
    if (save->Write(bytes, size, &written) != IO_OK || written != size)
        return IO_ERROR;
    return IO_OK;
}

IOResult ReadAll(ILoad* load, void* bytes, ULONG size)
{
    ULONG read = 0;
    if (load->Read(bytes, size, &read) != IO_OK || read != size)
        return IO_ERROR;
    return IO_OK;
}

IOResult ReadKeyChunk(ILoad* load, CurveOverrideMap& overrides)
{
    int32_t key = 0;
    uint32_t count = 0;
    if (ReadAll(load, &key, sizeof(key)) != IO_OK || ReadAll(load, &count, sizeof(count)) != IO_OK)
        return IO_ERROR;
    // A count beyond the chunk's bytes is a lie; refuse it before allocating on it.
    if (static_cast<uint64_t>(count) * sizeof(Knot) > load->CurChunkRemaining())
        return IO_ERROR;
    // The 64-bit product above matters: a count of 0x10000000 times 16 would wrap to 0 in 32 bits
    // and pass the check.
    std::vector<Knot> knots(count);
    if (count > 0 && ReadAll(load, knots.data(), static_cast<ULONG>(count * sizeof(Knot))) != IO_OK)
        return IO_ERROR;
    overrides[key] = std::move(knots);
    return IO_OK;
}

}  // namespace

IOResult SaveCurveOverrides(ISave* save, uint16_t chunk, const CurveOverrideMap& overrides)
{
    // 0xFFFF also leaves no room for a key chunk id, as adding 1 wraps to 0 in 16 bits.
    if (!save || chunk == kNoOverrideChunk)
        return IO_OK;
    IOResult result = IO_OK;
    save->BeginChunk(chunk);
    for (const auto& [key, knots] : overrides) {
        save->BeginChunk(static_cast<USHORT>(chunk + 1));
        const uint32_t count = static_cast<uint32_t>(knots.size());
        if (WriteAll(save, &key, sizeof(key)) != IO_OK || WriteAll(save, &count, sizeof(count)) != IO_OK ||
            (count > 0 && WriteAll(save, knots.data(), static_cast<ULONG>(count * sizeof(Knot))) != IO_OK))
            result = IO_ERROR;
        // Closed after a failed write too, so that each BeginChunk keeps its EndChunk.
        save->EndChunk();
        if (result != IO_OK)
            break;
    }
    save->EndChunk();
    return result;
}

IOResult LoadCurveOverrideChunk(ILoad* load, uint16_t chunk, CurveOverrideMap& overrides)
{
    if (!load)
        return IO_ERROR;
    CurveOverrideMap read = overrides;
    const USHORT keyChunk = static_cast<USHORT>(chunk + 1);
    while (load->PeekNextChunkID() == keyChunk) {
        if (load->OpenChunk() != IO_OK)
            return IO_ERROR;
        const IOResult result = ReadKeyChunk(load, read);
        load->CloseChunk();
        if (result != IO_OK)
            return result;
    }
    // A header that does not fit its chunk is a cut or corrupt file, not the end of the keys.
    if (load->PeekNextChunkID() == 0) {
        // An id of 0 can mean the plain end or an unreadable header; opening tells them apart,
        // since the latter gives IO_ERROR.
        const IOResult next = load->OpenChunk();
        if (next == IO_ERROR)
            return IO_ERROR;
        if (next == IO_OK)
            load->CloseChunk();
    }
    overrides.swap(read);
    return IO_OK;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
