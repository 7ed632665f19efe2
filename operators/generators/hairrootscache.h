#pragma once
// The hair-roots cache: the roots of a hair-from-guides generator (surface positions, strand ids and
// guide lists) as six arrays, kept in the host's tables or in an Alembic archive of their own schema
// with one object "KavrilonHairRoots".

#include <cstdint>
#include <string>
#include <vector>

#include "hair/ihair.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::IHair;
using Geometry::Vector3;

struct HairRootsCacheArrays {
    std::vector<int32_t> faces;
    std::vector<Vector3> barycentricCoordinates;
    std::vector<int32_t> guideOffsets;  // one per strand, no closing entry; or empty: three entries each
    std::vector<int32_t> guideIndices;
    std::vector<float> guideWeights;
    std::vector<int32_t> strandIds;     // one per strand, or empty: ids are the positions
};

// The arrays a hair's roots give; a strand whose guide list cannot be read has no entries.
HairRootsCacheArrays CollectHairRootsCacheArrays(const IHair& hair);

// False, with a warning naming the first fault, when the arrays would read past each other: fewer
// coordinates, offsets or ids than faces, offsets that do not start at 0, decrease or point past the
// entries, indices and weights of different lengths, or (without offsets) fewer than three entries
// per strand.
bool ValidateHairRootsCacheArrays(const HairRootsCacheArrays& arrays);

// Writes a new Ogawa archive. False when the archive cannot be created or written; no exception
// leaves it.
bool WriteHairRootsCacheFile(const std::wstring& filePath, const HairRootsCacheArrays& arrays);
// False, with arrays untouched, for a file that is not an accepted hair-roots cache: no Ogawa
// archive (HDF5, foreign or damaged bytes), not exactly one top object, an object without the
// schema, missing or mistyped properties, unreadable samples. No exception leaves it.
bool ReadHairRootsCacheFile(const std::wstring& filePath, HairRootsCacheArrays& arrays);
// True when the file exists and the reader accepts it.
bool IsHairRootsCacheFile(const std::wstring& filePath);

// What the host keeps between evaluations when it remembers root positions: the six tables, or the
// file they are written to, and the guide count they were made for.
struct HairRootsCacheState {
    std::wstring cacheFilePath;
    HairRootsCacheArrays tables;
    int32_t cachedInputGuideCount = 0;
    bool rememberPositions = false;

    bool IsEmpty() const { return tables.faces.empty(); }
    // Empties the tables and deletes the cache file, but only a file the reader accepts as a
    // hair-roots cache; any other file at the path is left with a warning.
    void Forget();
};

}  // namespace Tavrin::Plugins::Kavrilon
