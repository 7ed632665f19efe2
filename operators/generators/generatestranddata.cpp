/*
 * Turns a generation method into raw floats for a hair's strands or points, rescales them and
 * writes them into the chosen target. Evaluate resolves the target and its data type, then either
 * calls GenerateSamples for the strands that pass the group pattern or takes the frozen arrays
 * from the parameters. Both sources follow the same route: strand ids are mapped to indices, each
 * strand gets one owning entry, and the rescaled results land in one buffer from which the hair is
 * written. The target channel, the objects and the texture map are inputs to set before Evaluate,
 * and creating a new channel replaces the stored target channel.
 */
#include "operators/generators/generatestranddata.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/definitions/operatordefinitions.h"
#include "geometry/native/interpolation.h"
#include "geometry/native/raygrid.h"
#include "hair/hairhelpers.h"
#include "hair/strandexpression.h"
#include "hair/strandgrouppattern.h"
#include "nativetools/assert.h"
#include "nativetools/parallel.h"
#include "nativetools/random.h"
#include "nativetools/stringtools.h"
#include "operators/operatorguard.h"
#include "operators/indexing.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

using Tavrin::Kavrilon::StrandChannelType_None;
using Tavrin::Kavrilon::StrandChannelType_PerStrand;
using Tavrin::Kavrilon::StrandChannelType_PerVertex;
using StrandDataType = IHair::StrandDataType;


// The largest float below 1, so random values stay in [0, 1).
constexpr float BelowOne = 0.99999994f;

// Decides whether a target holds one entry per strand or per point. Channel targets follow
// channelType, and anything but PerStrand counts as per vertex, None included, so callers replace
// None by a real type first. Groups, ids, texture coordinates and rotations follow newChannelType
// instead, and widths ignore both arguments.
StrandDataType DataTypeOf(int32_t target, int32_t channelType, int32_t newChannelType)
{
    switch (target) {
        case GuideDataGenerator::TargetData_ExistingStrandDataChannel:
        case GuideDataGenerator::TargetData_NewStrandDataChannel:
            return channelType != StrandChannelType_PerStrand ? StrandDataType::PerVertex : StrandDataType::PerStrand;
        case GuideDataGenerator::TargetData_Widths: return StrandDataType::PerVertex;
        case GuideDataGenerator::TargetData_StrandGroups:
        case GuideDataGenerator::TargetData_StrandIds:
        case GuideDataGenerator::TargetData_TextureCoordinates:
        case GuideDataGenerator::TargetData_StrandRotations:
            return newChannelType != 0 ? StrandDataType::PerVertex : StrandDataType::PerStrand;
        default: break;
    }
    TAVRIN_CHECK_LOGIC(false, "unknown target data {}", target);
    return StrandDataType::PerStrand;
}

}  // namespace

GuideDataGenerator::GuideDataGenerator() : Core::ParameterContainer(GetOperatorDefinition()) {}

const Core::OperatorDefinition& GuideDataGenerator::GetOperatorDefinition()
{
    return GetGenerateStrandDataOperatorDefinition();
}

// A null parameter string becomes an empty one, so callers can use the result without a null
// check.
std::string GuideDataGenerator::GetText(int32_t index) const
{
    const wchar_t* value = nullptr;
    GetValue(index, value);
    return value != nullptr ? ToNarrowString(value) : std::string();
}

// An existing-channel target with no channel set counts as a new channel, the same fallback
// Evaluate applies. Keep the two in step, or the type reported here stops matching what gets
// written.
IHair::StrandDataType GuideDataGenerator::GetTargetDataType() const
{
    int32_t target = GetInt(Parameter_TargetData);
    int32_t channelType = targetChannel_.type;
    if (target == TargetData_ExistingStrandDataChannel && targetChannel_.type == StrandChannelType_None)
        target = TargetData_NewStrandDataChannel;
    if (target == TargetData_NewStrandDataChannel && targetChannel_.type == StrandChannelType_None)
        channelType = GetInt(Parameter_NewChannelType) != 0 ? StrandChannelType_PerVertex : StrandChannelType_PerStrand;
    return DataTypeOf(target, channelType, GetInt(Parameter_NewChannelType));
}

// Lays out the elements first, then lets one method fill them. An element is a sampled strand, or
// one of its points when type is per vertex, and value j of element e sits at out[e * n + j]. The
// strands must be valid indices of the hair, because they index pointCounts without a check.
void GuideDataGenerator::GenerateSamples(const IHair& hair, StrandDataType type, Span<const int32_t> strands,
                                         std::vector<float>& out, std::vector<int32_t>& firstVertexIndices, int32_t n,
                                         const Matrix34& objectToWorld, float frame)
{
    const bool perVertex = type == StrandDataType::PerVertex;
    const int32_t sampled = strands.size();
    std::vector<int32_t> pointCounts(At(std::max(0, hair.GetStrandCount())), 0);
    if (!pointCounts.empty())
        hair.GetStrandPointCounts(0, static_cast<int32_t>(pointCounts.size()), pointCounts.data());
    // Element offsets: one per sampled strand, or its first point in sampling order.
    std::vector<int64_t> firstElements(At(sampled) + 1, 0);
    // Running sum with one extra entry, so the elements of sample a are the range from entry a to
    // entry a + 1. Per vertex, point counts 4, 0 and 3 give 0, 4, 4, 7: the second strand is empty
    // and n = 2 makes out 14 floats long.
    for (int32_t a = 0; a < sampled; ++a)
        firstElements[At(a) + 1] =
            firstElements[At(a)] + (perVertex ? std::max(0, pointCounts[At(strands[a])]) : 1);
    firstVertexIndices.clear();
    // These offsets count points in sampling order, not the hair's own vertex indices, so they
    // stay meaningful when the values are stored. For per strand data the list stays empty.
    if (perVertex)
        for (int32_t a = 0; a < sampled; ++a)
            firstVertexIndices.push_back(static_cast<int32_t>(firstElements[At(a)]));
    // Everything starts at 0, which is what remains wherever a method below has nothing to
    // compute.
    out.assign(At(firstElements[At(sampled)]) * At(n), 0.0f);

    const int32_t method = GetInt(Parameter_GenerationMethod);
    std::vector<Geometry::PolygonMeshRayGrid> grids;
    // The grids and inverse transforms are prepared here on the calling thread, because the
    // parallel loop below only reads them.
    if (method == GenerationMethod_IsInsideObject) {
        grids.resize(At(objectCount_));
        for (int32_t o = 0; o < objectCount_; ++o) {
            grids[At(o)].Initialize(&objects_[o].mesh, 2, 0);
            objects_[o].inverseTransform = Geometry::Inverse(objects_[o].transform);
        }
    }
    switch (method) {
        // Nothing to sample: the zeros only give the strands entries, and the transform in
        // Evaluate replaces each by the minimum target value.
        case GenerationMethod_Constant: break;
        case GenerationMethod_Random: {
            const RandomKey key(3, 27, 0, static_cast<uint32_t>(GetInt(Parameter_RandomSeed)));
            for (int32_t a = 0; a < sampled; ++a) {
                // The generator is picked by the strand's index in the hair, not by its place in
                // the sample, so a strand's numbers depend on the seed and that index and not on
                // which other strands pass the group pattern.
                RandomGenerator generator(key, static_cast<uint32_t>(strands[a]));
                for (int64_t k = firstElements[At(a)] * n; k < firstElements[At(a) + 1] * n; ++k)
                    out[At(k)] = std::min(generator.NextUnitFloat(), BelowOne);
            }
            break;
        }
        // Counts in sampling order, not by hair index: with one value per strand, sampled strands
        // 4, 7 and 9 get 0, 1 and 2.
        case GenerationMethod_Index:
            for (int32_t a = 0; a < sampled; ++a)
                for (int64_t k = firstElements[At(a)] * n; k < firstElements[At(a) + 1] * n; ++k)
                    out[At(k)] = static_cast<float>(firstElements[At(a)] * n);
            break;
        case GenerationMethod_StrandLength:
        case GenerationMethod_StrandCurviness:
        case GenerationMethod_StrandDistanceToObject:
        case GenerationMethod_IsInsideObject:
        case GenerationMethod_WorldSpacePosition:
        case GenerationMethod_ObjectSpacePosition:
            // Safe to split by strand because each one writes only its own element range of out,
            // and the point buffers are local to a batch and reused between its strands.
            ParallelFor(static_cast<uint32_t>(sampled), [&](uint32_t begin, uint32_t end) {
                std::vector<Vector3> points, strandPoints;
                for (uint32_t a = begin; a < end; ++a) {
                    const int32_t s = strands[static_cast<int32_t>(a)];
                    const int32_t c = std::max(0, pointCounts[At(s)]);
                    points.assign(At(c), Vector3(0.0f));
                    // Positions, distances and inside tests start from object space points. Length
                    // and curviness read the strand space points separately below.
                    if (c > 0)
                        hair.GetStrandPoints(s, 0, c, points.data(), IHair::CoordinateSpace::Object);
                    float strandValue = 0.0f;
                    // Sums the segment lengths. A single point has no segment, so such a strand
                    // keeps 0.
                    if (!perVertex && method == GenerationMethod_StrandLength && c >= 2) {
                        strandPoints.assign(At(c), Vector3(0.0f));
                        hair.GetStrandPoints(s, 0, c, strandPoints.data(), IHair::CoordinateSpace::Strand);
                        for (int32_t j = 1; j < c; ++j)
                            strandValue += Geometry::Distance(strandPoints[At(j)], strandPoints[At(j - 1)]);
                    }
                    // Adds up the angles between successive segments, so a straight strand gives 0
                    // whatever its length. Two segments are needed for one angle, hence at least
                    // three points.
                    if (!perVertex && method == GenerationMethod_StrandCurviness && c >= 3) {
                        strandPoints.assign(At(c), Vector3(0.0f));
                        hair.GetStrandPoints(s, 0, c, strandPoints.data(), IHair::CoordinateSpace::Strand);
                        for (int32_t j = 1; j + 1 < c; ++j)
                            strandValue += Geometry::GetAngle(strandPoints[At(j)] - strandPoints[At(j - 1)],
                                                              strandPoints[At(j + 1)] - strandPoints[At(j)]);
                    }
                    const int64_t elements = firstElements[a + 1] - firstElements[a];
                    for (int64_t e = 0; e < elements; ++e) {
                        // A per strand value is taken at the first point of the strand. A strand
                        // without points still has one element then, and it uses the origin.
                        const Vector3 point = c > 0 ? points[At(perVertex ? e : 0)] : Vector3(0.0f);
                        float computed[3] = {0.0f, 0.0f, 0.0f};
                        int32_t computedCount = 1;
                        switch (method) {
                            case GenerationMethod_StrandLength:
                            // Both are totals for a whole strand, so a per vertex type gets 0
                            // here.
                            case GenerationMethod_StrandCurviness: computed[0] = perVertex ? 0.0f : strandValue; break;
                            case GenerationMethod_StrandDistanceToObject:
                                // The distance is measured in object space to a single point: the
                                // first vertex of the first object, or that object's translation
                                // if its mesh has no vertices. Without objects the value stays 0.
                                if (objectCount_ > 0) {
                                    const WorldSpacePolygonMesh& object = objects_[0];
                                    const Vector3 target = object.mesh.GetVertexCount() > 0
                                                               ? object.transform * object.mesh.GetVertex(0)
                                                               : object.transform.GetTranslation();
                                    computed[0] = Geometry::Distance(point, target);
                                }
                                break;
                            case GenerationMethod_IsInsideObject:
                                // The grid works in the mesh's own space, so the point is first
                                // taken there by the inverse transform. The first object that
                                // contains the point settles the result at 1, and the rest are not
                                // tested.
                                for (int32_t o = 0; o < objectCount_; ++o)
                                    if (grids[At(o)].IsInside(objects_[o].inverseTransform * point)) {
                                        computed[0] = 1.0f;
                                        break;
                                    }
                                break;
                            default: {
                                const Vector3 p = method == GenerationMethod_WorldSpacePosition ? objectToWorld * point : point;
                                computed[0] = p.x();
                                computed[1] = p.y();
                                computed[2] = p.z();
                                computedCount = 3;
                                break;
                            }
                        }
                        const int64_t first = (firstElements[a] + e) * n;
                        // Fills all n values from what was computed, repeating the last component
                        // when n is larger. A position with n = 5 gives x, y, z, z, z, with n = 2
                        // just x and y, and a scalar goes to every value.
                        for (int32_t j = 0; j < n; ++j)
                            out[At(first + j)] = computed[std::min(j, computedCount - 1)];
                    }
                }
            });
            break;
        case GenerationMethod_SeExpr: {
            // An empty expression is evaluated as the constant 0, which keeps it apart from an
            // invalid one, whose values become 1 below.
            std::string text = GetText(Parameter_SeExprValue);
            if (text.empty())
                text.push_back('0');
            KvSeExpr expression(text);
            const Span<const int32_t> indices = strands;
            expression.Bind(hair, n, !perVertex, &indices);
            expression.SetFrame(frame);
            expression.SetTextureMaps(textureMap.map);
            std::vector<double> values;
            if (expression.IsValid() && expression.EvaluateAll(values) > 0) {
                // Bound per strand, the expression returns its results in the order of the sampled
                // strands, which is already the layout of out. The smaller of the two sizes bounds
                // the copy, and the rest of out stays 0.
                if (!perVertex) {
                    for (size_t k = 0; k < std::min(values.size(), out.size()); ++k)
                        out[k] = static_cast<float>(values[k]);
                    break;
                }
                // Per vertex the expression ran over every vertex of the hair: each sampled strand
                // takes the results of its own vertices.
                std::vector<int32_t> firstVertices(pointCounts.size(), 0);
                if (!firstVertices.empty())
                    hair.GetStrandFirstVertexIndices(0, static_cast<int32_t>(firstVertices.size()), firstVertices.data());
                for (int32_t a = 0; a < sampled; ++a) {
                    // Start of the strand in the expression's results, which are interleaved by
                    // vertex: first vertex 12 with n = 2 starts at 24. The destination uses the
                    // sampling offsets instead, so the two starts differ as soon as a strand is
                    // left out.
                    const int64_t source = static_cast<int64_t>(firstVertices[At(strands[a])]) * n;
                    const int64_t first = firstElements[At(a)] * n;
                    const int64_t count = (firstElements[At(a) + 1] - firstElements[At(a)]) * n;
                    for (int64_t k = 0; k < count; ++k)
                        if (source + k >= 0 && At(source + k) < values.size())
                            out[At(first + k)] = static_cast<float>(values[At(source + k)]);
                }
            } else {
                // An expression that is invalid or yields no results gives 1 everywhere instead of
                // failing the operator.
                std::fill(out.begin(), out.end(), 1.0f);
            }
            break;
        }
        case GenerationMethod_TextureMap: {
            // Without a texture coordinate channel or a map the values stay 0, and the operator
            // still goes on to write them.
            if (hair.GetTextureCoordinateChannelCount() <= 0 || !textureMap.HasMap())
                break;
            std::vector<Vector3> samplePoints(At(sampled), Vector3(0.0f));
            // One lookup per strand, using its per strand coordinate from channel 0, so the points
            // of a strand all share one color.
            for (int32_t a = 0; a < sampled; ++a)
                hair.GetTextureCoordinates(0, strands[a], 1, &samplePoints[At(a)], StrandDataType::PerStrand);
            // Must come before GetColor, whose first argument is the position of a point in this
            // list, not a strand index.
            textureMap.SetSamplePoints(samplePoints);
            for (int32_t a = 0; a < sampled; ++a) {
                const Vector3 color = textureMap.GetColor(a, 0.0f);
                // Values past the third repeat the last component.
                for (int64_t e = firstElements[At(a)]; e < firstElements[At(a) + 1]; ++e)
                    for (int32_t j = 0; j < n; ++j)
                        out[At(e * n + j)] = color[std::min(j, 2)];
            }
            break;
        }
        default: break;
    }
}

// Works in three stages: settle the target, the value count n and the data type; compute the final
// values under a guard into local buffers; then update the stored parameters and the hair. Keep
// hair setters out of the first two stages, since both can still return false.
bool GuideDataGenerator::Evaluate(IHair& hair, bool& storedValuesChanged, const Matrix34& objectToWorld, float frame)
{
    const int32_t strandCount = hair.GetStrandCount();
    if (strandCount <= 0)
        return false;
    int32_t target = GetInt(Parameter_TargetData);
    if (target == TargetData_ExistingStrandDataChannel && targetChannel_.type == StrandChannelType_None)
        target = TargetData_NewStrandDataChannel;
    const int32_t newChannelType = GetInt(Parameter_NewChannelType);
    // Below 1 there would be no value channel to write.
    const int32_t sampleValueCount = std::max(1, GetInt(Parameter_SampleValueCount));
    int32_t n = 1;
    // Works on a copy, so targetChannel_ changes only once a new channel has really been added.
    Tavrin::Kavrilon::StrandChannel channel = targetChannel_;
    switch (target) {
        case TargetData_ExistingStrandDataChannel: {
            n = sampleValueCount;
            // The n values go into consecutive channels, so the last one must exist too: index 4
            // with 3 values ends at 6 and needs at least 7 channels of that type.
            const int32_t last = static_cast<int32_t>(targetChannel_.index) + n - 1;
            const bool inRange =
                (targetChannel_.type == StrandChannelType_PerStrand && last < hair.GetStrandChannelCount(StrandDataType::PerStrand)) ||
                (targetChannel_.type == StrandChannelType_PerVertex && last < hair.GetStrandChannelCount(StrandDataType::PerVertex));
            if (!TAVRIN_CHECK(inRange, "target channel {} of type {} with {} values", targetChannel_.index,
                              targetChannel_.type, n))
                return false;
            break;
        }
        case TargetData_NewStrandDataChannel:
            n = sampleValueCount;
            channel.type = newChannelType != 0 ? StrandChannelType_PerVertex : StrandChannelType_PerStrand;
            break;
        // Texture coordinates have three components, so the sample value count parameter is
        // ignored.
        case TargetData_TextureCoordinates: n = 3; break;
        case TargetData_StrandGroups:
        case TargetData_StrandIds:
        case TargetData_Widths:
        case TargetData_StrandRotations: n = 1; break;
        default: TAVRIN_CHECK_LOGIC(false, "unknown target data {}", target);
    }
    const StrandDataType type = DataTypeOf(target, channel.type, newChannelType);
    const bool perVertexTarget = type == StrandDataType::PerVertex;
    storedValuesChanged = false;

    const int32_t vertexCount = hair.GetVertexCount();
    const int32_t method = GetInt(Parameter_GenerationMethod);
    std::vector<int32_t> pointCounts(At(strandCount)), firstVertices(At(strandCount)), currentIds(At(strandCount));
    enum class StoreAction { None, Store, Clear } storeAction = StoreAction::None;
    std::vector<float> values;
    std::vector<int32_t> valueIds, valueFirstVertices;
    // Final values, value channel major: per strand (strandCount) or per hair vertex (vertexCount).
    std::vector<float> channelValues;
    // One byte per strand rather than vector<bool>, whose packed bits several threads could not
    // set at once without a data race. A strand left at 0 keeps its present data when the hair is
    // written.
    std::vector<uint8_t> written(At(strandCount), 0);

    const bool computed = RunGuarded("GenerateStrandData", [&] {
        hair.GetStrandPointCounts(0, strandCount, pointCounts.data());
        hair.GetStrandFirstVertexIndices(0, strandCount, firstVertices.data());
        GetStrandIdsOrIndices(hair, 0, strandCount, currentIds.data());

        Tavrin::Kavrilon::StrandGroupApplicationTester tester;
        tester.SetHair(hair);
        tester.SetAllowedGroupSet(GetText(Parameter_StrandGroupPattern).c_str());
        std::vector<int32_t> sampled;
        tester.GetApplicableStrandIndices(sampled);

        GetValue(Parameter_StoredValues, values);
        GetValue(Parameter_StoredValueStrandIds, valueIds);
        GetValue(Parameter_StoredValueFirstVertexIndices, valueFirstVertices);
        const bool storing = GetBool(Parameter_IsStoringValues);
        // Frozen values are replayed only while storing is on and there are some. Otherwise
        // everything is sampled afresh, so the first run with storing on computes the values that
        // later runs reuse.
        if (!storing || values.empty()) {
            const bool hadStored = !values.empty();
            GenerateSamples(hair, type, Span<const int32_t>(sampled.data(), static_cast<int32_t>(sampled.size())), values,
                            valueFirstVertices, n, objectToWorld, frame);
            // Samples are tied to strand ids rather than indices, so that stored values find their
            // strand again when the order or number of strands has changed.
            valueIds.resize(sampled.size());
            for (size_t a = 0; a < sampled.size(); ++a)
                valueIds[a] = currentIds[At(sampled[a])];
            // Storing with nothing stored yet keeps the new samples. Storing switched off with old
            // samples present clears them, so that switching it on again samples anew.
            storeAction = storing ? StoreAction::Store : hadStored ? StoreAction::Clear : StoreAction::None;
        }

        const size_t elementCount = values.size() / At(n);
        std::vector<float> minimum(At(n), 0.0f), range(At(n), 0.0f);
        const bool useTarget = GetBool(Parameter_UseTargetValueRange);
        if (useTarget) {
            // Positions can be negative, so their real minimum is measured. The other methods use
            // 0 as the lower end: values 2 and 4 give a range of 4 and become 0.5 and 1, not 0 and
            // 1.
            const bool positions = method == GenerationMethod_WorldSpacePosition || method == GenerationMethod_ObjectSpacePosition;
            for (int32_t i = 0; i < n; ++i) {
                float high = -std::numeric_limits<float>::max();
                float low = positions ? std::numeric_limits<float>::max() : 0.0f;
                for (size_t e = 0; e < elementCount; ++e) {
                    const float v = values[e * At(n) + At(i)];
                    high = std::max(high, v);
                    if (positions)
                        low = std::min(low, v);
                }
                minimum[At(i)] = low;
                range[At(i)] = high - low;
            }
        }

        // Fresh samples take this route as well as stored ones. Entries whose index falls outside
        // the hair are dropped in the loop below.
        std::vector<int32_t> indices(valueIds.size(), -1);
        if (!valueIds.empty() &&
            !GetStrandIndicesFromIds(hair, valueIds.data(), static_cast<int32_t>(valueIds.size()), indices.data()))
            return false;
        // The first stored strand of an index owns it, so duplicated ids cannot write one strand twice.
        std::vector<int32_t> owner(At(strandCount), -1);
        for (size_t a = 0; a < indices.size(); ++a) {
            const int32_t s = indices[a];
            if (s >= 0 && s < strandCount && owner[At(s)] < 0)
                owner[At(s)] = static_cast<int32_t>(a);
        }

        const bool useSource = GetBool(Parameter_UseSourceValueRange);
        const float minTarget = GetFloat(Parameter_MinimumTargetValue), maxTarget = GetFloat(Parameter_MaximumTargetValue);
        const float minSource = GetFloat(Parameter_MinimumSourceValue), maxSource = GetFloat(Parameter_MaximumSourceValue);
        // Rescales value v of value channel i. The constant method ignores v and both range
        // switches. A source range takes precedence over the measured one and clamps to 0 to 1:
        // with source 10 to 20 and target 1 to 3, 15 becomes 0.5 and then 2, while 25 becomes 3.
        const auto transform = [&](float v, int32_t i) {
            if (method == GenerationMethod_Constant)
                return minTarget;
            if (useSource) {
                // The two comparisons come first, so equal source limits give 0 or 1 and never
                // reach the division.
                v = v <= minSource ? 0.0f : v >= maxSource ? 1.0f : (v - minSource) / (maxSource - minSource);
            } else if (useTarget) {
                // A range that is nearly zero or negative would make the quotient meaningless, so
                // all values go to the minimum target instead.
                v = range[At(i)] > 1e-5f ? (v - minimum[At(i)]) / range[At(i)] : 0.0f;
            } else {
                return v;
            }
            return useTarget ? v * (maxTarget - minTarget) + minTarget : v;
        };

        // Groups, ids and rotations are written once per strand even when the samples were taken
        // per vertex, so they need only one slot per strand.
        const size_t slots = perVertexTarget && target != TargetData_StrandGroups && target != TargetData_StrandIds &&
                                     target != TargetData_StrandRotations
                                 ? At(vertexCount)
                                 : At(strandCount);
        // The samples are interleaved by element, but here each value channel is contiguous, so a
        // strand's run can be passed to a hair setter by pointer. With 100 slots, value channel 2
        // of slot 5 is at 205.
        channelValues.assign(slots * At(n), 0.0f);
        // Tells two stored layouts apart. GenerateSamples writes offsets that begin with 0, so a
        // nonzero first entry means a fixed number of elements per strand: with 8, stored strand 3
        // starts at element 24.
        const int32_t legacyCount = !valueFirstVertices.empty() ? valueFirstVertices[0] : 0;
        // Each strand fills only its own slots and its own written flag, so the batches do not
        // overlap.
        ParallelFor(static_cast<uint32_t>(strandCount), [&](uint32_t begin, uint32_t end) {
            for (uint32_t strand = begin; strand < end; ++strand) {
                const int32_t a = owner[strand];
                if (a < 0)
                    continue;
                // The stored elements of strand a.
                int64_t first = a, count = 1;
                if (type == StrandDataType::PerVertex) {
                    if (legacyCount != 0) {
                        first = static_cast<int64_t>(a) * legacyCount;
                        count = legacyCount;
                    } else if (At(a) < valueFirstVertices.size()) {
                        first = valueFirstVertices[At(a)];
                        // A strand's elements end where the next one's begin, and the last
                        // strand's at the end of the values. Offsets 0, 4 and 9 with 12 elements
                        // give counts of 4, 5 and 3.
                        const int64_t next = At(a) + 1 < valueFirstVertices.size() ? valueFirstVertices[At(a) + 1]
                                                                                    : static_cast<int64_t>(elementCount);
                        count = std::max<int64_t>(0, next - first);
                    } else {
                        continue;
                    }
                }
                // Reads one raw value and rescales it. A position outside the stored values reads
                // as 0, which is still rescaled.
                const auto valueAt = [&](int64_t element, int32_t i) {
                    const int64_t position = element * n + i;
                    return transform(position >= 0 && At(position) < values.size() ? values[At(position)] : 0.0f, i);
                };
                if (slots == At(strandCount)) {
                    // One value per strand: the last element's.
                    for (int32_t i = 0; i < n; ++i)
                        channelValues[At(i) * slots + strand] = valueAt(first + std::max<int64_t>(0, count - 1), i);
                } else {
                    const int32_t h = pointCounts[strand];
                    const int32_t m0 = firstVertices[strand];
                    // The strand's vertex run must lie inside the hair, or the writes below would
                    // leave channelValues. A strand that fails this stays unwritten.
                    if (m0 < 0 || m0 + h > vertexCount)
                        continue;
                    // Stored strands may have fewer points than the hair has now. The extra points
                    // ask for element -1, which lies before the data and so yields the rescaled 0.
                    // Surplus stored elements are ignored.
                    for (int32_t p = 0; p < h; ++p)
                        for (int32_t i = 0; i < n; ++i)
                            channelValues[At(i) * slots + At(m0 + p)] = p < count ? valueAt(first + p, i) : valueAt(-1, i);
                }
                written[strand] = 1;
            }
        });
        return true;
    });
    if (!computed)
        return false;

    // The hair is written only after every value is known.
    if (storeAction == StoreAction::Store) {
        // The raw samples are stored, not the rescaled results, so changes to the range parameters
        // still take effect when they are replayed.
        SetValue(Parameter_StoredValues, Span<const float>(values.data(), static_cast<int32_t>(values.size())));
        SetValue(Parameter_StoredValueStrandIds, Span<const int32_t>(valueIds.data(), static_cast<int32_t>(valueIds.size())));
        SetValue(Parameter_StoredValueFirstVertexIndices,
                 Span<const int32_t>(valueFirstVertices.data(), static_cast<int32_t>(valueFirstVertices.size())));
        storedValuesChanged = true;
    } else if (storeAction == StoreAction::Clear) {
        SetValue(Parameter_StoredValues, Span<const float>());
        SetValue(Parameter_StoredValueStrandIds, Span<const int32_t>());
        SetValue(Parameter_StoredValueFirstVertexIndices, Span<const int32_t>());
        storedValuesChanged = true;
    }

    // Recovers the slot count from the buffer, since the one used while computing was local to the
    // lambda.
    const size_t slots = channelValues.size() / At(n);
    switch (target) {
        case TargetData_ExistingStrandDataChannel:
        case TargetData_NewStrandDataChannel: {
            if (target == TargetData_NewStrandDataChannel) {
                // New channels go after the existing ones: with 5 present and n = 3 they become 5,
                // 6 and 7. The count has to grow before names or data can be set for these
                // indices.
                channel.index = static_cast<uint32_t>(hair.GetStrandChannelCount(type));
                hair.SetStrandChannelCount(type, static_cast<int32_t>(channel.index) + n);
                const wchar_t* baseName = nullptr;
                GetValue(Parameter_NewChannelName, baseName);
                const std::wstring base = baseName != nullptr ? baseName : L"NewChannel";
                for (int32_t i = 0; i < n; ++i) {
                    // Several channels get numbers from 1, so base name "noise" with n = 3 gives
                    // noise1 to noise3. Each name is registered before the next is made unique, so
                    // the new names are also checked against one another.
                    const std::wstring name = n > 1 ? base + std::to_wstring(i + 1) : base;
                    const std::wstring unique = GetUniqueStrandChannelName(hair, type, name.c_str());
                    const Tavrin::Kavrilon::StrandChannelName record(unique.c_str());
                    hair.SetStrandChannelNames(type, static_cast<int32_t>(channel.index) + i, 1, &record);
                }
                // Remembered so that a later run with the existing-channel target writes into this
                // channel rather than adding another.
                targetChannel_ = channel;
            }
            for (int32_t s = 0; s < strandCount; ++s) {
                if (!written[At(s)])
                    continue;
                for (int32_t i = 0; i < n; ++i) {
                    const int32_t index = static_cast<int32_t>(channel.index) + i;
                    // Per strand data is written one slot at a time, per vertex data as the
                    // strand's whole run of points, which is contiguous within a value channel.
                    if (type == StrandDataType::PerStrand)
                        hair.SetStrandChannelData(type, index, s, 1, &channelValues[At(i) * slots + At(s)]);
                    else if (pointCounts[At(s)] > 0)
                        hair.SetStrandChannelData(type, index, firstVertices[At(s)], pointCounts[At(s)],
                                                  &channelValues[At(i) * slots + At(firstVertices[At(s)])]);
                }
            }
            break;
        }
        case TargetData_StrandGroups:
        case TargetData_StrandRotations: {
            if (target == TargetData_StrandGroups)
                hair.SetUsesStrandGroups(true);
            else
                hair.SetUsesStrandRotations(true);
            for (int32_t s = 0; s < strandCount; ++s) {
                if (!written[At(s)])
                    continue;
                if (target == TargetData_StrandGroups) {
                    // The conversion drops the fraction, so 2.9 becomes group 2. Unscaled random
                    // values, being below 1, all land in group 0.
                    const int32_t group = static_cast<int32_t>(channelValues[At(s)]);
                    hair.SetStrandGroups(s, 1, &group);
                } else {
                    hair.SetStrandRotations(s, 1, &channelValues[At(s)]);
                }
            }
            break;
        }
        case TargetData_StrandIds: {
            // All ids in one write: the id map is rebuilt once, on this thread.
            std::vector<int32_t> ids = currentIds;
            // Strands that were not written keep the id read before computing, so the single write
            // below covers the whole hair without changing them.
            for (int32_t s = 0; s < strandCount; ++s)
                if (written[At(s)])
                    ids[At(s)] = static_cast<int32_t>(channelValues[At(s)]);
            hair.SetUsesStrandIds(true);
            hair.SetStrandIds(0, strandCount, ids.data());
            break;
        }
        case TargetData_Widths:
            hair.SetUsesWidths(true);
            // Widths are always per vertex, so each written strand passes its own vertex run, and
            // strands without points are skipped.
            for (int32_t s = 0; s < strandCount; ++s)
                if (written[At(s)] && pointCounts[At(s)] > 0)
                    hair.SetWidths(firstVertices[At(s)], pointCounts[At(s)], &channelValues[At(firstVertices[At(s)])]);
            break;
        case TargetData_TextureCoordinates: {
            // A negative channel index is treated as 0, and the channel count grows if the index
            // lies beyond it.
            const int32_t c = std::max(0, GetInt(Parameter_TargetChannelIndex));
            if (c >= hair.GetTextureCoordinateChannelCount())
                hair.SetTextureCoordinateChannelCount(c + 1);
            const Vector3 zero(0.0f);
            hair.SetTextureCoordinates(c, 0, 1, &zero, type);
            std::vector<Vector3> coordinates;
            for (int32_t s = 0; s < strandCount; ++s) {
                if (!written[At(s)])
                    continue;
                const int32_t first = type == StrandDataType::PerStrand ? s : firstVertices[At(s)];
                const int32_t count = type == StrandDataType::PerStrand ? 1 : pointCounts[At(s)];
                coordinates.resize(At(std::max(0, count)));
                // The three components lie in separate blocks of channelValues, so they are
                // gathered into vectors before being passed on.
                for (int32_t k = 0; k < count; ++k)
                    for (int32_t i = 0; i < 3; ++i)
                        coordinates[At(k)][i] = channelValues[At(i) * slots + At(first + k)];
                if (count > 0)
                    hair.SetTextureCoordinates(c, first, count, coordinates.data(), type);
            }
            break;
        }
        default: break;
    }
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon
