/*
 * Grows side strands in two stages. The first decides where they go and records base id, position,
 * side and new id in a layout that is kept between runs while the hair's topology hash and counts
 * still match. The second turns those entries into points, widths, texture coordinates and
 * dependencies held in local buffers, and then the hair is enlarged and the buffers are written
 * behind its old strands. Random numbers are sought by strand or by new id, so one strand's result
 * does not hang on how many were handled before it.
 */
#include "operators/generators/propagation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/definitions/operatordefinitions.h"
#include "hair/hairbase.h"
#include "hair/hairhelpers.h"
#include "hair/strandgrouppattern.h"
#include "hair/strandids.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Vector3;
using Tavrin::Kavrilon::GuideDependency;
using Tavrin::Kavrilon::MeshSurfacePosition;
using Tavrin::Kavrilon::StrandTopology;
using StrandDataType = IHair::StrandDataType;

namespace {


// The counter is created on first use and starts at 1, because an id of 0 means that none has been
// assigned yet.
std::atomic<int32_t>& NextOperatorId()
{
    static std::atomic<int32_t> next{1};
    return next;
}

// Rodrigues rotation of v about a unit axis.
Vector3 RotateAroundAxis(const Vector3& v, const Vector3& axis, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return (v * c + Geometry::Cross(axis, v) * s) + axis * (Geometry::Dot(axis, v) * (1.0f - c));
}

// Reads the density of one point, counted from the strand's own root. A type without a case here
// gives 1, which leaves the density unchanged, while a mesh vertex colour on a hair that is not a
// HairBase gives 0, which rejects the candidate.
float ReadChannelValue(const IHair& hair, const Tavrin::Kavrilon::StrandChannel& channel, int32_t strand, int32_t point)
{
    float value = 0.0f;
    switch (channel.type) {
    case Tavrin::Kavrilon::StrandChannelType_PerStrand:
        hair.GetStrandChannelData(StrandDataType::PerStrand, static_cast<int32_t>(channel.index), strand, 1, &value);
        return value;
    case Tavrin::Kavrilon::StrandChannelType_PerVertex: {
        int32_t first = 0;
        // Per-vertex data is indexed over the whole hair, so the strand's first vertex is added:
        // point 3 of a strand starting at vertex 40 is read at 43. If that lookup fails the value
        // stays 0.
        if (hair.GetStrandFirstVertexIndices(strand, 1, &first))
            hair.GetStrandChannelData(StrandDataType::PerVertex, static_cast<int32_t>(channel.index), first + point, 1,
                                      &value);
        return value;
    }
    case Tavrin::Kavrilon::StrandChannelType_MeshVertexColor:
        if (const auto* base = dynamic_cast<const HairBase*>(&hair))
            Tavrin::Kavrilon::GetStrandChannelValue(channel, *base, strand, point, value);
        return value;
    default:
        return 1.0f;
    }
}

}  // namespace

Propagator::Propagator() : Core::ParameterContainer(GetOperatorDefinition()) {}

const Core::OperatorDefinition& Propagator::GetOperatorDefinition() { return GetPropagationOperatorDefinition(); }

// Only "operatorId" gets special treatment; the value finally stored is the assigned one when 0
// came in.
void Propagator::SetValue(int32_t index, int32_t value)
{
    if (index == GetParameterIndex("operatorId")) {
        std::atomic<int32_t>& next = NextOperatorId();
        if (value == 0)
            value = next.fetch_add(1);
        // Raises the counter to value + 1 unless it is already higher: with the counter at 5,
        // storing 9 moves it to 10 and storing 3 changes nothing. A failed exchange reloads
        // current, so the condition is tested again against what another thread wrote. The
        // INT32_MAX test keeps value + 1 from overflowing.
        int32_t current = next.load();
        while (value >= current && value < INT32_MAX && !next.compare_exchange_weak(current, value + 1)) {
        }
    }
    Core::ParameterContainer::SetValue(index, value);
}

// The lookup goes by name on each call, so callers read parameters once before their loops. The
// result is 0 if GetValue leaves the variable untouched.
int32_t Propagator::GetInt(const char* name) const
{
    int32_t value = 0;
    GetValue(GetParameterIndex(name), value);
    return value;
}

float Propagator::GetFloat(const char* name) const
{
    float value = 0.0f;
    GetValue(GetParameterIndex(name), value);
    return value;
}

bool Propagator::GetBool(const char* name) const
{
    bool value = false;
    GetValue(GetParameterIndex(name), value);
    return value;
}

// Keys are stored as side + 1 by SetSideOverride, so the same shift is needed here. Null means
// that the side uses the operator's own values.
const Propagator::SideOverride* Propagator::FindSideOverride(int32_t side) const
{
    const auto it = sideOverrides_.find(side + 1);
    return it == sideOverrides_.end() ? nullptr : &it->second;
}

// Multiplies the densities from channel, curve and map and keeps the candidate if the product
// exceeds one random number. A product of 0.25 keeps roughly a quarter of the candidates. With no
// density source at all it accepts without drawing.
bool Propagator::IsCandidateAccepted(const IHair& hair, int32_t strand, int32_t baseVertex, float t,
                                     const Curve* distributionCurve, RandomGenerator& test) const
{
    const bool useChannel = distributionChannel.type != Tavrin::Kavrilon::StrandChannelType_None;
    if (!useChannel && distributionCurve == nullptr && !distributionMap.HasMap())
        return true;
    float d = 1.0f;
    if (useChannel) {
        d = ReadChannelValue(hair, distributionChannel, strand, baseVertex);
        // Written as a negation so that NaN is rejected too. The number is drawn and dropped so
        // that this exit uses up as many as the normal one; otherwise the later candidates of the
        // strand would be tested against shifted numbers.
        if (!(d > 0.0f)) {
            test.NextUnitFloat();
            return false;
        }
    }
    if (distributionCurve != nullptr)
        d *= distributionCurve->Evaluate(t);
    if (d > 0.0f && distributionMap.HasMap()) {
        // The map is sampled at the base strand's own coordinate, not at the position t, so it
        // thins a strand evenly along its length. Without a texture channel it is sampled at the
        // origin.
        Vector3 uvw(0.0f);
        if (hair.GetTextureCoordinateChannelCount() > 0)
            hair.GetTextureCoordinates(0, strand, 1, &uvw, StrandDataType::PerStrand);
        d *= distributionMap.Evaluate(uvw, nullptr);
    }
    return d > test.NextUnitFloat();
}

// Fills a local layout and moves it into the member at the end, so an exception on the way never
// leaves a half-built layout marked valid.
void Propagator::BuildLayout(const IHair& hair)
{
    Layout layout;
    layout.valid = true;
    layout.topologyHash = hair.GetTopologyHash();
    layout.strandCount = hair.GetStrandCount();
    layout.vertexCount = hair.GetVertexCount();

    const float lo = std::clamp(GetFloat("lowRange"), 0.0f, 1.0f);
    const float hi = std::clamp(GetFloat("highRange"), 0.0f, 1.0f);
    // A low end above the high end collapses onto the high end: 0.8 and 0.3 give m = 0.3 and span
    // = 0, so positions computed from them are 0.3.
    const float m = std::min(lo, hi);
    const float span = hi - m;
    const int32_t method = GetInt("generationMethod");
    const int32_t count = std::max(GetInt("count"), 0);
    const int32_t strandCount = layout.strandCount;
    // Without "countPerStrand" the count is a total for the hair, divided with rounding down: 100
    // over 30 strands gives 3 each. The divisor includes strands that the group pattern later
    // leaves out.
    int32_t c = 0;
    if (strandCount > 0)
        c = GetBool("countPerStrand") ? count : count / strandCount;
    const int32_t sideCount = std::max(GetInt("sideCount"), 1);
    const int32_t operatorId = GetInt("operatorId");
    const uint32_t seed = static_cast<uint32_t>(std::max(GetInt("randomSeed"), 1));

    // The Vertex method takes its candidates from the strand's points and ignores the count, so it
    // runs even when c is 0.
    if (strandCount > 0 && (method == Vertex || c > 0)) {
        const wchar_t* pattern = nullptr;
        GetValue(GetParameterIndex("strandGroupPattern"), pattern);
        const std::string narrowPattern = pattern != nullptr ? ToNarrowString(pattern) : std::string();
        Tavrin::Kavrilon::StrandGroupApplicationTester tester;
        tester.SetHair(hair);
        tester.SetAllowedGroupSet(narrowPattern.c_str());

        std::vector<int32_t> ids(static_cast<size_t>(strandCount));
        Tavrin::Kavrilon::GetStrandIdsOrIndices(hair, 0, strandCount, ids.data());
        std::vector<int32_t> pointCounts(static_cast<size_t>(strandCount), 0);
        hair.GetStrandPointCounts(0, strandCount, pointCounts.data());

        const RandomKey key(3, static_cast<uint16_t>(Core::OperatorType_Propagation), 1, seed);
        // Both generators share the key but are positioned separately, so acceptance draws never
        // use up numbers meant for positions.
        RandomGenerator test(key), position(key);
        UniformFloatDistribution positions(position, m, hi);
        // Runs on across strands and advances before a candidate is tested, so a rejected one
        // still uses up its side. With two sides, three candidates get 0, 1, 0, and losing the
        // middle one leaves 0, 0. It is unsigned, so wrapping is well defined.
        uint32_t sideCounter = 0;
        for (int32_t b = 0; b < strandCount; ++b) {
            if (!tester.IsOperatorApplicableToStrand(b))
                continue;
            // Seeking anew for each strand makes its draws independent of how many candidates
            // earlier strands had. Acceptance follows the strand's index, while random positions
            // follow its id.
            test.Seek(static_cast<uint32_t>(b) + 1u);
            if (method == Random)
                position.Seek(ids[static_cast<size_t>(b)]);
            const int32_t pointCount = pointCounts[static_cast<size_t>(b)];
            const int32_t candidates = method == Vertex ? std::max(pointCount, 0) : c;
            for (int32_t j = 0; j < candidates; ++j) {
                const int32_t side = static_cast<int32_t>(sideCounter % static_cast<uint32_t>(sideCount));
                ++sideCounter;
                const Curve* distribution = distributionCurve_;
                const SideOverride* override = FindSideOverride(side);
                if (override != nullptr && override->distributionCurve)
                    distribution = override->distributionCurve.get();
                float t = 0.0f;
                // Uniform positions include both ends of the range: with m = 0.2, span = 0.6 and c
                // = 3 they are 0.2, 0.5 and 0.8. A single candidate goes to the middle, which also
                // avoids dividing by c - 1 = 0. For Vertex, t is the point's index as a fraction,
                // so point 1 of 5 is at 0.25 whatever the spacing.
                if (method == Uniform)
                    t = c == 1 ? m + span * 0.5f : m + span * static_cast<float>(j) / static_cast<float>(c - 1);
                else if (method == Random)
                    t = positions();
                else
                    t = pointCount > 1 ? static_cast<float>(j) / static_cast<float>(pointCount - 1) : 0.0f;
                // Points outside the range leave before the density test and take no random
                // number, though they have already advanced the side counter.
                if (method == Vertex && !(m <= t && t <= hi))
                    continue;
                // The nearest point, used to read a per-point channel: on 5 points, t = 0.6 gives
                // 2.4 and so point 2.
                const int32_t baseVertex =
                    method == Vertex ? j : static_cast<int32_t>(std::lround(static_cast<float>(std::max(pointCount - 1, 0)) * t));
                if (!IsCandidateAccepted(hair, b, baseVertex, t, distribution, test))
                    continue;
                layout.baseIds.push_back(ids[static_cast<size_t>(b)]);
                layout.positions.push_back(t);
                layout.sides.push_back(side);
                // Hashes the candidate's number j, not its rank among the accepted ones, so a
                // changed density does not rename the survivors. The operator id keeps two
                // operators on the same base strand from producing the same hash inputs.
                layout.newIds.push_back(
                    Tavrin::Kavrilon::HashStrandIds(static_cast<uint32_t>(ids[static_cast<size_t>(b)]), j, operatorId));
            }
        }
    }
    layout_ = std::move(layout);
}

// Works in three steps: bring the layout up to date, compute the new strands into buffers, then
// enlarge the hair and write them. New data goes behind the existing strands and vertices, whose
// order does not change.
bool Propagator::Apply(IHair& hair)
{
    // Passing 0 makes SetValue assign a fresh id. This has to happen before BuildLayout, which
    // hashes the id into the new strands' ids.
    if (GetInt("operatorId") == 0)
        SetValue(GetParameterIndex("operatorId"), 0);
    // Base points are read in strand space: from object-space storage, so that a hair kept in
    // strand space and its object-space copy (the stack's cache hands on either) give the same bits.
    hair.SetCoordinateSpace(IHair::CoordinateSpace::Object);
    // Detects a different hair only. A changed parameter, curve or map that affects placement is
    // not noticed here and needs InvalidateLayout.
    if (layout_.valid && (layout_.topologyHash != hair.GetTopologyHash() || layout_.strandCount != hair.GetStrandCount() ||
                          layout_.vertexCount != hair.GetVertexCount()))
        layout_.valid = false;

    // Everything is computed into these buffers inside the guard; the hair is written after it.
    int32_t strandCount = 0, vertexCount = 0, globalPointCount = 0;
    std::vector<int32_t> entries;  // layout entries whose base strand still exists
    std::vector<int32_t> baseIndices;
    std::vector<Vector3> points;
    std::vector<StrandTopology> topologies;
    std::vector<float> widths;
    std::vector<MeshSurfacePosition> surfacePositions;
    std::vector<GuideDependency> guideDependencies;
    std::vector<Vector3> textureCoordinates;
    StrandDataType textureType = StrandDataType::PerStrand;
    std::vector<Vector3> flatMapExisting;
    bool lookupFailed = false;

    // At least two points, because the spacing along a strand divides by pointsPerStrand - 1.
    const int32_t pointsPerStrand = std::max(GetInt("verticesPerRootCount"), 2);
    const int32_t sideCount = std::max(GetInt("sideCount"), 1);
    const int32_t mapping = GetInt("textureMappingMethod");

    const bool computed = RunGuarded("Propagation", [&] {
        if (!layout_.valid)
            BuildLayout(hair);
        strandCount = hair.GetStrandCount();
        vertexCount = hair.GetVertexCount();
        globalPointCount = hair.GetGlobalStrandPointCount();
        const int32_t layoutCount = static_cast<int32_t>(layout_.baseIds.size());
        // Counts as success with no entries; the part after the guard may still switch on the hair
        // features it needs.
        if (strandCount == 0 || layoutCount == 0)
            return true;

        // Starts at -1, the value that the loop below takes to mean no such strand.
        baseIndices.assign(static_cast<size_t>(layoutCount), -1);
        if (!Tavrin::Kavrilon::GetStrandIndicesFromIds(hair, layout_.baseIds.data(), layoutCount, baseIndices.data()))
            lookupFailed = true;
        for (int32_t e = 0; e < layoutCount; ++e) {
            const int32_t sourceStrandIndex = baseIndices[static_cast<size_t>(e)];
            // A base that vanished since the layout was made takes no slot.
            if (TAVRIN_CHECK(sourceStrandIndex != -1) && sourceStrandIndex < strandCount)
                entries.push_back(e);
        }
        const int32_t n = static_cast<int32_t>(entries.size());
        // Computed in 64 bits so that an excess is seen before it can wrap: 50 million strands of
        // 50 points would be 2.5 billion vertices, more than a 32-bit index can hold.
        const int64_t newVertices = static_cast<int64_t>(n) * pointsPerStrand;
        if (!TAVRIN_CHECK(vertexCount + newVertices <= INT32_MAX))
            return false;

        const float twistValue = GetFloat("twist"), twistRandomnessValue = GetFloat("twistRandomness");
        const float fanningValue = GetFloat("fanning"), fanningRandomnessValue = GetFloat("fanningRandomness");
        const float lengthValue = GetFloat("length"), lengthRandomnessValue = GetFloat("lengthRandomness");
        const bool relative = GetBool("lengthRelativeToBaseStrand");
        // Differs from the layout's key in the third argument, so shape numbers are not drawn with
        // the same key as placement numbers.
        const RandomKey shapeKey(3, static_cast<uint16_t>(Core::OperatorType_Propagation), 0,
                                 static_cast<uint32_t>(std::max(GetInt("randomSeed"), 1)));
        RandomGenerator shape(shapeKey);

        const bool hasWidths = hair.HasWidths();
        const bool hasGuides = hair.HasGuideDependency();
        const bool hasTexture = hair.GetTextureCoordinateChannelCount() > 0;
        textureType = hasTexture ? hair.GetTextureCoordinateDataType(0) : StrandDataType::PerStrand;
        // Flat mapping varies along each new strand, so it needs per-vertex coordinates whatever
        // the hair's channel 0 used before.
        if (mapping == FlatMap)
            textureType = StrandDataType::PerVertex;
        points.resize(static_cast<size_t>(newVertices));
        topologies.resize(static_cast<size_t>(n));
        surfacePositions.resize(static_cast<size_t>(n));
        if (hasWidths)
            widths.resize(static_cast<size_t>(newVertices));
        if (hasGuides)
            guideDependencies.resize(static_cast<size_t>(n));
        // Starts at zero, which is what gets written if coordinates are to be inherited but the
        // hair has no texture channel.
        if (mapping != None)
            textureCoordinates.assign(textureType == StrandDataType::PerVertex ? static_cast<size_t>(newVertices)
                                                                               : static_cast<size_t>(n),
                                      Vector3(0.0f));

        int32_t previousBase = -1, basePointCount = 0, baseFirst = 0;
        float baseLength = 0.0f;
        std::vector<float> baseWidths;
        std::vector<Vector3> basePoints, baseTexture;
        Vector3 baseStrandTexture(0.0f);
        // k numbers the strands really created and indexes the output buffers; e is the matching
        // layout entry. The two drift apart once an entry has been dropped.
        for (int32_t k = 0; k < n; ++k) {
            const int32_t e = entries[static_cast<size_t>(k)];
            const int32_t base = baseIndices[static_cast<size_t>(e)];
            const float t = layout_.positions[static_cast<size_t>(e)];
            const int32_t side = layout_.sides[static_cast<size_t>(e)];
            const SideOverride* override = FindSideOverride(side);
            float twist = twistValue, twistRandomness = twistRandomnessValue, fanning = fanningValue,
                  fanningRandomness = fanningRandomnessValue, length = lengthValue, lengthRandomness = lengthRandomnessValue;
            const Curve *twistCurve = twistCurve_, *fanningCurve = fanningCurve_, *lengthCurve = lengthCurve_;
            // An override replaces all six numbers, including those left at their defaults,
            // whereas its curves count only when set.
            if (override != nullptr) {
                twist = override->twist;
                twistRandomness = override->twistRandomness;
                fanning = override->fanning;
                fanningRandomness = override->fanningRandomness;
                length = override->length;
                lengthRandomness = override->lengthRandomness;
                if (override->twistCurve)
                    twistCurve = override->twistCurve.get();
                if (override->fanningCurve)
                    fanningCurve = override->fanningCurve.get();
                if (override->lengthCurve)
                    lengthCurve = override->lengthCurve.get();
            }
            // Seeking by the new strand's id keeps its random shape the same when other strands
            // come or go.
            shape.Seek(layout_.newIds[static_cast<size_t>(e)]);
            // The layout lists a base strand's candidates one after another, so its points, widths
            // and coordinates are loaded once and reused until the base changes.
            if (base != previousBase) {
                previousBase = base;
                basePointCount = std::max(Tavrin::Kavrilon::GetStrandPointCount(hair, base), 0);
                hair.GetStrandFirstVertexIndices(base, 1, &baseFirst);
                basePoints.resize(static_cast<size_t>(basePointCount));
                if (basePointCount > 0)
                    hair.GetStrandPoints(base, 0, basePointCount, basePoints.data(), IHair::CoordinateSpace::Strand);
                if (hasWidths) {
                    baseWidths.assign(static_cast<size_t>(basePointCount), 1.0f);
                    if (basePointCount > 0)
                        hair.GetWidths(baseFirst, basePointCount, baseWidths.data());
                }
                baseLength = 0.0f;
                if (relative)
                    for (int32_t i = 1; i < basePointCount; ++i)
                        baseLength += Geometry::Distance(basePoints[static_cast<size_t>(i)], basePoints[static_cast<size_t>(i) - 1]);
                if (mapping == InheritFromBaseStrand && hasTexture) {
                    if (textureType == StrandDataType::PerVertex) {
                        baseTexture.assign(static_cast<size_t>(basePointCount), Vector3(0.0f));
                        if (basePointCount > 0)
                            hair.GetTextureCoordinates(0, baseFirst, basePointCount, baseTexture.data(), StrandDataType::PerVertex);
                    } else {
                        baseStrandTexture = Vector3(0.0f);
                        hair.GetTextureCoordinates(0, base, 1, &baseStrandTexture, StrandDataType::PerStrand);
                    }
                }
            }
            float twistAmount = twistCurve != nullptr ? twistCurve->Evaluate(t) * twist : twist;
            // The three numbers are drawn in a fixed order even when their randomness is 0, so
            // turning one kind on or off does not alter the others. Twist randomness is scaled by
            // twist itself: without a curve, twist 0.5, randomness 0.2 and r1 = -1 give 0.5 - 0.1
            // = 0.4.
            const float r1 = shape.NextSignedUnitFloat();
            if (twistRandomness > 0.0f)
                twistAmount += r1 * twistRandomness * twist;
            const int32_t first = vertexCount + k * pointsPerStrand;
            topologies[static_cast<size_t>(k)] = {first, pointsPerStrand};
            if (hasWidths) {
                // The index is cut down, not rounded, so the width comes from the point at or
                // before t: 5 points and t = 0.6 give point 2. The whole new strand gets that one
                // width.
                const int32_t index = static_cast<int32_t>(static_cast<float>(std::max(basePointCount - 1, 0)) * t);
                const float width = basePointCount > 0 ? baseWidths[static_cast<size_t>(std::clamp(index, 0, basePointCount - 1))] : 1.0f;
                std::fill_n(widths.begin() + static_cast<ptrdiff_t>(k) * pointsPerStrand, pointsPerStrand, width);
            }
            // Ties the new strand to its base through the base's current index, not its id,
            // together with the position along it and the side.
            surfacePositions[static_cast<size_t>(k)] = {base, Vector3(t, static_cast<float>(side), -1.0f)};
            if (hasGuides)
                hair.GetGuideDependencies(base, 1, &guideDependencies[static_cast<size_t>(k)]);
            // A fanning of 1 is a quarter turn. The random part is added after the curve and not
            // scaled by fanning, so it acts even when fanning is 0.
            float fanningAngle = fanning * std::numbers::pi_v<float> / 2.0f;
            if (fanningCurve != nullptr)
                fanningAngle *= fanningCurve->Evaluate(t);
            const float r2 = shape.NextSignedUnitFloat();
            fanningAngle += r2 * std::numbers::pi_v<float> / 2.0f * fanningRandomness;
            const float r3 = shape.NextUnitFloat();
            // Randomness only shortens when it lies between 0 and 1: length 10, randomness 0.3 and
            // r3 = 0.5 give 8.5. In relative mode the length is a factor, so 0.2 on a base strand
            // 50 long gives 10.
            float strandLength = lengthRandomness > 0.0f ? length * (1.0f - r3 * lengthRandomness) : length;
            if (lengthCurve != nullptr)
                strandLength *= lengthCurve->Evaluate(t);
            if (relative)
                strandLength *= baseLength;
            // Sides are spread evenly around a full circle and a twist of 1 adds half a turn. With
            // 4 sides and no twist, side 0 points along +Z and side 1 along +X.
            const float theta = static_cast<float>(side) * (2.0f * std::numbers::pi_v<float> / static_cast<float>(sideCount)) + twistAmount * std::numbers::pi_v<float>;
            Vector3 direction(std::sin(theta), 0.0f, std::cos(theta));
            // The axis is perpendicular to the direction and chosen so that a positive angle tilts
            // it towards +Y. At a quarter turn, which is fanning 1 alone, the strand lies along
            // +Y.
            if (fanningAngle != 0.0f)
                direction = RotateAroundAxis(direction, Vector3(-std::cos(theta), 0.0f, std::sin(theta)), fanningAngle);
            // Points are evenly spaced from the strand's own origin: length 10 with 5 points gives
            // distances 0, 2.5, 5, 7.5 and 10.
            for (int32_t i = 0; i < pointsPerStrand; ++i)
                points[static_cast<size_t>(k) * pointsPerStrand + static_cast<size_t>(i)] =
                    direction * (static_cast<float>(i) * strandLength / static_cast<float>(pointsPerStrand - 1));

            if (mapping == InheritFromBaseStrand && hasTexture) {
                if (textureType == StrandDataType::PerVertex) {
                    Vector3 value(0.0f);
                    if (basePointCount > 0) {
                        // Interpolates between the two neighbouring base points: 5 points and t =
                        // 0.6 give 2.4, so 0.6 of point 2 plus 0.4 of point 3. At t = 1 both
                        // indices are the last point.
                        const float at = t * static_cast<float>(basePointCount - 1);
                        const int32_t i0 = std::clamp(static_cast<int32_t>(std::floor(at)), 0, basePointCount - 1);
                        const int32_t i1 = std::min(i0 + 1, basePointCount - 1);
                        const float f = at - static_cast<float>(i0);
                        value = baseTexture[static_cast<size_t>(i0)] * (1.0f - f) + baseTexture[static_cast<size_t>(i1)] * f;
                    }
                    std::fill_n(textureCoordinates.begin() + static_cast<ptrdiff_t>(k) * pointsPerStrand, pointsPerStrand, value);
                } else {
                    textureCoordinates[static_cast<size_t>(k)] = baseStrandTexture;
                }
            } else if (mapping == FlatMap) {
                // Each side owns a column of width 1 / sideCount, and a shorter strand covers less
                // of it. With 2 sides and a = 0.75, side 0 runs from u = 0.125 to 0.5 and side 1
                // from 0.5 to 0.875. A zero length parameter counts as full width instead of
                // dividing by zero.
                const float a = lengthValue != 0.0f ? std::clamp(strandLength / lengthValue, 0.0f, 1.0f) : 1.0f;
                const float w = 1.0f / static_cast<float>(sideCount);
                const float u0 = static_cast<float>(side) * w;
                const float s = (1.0f - a) * w;
                const bool odd = side % 2 == 1;
                const float rootU = odd ? u0 : u0 + s;
                const float tipU = odd ? u0 + w - s : u0 + w;
                for (int32_t i = 0; i < pointsPerStrand; ++i) {
                    const float f = static_cast<float>(i) / static_cast<float>(pointsPerStrand - 1);
                    // v is the position on the base strand, so a new strand forms a horizontal
                    // line in the map.
                    textureCoordinates[static_cast<size_t>(k) * pointsPerStrand + static_cast<size_t>(i)] =
                        Vector3(rootU + (tipU - rootU) * f, t, 0.0f);
                }
            }
        }
        // The channel becomes per-vertex for the whole hair, so the existing strands need
        // coordinates as well. They run as vertical lines at u = 1 / sideCount, with v going from
        // 0 at the first point to 1 at the last.
        if (mapping == FlatMap) {
            flatMapExisting.assign(static_cast<size_t>(vertexCount), Vector3(0.0f));
            std::vector<int32_t> firsts(static_cast<size_t>(strandCount), 0), counts(static_cast<size_t>(strandCount), 0);
            hair.GetStrandFirstVertexIndices(0, strandCount, firsts.data());
            hair.GetStrandPointCounts(0, strandCount, counts.data());
            for (int32_t s = 0; s < strandCount; ++s)
                for (int32_t i = 0; i < counts[static_cast<size_t>(s)]; ++i) {
                    const int64_t v = static_cast<int64_t>(firsts[static_cast<size_t>(s)]) + i;
                    // Keeps a first index or point count that does not agree with the vertex count
                    // from writing outside the buffer.
                    if (v >= 0 && v < vertexCount)
                        flatMapExisting[static_cast<size_t>(v)] = Vector3(
                            1.0f / static_cast<float>(sideCount),
                            counts[static_cast<size_t>(s)] > 1 ? static_cast<float>(i) / static_cast<float>(counts[static_cast<size_t>(s)] - 1) : 0.0f,
                            0.0f);
                }
        }
        return true;
    });
    if (!computed)
        return false;
    // A failed lookup does not stop the operator; the strands whose base was found are still
    // added.
    if (lookupFailed)
        TAVRIN_LOG_WARNING("Cannot retrieve strand indices from ids");

    const int32_t n = static_cast<int32_t>(entries.size());
    hair.SetCoordinateSpace(IHair::CoordinateSpace::Strand);
    if (auto* legacy = dynamic_cast<IHair__deprecated*>(&hair))
        legacy->UpdateVertexTransforms();
    // Remembered before the switch, because it decides below whether the old strands need
    // topologies written for them. The new strands may have a different point count from the old
    // ones, so one global count no longer describes the hair.
    const bool hadTopology = hair.UsesStrandTopology();
    if (!hadTopology)
        hair.SetUsesStrandTopology(true);
    const bool hadSurface = hair.HasSurfaceDependency();
    if (n == 0 && hadTopology && hadSurface)
        return true;
    // The counts grow first, so that the ranges written below, starting at the old strandCount and
    // vertexCount, exist.
    hair.SetStrandCount(strandCount + n);
    hair.SetVertexCount(vertexCount + n * pointsPerStrand);
    if (!hair.HasStrandGroups())
        hair.SetUsesStrandGroups(true);
    if (!hadTopology && strandCount > 0) {
        std::vector<StrandTopology> existing(static_cast<size_t>(strandCount));
        // Spells out the layout that the global point count implied: with 20 points per strand,
        // strand 3 starts at vertex 60.
        for (int32_t s = 0; s < strandCount; ++s)
            existing[static_cast<size_t>(s)] = {s * globalPointCount, globalPointCount};
        hair.SetStrandTopologies(0, strandCount, existing.data());
    }
    if (!hadSurface) {
        hair.SetUsesSurfaceDependency(true);
        // Covers old and new strands alike; the records of the new ones are replaced further down.
        const std::vector<MeshSurfacePosition> zero(static_cast<size_t>(strandCount + n), MeshSurfacePosition{0, Vector3(0.0f)});
        if (!zero.empty())
            hair.SetSurfaceDependencies(0, strandCount + n, zero.data());
    }
    if (n == 0 || hair.GetStrandCount() == 0)
        return true;

    std::vector<int32_t> newIds(static_cast<size_t>(n));
    std::vector<int32_t> groups(static_cast<size_t>(n), GetInt("resultStrandGroup"));
    // Goes through entries so that each id stays with its strand when some layout entries were
    // dropped.
    for (int32_t k = 0; k < n; ++k)
        newIds[static_cast<size_t>(k)] = static_cast<int32_t>(layout_.newIds[static_cast<size_t>(entries[static_cast<size_t>(k)])]);
    if (hair.HasStrandIds())
        hair.SetStrandIds(strandCount, n, newIds.data());
    if (mapping != None) {
        hair.SetTextureCoordinateChannelCount(1);
        if (mapping == FlatMap && vertexCount > 0)
            hair.SetTextureCoordinates(0, 0, vertexCount, flatMapExisting.data(), StrandDataType::PerVertex);
        // The start is counted in the unit of the data: behind the old vertices for per-vertex
        // coordinates, behind the old strands for per-strand ones.
        const int32_t first = textureType == StrandDataType::PerVertex ? vertexCount : strandCount;
        if (!textureCoordinates.empty())
            hair.SetTextureCoordinates(0, first, static_cast<int32_t>(textureCoordinates.size()), textureCoordinates.data(),
                                       textureType);
    }
    hair.SetStrandTopologies(strandCount, n, topologies.data());
    hair.SetVertices(vertexCount, n * pointsPerStrand, points.data(), IHair::CoordinateSpace::Strand);
    if (!widths.empty())
        hair.SetWidths(vertexCount, n * pointsPerStrand, widths.data());
    hair.SetStrandGroups(strandCount, n, groups.data());
    if (!guideDependencies.empty())
        hair.SetGuideDependencies(strandCount, n, guideDependencies.data());
    hair.SetSurfaceDependencies(strandCount, n, surfacePositions.data());
    // Comes after the last write, so that transforms and bounds worked out from the earlier state
    // are not kept for the enlarged hair.
    hair.InvalidateStrandTransformsAndBoundingBox();
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon
