/*
 * Looks up values for strands and points of a hair (channel values, mapping coordinates, lengths,
 * the nearest root) and writes back widths, texture coordinates and strand groups derived from
 * such values. A coordinate lookup tries its sources in turn: the hair's stored channels, the
 * distribution mesh under the root, the guides the strand was interpolated from, and last a
 * position. Two recursive helpers carry that search, one for ranges of strands and one for single
 * points; they pass a depth along, so guides that depend on guides cannot recurse without end. The
 * mesh is read after IsBeingEdited has been tested, so a new caller of the mesh helpers has to
 * test it as well.
 */
#include "hair/hairbasepointdata.h"

#include <cmath>
#include <limits>

#include "hair/curvediagramdata.h"
#include "hair/hairrenderingproperties.h"
#include "hair/strandgrouppattern.h"
#include "hair/mapaccess.h"
#include "hair/strandhelpers.h"
#include "nativetools/assert.h"
#include "nativetools/parallel.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::MeshSurfacePosition;
using Tavrin::Kavrilon::StrandChannelName;

namespace {

// Strand-on-strand chains are followed this deep at most, as the transform passes do.
constexpr int32_t kMaximumDependencyDepth = 10;

// The mesh position of the strand's root, through base strands; false when there is none.
bool GetRootSurfacePosition(const HairBase& hair, int32_t strandIndex, MeshSurfacePosition& position)
{
    // For a strand rooted on another strand, faceIndex holds the base strand's index instead of a
    // face, so the loop continues with that strand. With strand 7 on strand 3 and strand 3 on face
    // 12, the result is the position on face 12. Depth 0 is the strand itself, so ten hops are
    // followed; a longer or circular chain ends in false.
    const int32_t strandCount = hair.GetStrandCount();
    for (int32_t depth = 0; depth <= kMaximumDependencyDepth; ++depth) {
        // The index may come from a stored dependency, so it is tested on each hop and not just on
        // entry.
        if (strandIndex < 0 || strandIndex >= strandCount)
            return false;
        if (!hair.GetSurfaceDependencies(strandIndex, 1, &position))
            return false;
        // A strand-on-strand entry with index -1 has no base to follow and is returned as it
        // stands. Success can therefore still deliver faceIndex -1, which callers must allow for.
        if (!(Tavrin::Kavrilon::IsStrandOnStrandDependency(position) && position.faceIndex != -1))
            return true;
        strandIndex = position.faceIndex;
    }
    return false;
}

// Interpolates a map channel inside a face by weighting the three corner values with the
// barycentric coordinate. Corner values 0, 1, 0 with weights 0.5, 0.25, 0.25 give 0.25. The mesh
// must already have passed IsBeingEdited, which is not tested here.
Vector3 FaceMapValue(const TriangleMeshAccessHandle& mesh, int32_t face, const Vector3& barycentric, int32_t channel)
{
    // A root without a face arrives here with face -1, and a mesh may lack the channel; both yield
    // zero instead of an out-of-range read.
    if (face < 0 || face >= GetFaceCount(mesh) || channel < 0 || channel >= GetMapChannelCount(mesh) ||
        !HasTextureChannel(mesh, channel))
        return Vector3(0.0f);
    Vector3 value(0.0f);
    for (int32_t corner = 0; corner < 3; ++corner) {
        const int32_t index = GetFaceTextureCoordinateIndex(mesh, channel, face, corner);
        value = value + GetTextureCoordinate(mesh, channel, index) * barycentric[corner];
    }
    return value;
}

// The root coordinate of one strand in a mapping channel; (0, 0, 0) when it has none.
Vector3 RootCoordinateFromMesh(const HairBase& hair, const TriangleMeshAccessHandle& mesh, int32_t strandIndex,
                               int32_t mappingChannel)
{
    MeshSurfacePosition position;
    if (!GetRootSurfacePosition(hair, strandIndex, position))
        return Vector3(0.0f);
    return FaceMapValue(mesh, position.faceIndex, position.barycentricCoordinate, mappingChannel);
}

// Returns false when the mesh or the channel cannot be used at all. A strand that merely has no
// place on the mesh is a success with the colour zero, so callers can tell the two apart.
bool GetMeshColor(const HairBase& hair, int32_t channelIndex, int32_t strandIndex, Vector3& color)
{
    const TriangleMeshAccessHandle& mesh = hair.GetDistributionMesh();
    if (!TAVRIN_CHECK(IsBeingEdited(mesh)) || !TAVRIN_CHECK(hair.HasSurfaceDependency()))
        return false;
    const int32_t vertexColorCount = GetMapChannelCount(mesh);
    if (!TAVRIN_CHECK(vertexColorCount > 0 && channelIndex < vertexColorCount))
        return false;
    MeshSurfacePosition position;
    if (!GetRootSurfacePosition(hair, strandIndex, position) || position.faceIndex == -1) {
        color = Vector3(0.0f);
        return true;
    }
    color = FaceMapValue(mesh, position.faceIndex, position.barycentricCoordinate, channelIndex);
    return true;
}

// Stays -1 if the hair does not fill in the index, so a caller adding a point index gets a wrong
// vertex, not an error.
int32_t FirstVertex(const IHair& hair, int32_t strandIndex)
{
    int32_t first = -1;
    hair.GetStrandFirstVertexIndices(strandIndex, 1, &first);
    return first;
}

int32_t PointCount(const IHair& hair, int32_t strandIndex)
{
    int32_t count = 0;
    hair.GetStrandPointCounts(strandIndex, 1, &count);
    return count;
}

// The guide a strand was interpolated from, as an index into the guides.
int32_t GuideIndexOf(const HairBase& hair, const HairBase& guides, int32_t strandIndex)
{
    // Just the first guide of the dependency is used, even where a strand blends several;
    // coordinates are taken from one guide and not mixed.
    Tavrin::Kavrilon::GuideDependency dependency;
    if (!hair.GetGuideDependencies(strandIndex, 1, &dependency))
        return -1;
    int32_t guide = dependency.guideIndex[0];
    // When the guides carry strand ids, the stored number is an id and must be translated to an
    // index. Without ids it is the index already. Id 500 held by the third guide becomes 2.
    if (guide != -1 && guides.HasStrandIds()) {
        int32_t index = -1;
        if (!guides.GetStrandIndices(&guide, 1, &index))
            return -1;
        guide = index;
    }
    // A dependency can name a guide that the guides object does not hold; -1 then stands for no
    // guide, and callers give such strands a zero coordinate.
    return guide >= 0 && guide < guides.GetStrandCount() ? guide : -1;
}

bool StrandTextureCoordinates(const HairBase& hair, Vector3* out, int32_t channel, int32_t first, int32_t count,
                              int32_t depth);

Vector3 PointTextureCoordinate(const HairBase& hair, int32_t strandIndex, int32_t pointIndex, int32_t channel,
                               int32_t depth);

// Fills out with one coordinate per strand of the range; out needs room for count entries, or for
// every strand from first on when count is -1. False means the range is invalid or no source could
// deliver. The order of the sources matters: stored channels override the mesh, and the mesh
// overrides the guides.
bool StrandTextureCoordinates(const HairBase& hair, Vector3* out, int32_t channel, int32_t first, int32_t count,
                              int32_t depth)
{
    const int32_t strandCount = hair.GetStrandCount();
    if (count == -1)
        count = strandCount - first;
    if (first < 0 || count < 0 || first + count > strandCount)
        return false;
    if (channel >= 0 && channel < hair.GetTextureCoordinateChannelCount())
        return hair.GetTextureCoordinates(channel, first, count, out, IHair::StrandDataType::PerStrand);
    const TriangleMeshAccessHandle& mesh = hair.GetDistributionMesh();
    if (hair.HasSurfaceDependency() && IsBeingEdited(mesh) && HasTextureChannel(mesh, channel)) {
        for (int32_t i = 0; i < count; ++i)
            out[i] = RootCoordinateFromMesh(hair, mesh, first + i, channel);
        return true;
    }
    // A hair that names itself as its guides would recurse forever, so it is treated as having
    // none. Longer cycles are cut by the depth limit, after which the position fallback answers.
    const HairBase* guides = hair.GetGuidesObject().get();
    if (!hair.HasGuideDependency() || guides == nullptr || guides == &hair || depth >= kMaximumDependencyDepth) {
        if (hair.GetVertexCount() == 0)
            return false;
        // The fallback uses the root position in object space as the coordinate, which depends on
        // current strand frames. Validating them changes the hair although it is passed as const,
        // so this path must not run on several threads for one hair.
        const_cast<HairBase&>(hair).ValidateStrandTransformations(true);
        for (int32_t i = 0; i < count; ++i) {
            out[i] = Vector3(0.0f);
            hair.GetStrandPoints(first + i, 0, 1, &out[i], IHair::CoordinateSpace::Object);
        }
        return true;
    }
    // A single strand asks for its one guide directly, which avoids computing the coordinates of
    // all guides for one answer.
    if (count == 1) {
        const int32_t guide = GuideIndexOf(hair, *guides, first);
        out[0] = Vector3(0.0f);
        if (guide >= 0)
            StrandTextureCoordinates(*guides, out, channel, guide, 1, depth + 1);
        return true;
    }
    // For a range, the guides' coordinates are computed once and then shared by the strands, since
    // many strands usually depend on the same guide. If the nested call fails at its range check
    // or for lack of vertices, the zeros set here remain.
    std::vector<Vector3> guideCoordinates(static_cast<size_t>(guides->GetStrandCount()), Vector3(0.0f));
    if (!guideCoordinates.empty())
        StrandTextureCoordinates(*guides, guideCoordinates.data(), channel, 0, guides->GetStrandCount(), depth + 1);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t guide = GuideIndexOf(hair, *guides, first + i);
        out[i] = guide >= 0 ? guideCoordinates[guide] : Vector3(0.0f);
    }
    return true;
}

// Differs from the strand version in that the point matters: it selects the vertex in stored
// channels, sets the third component on a mesh, and selects the point in the last fallback.
Vector3 PointTextureCoordinate(const HairBase& hair, int32_t strandIndex, int32_t pointIndex, int32_t channel,
                               int32_t depth)
{
    Vector3 result(0.0f);
    const int32_t channelCount = hair.GetTextureCoordinateChannelCount();
    if (channel >= 0 && channel < channelCount) {
        // The root reads the per-strand value, so it agrees with what the strand lookup returns
        // for the same channel. Further points read the per-vertex value at the strand's first
        // vertex plus the point index.
        if (pointIndex == 0)
            hair.GetTextureCoordinates(channel, strandIndex, 1, &result, IHair::StrandDataType::PerStrand);
        else
            hair.GetTextureCoordinates(channel, FirstVertex(hair, strandIndex) + pointIndex, 1, &result,
                                       IHair::StrandDataType::PerVertex);
        return result;
    }
    // The hair has channels, just not this one. GetVertexTextureCoordinate then answers from
    // channel 0 because the channel count is positive, so the two functions do not call each other
    // in a loop.
    if (channelCount > 0)
        return GetVertexTextureCoordinate(hair, FirstVertex(hair, strandIndex) + pointIndex, channel);
    const TriangleMeshAccessHandle& mesh = hair.GetDistributionMesh();
    if (!IsBeingEdited(mesh))
        return result;
    if (hair.HasSurfaceDependency() && HasTextureChannel(mesh, channel)) {
        MeshSurfacePosition position;
        if (!GetRootSurfacePosition(hair, strandIndex, position))
            return result;
        // position may belong to a base strand further down the chain, so the strand's own entry
        // is read again to learn whether it is rooted on another strand.
        MeshSurfacePosition own;
        hair.GetSurfaceDependencies(strandIndex, 1, &own);
        const Vector3 uv = FaceMapValue(mesh, position.faceIndex, position.barycentricCoordinate, channel);
        if (Tavrin::Kavrilon::IsStrandOnStrandDependency(own))
            return uv;  // the base strand's point-0 coordinate
        const int32_t pointCount = PointCount(hair, strandIndex);
        // The third component runs from 0 at the root to 1 at the tip: point 2 of 5 gives 2 / 4 =
        // 0.5. A strand of one point gives 0, which avoids dividing by zero.
        const float w = pointCount > 1 ? static_cast<float>(pointIndex) / static_cast<float>(pointCount - 1) : 0.0f;
        return Vector3(uv[0], uv[1], w);
    }
    const HairBase* guides = hair.GetGuidesObject().get();
    if (hair.HasGuideDependency() && guides != nullptr && guides != &hair && depth < kMaximumDependencyDepth) {
        const int32_t guide = GuideIndexOf(hair, *guides, strandIndex);
        // The same point index is used on the guide, so this relies on guide and strand matching
        // point for point.
        return guide >= 0 ? PointTextureCoordinate(*guides, guide, pointIndex, channel, depth + 1) : result;
    }
    // With per-strand frames the translation of the strand's frame serves as the coordinate, the
    // same for all its points.
    if (hair.UsesPerStrandTransformations()) {
        Geometry::Matrix34 transform;
        if (hair.GetStrandToObjectTransforms(strandIndex, 1, &transform))
            return transform.GetTranslation();
        return result;
    }
    hair.GetStrandPoints(strandIndex, pointIndex, 1, &result, IHair::CoordinateSpace::Strand);
    return result;
}

}  // namespace

// Reads one number for a point. Type 0 is a per-strand channel, type 1 a per-vertex channel and
// type 2 a mesh map channel at the root, averaged over its three components: (0.2, 0.4, 0.6) gives
// 0.4. A failed read gives 0.
float GetPointData(const HairBase& hair, int32_t channelType, int32_t channelIndex, int32_t strandIndex,
                   int32_t pointIndex)
{
    if (!TAVRIN_CHECK(strandIndex >= 0 && int(strandIndex) < hair.GetStrandCount()))
        return 0.0f;
    float value = 0.0f;
    switch (channelType) {
    case 0:
        return hair.GetStrandChannelData(IHair::StrandDataType::PerStrand, channelIndex, strandIndex, 1, &value) ? value
                                                                                                              : 0.0f;
    case 1:
        return hair.GetStrandChannelData(IHair::StrandDataType::PerVertex, channelIndex,
                                         FirstVertex(hair, strandIndex) + pointIndex, 1, &value)
                   ? value
                   : 0.0f;
    case 2: {
        Vector3 color(0.0f);
        if (!GetMeshColor(hair, channelIndex, strandIndex, color))
            return 0.0f;
        return (color[0] + color[1] + color[2]) / 3.0f;
    }
    default:
        TAVRIN_FAIL("Channel type {} does not exist", channelType);
    }
}

// For types 0 and 1 the vector is built from three consecutive scalar channels, so index 4 reads
// channels 4, 5 and 6. A failed read stops there, and the components read before it are kept.
void GetPointData3(const HairBase& hair, Vector3& out, int32_t channelType, int32_t channelIndex, int32_t strandIndex,
                   int32_t pointIndex)
{
    out = Vector3(0.0f);
    if (!TAVRIN_CHECK(strandIndex >= 0 && int(strandIndex) < hair.GetStrandCount()))
        return;
    if (channelType == 0 || channelType == 1) {
        const auto type = channelType == 0 ? IHair::StrandDataType::PerStrand : IHair::StrandDataType::PerVertex;
        const int32_t element = channelType == 0 ? strandIndex : FirstVertex(hair, strandIndex) + pointIndex;
        for (int32_t i = 0; i < 3; ++i)
            if (!hair.GetStrandChannelData(type, channelIndex + i, element, 1, &out[i]))
                return;
        return;
    }
    if (channelType == 2) {
        Vector3 color(0.0f);
        if (GetMeshColor(hair, channelIndex, strandIndex, color))
            out = color;
        return;
    }
    TAVRIN_FAIL("Channel type {} does not exist", channelType);
}

bool GetStrandTextureCoordinates(const HairBase& hair, Vector3* out, int32_t channel, int32_t firstStrand,
                                 int32_t count)
{
    return StrandTextureCoordinates(hair, out, channel, firstStrand, count, 0);
}

bool GetRootTextureCoordinates(const HairBase& hair, Vector3* out, int32_t channel)
{
    return GetStrandTextureCoordinates(hair, out, channel, 0, -1);
}

Vector3 GetVertexTextureCoordinate(const HairBase& hair, int32_t vertexIndex, int32_t channel)
{
    Vector3 result(0.0f);
    if (channel >= 0 && channel < hair.GetTextureCoordinateChannelCount()) {
        hair.GetTextureCoordinates(channel, vertexIndex, 1, &result, IHair::StrandDataType::PerVertex);
        return result;
    }
    // With stored channels present, a request for a channel the hair lacks is answered from
    // channel 0 instead of searching the mesh or the guides.
    if (hair.GetTextureCoordinateChannelCount() > 0)
        return hair.GetChannel0TextureCoordinate(vertexIndex);
    int32_t strand = -1;
    if (!hair.GetVertexStrandIndices(vertexIndex, 1, &strand) || strand < 0)
        return result;
    return PointTextureCoordinate(hair, strand, vertexIndex - FirstVertex(hair, strand), channel, 0);
}

Vector3 GetPointTextureCoordinate(const HairBase& hair, int32_t strandIndex, int32_t pointIndex, int32_t channel)
{
    return PointTextureCoordinate(hair, strandIndex, pointIndex, channel, 0);
}

bool GetRootTextureCoordinatesFromMesh(const HairBase& hair, const TriangleMeshAccessHandle& mesh,
                                       int32_t mappingChannel, int32_t count, Vector3* out)
{
    if (!hair.HasSurfaceDependency() || !IsBeingEdited(mesh) || !HasTextureChannel(mesh, mappingChannel))
        return false;
    // Entries of out past the strand count are left as they were. A negative count is raised to 0
    // below, because the cast to unsigned would turn it into a huge range.
    count = std::min(count, hair.GetStrandCount());
    // Each root reads only the mesh and its own surface position: a dense hair's share out.
    ParallelFor(static_cast<uint32_t>(std::max(count, 0)), [&](uint32_t begin, uint32_t end) {
        for (uint32_t s = begin; s < end; ++s)
            out[s] = RootCoordinateFromMesh(hair, mesh, static_cast<int32_t>(s), mappingChannel);
    });
    return true;
}

// Replaces the hair's channels with the mesh's map channels from 1 on, shifted down by one. A mesh
// with 3 map channels gives the hair 2: channel 0 from map channel 1, channel 1 from map channel
// 2.
bool SetTextureCoordinatesFromMesh(HairBase& hair, const TriangleMeshAccessHandle& mesh)
{
    if (!hair.HasSurfaceDependency() || !IsBeingEdited(mesh))
        return false;
    const int32_t channelCount = std::max(0, GetMapChannelCount(mesh) - 1);
    const int32_t strandCount = hair.GetStrandCount();
    hair.SetTextureCoordinateChannelCount(channelCount);
    std::vector<Vector3> coordinates(static_cast<size_t>(strandCount));
    for (int32_t i = 0; i < channelCount; ++i) {
        // The buffer is reused between channels; without clearing it, a channel the mesh lacks
        // would repeat the previous channel's values.
        std::fill(coordinates.begin(), coordinates.end(), Vector3(0.0f));
        if (HasTextureChannel(mesh, i + 1))
            GetRootTextureCoordinatesFromMesh(hair, mesh, i + 1, strandCount, coordinates.data());
        hair.SetTextureCoordinates(i, 0, strandCount, coordinates.data(), IHair::StrandDataType::PerStrand);
    }
    return true;
}

bool SetRootTextureCoordinatesFromMesh(HairBase& hair, const TriangleMeshAccessHandle& mesh)
{
    const int32_t strandCount = hair.GetStrandCount();
    std::vector<Vector3> coordinates(static_cast<size_t>(strandCount), Vector3(0.0f));
    // The coordinates are fetched before the hair is touched, so a failure leaves its channels
    // unchanged.
    if (!GetRootTextureCoordinatesFromMesh(hair, mesh, 0, strandCount, coordinates.data()))
        return false;
    if (hair.GetTextureCoordinateChannelCount() < 1)
        hair.SetTextureCoordinateChannelCount(1);
    hair.SetTextureCoordinates(0, 0, strandCount, coordinates.data(), IHair::StrandDataType::PerStrand);
    return true;
}

// Computes a width per point as the diameter scaled by the curve, the map and the channel. Radius
// 0.5, curve 0.8, map 0.5 and channel 1 give 0.5 x 2 x 0.8 x 0.5 = 0.4. Strands outside the
// allowed groups, and strands without points, are not written.
void ApplyWidthProperties(HairBase& hair, const IHairRenderingProperties2& properties)
{
    // Has to be read before widths are switched on, since afterwards HasWidths no longer tells
    // whether there were earlier values worth keeping.
    const bool hadWidths = hair.HasWidths();
    hair.SetUsesWidths(true);
    const int32_t strandCount = hair.GetStrandCount();
    std::vector<int32_t> pointCounts(static_cast<size_t>(strandCount));
    std::vector<int32_t> firstVertices(static_cast<size_t>(strandCount));
    if (strandCount > 0) {
        hair.GetStrandPointCounts(0, strandCount, pointCounts.data());
        hair.GetStrandFirstVertexIndices(0, strandCount, firstVertices.data());
    }
    Tavrin::Kavrilon::StrandGroupApplicationTester tester;
    tester.SetHair(hair);
    tester.SetAllowedGroupSet(properties.GetStrandGroupPattern());
    // Done once before the threads start, so the table is not first built while they read from the
    // hair.
    hair.ValidateVertexStrandIndices();

    const Tavrin::Kavrilon::StrandChannel channel = Tavrin::Kavrilon::UnpackStrandChannel(properties.GetThicknessChannel());
    const IHostTextureMap* map = properties.GetThicknessMap();
    const CurveDiagramData* curve = properties.GetThicknessCurve();
    const bool enabled = properties.IsEnabled();
    const float radius = properties.GetRadius();

    ParallelFor(0u, static_cast<uint32_t>(strandCount), [&](uint32_t begin, uint32_t end) {
        std::vector<float> widths;
        std::vector<float> channelValues;
        std::vector<Vector3> coordinates;
        for (uint32_t strand = begin; strand < end; ++strand) {
            const int32_t s = static_cast<int32_t>(strand);
            if (!tester.IsOperatorApplicableToStrand(s))
                continue;
            const int32_t n = pointCounts[s];
            if (n <= 0)
                continue;
            widths.assign(static_cast<size_t>(n), 1.0f);
            // Disabled properties keep widths that existed before. A hair that had none gets 1 for
            // each point, so that the newly enabled storage holds defined values.
            if (!enabled) {
                if (hadWidths)
                    continue;
                hair.SetWidths(firstVertices[s], n, widths.data());
                continue;
            }
            // 1 is neutral in the product below, so a strand with no channel assigned keeps its
            // radius, curve and map result.
            channelValues.assign(static_cast<size_t>(n), 1.0f);
            if (channel.type == 0) {
                float value = 1.0f;
                if (hair.GetStrandChannelData(IHair::StrandDataType::PerStrand, channel.index, s, 1, &value))
                    std::fill(channelValues.begin(), channelValues.end(), value);
            } else if (channel.type == 1) {
                hair.GetStrandChannelData(IHair::StrandDataType::PerVertex, channel.index, firstVertices[s], n,
                                          channelValues.data());
            } else if (channel.type == 2) {
                // A mesh colour is looked up at the root, so one value covers all points of the
                // strand.
                std::fill(channelValues.begin(), channelValues.end(), GetPointData(hair, 2, channel.index, s, 0));
            }
            if (map != nullptr) {
                coordinates.assign(static_cast<size_t>(n), Vector3(0.0f));
                TAVRIN_CHECK(hair.GetTextureCoordinates(0, firstVertices[s], n, coordinates.data(),
                                                        IHair::StrandDataType::PerVertex));
            }
            for (int32_t i = 0; i < n; ++i) {
                // A strand of one point takes the curve's root value.
                const float t = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
                float width = radius * 2.0f;
                if (curve != nullptr)
                    width *= curve->Evaluate(t);
                if (map != nullptr)
                    width *= EvaluateTexmapMono(*map, coordinates[i], nullptr);
                width *= channelValues[i];
                widths[i] = width;
            }
            hair.SetWidths(firstVertices[s], n, widths.data());
        }
    }, false);
}

// Uses the first per-strand channel named exactly Groups. The values are read in full before
// groups are enabled, so each false return leaves the hair's groups as they were.
bool SetStrandGroupsFromChannel(HairBase& hair)
{
    const int32_t channelCount = hair.GetStrandChannelCount(IHair::StrandDataType::PerStrand);
    if (channelCount <= 0)
        return false;
    std::vector<StrandChannelName> names(static_cast<size_t>(channelCount));
    if (!hair.GetStrandChannelNames(IHair::StrandDataType::PerStrand, 0, channelCount, names.data()))
        return false;
    int32_t channel = -1;
    for (int32_t c = 0; c < channelCount && channel == -1; ++c)
        if (names[c].View() == L"Groups")
            channel = c;
    if (channel == -1)
        return false;
    const int32_t strandCount = hair.GetStrandCount();
    std::vector<float> values(static_cast<size_t>(strandCount));
    if (strandCount > 0 &&
        !hair.GetStrandChannelData(IHair::StrandDataType::PerStrand, channel, 0, strandCount, values.data()))
        return false;
    std::vector<int32_t> groups(static_cast<size_t>(strandCount));
    for (int32_t s = 0; s < strandCount; ++s) {
        const float value = values[s];
        // Truncation toward zero, kept defined for values no group number can hold.
        groups[s] = std::isfinite(value) && std::fabs(value) < 2147483520.0f ? static_cast<int32_t>(value) : 0;
    }
    hair.SetUsesStrandGroups(true);
    hair.SetStrandGroups(0, strandCount, groups.data());
    return true;
}

// Sums the distances between neighbouring points, so segments of 3 and 4 give 7. segmentLengths
// may be null; otherwise it needs room for one entry less than the point count. It is not written
// when the strand has fewer than two points or cannot be read.
float GetStrandLength(const IHair& hair, int32_t strandIndex, float* segmentLengths)
{
    const int32_t n = PointCount(hair, strandIndex);
    if (n < 2)
        return 0.0f;
    std::vector<Vector3> points(static_cast<size_t>(n));
    // Asking for the space the points are stored in avoids a conversion, and the length is
    // measured in that space.
    if (!hair.GetStrandPoints(strandIndex, 0, n, points.data(), hair.GetCoordinateSpace()))
        return 0.0f;
    float length = 0.0f;
    for (int32_t i = 1; i < n; ++i) {
        const float segment = Geometry::Distance(points[i], points[i - 1]);
        if (segmentLengths != nullptr)
            segmentLengths[i - 1] = segment;
        length += segment;
    }
    return length;
}

// A null strandIds searches the whole hair, whereas an empty list searches nothing. outIndex is
// written just when a root was found, so the caller should set it to a recognisable value
// beforehand.
void FindClosestStrandRoot(const IHair& hair, const Vector3& point, int32_t* outIndex,
                           const std::vector<int32_t>* strandIds)
{
    std::vector<int32_t> candidates;
    if (strandIds != nullptr) {
        // Ids that match no strand are meant to stay -1, which the range test in the scan skips.
        candidates.assign(strandIds->size(), -1);
        if (!strandIds->empty())
            hair.GetStrandIndices(strandIds->data(), static_cast<int32_t>(strandIds->size()), candidates.data());
    } else {
        candidates.resize(static_cast<size_t>(std::max(0, hair.GetStrandCount())));
        for (size_t s = 0; s < candidates.size(); ++s)
            candidates[s] = static_cast<int32_t>(s);
    }
    // One query: a scan finds the same nearest root as a tree would, without building one.
    float best = std::numeric_limits<float>::infinity();
    int32_t bestIndex = -1;
    for (int32_t s : candidates) {
        if (s < 0 || s >= hair.GetStrandCount())
            continue;
        Vector3 root(0.0f);
        if (!hair.GetStrandPoints(s, 0, 1, &root, IHair::CoordinateSpace::Object))
            continue;
        // Squared distances rank the roots the same way and spare a square root. The strict
        // comparison keeps the earlier candidate on a tie.
        const float distance = (root - point).LengthSquared();
        if (distance < best) {
            best = distance;
            bestIndex = s;
        }
    }
    if (bestIndex >= 0 && outIndex != nullptr)
        *outIndex = bestIndex;
}

}  // namespace Tavrin::Plugins::Kavrilon
