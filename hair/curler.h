#pragma once
// Curls strands into a sine wave or a helix around their rest shape. Phase, magnitude and stretch can
// be scaled per strand by maps and data channels, perturbed by a smooth noise over the strands'
// texture coordinates, shaped along the strand by a curve and limited to strand groups. Roots never
// move.

#include <cstdint>
#include <memory>
#include <string>

#include "hair/curvediagramdata.h"
#include "hair/mapaccess.h"
#include "hair/strandhelpers.h"

namespace Tavrin::Kavrilon {

class IHair;

struct CurlerMapInput {
    std::shared_ptr<ITextureMap> map;
    int32_t channel = 0;  // texture-coordinate channel the map is read in
};

class Curler {
public:
    enum Waveform : int32_t { Sine = 0, Helix = 1 };

    struct CurlState {
        float phase = 0.0f;
        float magnitude = 0.0f;
        float stretch = 0.0f;
        float phaseAngle = 0.0f;
    };

    // False, with the hair unchanged and the reason logged, when a setting is not a finite number.
    bool Apply(IHair& hair) const;
    float Wave(float t, float amplitude, const CurlState& state) const;
    void DeviateCurlParams(const Vector3& textureCoordinate, CurlState& state) const;

    std::shared_ptr<ITriangleMesh> distributionMesh;
    bool isLengthDependent = false;
    float rangeStart = 0.0f;
    float rangeEnd = 1.0f;
    float phase = 2.0f;
    float magnitude = 1.0f;
    float stretch = 0.0f;
    float phaseOffset = 0.0f;
    float noiseScale = 3.0f;
    float noiseAmount = 1.0f;
    int32_t waveform = Helix;
    std::string strandGroupPattern;
    CurlerMapInput phaseMap;
    CurlerMapInput magnitudeMap;
    CurlerMapInput stretchMap;
    StrandChannel phaseChannel;
    StrandChannel magnitudeChannel;
    StrandChannel stretchChannel;
    const IFunction<float, float>* magnitudeCurve = nullptr;  // not owned
    bool respectSelection = true;
};

// Lattice gradient noise over the plane, in [-1, 1]; its tables are built once per process.
float CurlNoise2(float x, float y);

}  // namespace Tavrin::Kavrilon
