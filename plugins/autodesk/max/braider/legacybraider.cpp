#include "plugins/autodesk/max/braider/legacybraider.h"

#include <cmath>

#include "nativetools/log.h"
#include "plugins/autodesk/max/kavrcore/kavrcore.h"

namespace legacybraider_detail {

// The tables as stored: single-precision values written as their shortest decimals.
const BraidClump kPresetZero[] = {{0.0f, 1.57f, 5.0f, 1.0f}};
const BraidClump kPresetOne[] = {
    {0.0f, 0.0f, 5.0f, 2.0f},
    {2.15984f, 4.71f, 5.0f, 2.0f},
    {-1.9635f, 2.36f, 5.0f, 2.0f},
};
const BraidClump kPresetThree[] = {
    {0.0f, 1.57f, 2.0f, 1.0f},     {3.1f, 2.37f, 1.2f, 1.182f},   {-8.2f, 6.4f, 1.551f, 1.2f},
    {2.6f, 4.23f, 1.856f, 1.182f}, {0.9f, 1.4f, 1.197f, 2.2f},
};
const BraidClump kPresetFour[] = {
    {0.0f, 0.0f, 5.0f, 2.0f},  {1.04f, 2.09f, 5.0f, 2.0f}, {2.09f, 4.18f, 5.0f, 2.0f},
    {3.14f, 5.23f, 5.0f, 2.0f}, {4.18f, 1.633f, 5.0f, 2.0f}, {5.23f, 3.35f, 5.0f, 2.0f},
};

template <int N>
void Replace(Tab<BraidClump>& clumps, const BraidClump (&records)[N])
{
    clumps.SetCount(0);
    clumps.Append(N, records);
}

}  // namespace legacybraider_detail

LegacyBraider::LegacyBraider() { SetPreset(1); }

bool LegacyBraider::SetPreset(int preset)
{
    using namespace legacybraider_detail;
    switch (preset) {
    case 0:
        Replace(clumps, kPresetZero);
        return true;
    case 1:
        Replace(clumps, kPresetOne);
        return true;
    case 2:
        GenerateClumps(3, 5.0f, Twist, 0.0f);
        return true;
    case 3:
        Replace(clumps, kPresetThree);
        return true;
    case 4:
        Replace(clumps, kPresetFour);
        return true;
    default:
        return false;
    }
}

void LegacyBraider::GenerateClumps(int count, float frequency, int type, float customCoefficient)
{
    clumps.SetCount(count < 0 ? 0 : count);
    const float step = count > 0 ? 1.0f / static_cast<float>(count) : 0.0f;
    for (int k = 0; k < clumps.Count(); ++k) {
        BraidClump& clump = clumps[k];
        clump.frequency = frequency;
        clump.zenithPhase = static_cast<float>(k) * step * 6.2831855f;
        clump.frequencyMultiplier = type == Fishtail ? 2.0f : type == Twist ? 1.0f : customCoefficient;
        clump.azimuthPhase = clump.zenithPhase * clump.frequencyMultiplier;
        if (type == Twist)
            clump.azimuthPhase += 1.5707964f;
    }
}

void LegacyBraider::AddStrand(const Point3* points, unsigned count, const Matrix3* transform)
{
    if (averagedPath.Count() == 0) {
        if (count == 0 || !points) {
            // Nothing to fix the path's length with.
            TAVRIN_LOG_WARNING("Braiding: a strand without points was not averaged");
            return;
        }
        averagedPath.SetCount(static_cast<int>(count));
        for (int i = 0; i < averagedPath.Count(); ++i)
            averagedPath[i] = transform ? points[i] * *transform : points[i];
    } else {
        const float h = 1.0f / static_cast<float>(accumulatedCount + 1);
        const float n = static_cast<float>(accumulatedCount);
        for (int i = 0; points && static_cast<unsigned>(i) < count && i < averagedPath.Count(); ++i) {
            const Point3 p = transform ? points[i] * *transform : points[i];
            averagedPath[i] = (averagedPath[i] * n + p) * h;
        }
    }
    ++accumulatedCount;
}

void LegacyBraider::BraidStrand(Point3* points, unsigned count, int clump, const Matrix3* transform) const
{
    const int m = averagedPath.Count();
    if (m < 2 || !points)
        return;
    if (clump < 0 || clump >= clumps.Count()) {
        TAVRIN_LOG_WARNING("Braiding: clump {} is not in the table of {} clumps; the strand was left as it was", clump,
                           clumps.Count());
        return;
    }
    const Matrix3 back = transform ? Inverse(*transform) : Matrix3();
    const BraidClump& record = clumps[clump];
    const float dt = 1.0f / static_cast<float>(m - 1);
    constexpr float pi = 3.1415927f;
    Matrix3 rotation;
    if (axisRotation != 0.0f)
        rotation = RotateZMatrix(axisRotation);
    for (int c = 1; c < m && static_cast<unsigned>(c) < count; ++c) {
        Matrix3 frame;
        KavrMatrixFromNormal(frame, averagedPath[c] - averagedPath[c - 1]);
        frame.SetTrans(averagedPath[c]);
        const float w = static_cast<float>(c) * dt;
        float x = std::sin(pi * w * record.frequency + record.zenithPhase);
        float y = azimuthScale * std::sin(pi * w * record.frequency * record.frequencyMultiplier + record.azimuthPhase);
        if (sizeCurve) {
            const float s = sizeCurve->Evaluate(w) * globalSize;
            x *= s;
            y *= s;
        }
        const Point3 q = ((Point3(x, y, 0.0f) * rotation) * frame) * back;
        if (clumpingCurve) {
            const float k = clumpingCurve->Evaluate(w) * globalClumping;
            points[c] = points[c] * (1.0f - k) + q * k;
        } else {
            points[c] = q;
        }
    }
}
