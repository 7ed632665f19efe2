#pragma once
// The braid-pattern object of the edit-guides modifier's braiding controls: a table of clump
// records (one sinusoidal braid path each), global settings, two optional curves and an averaged
// path accumulated from strands. A new braider starts from preset 1.

#include "hair/curvediagramdata.h"
#include "platform/max/values/matrix3.h"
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
    using Clump = BraidClump;
    enum BraidType { Fishtail = 0, Twist = 1, Custom = 2 };

    LegacyBraider();
    // Presets 0 to 4; any other number leaves the table as it is and answers false.
    bool SetPreset(int preset);
    // count clumps with evenly spaced zenith phases; a type other than Fishtail or Twist is custom,
    // whose frequency multiplier is customCoefficient.
    void GenerateClumps(int count, float frequency, int type, float customCoefficient);
    // Averages one strand (mapped into the common space by transform when given) into the path.
    void AddStrand(const Point3* points, unsigned count, const Matrix3* transform);
    // Moves the strand's points, in place, onto the orbit of the clump around the averaged path;
    // transform is the one given to AddStrand for the same strand.
    void BraidStrand(Point3* points, unsigned count, int clump, const Matrix3* transform) const;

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
