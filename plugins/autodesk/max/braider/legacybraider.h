#pragma once
// The braid-pattern object of the edit-guides modifier's braiding controls: a table of clump
// records (one sinusoidal braid path each), global settings, two optional curves and an averaged
// path accumulated from strands. A new braider starts from preset 1.

#include "hair/curvediagramdata.h"
#include "platform/max/values/point3.h"
#include "platform/max/values/tab.h"

// One braid clump, 16 bytes as stored.
struct BraidClump {
    float zenithPhase = 0.0f;
    float azimuthPhase = 0.0f;
    float frequency = 0.0f;
    float frequencyMultiplier = 0.0f;
};
static_assert(sizeof(BraidClump) == 16);

class LegacyBraider {
public:
    using Curve = Tavrin::Kavrilon::IFunction<float, float>;

    LegacyBraider();
    // Preset 1: three clumps. Other presets are the braider's operations of their own.
    bool SetPreset(int preset);

    Tab<Point3> averagedPath;
    int accumulatedCount = 0;
    Tab<BraidClump> clumps;
    int currentClump = 0;
    // Not owned: curves of the modifier that sets them.
    const Curve* clumpingCurve = nullptr;
    const Curve* sizeCurve = nullptr;
    float globalClumping = 1.0f;
    float globalSize = 1.5f;
    float azimuthScale = 0.5f;
    float axisRotation = 0.0f;
};
