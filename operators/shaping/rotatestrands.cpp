/*
 * Computes a new rotation for the strands that pass the group filter in a parallel pass, then
 * writes the results to the hair in a serial step. The angle is built in a fixed order: global
 * angle plus present rotation, scaling by map and channel, an optional orientation term, and
 * random chaos last. The parallel pass only reads the hair and fills two arrays with one slot per
 * strand, so the hair's rotations change only after the whole pass has succeeded. Strand frames
 * are validated before the pass, because the orientation term reads them, and again after the
 * write so that they take up the new angles.
 */
#include "operators/shaping/rotatestrands.h"

#include <numbers>
#include <algorithm>
#include <string>
#include <vector>

#include "core/definitions/operatordefinitions.h"
#include "geometry/native/interpolation.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/hairhelpers.h"
#include "hair/strandgrouppattern.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "nativetools/random.h"
#include "nativetools/stringtools.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

constexpr float kRotateHalfPi = 1.5707964f;
constexpr float kMinimumChaos = 1e-5f;

}  // namespace

// Taking away the part of the direction along Z leaves its trace in the root plane, and the cross
// product with Y decides the sign: a counterclockwise turn about Z counts as negative. With an
// identity frame, direction (1, 0, 0) gives Y x p = (0, 0, -1) and so +pi/2, while (-1, 0, 0)
// gives -pi/2.
float GetStrandRotationAngle(const IHair& hair, int32_t strandIndex, const Vector3& direction)
{
    const Matrix34 frame = Tavrin::Kavrilon::GetStrandToObjectTransform(hair, strandIndex);
    const Vector3& z = frame.ZAxis();
    const Vector3& y = frame.YAxis();
    const Vector3 p = Geometry::Normalized(direction - z * Geometry::Dot(direction, z));
    const float m = Geometry::GetAngle(y, p);
    return Geometry::Dot(z, Geometry::Cross(y, p)) > 0.0f ? -m : m;
}

const Core::OperatorDefinition& StrandRotator::GetOperatorDefinition() { return GetRotateStrandsOperatorDefinition(); }

StrandRotator::StrandRotator() : Core::ParameterContainer(GetOperatorDefinition()) {}

StrandRotator::~StrandRotator() = default;

bool StrandRotator::Apply(IHair& hair)
{
    hair.ValidateStrandTransformations(true);
    const HairBase* base = dynamic_cast<const HairBase*>(&hair);
    IHair__deprecated* legacy = dynamic_cast<IHair__deprecated*>(&hair);
    TriangleMeshAccessHandle mesh;
    if (legacy != nullptr)
        mesh = legacy->GetDistributionMesh();
    Tavrin::Kavrilon::StrandGroupApplicationTester tester;
    tester.SetHair(hair);
    const wchar_t* pattern = nullptr;
    GetValue(StrandGroupPattern, pattern);
    const std::string narrowPattern = pattern != nullptr ? ToNarrowString(pattern) : std::string();
    tester.SetAllowedGroupSet(narrowPattern.c_str());

    const bool mapsInUse = angleMap_.HasMap() || chaosMap_.HasMap();
    if (mapsInUse && IsBeingEdited(mesh) && !HasTextureChannel(mesh, 0))
        TAVRIN_LOG_WARNING("Mesh doesn't have mapping channel {}", 0);

    float globalAngle = 0.0f, globalChaos = 0.0f;
    int32_t seed = 1, pointIndex = 3;
    bool orientByShape = false, faceCoordinate = false, useLastPoint = true;
    GetValue(GlobalAngle, globalAngle);
    GetValue(GlobalChaos, globalChaos);
    GetValue(RandomSeed, seed);
    GetValue(OrientBasedOnStrandShape, orientByShape);
    GetValue(FaceCoordinate, faceCoordinate);
    GetValue(UseLastPointForStrandVector, useLastPoint);
    GetValue(PointIndexForStrandVector, pointIndex);
    const RandomKey key(3, Core::OperatorType_RotateStrands, 0, static_cast<uint32_t>(seed));

    const int32_t n = hair.GetStrandCount();
    std::vector<float> rotations(static_cast<size_t>(std::max(n, 0)), 0.0f);
    // A byte per strand, not vector<bool>: its packed bits would make threads that mark
    // neighbouring strands race on the same word.
    std::vector<uint8_t> written(static_cast<size_t>(std::max(n, 0)), 0);
    // Has to be read before SetUsesStrandRotations below, since the zero fill depends on whether
    // rotations existed beforehand.
    const bool hadRotations = hair.HasStrandRotations();
    const bool useAngleChannel = angleChannel_.type != Tavrin::Kavrilon::StrandChannelType_None && base != nullptr;
    const bool useChaosChannel = chaosChannel_.type != Tavrin::Kavrilon::StrandChannelType_None && base != nullptr;
    auto mapValue = [](const TextureMapInput& map, bool inverted, const Vector3& uv) {
        const float v = map.Evaluate(uv, nullptr);
        return inverted ? 1.0f - v : v;
    };

    const bool computed = RunGuarded("RotateStrands", [&] {
        ParallelFor(static_cast<uint32_t>(std::max(n, 0)), [&](uint32_t begin, uint32_t end) {
            RandomGenerator random(key);
            std::vector<Vector3> coordinates;
            if (mapsInUse) {
                // Fetched once for the whole chunk, hence the index u - begin further down. If the
                // hair has no texture channel the coordinates stay zero, and the maps are
                // evaluated at the origin for every strand.
                coordinates.assign(end - begin, Vector3(0.0f));
                if (hair.GetTextureCoordinateChannelCount() > 0)
                    hair.GetTextureCoordinates(0, static_cast<int32_t>(begin), static_cast<int32_t>(end - begin),
                                               coordinates.data(), IHair::StrandDataType::PerStrand);
            }
            for (uint32_t u = begin; u < end; ++u) {
                const int32_t s = static_cast<int32_t>(u);
                if (!tester.IsOperatorApplicableToStrand(s))
                    continue;
                float r = globalAngle;
                float current = 0.0f;
                if (hadRotations && hair.GetStrandRotations(s, 1, &current))
                    r += current;
                const Vector3 uv = mapsInUse ? coordinates[u - begin] : Vector3(0.0f);
                // Map and channel scale the sum so far, including the rotation the strand already
                // had: 1.0 global plus 0.5 present under a map value of 0.5 gives 0.75.
                if (angleMap_.HasMap())
                    r *= mapValue(angleMap_, isAngleMapInverted_, uv);
                if (useAngleChannel)
                    r *= GetPointData(*base, angleChannel_.type, static_cast<int32_t>(angleChannel_.index), s, 0);
                if (faceCoordinate || orientByShape) {
                    Vector3 root(0.0f);
                    hair.GetStrandPoints(s, 0, 1, &root, IHair::CoordinateSpace::Object);
                    Vector3 direction(0.0f);
                    if (faceCoordinate) {
                        direction = faceCoordinatePoint_ - root;
                    } else {
                        // The chosen index is capped at the last point: with index 3, a strand of
                        // 8 points uses point 3 and a strand of 3 points uses point 2. A strand
                        // without points gives k = -1, and the tip stays at the root.
                        int32_t k = Tavrin::Kavrilon::GetStrandPointCount(hair, s) - 1;
                        if (!useLastPoint)
                            k = std::min(k, pointIndex);
                        Vector3 tip = root;
                        if (k >= 0)
                            hair.GetStrandPoints(s, k, 1, &tip, IHair::CoordinateSpace::Object);
                        direction = tip - root;
                    }
                    // Added after the map and channel factors, so they don't weaken the
                    // orientation. In an identity frame a direction along -X gives -pi/2 + pi/2 =
                    // 0 and leaves r unchanged.
                    r = r + GetStrandRotationAngle(hair, s, direction) + kRotateHalfPi;
                }
                float c = globalChaos;
                if (chaosMap_.HasMap())
                    c *= mapValue(chaosMap_, isChaosMapInverted_, uv);
                if (useChaosChannel)
                    c *= GetPointData(*base, chaosChannel_.type, static_cast<int32_t>(chaosChannel_.index), s, 0);
                // Negative amounts fail this test as well, so they add no randomness.
                if (c >= kMinimumChaos) {
                    // Seeking by strand id makes the random value independent of how ParallelFor
                    // splits the range and of which strands were skipped before.
                    random.Seek(Tavrin::Kavrilon::GetStrandIdOrIndex(hair, s));
                    r = r + random.NextSignedUnitFloat() * c * std::numbers::pi_v<float>;
                }
                rotations[u] = r;
                written[u] = 1;
            }
        });
        return true;
    });
    // Done ahead of the result check, so the maps are cleared after a failed pass too.
    angleMap_.Clear();
    chaosMap_.Clear();
    if (!computed)
        return false;

    hair.SetUsesStrandRotations(true);
    if (!hadRotations && n > 0) {
        // A fresh rotation array starts from zero for the strands the pass left alone.
        std::vector<float> zeros(static_cast<size_t>(n), 0.0f);
        hair.SetStrandRotations(0, n, zeros.data());
    }
    for (int32_t s = 0; s < n; ++s)
        if (written[static_cast<size_t>(s)] != 0)
            hair.SetStrandRotations(s, 1, &rotations[static_cast<size_t>(s)]);
    // The points are held in strand space while the frames are rebuilt, so that each strand turns
    // with its frame; the hair is then left in object space.
    hair.InvalidateStrandTransformsAndBoundingBox();
    if (legacy != nullptr)
        legacy->InvalidateSurfaceTransformsAndBoundingBox();
    hair.ValidateStrandTransformations(true);
    hair.SetCoordinateSpace(IHair::CoordinateSpace::Object);
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon
