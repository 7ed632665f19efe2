#include "operators/generators/guidesfromcurves.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/definitions/operatordefinitions.h"
#include "hair/ihairdeprecated.h"
#include "nativetools/assert.h"
#include "nativetools/parallel.h"
#include "nativetools/log.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Vector3;

namespace {

// The identity turned about Y by the direction's polar angle, then about Z by its azimuth: a frame
// whose Z axis follows the direction. A zero direction gives the identity.
Matrix34 GetRootFrame(const Vector3& origin, const Vector3& direction)
{
    const float length = direction.Length();
    if (!(length > 0.0f) || !std::isfinite(length))
        return Matrix34::FromColumns({1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, origin);
    const float polar = std::acos(std::clamp(direction.z() / length, -1.0f, 1.0f));
    const float azimuth = std::atan2(direction.y(), direction.x());
    const float sp = std::sin(polar), cp = std::cos(polar);
    const Matrix34 aboutY = Matrix34::FromColumns({cp, 0.0f, -sp}, {0.0f, 1.0f, 0.0f}, {sp, 0.0f, cp});
    Matrix34 frame = Matrix34::RotationZ(azimuth) * aboutY;
    frame.SetTranslation(origin);
    return frame;
}

}  // namespace

GuidesFromCurvesGenerator::GuidesFromCurvesGenerator(IHair* guides, int32_t pointCount)
    : guides_(guides), pointCount_(pointCount)
{
    if (!TAVRIN_CHECK(guides_ != nullptr))
        throw std::invalid_argument("guides");
}

const Core::OperatorDefinition& GuidesFromCurvesGenerator::GetOperatorDefinition()
{
    return GetGuidesFromCurvesOperatorDefinition();
}

bool GuidesFromCurvesGenerator::UpdateState()
{
    if (RunGuarded("GuidesFromCurves", [&] { return UpdateStateUnguarded(); }))
        return true;
    if (guides_ != nullptr) {
        guides_->SetStrandCount(0);
        guides_->SetVertexCount(0);
    }
    return false;
}

bool GuidesFromCurvesGenerator::UpdateStateUnguarded()
{
    if (!TAVRIN_CHECK(guides_ != nullptr) || !TAVRIN_CHECK(curves_ != nullptr))
        return false;
    IHair& guides = *guides_;
    const int32_t strandCount = static_cast<int32_t>(curves_->size());
    // One point would make the sampling step 1 / 0.
    const int32_t points = std::max(pointCount_, 2);
    if (int64_t(strandCount) * points > INT32_MAX) {
        TAVRIN_LOG_ERROR("Guides From Curves: {} curves of {} points are more points than a hair can hold", strandCount,
                         points);
        return false;
    }
    const int32_t vertexCount = strandCount * points;
    guides.SetStrandCount(strandCount);
    guides.SetGlobalStrandPointCount(points);
    guides.SetVertexCount(vertexCount);
    guides.SetUsesStrandIds(true);
    if (!guides.UsesStrandTopology())
        guides.SetUsesStrandTopology(true);
    if (!guides.HasSurfaceDependency())
        guides.SetUsesSurfaceDependency(true);
    if (!guides.UsesPerStrandTransformations())
        guides.SetUsesPerStrandTransformations(true);

    const float step = 1.0f / static_cast<float>(points - 1);
    std::vector<int32_t> ids(static_cast<size_t>(strandCount));
    std::vector<Tavrin::Kavrilon::StrandTopology> topologies(static_cast<size_t>(strandCount));
    std::vector<Matrix34> transforms(static_cast<size_t>(strandCount));
    std::vector<Vector3> vertices(static_cast<size_t>(vertexCount));
    for (int32_t c = 0; c < strandCount; ++c) {
        ParallelFor(1u, [&](uint32_t, uint32_t) {
            const IHostCurve* curve = (*curves_)[static_cast<size_t>(c)];
            const Matrix34 curveTransform =
                curveTransforms_ != nullptr && static_cast<size_t>(c) < curveTransforms_->size()
                    ? (*curveTransforms_)[static_cast<size_t>(c)]
                    : Matrix34::Identity();
            const size_t first = static_cast<size_t>(c) * static_cast<size_t>(points);
            topologies[static_cast<size_t>(c)] = {static_cast<int32_t>(first), points};
            const Vector3 start = curve != nullptr ? curve->Evaluate(0.0f, false) : Vector3(0.0f);
            const Vector3 ahead = curve != nullptr ? curve->Evaluate(0.1f, false) : Vector3(0.0f);
            const Matrix34 frame = GetRootFrame(start, ahead - start);
            const Matrix34 toStrand = Geometry::Inverse(frame) * transform_;
            for (int32_t i = 0; i < points; ++i) {
                const Vector3 p = curve != nullptr ? curve->Evaluate(static_cast<float>(i) * step, sampleByLength_)
                                                   : Vector3(0.0f);
                vertices[first + static_cast<size_t>(i)] = toStrand * p;
            }
            transforms[static_cast<size_t>(c)] = curveTransform * frame;
            ids[static_cast<size_t>(c)] = c;
        });
    }
    if (strandCount > 0 && guides.GetStrandChannelCount(IHair::StrandDataType::PerStrand) > 0) {
        const std::vector<float> zeros(static_cast<size_t>(strandCount), 0.0f);
        guides.SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, strandCount, zeros.data());
    }
    const std::vector<Tavrin::Kavrilon::MeshSurfacePosition> positions(
        static_cast<size_t>(strandCount), Tavrin::Kavrilon::MeshSurfacePosition{0, Vector3(0.0f)});
    if (strandCount > 0) {
        guides.SetStrandIds(0, strandCount, ids.data());
        guides.SetStrandTopologies(0, strandCount, topologies.data());
        guides.SetSurfaceDependencies(0, strandCount, positions.data());
        guides.SetStrandToObjectTransforms(0, strandCount, transforms.data());
        // The points are in each strand's root frame whatever space the guides keep: guides that a
        // reader switched to object space would otherwise take them for object points, every
        // curve at the origin.
        guides.SetVertices(0, vertexCount, vertices.data(), IHair::CoordinateSpace::Strand);
    }
    if (auto* legacy = dynamic_cast<IHair__deprecated*>(&guides))
        legacy->ValidateVertexStrandIndicesDeprecated();
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon
