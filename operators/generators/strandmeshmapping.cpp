// Mapping channels of tube and ribbon meshes: the texture vertices of every channel and the texture
// corners of each quad. Every channel numbers its vertices over the meshed strands only, with the
// same per-strand offsets the vertex pass uses, so corners and vertices agree when strands are left out.

#include <algorithm>

#include "nativetools/assert.h"
#include "operators/generators/meshfromstrands.h"
#include "operators/generators/textureatlas.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

// Fills the texture vertices of a strand mesh and assigns four of them to each quad, with a layout
// chosen per mapping channel. GenerateTextureCoordinates first sizes every channel, then walks the
// strands channel by channel and writes values at indices built from the strand's rank, its first
// meshed point or its first mesh vertex. SetQuadTextureCorners rebuilds the same indices for one
// quad, so a change to the numbering in one method must be made in the other. It also reads the
// hair channel flags that GenerateTextureCoordinates stores, which therefore has to run first.
// Atlas channels take a detour: their points are collected per island and written only after the
// layout.
size_t MappingAt(int32_t index) { return static_cast<size_t>(index); }

}  // namespace

void MeshFromHairGenerator::GenerateTextureCoordinates(StrandMesh& mesh)
{
    const int32_t verticesPerPoint = GetVerticesPerPoint();
    // Spreads u from 0 to 1 across the vertices of one point: three vertices give a step of 0.5
    // and u values 0, 0.5 and 1. A single vertex gets step 0, which avoids dividing by zero.
    const float sideStep = verticesPerPoint > 1 ? 1.0f / static_cast<float>(verticesPerPoint - 1) : 0.0f;
    const int32_t channelCount = static_cast<int32_t>(mappingChannels.size());
    mesh.SetTextureChannelCount(channelCount);
    if (storesHairInObjectSpace)
        hair->SetCoordinateSpace(IHair::CoordinateSpace::Object);

    const int32_t strandCount = hair->GetStrandCount();
    const int32_t hairChannelCount = hair->GetTextureCoordinateChannelCount();
    // Both flag arrays are reset on each run, so a channel the hair does not have keeps 0 in both.
    // SetQuadTextureCorners reads them later to pick the matching numbering for inherited
    // channels.
    hairChannelExists_.assign(MappingAt(channelCount), 0);
    hairChannelPerVertex_.assign(MappingAt(channelCount), 0);
    for (int32_t ch = 0; ch < channelCount; ++ch) {
        if (ch < hairChannelCount) {
            hairChannelExists_[MappingAt(ch)] = 1;
            hairChannelPerVertex_[MappingAt(ch)] =
                hair->GetTextureCoordinateDataType(ch) == IHair::StrandDataType::PerVertex ? 1 : 0;
        }
        // The count has to cover every index the second loop writes for the same method. With 3
        // meshed strands of 4 points and two vertices per point, PerSegment needs 12, PerEdge 6,
        // PerStrand 3 and GuideMeshData 6. An unknown method, or Inherit on a channel the hair
        // lacks, stays at 0 and gets no values below.
        int32_t count = 0;
        switch (mappingChannels[MappingAt(ch)].method) {
            case MappingMethod_PerVertex: count = static_cast<int32_t>(meshVertexCount); break;
            case MappingMethod_PerSegment: count = static_cast<int32_t>(meshedPointCount); break;
            case MappingMethod_PerEdge: count = 2 * meshedStrandCount; break;
            case MappingMethod_PerStrand: count = meshedStrandCount; break;
            case MappingMethod_GuideMeshData: count = verticesPerPoint * meshedStrandCount; break;
            case MappingMethod_Inherit:
                if (hairChannelExists_[MappingAt(ch)])
                    count = hairChannelPerVertex_[MappingAt(ch)] ? static_cast<int32_t>(meshedPointCount) : meshedStrandCount;
                break;
            default: break;
        }
        mesh.SetTextureVertexCount(ch, count);
    }

    // Indexed by strand, not by rank, so it has room for strands that are left out. The clamp
    // keeps a negative count from turning into a huge size.
    std::vector<Vector3> roots(MappingAt(std::max(0, strandCount)), Vector3(0.0f));
    std::vector<Vector3> points;
    std::vector<Vector3> inherited;
    std::vector<Tavrin::Kavrilon::MeshSurfacePosition> surface(MappingAt(std::max(0, strandCount)));
    // The query fills surface only when the hair has a surface dependency and at least one strand.
    // If any part fails, GuideMeshData writes face -1 instead of reading positions that were not
    // delivered.
    const bool hasSurface = hair->HasSurfaceDependency() && strandCount > 0 &&
                            hair->GetSurfaceDependencies(0, strandCount, surface.data());
    for (int32_t ch = 0; ch < channelCount; ++ch) {
        const MappingChannelSettings& settings = mappingChannels[MappingAt(ch)];
        if (settings.baseChannel >= 0 && settings.baseChannel < hairChannelCount && strandCount > 0)
            hair->GetTextureCoordinates(settings.baseChannel, 0, strandCount, roots.data(),
                                        IHair::StrandDataType::PerStrand);
        const bool perStrand = settings.perStrandUVCoordinates;
        const bool atlas = settings.method == MappingMethod_PerVertex && perStrand && settings.createTextureAtlas;
        // Half the stretch, because PerEdge moves one edge down and the other up by this amount:
        // stretch 0.2 around a root u of 0.5 gives 0.4 and 0.6.
        const float offset = settings.method == MappingMethod_PerVertex || settings.method == MappingMethod_PerEdge
                                 ? settings.coordinatesStretch * 0.5f
                                 : 0.0f;
        // Declared inside the channel loop so that the islands of one atlas channel do not enter
        // the layout of the next.
        AtlasIslandStore islands;
        for (int32_t s = 0; s < strandCount; ++s) {
            const int32_t rank = strandMeshedIndices[MappingAt(s)];
            // A negative rank marks a strand without mesh. Ranks are dense: if the middle one of
            // three strands is left out, the others have ranks 0 and 1, and their PerEdge vertices
            // are 0, 1 and 2, 3.
            if (rank < 0)
                continue;
            const int32_t c = pointCounts_[MappingAt(s)];
            const Vector3& root = roots[MappingAt(s)];
            switch (settings.method) {
                case MappingMethod_PerEdge:
                    mesh.SetTextureCoordinate(ch, 2 * rank, perStrand ? Vector3(0.0f) : root - Vector3(offset, 0.0f, 0.0f));
                    mesh.SetTextureCoordinate(ch, 2 * rank + 1,
                                              perStrand ? Vector3(1.0f, 0.0f, 0.0f) : root + Vector3(offset, 0.0f, 0.0f));
                    break;
                case MappingMethod_PerStrand: mesh.SetTextureCoordinate(ch, rank, perStrand ? Vector3(0.0f) : root); break;
                // Carries data rather than a picture position: the first vertex holds the strand's
                // point count and face index, the second the barycentric coordinate of the root.
                // Face -1 with a zero coordinate means the surface position is unknown.
                case MappingMethod_GuideMeshData: {
                    const bool known = hasSurface && surface[MappingAt(s)].faceIndex >= 0;
                    mesh.SetTextureCoordinate(ch, verticesPerPoint * rank,
                                              Vector3(static_cast<float>(c),
                                                      known ? static_cast<float>(surface[MappingAt(s)].faceIndex) : -1.0f, 0.0f));
                    mesh.SetTextureCoordinate(ch, verticesPerPoint * rank + 1,
                                              known ? surface[MappingAt(s)].barycentricCoordinate : Vector3(0.0f));
                    break;
                }
                case MappingMethod_Inherit:
                    if (!hairChannelExists_[MappingAt(ch)])
                        break;
                    if (!hairChannelPerVertex_[MappingAt(ch)]) {
                        mesh.SetTextureCoordinate(ch, rank, root);
                    } else if (c > 0 && hairFirstVertices_[MappingAt(s)] >= 0) {
                        // Zeroed for each strand, so values from the previous strand cannot remain
                        // in the buffer.
                        inherited.assign(MappingAt(c), Vector3(0.0f));
                        hair->GetTextureCoordinates(ch, hairFirstVertices_[MappingAt(s)], c, inherited.data(),
                                                    IHair::StrandDataType::PerVertex);
                        for (int32_t j = 0; j < c; ++j)
                            mesh.SetTextureCoordinate(ch, strandFirstMeshedPoints[MappingAt(s)] + j, inherited[MappingAt(j)]);
                    }
                    break;
                case MappingMethod_PerSegment:
                case MappingMethod_PerVertex: {
                    if (c <= 0)
                        break;
                    const int32_t m0 = hairFirstVertices_[MappingAt(s)];
                    // The widest half width along the strand is the reference for narrowing
                    // ribbons and scaling atlas points. If it is zero, 1 takes its place, so the
                    // division below stays defined.
                    float largest = 0.0f;
                    for (int32_t j = 0; j < c && m0 >= 0; ++j)
                        if (MappingAt(m0 + j) < halfWidths.size())
                            largest = std::max(largest, halfWidths[MappingAt(m0 + j)]);
                    const float widest = largest == 0.0f ? 1.0f : largest;
                    AtlasIslandStrand* record = nullptr;
                    if (atlas) {
                        // With one island per group, the strands of a group share a key and are
                        // told apart by their strand index. Otherwise each strand is its own
                        // island with the single sub-key 0.
                        const int32_t key =
                            settings.oneTextureIslandPerStrandGroup ? strandGroupTester_.GetStrandGroup(s) : s;
                        const int32_t subKey = settings.oneTextureIslandPerStrandGroup ? s : 0;
                        record = &islands[key][subKey];
                        points.resize(MappingAt(c));
                        hair->GetStrandPoints(s, 0, c, points.data(), IHair::CoordinateSpace::Object);
                    }
                    float arcLength = 0.0f;
                    for (int32_t j = 0; j < c; ++j) {
                        // A one-point strand has no length to spread v over.
                        const float t = c > 1 ? static_cast<float>(j) / static_cast<float>(c - 1) : 0.0f;
                        // Atlas v is the object-space length travelled so far, not the even
                        // fraction t: segments of length 2 and 3 give 0, 2 and 5.
                        if (atlas && j > 0)
                            arcLength += Geometry::Distance(points[MappingAt(j)], points[MappingAt(j - 1)]);
                        // One vertex per point is enough here, so the loop over the sides is
                        // skipped.
                        if (settings.method == MappingMethod_PerSegment) {
                            mesh.SetTextureCoordinate(ch, strandFirstMeshedPoints[MappingAt(s)] + j,
                                                      perStrand ? Vector3(0.0f, t, 0.0f) : root);
                            continue;
                        }
                        const float halfWidth = m0 >= 0 && MappingAt(m0 + j) < halfWidths.size() ? halfWidths[MappingAt(m0 + j)] : 0.0f;
                        for (int32_t k = 0; k < verticesPerPoint; ++k) {
                            const int32_t index = strandFirstVertices[MappingAt(s)] + j * verticesPerPoint + k;
                            if (perStrand) {
                                float u = static_cast<float>(k) * sideStep;
                                if (meshType == MeshType_Ribbon) {
                                    // Narrows u around 0.5 in proportion to the local width, so a
                                    // tapering ribbon also tapers in texture space. At half the
                                    // widest width, the two edges move from 0 and 1 to 0.25 and
                                    // 0.75.
                                    const float q = halfWidth / widest;
                                    u = (1.0f - q) * 0.5f + q * u;
                                }
                                if (atlas) {
                                    // Only recorded for now, together with the mesh vertex it
                                    // belongs to; the final coordinate depends on the layout of
                                    // all islands.
                                    record->vertexIndices.push_back(index);
                                    record->points.push_back(Geometry::Vector2(u * widest, arcLength));
                                } else {
                                    mesh.SetTextureCoordinate(ch, index, Vector3(u, t, 0.0f));
                                }
                            } else {
                                mesh.SetTextureCoordinate(
                                    ch, index, Vector3(root.x() + 2.0f * offset * sideStep, root.y(), t));
                            }
                        }
                    }
                    break;
                }
                default: break;
            }
        }
        // Runs after the strand loop because the layout needs every island of the channel. Each
        // placed coordinate returns with its vertex index and is written there.
        if (atlas)
            for (const AtlasCoordinate& placed : LayoutTextureAtlas(islands, false))
                mesh.SetTextureCoordinate(ch, placed.vertexIndex, placed.coordinate);
    }
}

// Corners 0 and 1 lie on the row of the given point, 2 and 3 on the row before it, so point must
// be at least 1. Corners 0 and 3 share one side, 1 and 2 the other. The strand must be a meshed
// one, since its rank is used without a check.
void MeshFromHairGenerator::SetQuadTextureCorners(StrandMesh& mesh, int32_t quad, int32_t strand, int32_t point,
                                                  const int32_t* corners) const
{
    const int32_t rank = strandMeshedIndices[MappingAt(strand)];
    const int32_t firstPoint = strandFirstMeshedPoints[MappingAt(strand)];
    const int32_t channelCount = static_cast<int32_t>(mappingChannels.size());
    for (int32_t ch = 0; ch < channelCount; ++ch) {
        int32_t indices[4] = {0, 0, 0, 0};
        switch (mappingChannels[MappingAt(ch)].method) {
            // PerVertex texture vertices are numbered like the mesh vertices, so the mesh corners
            // serve unchanged.
            case MappingMethod_PerVertex: std::copy(corners, corners + 4, indices); break;
            case MappingMethod_PerSegment:
                // For a strand whose first meshed point is 4, the quad at point 1 gets 5, 5, 4, 4:
                // v changes along the strand and nothing changes across it.
                indices[0] = indices[1] = firstPoint + point;
                indices[2] = indices[3] = firstPoint + point - 1;
                break;
            case MappingMethod_PerEdge:
            case MappingMethod_GuideMeshData: {
                // Both methods use two vertices per strand but space them differently: for rank 3
                // and four vertices per point, PerEdge starts at 6 and GuideMeshData at 12. Every
                // quad of the strand gets the same pair.
                const int32_t first = mappingChannels[MappingAt(ch)].method == MappingMethod_PerEdge ? 2 * rank
                                                                                           : GetVerticesPerPoint() * rank;
                indices[0] = indices[3] = first;
                indices[1] = indices[2] = first + 1;
                break;
            }
            case MappingMethod_PerStrand: indices[0] = indices[1] = indices[2] = indices[3] = rank; break;
            case MappingMethod_Inherit:
                if (!hairChannelExists_[MappingAt(ch)])
                    break;
                // The flag selects the numbering the values were written with: by meshed point for
                // per-vertex hair data, by rank for per-strand data.
                if (hairChannelPerVertex_[MappingAt(ch)]) {
                    indices[0] = indices[1] = firstPoint + point;
                    indices[2] = indices[3] = firstPoint + point - 1;
                } else {
                    indices[0] = indices[1] = indices[2] = indices[3] = rank;
                }
                break;
            default: break;
        }
        mesh.SetFaceTextureVertexIndices(ch, quad, indices);
    }
}

}  // namespace Tavrin::Plugins::Kavrilon
