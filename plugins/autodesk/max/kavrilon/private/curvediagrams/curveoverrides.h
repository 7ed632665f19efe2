#pragma once
// Per-key curve overrides: whole knot lists stored under integer keys (-1 for no key), and their
// scene-file form: chunk c holding one nested chunk c + 1 per key, in ascending key order, each an
// int32 key, a uint32 count and count 16-byte knots.

#include <cstdint>
#include <map>
#include <vector>

#include "geometry/native/profilecurve.h"
#include "platform/max/scenefile/ioresult.h"

class ILoad;
class ISave;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using CurveOverrideMap = std::map<int32_t, std::vector<Tavrin::Kavrilon::CurveDiagramKnot>>;

constexpr uint16_t kNoOverrideChunk = 0xFFFF;

// Writes chunk `chunk` with the map's keys; IO_ERROR at the first write that fails.
IOResult SaveCurveOverrides(ISave* save, uint16_t chunk, const CurveOverrideMap& overrides);
// Reads the nested key chunks of the open chunk into a copy of overrides (a repeated key keeps
// the later one) and swaps it in only when everything was read; a nested chunk of another id
// ends the reading. IO_ERROR for a short read or a count the chunk cannot hold.
IOResult LoadCurveOverrideChunk(ILoad* load, uint16_t chunk, CurveOverrideMap& overrides);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
