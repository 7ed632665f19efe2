#include "operators/shaping/gravity.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/definitions/operatordefinitions.h"
#include "hair/curvediagramdata.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/hairhelpers.h"
#include "hair/strandgrouppattern.h"
#include "hair/strandoutput.h"
#include "nativetools/finite.h"
#include "nativetools/parallel.h"
#include "nativetools/stringtools.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

constexpr float kMinimumForce = 1e-5f;
constexpr float kMinimumSegmentLength = 1e-5f;
// Below this the blend of segment and pull has no direction of its own.
constexpr float kMinimumBlendLength = 1e-6f;

// Normalized(v) for a v of the given length, without taking the length again.
Vector3 GravityUnitOfLength(Vector3 v, float length)
{
    if (length == 0.0f || std::isinf(length))
        return Vector3(1.0f, 0.0f, 0.0f);
    const float factor = 1.0f / length;
    for (int i = 0; i < 3; ++i)
        v[i] *= factor;
    return v;
}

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
    if (!AreFinite("Gravity", {{"force", force_}, {"direction x", direction_.x()}, {"direction y", direction_.y()},
                               {"direction z", direction_.z()}}))
        return false;
    if (force_ < kMinimumForce)
        return true;
    IHair& hair = *hair_;
    const HairBase* base = dynamic_cast<const HairBase*>(&hair);
    const Vector3 g = direction_ * force_;
    const int32_t strandCount = hair.GetStrandCount();
    std::vector<Vector3> rootCoordinates;
    // Only the map reads the root coordinates (a serial pass over every root).
    if (strandCount > 0 && base != nullptr && forceMap_.HasMap()) {
        rootCoordinates.assign(static_cast<size_t>(strandCount), Vector3(0.0f));
        GetStrandTextureCoordinates(*base, rootCoordinates.data(), forceMapChannel_, 0, -1);
        forceMap_.SetSamplePoints(rootCoordinates);
    }
    hair.ValidateStrandTransformations(true);
    Tavrin::Kavrilon::StrandGroupApplicationTester tester;
    tester.SetHair(hair);
    tester.SetAllowedGroupSet(strandGroupPattern_.c_str());

    const int32_t vertexCount = hair.GetVertexCount();
    const bool useChannel = forceChannel_.type != Tavrin::Kavrilon::StrandChannelType_None && base != nullptr;

    // Where strand s lies and whether the pass works on it.
    auto place = [&](int32_t s, int32_t& n, int32_t& first) {
        return tester.IsOperatorApplicableToStrand(s) && hair.GetStrandPointCounts(s, 1, &n) &&
               hair.GetStrandFirstVertexIndices(s, 1, &first) && n >= 2 && first >= 0 && int64_t(first) + n <= vertexCount;
    };
    // Strand s of n points from its own points (strand space, read into points) into out.
    auto hang = [&](int32_t s, int32_t n, Vector3* points, Vector3* out) {
        if (!hair.GetStrandPoints(s, 0, n, points, IHair::CoordinateSpace::Strand))
            return false;
        const Matrix34 toObject = Tavrin::Kavrilon::GetStrandToObjectTransform(hair, s);
        const Vector3 gs = Geometry::TransformVector(Geometry::Inverse(toObject), g);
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
            const Vector3 blend = direction * (1.0f - amount) + pull * amount;
            const float blendLength = blend.Length();
            const Vector3 unit = blendLength < kMinimumBlendLength ? Geometry::Normalized(direction)
                                                                   : GravityUnitOfLength(blend, blendLength);
            out[i] = out[i - 1] + unit * length;
        }
        return true;
    };
    const Tavrin::Kavrilon::StrandRecordLayout layout = Tavrin::Kavrilon::GetStrandRecordLayout(hair);
    // In place needs strands that share no points, and nothing that can throw once strands are
    // written: no texture map or host colour sampled, a curve of our own, and strands short enough
    // for buffers on the stack.
    auto inPlace = [&] {
        if (forceMap_.HasMap() || !EvaluatesWithoutFailing(amountCurve_) ||
            (useChannel && forceChannel_.type != Tavrin::Kavrilon::StrandChannelType_PerStrand &&
             forceChannel_.type != Tavrin::Kavrilon::StrandChannelType_PerVertex))
            return false;
        return layout.separate && layout.longest <= Tavrin::Kavrilon::kInPlaceStrandPoints;
    };

    bool computed = true;
    if (inPlace()) {
        // Each strand reads only its own points and nothing in the pass can fail, so strands are
        // written in place as they are done, with no copy of the points.
        computed = RunGuarded("Gravity", [&] {
            ParallelFor(static_cast<uint32_t>(std::max(strandCount, 0)), [&](uint32_t begin, uint32_t end) {
                Vector3 points[Tavrin::Kavrilon::kInPlaceStrandPoints], out[Tavrin::Kavrilon::kInPlaceStrandPoints];
                for (uint32_t u = begin; u < end; ++u) {
                    int32_t n = 0, first = 0;
                    if (place(static_cast<int32_t>(u), n, first) && hang(static_cast<int32_t>(u), n, points, out))
                        hair.SetStrandPoints(static_cast<int32_t>(u), 0, n, out, IHair::CoordinateSpace::Strand);
                }
            });
            return true;
        });
    } else {
        // Filled by the workers; only the strands they write are read back, and only once all are done.
        Tavrin::Kavrilon::StrandOutputBuffer output(hair, layout);
        computed = RunGuarded("Gravity", [&] {
            ParallelFor(static_cast<uint32_t>(std::max(strandCount, 0)), [&](uint32_t begin, uint32_t end) {
                std::vector<Vector3> points;
                for (uint32_t u = begin; u < end; ++u) {
                    int32_t n = 0, first = 0;
                    if (!place(static_cast<int32_t>(u), n, first))
                        continue;
                    points.resize(static_cast<size_t>(n));
                    if (hang(static_cast<int32_t>(u), n, points.data(), output.For(static_cast<int32_t>(u), first)))
                        output.MarkWritten(static_cast<int32_t>(u), first, n);
                }
            });
            return true;
        });
        if (computed)
            output.WriteBack(hair, IHair::CoordinateSpace::Strand);
    }
    forceMap_.Clear();
    hair.InvalidateStrandTransformsAndBoundingBox();
    return computed;
}

}  // namespace Tavrin::Plugins::Kavrilon
