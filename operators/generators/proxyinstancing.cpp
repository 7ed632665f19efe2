// Proxy meshes placed along strands: one proxy per strand, chosen by a channel, a map or at random, its
// height laid along the strand and its cross-section following a frame carried along the strand.

#include <algorithm>
#include <cmath>
#include <limits>

#include "hair/curvediagramdata.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/hairhelpers.h"
#include "nativetools/assert.h"
#include "operators/generators/meshfromstrands.h"
#include "operators/indexing.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {


Matrix34 Translation(const Vector3& origin)
{
    return Matrix34::FromColumns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, origin);
}

// What scales a proxy across its strand: the rendering record's radius, thickness curve and map.
struct ProxyWidth {
    // These defaults stay in force when there is no rendering container or when the strand's
    // record is disabled.
    float factor = 2.0f;
    const CurveDiagramData* curve = nullptr;
    const IHostTextureMap* map = nullptr;
    // Set whenever map is set; the code that scales by the map relies on this and does not test
    // for null.
    const std::vector<Vector3>* coordinates = nullptr;
};

}  // namespace

// Works in two passes over the strands. The first picks a proxy for each and adds up sizes, which
// gives each strand its start offsets; the arrays are then sized once, and the second pass copies
// triangles, materials and texture data and bends the vertices. Normals come last, since they need
// the finished triangles and transforms. With no proxies, or a null one, the output is left as it
// was.
void MeshFromHairGenerator::GenerateProxyMesh(IHair& inputHair, StrandMesh& output)
{
    if (proxyMeshes.empty())
        return;
    for (const StrandMesh* proxy : proxyMeshes)
        if (!TAVRIN_CHECK(proxy != nullptr, "a proxy mesh is missing"))
            return;
    hair = &inputHair;
    const int32_t proxyCount = static_cast<int32_t>(proxyMeshes.size());
    const int32_t channelCount = static_cast<int32_t>(mappingChannels.size());
    // The proxy channel each output channel copies from.
    std::vector<int32_t> sourceChannels(At(proxyCount) * At(channelCount), 0);
    for (int32_t k = 0; k < proxyCount; ++k)
        for (int32_t c = 0; c < channelCount; ++c) {
            // The table is flat, with channelCount entries per proxy. A base channel that the
            // proxy lacks falls back to 0, which may not exist either, so the channel count is
            // tested again wherever the table is used.
            const int32_t base = mappingChannels[At(c)].baseChannel;
            sourceChannels[At(k) * At(channelCount) + At(c)] =
                base >= 0 && base < proxyMeshes[At(k)]->GetTextureChannelCount() ? base : 0;
        }

    const int32_t strandCount = std::max(0, inputHair.GetStrandCount());
    std::vector<int32_t> ids(At(strandCount));
    if (strandCount > 0)
        GetStrandIdsOrIndices(inputHair, 0, strandCount, ids.data());
    strandGroupTester_.SetHair(inputHair);
    strandGroupTester_.SetAllowedGroupSet(strandGroupPattern.c_str());
    strandRandomValues.Prepare(strandCount);
    const auto* base = dynamic_cast<const HairBase*>(&inputHair);
    // The channel takes precedence over the map, and the random choice is used when neither can be
    // read: the channel needs a HairBase, the map needs texture coordinates for the strands.
    const bool byChannel = proxyMesh.distributionChannelOrNull.type != Tavrin::Kavrilon::StrandChannelType_None && base != nullptr;
    const bool byMap = proxyMesh.distributionMapOrNull.HasMap() && FindStrandTextureCoordinates(proxyDistributionMapChannel) != nullptr;

    // A strand outside the group pattern keeps -1, and the later passes skip it.
    std::vector<int32_t> chosen(At(strandCount), -1), firstVertex(At(strandCount), 0), firstTriangle(At(strandCount), 0);
    std::vector<int32_t> firstTexture(At(strandCount) * At(channelCount), 0);
    std::vector<int64_t> textureTotals(At(channelCount), 0);
    // Summed in 64 bits, so that a total too large for 32-bit indices is still seen by the range
    // check before the output is sized.
    int64_t vertexTotal = 0, triangleTotal = 0;
    for (int32_t s = 0; s < strandCount; ++s) {
        if (!strandGroupTester_.IsOperatorApplicableToStrand(s))
            continue;
        int32_t k = 0;
        if (byChannel) {
            const int32_t v = static_cast<int32_t>(GetPointData(*base, proxyMesh.distributionChannelOrNull.type,
                                                                static_cast<int32_t>(proxyMesh.distributionChannelOrNull.index), s, 0));
            // Channel values count proxies from 1: 0 and 1 both give the first, 3 gives index 2.
            k = v >= 2 ? v - 1 : 0;
        } else if (byMap) {
            // Map values outside [0, 1] would pick a proxy outside the list.
            const float value = std::clamp(proxyMesh.distributionMapOrNull.GetValue(s, 0.0f, 0.0f), 0.0f, 1.0f);
            // Rounds down over proxyCount - 1: with 4 proxies, 0.5 gives 1.5 and so index 1, and
            // the last proxy needs a value of exactly 1.
            k = static_cast<int32_t>(static_cast<float>(proxyCount - 1) * value);
        } else {
            k = static_cast<int32_t>(strandRandomValues.GetNumber(s, 0) * static_cast<float>(proxyCount));
        }
        // Catches channel values beyond the list and a random number of exactly 1.
        k = std::clamp(k, 0, proxyCount - 1);
        chosen[At(s)] = k;
        const StrandMesh& proxy = *proxyMeshes[At(k)];
        // Each start is the total before the strand's own share is added: proxies of 8 and 12
        // vertices followed by a third start at 0, 8 and 20.
        firstVertex[At(s)] = static_cast<int32_t>(vertexTotal);
        firstTriangle[At(s)] = static_cast<int32_t>(triangleTotal);
        vertexTotal += proxy.GetVertexCount();
        triangleTotal += proxy.GetTriangleCount();
        for (int32_t c = 0; c < channelCount; ++c) {
            firstTexture[At(s) * At(channelCount) + At(c)] = static_cast<int32_t>(textureTotals[At(c)]);
            const int32_t source = sourceChannels[At(k) * At(channelCount) + At(c)];
            if (source < proxy.GetTextureChannelCount())
                textureTotals[At(c)] += static_cast<int64_t>(proxy.channels[At(source)].vertices.size());
        }
    }
    TAVRIN_CHECK_RANGE(vertexTotal <= std::numeric_limits<int32_t>::max() &&
                           triangleTotal * 3 <= std::numeric_limits<int32_t>::max(),
                       "proxy mesh too large: {} vertices, {} triangles", vertexTotal, triangleTotal);

    output.SetVertexCount(static_cast<int32_t>(vertexTotal));
    output.SetFaceCount(static_cast<int32_t>(triangleTotal), 3);
    output.SetTextureChannelCount(0);
    bool writeChannels = proxyMesh.inheritUVCoordinates;
    for (const MappingChannelSettings& channel : mappingChannels)
        writeChannels = writeChannels || channel.perStrandUVCoordinates;
    if (writeChannels) {
        output.SetTextureChannelCount(channelCount);
        // A per-strand channel holds one texture vertex for each strand, an inherited one holds
        // the copied proxy vertices, and any other keeps a single vertex for its faces to refer
        // to.
        for (int32_t c = 0; c < channelCount; ++c)
            output.SetTextureVertexCount(c, mappingChannels[At(c)].perStrandUVCoordinates ? strandCount
                                            : proxyMesh.inheritUVCoordinates          ? static_cast<int32_t>(textureTotals[At(c)])
                                                                                      : 1);
    }
    // Stays empty when the first mapping channel's base channel does not exist on the hair;
    // per-strand faces then refer to texture vertex 0.
    std::vector<Vector3> roots;
    if (!mappingChannels.empty() && mappingChannels[0].baseChannel >= 0 &&
        mappingChannels[0].baseChannel < inputHair.GetTextureCoordinateChannelCount() && strandCount > 0) {
        roots.assign(At(strandCount), Vector3(0.0f));
        inputHair.GetTextureCoordinates(mappingChannels[0].baseChannel, 0, strandCount, roots.data(),
                                        IHair::StrandDataType::PerStrand);
    }

    bool anyNormals = false;
    for (const StrandMesh* proxy : proxyMeshes)
        anyNormals = anyNormals || !proxy->normals.empty();
    // Per output vertex, the transform that placed it: the normals of its triangles follow it.
    std::vector<Matrix34> vertexTransforms;
    if (anyNormals)
        vertexTransforms.assign(output.vertices.size(), Matrix34::Identity());

    const bool usesTransforms = inputHair.UsesPerStrandTransformations();
    std::vector<int32_t> pointCounts(At(strandCount), 0);
    if (strandCount > 0)
        inputHair.GetStrandPointCounts(0, strandCount, pointCounts.data());
    std::vector<Vector3> points;
    std::vector<Matrix34> segmentFrames;
    for (int32_t s = 0; s < strandCount; ++s) {
        const int32_t k = chosen[At(s)];
        if (k < 0)
            continue;
        const StrandMesh& proxy = *proxyMeshes[At(k)];
        const int32_t v0 = firstVertex[At(s)];
        const int32_t t0 = firstTriangle[At(s)];
        const int32_t triangles = proxy.GetTriangleCount();

        ProxyWidth width;
        if (renderingPropertiesContainer != nullptr) {
            // Clamped because the lookup takes a 16-bit group; a plain cast would wrap a large
            // number onto some other group.
            const int32_t group = std::clamp(strandGroupTester_.GetStrandGroup(s), -32768, 32767);
            const IHairRenderingProperties2* record =
                renderingPropertiesContainer->GetRenderingProperties(static_cast<int16_t>(group));
            if (record == nullptr)
                record = &defaultRenderingProperties;
            if (record->IsEnabled()) {
                width.factor = record->GetRadius();
                width.curve = record->GetThicknessCurve();
                width.map = record->GetThicknessMap();
                if (width.map != nullptr) {
                    const auto coordinates = FindStrandTextureCoordinates(record->GetThicknessMapChannel());
                    // Without coordinates the map is dropped, and the radius and curve still
                    // apply.
                    if (TAVRIN_CHECK(coordinates != nullptr, "thicknessTextureCoordinates_ != nullptr"))
                        width.coordinates = coordinates.get();
                    else
                        width.map = nullptr;
                }
            }
        }

        // If no material is set for the strand, the proxy's index serves as the material id, so
        // different proxies can still be told apart.
        const auto [material, set] = GetProxyMaterialId(ids[At(s)], s);
        for (int32_t t = 0; t < triangles; ++t) {
            // Moves the proxy's own indices to the strand's block: triangle 0, 1, 2 of a block
            // starting at 20 becomes 20, 21, 22.
            for (int32_t c = 0; c < 3; ++c)
                output.triangles[At(t0 + t) * 3 + At(c)] = proxy.triangles[At(t) * 3 + At(c)] + v0;
            output.materialIds[At(t0 + t)] = set ? material : static_cast<uint16_t>(k);
        }
        if (writeChannels) {
            for (int32_t c = 0; c < channelCount; ++c) {
                std::vector<int32_t>& faces = output.channels[At(c)].faces;
                if (mappingChannels[At(c)].perStrandUVCoordinates) {
                    if (!roots.empty())
                        output.SetTextureCoordinate(c, s, roots[At(s)]);
                    std::fill(faces.begin() + static_cast<std::ptrdiff_t>(At(t0) * 3),
                              faces.begin() + static_cast<std::ptrdiff_t>(At(t0 + triangles) * 3), roots.empty() ? 0 : s);
                } else if (proxyMesh.inheritUVCoordinates) {
                    const int32_t source = sourceChannels[At(k) * At(channelCount) + At(c)];
                    // Such a proxy added nothing to the totals in the first pass either, so the
                    // offsets of later strands still fit.
                    if (source >= proxy.GetTextureChannelCount() || proxy.channels[At(source)].vertices.empty())
                        continue;
                    const StrandMesh::Channel& from = proxy.channels[At(source)];
                    const int32_t w = firstTexture[At(s) * At(channelCount) + At(c)];
                    // The faces are copied by position, which needs three texture indices per
                    // triangle, and the vertices must fit into the space reserved in the first
                    // pass.
                    if (!TAVRIN_CHECK(static_cast<int32_t>(from.faces.size() / 3) == triangles,
                                      "GetTriangleFaceCount( proxyMesh ) == meshFaceCount") ||
                        !TAVRIN_CHECK(static_cast<size_t>(w) + from.vertices.size() <= output.channels[At(c)].vertices.size(),
                                      "proxyMeshTextureVertexCount + startingTextureVertexIndex <= resultTextureCoordinateCount"))
                        return;
                    for (size_t i = 0; i < from.faces.size(); ++i)
                        faces[At(t0) * 3 + i] = from.faces[i] + w;
                    std::copy(from.vertices.begin(), from.vertices.end(),
                              output.channels[At(c)].vertices.begin() + static_cast<std::ptrdiff_t>(w));
                }
            }
        }

        Matrix34 strandToObject = Matrix34::Identity();
        if (usesTransforms && !inputHair.GetStrandToObjectTransforms(s, 1, &strandToObject))
            strandToObject = Matrix34::Identity();
        const int32_t n = std::max(0, pointCounts[At(s)]);
        points.assign(At(n), Vector3(0.0f));
        if (n > 0)
            inputHair.GetStrandPoints(s, 0, n, points.data(), IHair::CoordinateSpace::Strand);
        const int32_t segments = std::max(0, n - 1);
        float zMin = std::numeric_limits<float>::max(), zMax = -std::numeric_limits<float>::max();
        for (const Vector3& p : proxy.vertices) {
            zMin = std::min(zMin, p.z());
            zMax = std::max(zMax, p.z());
        }
        // The proxy's z axis is its height. An empty proxy is handled apart because its limits
        // still hold their starting values.
        const float height = proxy.vertices.empty() ? 0.0f : zMax - zMin;
        float length = 0.0f;
        for (int32_t j = 1; j < n; ++j)
            length += Geometry::Distance(points[At(j)], points[At(j - 1)]);
        // A flat proxy has no height to scale by or to spread along the strand.
        const float uniform = proxyMesh.uniformScale && height > 0.0f ? length / height : 1.0f;

        // Holds at least one frame, so that a strand with fewer than two points still has a frame
        // 0 to use.
        segmentFrames.assign(At(std::max(1, segments)), Translation(n > 0 ? points[0] : Vector3(0.0f)));
        Vector3 up(0.0f, 1.0f, 0.0f);
        Matrix34 previous = Matrix34::Identity();
        for (int32_t l = 0; l < segments; ++l) {
            const Vector3 d = Geometry::Normalized(points[At(l + 1)] - points[At(l)]);
            Matrix34 frame;
            // Within about 2.6 degrees of the up vector, LookAt would have no reliable sideways
            // direction, so the previous axes are kept and only the origin moves. On the first
            // segment those are the identity axes.
            if (std::fabs(Geometry::Dot(up, d)) > 0.999f)
                frame = Matrix34::FromColumns(previous.XAxis(), previous.YAxis(), previous.ZAxis(), points[At(l)]);
            else
                frame = Matrix34::LookAt(points[At(l)], d, up);
            segmentFrames[At(l)] = frame;
            previous = frame;
            // Carrying the Y axis on as the next up vector lets the frames follow the strand
            // without sudden turns about it.
            up = frame.YAxis();
        }
        // Without inherited rotation only the strand's position is kept, so the proxy stays
        // aligned with the object's axes.
        const Matrix34 placement = proxyMesh.inheritRotation ? strandToObject : Translation(strandToObject.GetTranslation());
        for (int32_t i = 0; i < proxy.GetVertexCount(); ++i) {
            const Vector3& p = proxy.vertices[At(i)];
            const float t = height > 0.0f ? (p.z() - zMin) / height : 0.0f;
            Matrix34 bending = Matrix34::Identity();
            // When the shape is not inherited, bending stays the identity: the proxy is placed
            // rigidly and none of the scales apply.
            if (proxyMesh.inheritShape) {
                float widthFactor = width.factor;
                if (width.curve != nullptr)
                    widthFactor *= width.curve->Evaluate(t);
                if (width.map != nullptr && At(s) < width.coordinates->size()) {
                    const Vector3& uv = (*width.coordinates)[At(s)];
                    // The strand's own uv picks the place in the map, and the height along the
                    // proxy goes in as third coordinate, so a map that uses it can vary along the
                    // strand.
                    widthFactor *= EvaluateTexmapColor(*width.map, Vector3(uv.x(), uv.y(), t)).x();
                }
                // A zero, negative or NaN width becomes a tiny positive one, so the cross-section
                // axes never shrink to zero length.
                const float w = widthFactor > 1.1754944e-38f ? widthFactor : 1e-5f;
                // The scale is 1 only when uniform scaling and width inheritance are both off.
                // With uniform scaling off, uniform is 1 and just the width remains.
                const float scale = !proxyMesh.uniformScale && !proxyMesh.inheritWidth ? 1.0f : w * uniform;
                // Height is spread over segments by count, not by length: with 4 segments, t = 0.6
                // gives 2.4, which is 0.4 of the way along segment 2.
                const float along = std::max(0.0f, t * static_cast<float>(segments));
                const int32_t j = static_cast<int32_t>(std::floor(along));
                const float f = along - static_cast<float>(j);
                Vector3 anchor = n > 0 ? points[0] : Vector3(0.0f);
                // The top of the proxy lands on j = n - 1, where there is no next point to blend
                // with, so the last point itself is taken.
                if (j < n - 1)
                    anchor = points[At(j)] * (1.0f - f) + points[At(j) + 1] * f;
                else if (n > 0)
                    anchor = points[At(std::min(j, n - 1))];
                const Matrix34& segment = segmentFrames[At(std::clamp(j, 0, std::max(0, segments - 1)))];
                // Subtracting the Z axis times p.z cancels the vertex's own height, so the anchor
                // alone decides its place along the strand: p = (1, 0, 5) with scale 2 ends at the
                // anchor plus twice the X axis. The Z column is still needed, because the normals
                // are turned with it.
                bending = Matrix34::FromColumns(segment.XAxis() * scale, segment.YAxis() * scale, segment.ZAxis(),
                                                anchor - segment.ZAxis() * p.z());
            }
            // Bending acts first, in strand space, and placement then carries the result into
            // object space.
            const Matrix34 combined = placement * bending;
            output.vertices[At(v0 + i)] = combined * p;
            if (anyNormals)
                vertexTransforms[At(v0 + i)] = combined;
        }
    }
    if (anyNormals)
        WriteProxyNormals(output, chosen, firstTriangle, vertexTransforms);
}

void MeshFromHairGenerator::WriteProxyNormals(StrandMesh& output, const std::vector<int32_t>& chosen,
                                              const std::vector<int32_t>& firstTriangle,
                                              const std::vector<Matrix34>& vertexTransforms) const
{
    // The host's smooth normals first; each corner of a proxy with normals of its own then gets its
    // own normal, so hard edges and split normals survive.
    output.ComputeVertexNormals();
    // Each corner starts with the smooth normal of its vertex, so vertex indices serve as normal
    // indices until the loop below replaces some.
    output.normalFaces = output.triangles;
    for (size_t s = 0; s < chosen.size(); ++s) {
        if (chosen[s] < 0)
            continue;
        const StrandMesh& proxy = *proxyMeshes[At(chosen[s])];
        if (proxy.normals.empty())
            continue;
        const int32_t t0 = firstTriangle[s];
        for (int32_t t = 0; t < proxy.GetTriangleCount(); ++t) {
            // One transform, that of the first corner, turns all three normals, so a triangle
            // crossing two segments does not mix their frames.
            const Matrix34& transform = vertexTransforms[At(output.triangles[At(t0 + t) * 3])];
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t source = proxy.GetNormalIndex(t, c);
                // A corner without a valid normal of its own keeps the smooth one.
                if (source < 0 || At(source) >= proxy.normals.size())
                    continue;
                const Vector3& normal = proxy.normals[At(source)];
                // The size before the append is the new normal's index: after 20 smooth normals
                // the first one added is number 20.
                output.normalFaces[At(t0 + t) * 3 + At(c)] = static_cast<int32_t>(output.normals.size());
                // Uses the axes only, because a direction must not be moved by the transform's
                // translation.
                output.normals.push_back(transform.XAxis() * normal.x() + transform.YAxis() * normal.y() +
                                         transform.ZAxis() * normal.z());
                output.normalSpecified.push_back(At(source) < proxy.normalSpecified.size() ? proxy.normalSpecified[At(source)] : 0);
            }
        }
    }
}

}  // namespace Tavrin::Plugins::Kavrilon
