#include "operators/shaping/gravity.h"

#include <algorithm>
#include <vector>

#include "core/definitions/operatordefinitions.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/hairhelpers.h"
#include "hair/strandgrouppattern.h"
#include "nativetools/parallel.h"
#include "nativetools/stringtools.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

constexpr float kMinimumForce = 1e-5f;
constexpr float kMinimumSegmentLength = 1e-5f;
// Below this the blend of segment and pull has no direction of its own.
constexpr float kMinimumBlendLength = 1e-6f;

}  // namespace

const Core::OperatorDefinition& GravityApplier::GetOperatorDefinition() { return GetGravityOperatorDefinition(); }

GravityApplier::GravityApplier(IHair& hair, const Tavrin::Kavrilon::IFunction<float, float>* amountCurve)
    : hair_(&hair), amountCurve_(amountCurve)
{
}

void GravityApplier::SetForceMap(TextureMapInput map, int32_t textureChannel)
{
    forceMap_ = std::move(map);
    forceMapChannel_ = textureChannel;
}

void GravityApplier::CopyParameters(const Core::IParameterContainer& parameters)
{
    const int32_t forceIndex = parameters.GetParameterIndex("force");
    if (forceIndex >= 0)
        parameters.GetValue(forceIndex, force_);
    const int32_t patternIndex = parameters.GetParameterIndex("strandGroupPattern");
    if (patternIndex >= 0) {
        const wchar_t* pattern = nullptr;
        parameters.GetValue(patternIndex, pattern);
        strandGroupPattern_ = pattern != nullptr ? ToNarrowString(pattern) : std::string();
    }
}

bool GravityApplier::Apply()
{
    if (force_ < kMinimumForce)
        return true;
    IHair& hair = *hair_;
    const HairBase* base = dynamic_cast<const HairBase*>(&hair);
    const Vector3 g = direction_ * force_;
    const int32_t strandCount = hair.GetStrandCount();
    std::vector<Vector3> rootCoordinates;
    if (strandCount > 0 && base != nullptr) {
        rootCoordinates.assign(static_cast<size_t>(strandCount), Vector3(0.0f));
        GetStrandTextureCoordinates(*base, rootCoordinates.data(), forceMapChannel_, 0, -1);
        forceMap_.SetSamplePoints(rootCoordinates);
    }
    hair.ValidateStrandTransformations(true);
    Tavrin::Kavrilon::StrandGroupApplicationTester tester;
    tester.SetHair(hair);
    tester.SetAllowedGroupSet(strandGroupPattern_.c_str());

    const int32_t vertexCount = hair.GetVertexCount();
    std::vector<Vector3> output(static_cast<size_t>(std::max(vertexCount, 0)));
    std::vector<int32_t> firstVertices(static_cast<size_t>(std::max(strandCount, 0)), -1);
    std::vector<int32_t> counts(static_cast<size_t>(std::max(strandCount, 0)), 0);
    const bool useChannel = forceChannel_.type != Tavrin::Kavrilon::StrandChannelType_None && base != nullptr;

    const bool computed = RunGuarded("Gravity", [&] {
        ParallelFor(static_cast<uint32_t>(std::max(strandCount, 0)), [&](uint32_t begin, uint32_t end) {
            std::vector<Vector3> points;
            for (uint32_t u = begin; u < end; ++u) {
                const int32_t s = static_cast<int32_t>(u);
                if (!tester.IsOperatorApplicableToStrand(s))
                    continue;
                int32_t n = 0, first = 0;
                if (!hair.GetStrandPointCounts(s, 1, &n) || !hair.GetStrandFirstVertexIndices(s, 1, &first) || n < 2 ||
                    first < 0 || int64_t(first) + n > vertexCount)
                    continue;
                points.resize(static_cast<size_t>(n));
                if (!hair.GetStrandPoints(s, 0, n, points.data(), IHair::CoordinateSpace::Strand))
                    continue;
                const Matrix34 toObject = Tavrin::Kavrilon::GetStrandToObjectTransform(hair, s);
                const Vector3 gs = Geometry::TransformVector(Geometry::Inverse(toObject), g);
                Vector3* out = output.data() + first;
                out[0] = points[0];
                Vector3 q = points[0];
                for (int32_t i = 1; i < n; ++i) {
                    const Vector3 d = points[static_cast<size_t>(i)] - q;
                    const float length = d.Length();
                    // A zero-length segment stays zero length: its end follows the point before it.
                    if (!(length > kMinimumSegmentLength)) {
                        out[i] = out[i - 1];
                        continue;
                    }
                    const float t = static_cast<float>(i) / static_cast<float>(n - 1);
                    float amount = 1.0f;
                    if (amountCurve_ != nullptr)
                        amount = 1.0f - amountCurve_->Evaluate(t);
                    if (forceMap_.HasMap())
                        amount *= forceMap_.GetValue(s, t, 1.0f);
                    Vector3 pull = gs;
                    if (useChannel)
                        pull = gs * GetPointData(*base, forceChannel_.type, static_cast<int32_t>(forceChannel_.index), s, i);
                    q = points[static_cast<size_t>(i)];
                    const Vector3 direction = d / length;
                    Vector3 blend = direction * (1.0f - amount) + pull * amount;
                    if (blend.Length() < kMinimumBlendLength)
                        blend = direction;
                    out[i] = out[i - 1] + Geometry::Normalized(blend) * length;
                }
                firstVertices[u] = first;
                counts[u] = n;
            }
        });
        return true;
    });
    forceMap_.Clear();
    if (computed) {
        ParallelFor(static_cast<uint32_t>(std::max(strandCount, 0)), [&](uint32_t begin, uint32_t end) {
            for (uint32_t s = begin; s < end; ++s)
                if (firstVertices[s] >= 0)
                    hair.SetStrandPoints(static_cast<int32_t>(s), 0, counts[s], output.data() + firstVertices[s],
                                         IHair::CoordinateSpace::Strand);
        });
    }
    hair.InvalidateStrandTransformsAndBoundingBox();
    return computed;
}

}  // namespace Tavrin::Plugins::Kavrilon
