/*
 * Builds braid strands from sine waves. SetPreset picks a table of phases and frequencies, and
 * Generate combines it with the operator's parameters and two optional curves to fill a hair.
 * Generate first sizes the hair and gives each strand an equal run of vertices and an identity
 * transform, then computes the points strand by strand.
 */
#include "hair/braider.h"

#include <algorithm>
#include <cmath>

#include "hair/ihair.h"
#include "nativetools/assert.h"

namespace Tavrin::Kavrilon {

namespace {

// Rows list offsetX, offsetY, periodFactor and ratioY in that order. An unknown preset gives no
// strands, and a new case also needs a higher PresetCount before SetPreset accepts it.
std::vector<BraidStrand> PresetStrands(int32_t preset)
{
    switch (preset) {
    case 0:
        return {{0.0f, 1.57f, 5.0f, 1.0f}};
    case 1:
        return {{0.0f, 0.0f, 5.0f, 2.0f}, {2.15984f, 4.71f, 5.0f, 2.0f}, {-1.9635f, 2.36f, 5.0f, 2.0f}};
    case 2: {
        std::vector<BraidStrand> strands;
        for (int32_t k = 0; k < 3; ++k) {
            BraidStrand strand;
            // The strands sit a third of a turn apart, 2.0943952 being 2 pi / 3. The quarter turn
            // added in offsetY makes the second wave a cosine of the first one's angle, so each
            // strand runs around an ellipse.
            strand.offsetX = static_cast<float>(k) * 2.0943952f;
            strand.ratioY = 1.0f;
            strand.offsetY = strand.ratioY * strand.offsetX + 1.5707964f;
            strand.periodFactor = 5.0f;
            strands.push_back(strand);
        }
        return strands;
    }
    case 3:
        return {{0.0f, 1.57f, 2.0f, 1.0f},
                {3.1f, 2.37f, 1.2f, 1.182f},
                {-8.2f, 6.4f, 1.551f, 1.2f},
                {2.6f, 4.23f, 1.856f, 1.182f},
                {0.9f, 1.4f, 1.197f, 2.2f}};
    case 4:
        return {{0.0f, 0.0f, 5.0f, 2.0f},   {1.04f, 2.09f, 5.0f, 2.0f}, {2.09f, 4.18f, 5.0f, 2.0f},
                {3.14f, 5.23f, 5.0f, 2.0f}, {4.18f, 1.633f, 5.0f, 2.0f}, {5.23f, 3.35f, 5.0f, 2.0f}};
    default:
        return {};
    }
}

}  // namespace

const Core::OperatorDefinition& Braider::GetOperatorDefinition()
{
    using Core::ParameterPurpose;
    // The rows must stay in the order of ParameterIndex, because Generate reads the values by that
    // index.
    static const Core::OperatorDefinition definition("Braider", Core::OperatorType_Clump, {
        {"length", 10.0f, ParameterPurpose::Length},
        {"pointCount", 50, ParameterPurpose::None},
        {"frequency", 0.5f, ParameterPurpose::None},
        {"scale", 1.0f, ParameterPurpose::None},
        {"verticalScale", 0.5f, ParameterPurpose::None},
        {"phase", 0.0f, ParameterPurpose::None},
    });
    return definition;
}

Braider::Braider() : Core::ParameterContainer(GetOperatorDefinition()), braidStrands_(PresetStrands(0)) {}

bool Braider::SetPreset(int32_t preset)
{
    if (!TAVRIN_CHECK(preset >= 0 && preset < PresetCount, "Braid preset {} does not exist", preset))
        return false;
    braidStrands_ = PresetStrands(preset);
    return true;
}

void Braider::Generate(IHair& guides) const
{
    float length = 0.0f;
    int32_t pointCount = 0;
    float frequency = 0.0f;
    float scale = 0.0f;
    float verticalScale = 0.0f;
    float phase = 0.0f;
    GetValue(Length, length);
    GetValue(PointCount, pointCount);
    GetValue(Frequency, frequency);
    GetValue(Scale, scale);
    GetValue(VerticalScale, verticalScale);
    GetValue(Phase, phase);
    // A strand needs a root and a tip; the step 1 / (n - 1) has no value below two points.
    const int32_t n = std::max(2, pointCount);
    const int32_t strandCount = static_cast<int32_t>(braidStrands_.size());

    guides.SetUsesSurfaceDependency(false);
    guides.SetStrandCount(strandCount);
    guides.SetVertexCount(strandCount * n);
    if (!guides.UsesStrandTopology())
        guides.SetUsesStrandTopology(true);
    if (!guides.UsesPerStrandTransformations())
        guides.SetUsesPerStrandTransformations(true);
    const std::vector<Geometry::Matrix34> transforms(strandCount, Geometry::Matrix34::Identity());
    guides.SetStrandToObjectTransforms(0, strandCount, transforms.data());
    std::vector<StrandTopology> topologies(strandCount);
    // Strand k owns vertices k * n to k * n + n - 1; with 50 points strand 2 starts at 100.
    for (int32_t k = 0; k < strandCount; ++k)
        topologies[k] = {k * n, n};
    guides.SetStrandTopologies(0, strandCount, topologies.data());

    std::vector<Vector3> points(n);
    for (int32_t k = 0; k < strandCount; ++k) {
        const BraidStrand& strand = braidStrands_[k];
        for (int32_t j = 0; j < n; ++j) {
            const float u = static_cast<float>(j) / static_cast<float>(n - 1);
            const float c = scaleCurve != nullptr ? scale * scaleCurve->Evaluate(u) : scale;
            const float p = phaseCurve != nullptr ? phase * phaseCurve->Evaluate(u) : phase;
            // Phase is added to u before scaling, so a phase of 1 shifts the wave by a full strand
            // length. With phase 0, periodFactor 5 and frequency 0.5, t reaches 2.5 pi at the tip,
            // one and a quarter turns.
            const double t = (static_cast<double>(p) + u) * strand.periodFactor * 3.141592653589793 * frequency;
            points[j] = Vector3(static_cast<float>(std::sin(strand.offsetX + t)) * c,
                                static_cast<float>(std::sin(strand.ratioY * t + strand.offsetY)) * c * verticalScale,
                                length * u);
        }
        guides.SetStrandPoints(k, 0, n, points.data(), IHair::CoordinateSpace::Strand);
    }
}

}  // namespace Tavrin::Kavrilon
