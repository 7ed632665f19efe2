#pragma once
// Per-pass transform lists of the clump operator, shared by the files of the pass.

#include <vector>

#include "operators/shaping/clumper.h"

namespace Tavrin::Plugins::Kavrilon {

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
