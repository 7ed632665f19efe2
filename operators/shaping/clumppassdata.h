#pragma once
// Per-pass transform lists of the clump operator, shared by the files of the pass.

#include <vector>

#include "operators/shaping/clumper.h"

namespace Tavrin::Plugins::Kavrilon {

// A stem frame with unit axes and what turning a point about its Z axis needs of it.
struct ClumpStemTurn {
    Matrix34 stem;
    Vector3 yz, zx, xy;
    float determinant = 0.0f;
};
// The axes normalised; their cross products and determinant for the way into the frame.
ClumpStemTurn MakeClumpStemTurn(Matrix34 stem);
// The point turned about the stem's local Z axis through its origin.
Vector3 TurnAboutClumpStem(const ClumpStemTurn& turn, float angle, const Vector3& point);

// A stem read at point k of a strand of n points, at k / (n - 1) as a pass that does not attract
// reads it: the same for every strand of n points that follows the stem.
struct Clumper::StemSample {
    Matrix34 frame;
    Matrix34 inverse;  // of the representative strand's frames, where the stem has them
    ClumpStemTurn turn;  // where it has none
};

// Stem samples for the few point counts the strands have, per clump stem and per pattern stem.
struct Clumper::StemSampleTable {
    std::vector<int32_t> counts;
    std::vector<int32_t> offsets;  // of each count's samples within a stem's
    int32_t perStem = 0;
    std::vector<StemSample> clumpSamples;
    std::vector<StemSample> patternSamples;

    // The n samples of a clump stem (patternStem -1) or pattern stem; null when not kept.
    const StemSample* Find(int32_t clump, int32_t patternStem, int32_t pointCount) const
    {
        for (size_t slot = 0; slot < counts.size(); ++slot)
            if (counts[slot] == pointCount) {
                const std::vector<StemSample>& samples = patternStem < 0 ? clumpSamples : patternSamples;
                const size_t stem = static_cast<size_t>(patternStem < 0 ? clump : patternStem);
                const size_t at = stem * static_cast<size_t>(perStem) + static_cast<size_t>(offsets[slot]);
                return at < samples.size() ? samples.data() + at : nullptr;
            }
        return nullptr;
    }
};

struct Clumper::PassData {
    // Per clump, the transforms along its stem (empty when the clump has no stem this pass).
    std::vector<std::vector<Matrix34>> clumpStemTransforms;
    // Per pattern stem, its transforms and the inverses of its representative strand's frames.
    std::vector<std::vector<Matrix34>> patternStemTransforms;
    std::vector<std::vector<Matrix34>> inverseRepresentativeTransforms;
    // Parameters read once per pass rather than per strand.
    bool preserveLengths = false;
    bool attract = false;
    bool setClumpSize = false;
    float clumpSize = 0.0f;
    float rootBlending = 0.0f;
};

}  // namespace Tavrin::Plugins::Kavrilon
