/*
 * Places hair roots on a triangle mesh, each root being a face index with barycentric coordinates,
 * an id and a density. GenerateRootsByMethod checks the count and hands the list to the pass for
 * the distribution method; the passes here skip faces that the id, selection and mask filters
 * reject, and keep a candidate when AcceptRoot takes it. The uniform and random passes work on
 * face ranges in parallel, seek the random stream to each face and join the results in face order,
 * so the list does not depend on scheduling. The mesh must be set and under edit before they run.
 */
#include "operators/generators/rootgenerator.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>

#include "geometry/native/pointtriangledistance.h"
#include "geometry/native/polygonmesh.h"
#include "hair/parallelarrays.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

// Null when the mesh has no face attributes or the handle holds no mesh, since a dynamic_cast of
// null is null; the free functions that call this then answer with their defaults.
const IHostFaceAttributes* GetFaceAttributes(const TriangleMeshAccessHandle& mesh)
{
    return dynamic_cast<const IHostFaceAttributes*>(mesh.get());
}

// Ids are computed in uint32: a face index from 214749 on would overflow int32 arithmetic. Ids that
// then repeat are made unique by the hair's id utilities.
int32_t MakeRootId(int32_t face, int32_t candidate)
{
    // Face 3, candidate 7 gives 30007. Candidate 10000 of a face would share its id with candidate
    // 0 of the next face, so ids are sure to differ only while a face has at most 10000
    // candidates.
    return static_cast<int32_t>(static_cast<uint32_t>(face) * 10000u + static_cast<uint32_t>(candidate));
}

// Runs body(begin, end, local roots) over face ranges, in parallel when the switch is on, and appends
// the ranges' roots in face order, so the list is the same whatever the scheduling.
template <class Body>
void RunFacePass(int32_t faceCount, RootList& roots, const Body& body)
{
    struct Chunk {
        uint32_t first;
        RootList roots;
    };
    std::vector<Chunk> chunks;
    std::mutex mutex;
    ParallelFor(static_cast<uint32_t>(std::max(faceCount, 0)), [&](uint32_t begin, uint32_t end) {
        RootList local;
        body(static_cast<int32_t>(begin), static_cast<int32_t>(end), local);
        if (local.empty())
            return;
        std::lock_guard<std::mutex> lock(mutex);
        chunks.push_back({begin, std::move(local)});
    });
    // Ranges finish in any order; their first face puts them back in mesh order.
    std::sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) { return a.first < b.first; });
    // One range and nothing to append to: the list is taken over instead of copied. With roots
    // already in the list this would drop them.
    if (roots.empty() && chunks.size() == 1) {
        roots = std::move(chunks[0].roots);
        return;
    }
    size_t total = roots.size();
    for (const Chunk& chunk : chunks)
        total += chunk.roots.size();
    roots.reserve(total);
    for (const Chunk& chunk : chunks)
        roots.insert(roots.end(), chunk.roots.begin(), chunk.roots.end());
}

// Snaps x to the grid of step s the way the lattice expects: truncation toward zero, then one step
// up unless x is on the grid.
float SnapToGrid(float x, float s)
{
    // With s = 0.25, x = 0.6 gives t = 2.4 and k = 2, so the result is 0.75; x = 0.5 is on the
    // grid and stays.
    const float t = x / s;
    const float k = std::trunc(t);
    if (t != k)
        return k * s + s;
    return x;
}

float GetSlope(const Vector3& a, const Vector3& b)
{
    // An edge with no extent in u would divide by zero; the columns between its ends span nothing,
    // so 0 does as its slope.
    const float du = b.x() - a.x();
    if (du == 0.0f)
        return 0.0f;
    return (b.y() - a.y()) / du;
}

Vector3 GetCornerTextureCoordinate(const IHostTriangleMesh& mesh, int32_t channel, int32_t face, int32_t corner)
{
    return mesh.GetTextureCoordinate(channel, mesh.GetFaceTextureCoordinateIndex(channel, face, corner));
}

float TriangleArea(const Vector3& a, const Vector3& b, const Vector3& c)
{
    return 0.5f * Geometry::Cross(b - a, c - a).Length();
}

}  // namespace

// Splits the polygons into triangles and fills in the data the passes read. A face index of the
// result is a triangle index, not a polygon index.
std::shared_ptr<DistributionTriangleMesh> DistributionTriangleMesh::FromPolygonMesh(const Geometry::PolygonMesh& mesh)
{
    auto result = std::make_shared<DistributionTriangleMesh>();
    TriangleMesh& triangles = result->triangles;
    const uint32_t vertexCount = mesh.GetVertexCount();
    triangles.vertices.resize(vertexCount);
    for (uint32_t v = 0; v < vertexCount; ++v)
        triangles.vertices[v] = mesh.GetVertex(v);
    // The polygon mesh hands its user arrays out only through non-const access; they are only read here.
    auto& editable = const_cast<Geometry::PolygonMesh&>(mesh);
    const std::vector<int32_t>& polygonIds = editable.GetFaceMaterialIds();
    const bool hasTexture = mesh.HasTextureFaces() && mesh.GetTextureCoordinateCount() > 0;
    TriangleMesh::MapChannel texture;
    if (hasTexture)
        texture.vertices.assign(mesh.GetTextureCoordinates(), mesh.GetTextureCoordinates() + mesh.GetTextureCoordinateCount());
    for (uint32_t face = 0; face < mesh.GetFaceCount(); ++face) {
        const uint32_t corners = mesh.GetFaceVertexCount(face);
        // A fan around corner 0: a quad gives 0 1 2 and 0 2 3, and n corners give n - 2 triangles.
        // A face with fewer than 3 corners gives none; the test adds to k because corners is
        // unsigned and taking 1 from 0 would wrap.
        for (uint32_t k = 1; k + 1 < corners; ++k) {
            const uint32_t fan[3] = {0, k, k + 1};
            for (uint32_t corner : fan) {
                triangles.faces.push_back(mesh.GetFaceVertexIndex(face, corner));
                if (hasTexture)
                    texture.faces.push_back(mesh.GetTextureFaceVertexIndex(face, corner));
            }
            // One id per triangle, so both halves of a quad carry the id of their polygon. A
            // polygon without an id gets 1, as GetFaceMaterialId answers for a face outside the
            // list.
            result->materialIds.push_back(face < polygonIds.size() ? polygonIds[face] : 1);
        }
    }
    if (hasTexture) {
        triangles.mapChannels.push_back(texture);
        triangles.mapChannels.push_back(texture);
    }
    const std::vector<Vector3>& normals = editable.GetVertexNormals();
    if (normals.size() == vertexCount) {
        triangles.vertexNormals = normals;
    } else {
        triangles.vertexNormals.assign(vertexCount, Vector3(0.0f));
        for (int32_t face = 0; face < triangles.GetFaceCount(); ++face) {
            const int32_t a = triangles.GetFaceVertexIndex(face, 0), b = triangles.GetFaceVertexIndex(face, 1),
                          c = triangles.GetFaceVertexIndex(face, 2);
            // The cross product is as long as twice the triangle's area, so summing it
            // unnormalized lets large triangles weigh more in the vertex normal than small ones.
            const Vector3 weighted = Geometry::Cross(triangles.vertices[static_cast<size_t>(b)] - triangles.vertices[static_cast<size_t>(a)],
                                                     triangles.vertices[static_cast<size_t>(c)] - triangles.vertices[static_cast<size_t>(a)]);
            for (int32_t v : {a, b, c})
                triangles.vertexNormals[static_cast<size_t>(v)] += weighted;
        }
        for (Vector3& n : triangles.vertexNormals)
            n.Normalize();
    }
    return result;
}

int32_t DistributionTriangleMesh::GetFaceMaterialId(int32_t face) const
{
    if (face < 0 || static_cast<size_t>(face) >= materialIds.size())
        return 1;
    return materialIds[static_cast<size_t>(face)];
}

int32_t DistributionTriangleMesh::GetSelectedFaceCount() const
{
    return static_cast<int32_t>(std::count(selectedFaces.begin(), selectedFaces.end(), true));
}

bool DistributionTriangleMesh::IsFaceSelected(int32_t face) const
{
    return face >= 0 && static_cast<size_t>(face) < selectedFaces.size() && selectedFaces[static_cast<size_t>(face)];
}

int32_t GetFaceMaterialId(const TriangleMeshAccessHandle& mesh, int32_t face)
{
    const IHostFaceAttributes* attributes = GetFaceAttributes(mesh);
    return attributes != nullptr ? attributes->GetFaceMaterialId(face) : 1;
}

int32_t GetSelectedFaceCount(const TriangleMeshAccessHandle& mesh)
{
    const IHostFaceAttributes* attributes = GetFaceAttributes(mesh);
    return attributes != nullptr ? attributes->GetSelectedFaceCount() : 0;
}

bool IsFaceSelected(const TriangleMeshAccessHandle& mesh, int32_t face)
{
    const IHostFaceAttributes* attributes = GetFaceAttributes(mesh);
    return attributes != nullptr && attributes->IsFaceSelected(face);
}

// Weights each corner by the area of the triangle that p makes with the other two. For (0,0),
// (1,0), (0,1) and p = (0.25, 0.25) the areas are 0.25, 0.125 and 0.125, which gives 0.5, 0.25 and
// 0.25. The areas are unsigned, so the weights of a point outside are not negative either and
// still sum to 1.
Vector3 GetBarycentricCoordinate2D(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c)
{
    auto area = [](const Vector3& x, const Vector3& y, const Vector3& z) {
        return 0.5f * std::fabs((y.x() - x.x()) * (z.y() - x.y()) - (z.x() - x.x()) * (y.y() - x.y()));
    };
    if (area(a, b, c) > 1e-5f) {
        const float a0 = area(p, b, c), a1 = area(a, p, c), a2 = area(a, b, p);
        const float sum = a0 + a1 + a2;
        if (sum > 1e-5f)
            return Vector3(a0 / sum, a1 / sum, a2 / sum);
    }
    const float dA = std::hypot(p.x() - a.x(), p.y() - a.y());
    const float dB = std::hypot(p.x() - b.x(), p.y() - b.y());
    // A point on both a and b has no position between them; it is taken as a.
    if (!(dA + dB > 0.0f))
        return Vector3(1.0f, 0.0f, 0.0f);
    // Used for a triangle with next to no area. The nearer end gets the larger weight: p at
    // distance 1 from a and 3 from b gives 0.75 and 0.25. The corner c takes no part.
    return Vector3(dB / (dA + dB), dA / (dA + dB), 0.0f);
}

RootGenerator::RootGenerator(const Core::ParameterContainerDefinition& definition, uint8_t domain, uint16_t ownerId)
    : Core::ParameterContainer(definition), randomDomain(domain), randomOwnerId(ownerId)
{
}

RootGenerator::~RootGenerator() = default;

// The default rule keeps every candidate. The passes store the density set here in the root; the
// unnamed last argument is a random value that this rule does not need.
bool RootGenerator::AcceptRoot(const Vector3&, const MeshSurfacePosition&, float& density, float) const
{
    density = 1.0f;
    return true;
}

bool RootGenerator::GenRoots() { return false; }

void RootGenerator::SetDistributionMesh(const TriangleMeshAccessHandle& mesh) { distributionMeshAccessHandle_ = mesh; }

void RootGenerator::SetRandomSeed(int32_t value)
{
    if (!TAVRIN_CHECK(value >= 1))
        return;
    randomSeed_ = value;
}

// Defines a table with one random value per possible root: one per vertex or per face for those
// two methods, otherwise count values. The length is read from the mesh and the settings now, so a
// later change of either needs another call. No value is drawn yet.
void RootGenerator::ResetRandomGenerator(int32_t streamIndex)
{
    if (!TAVRIN_CHECK(randomSeed_ > 0))
        return;
    int64_t length = count;
    const bool live = IsBeingEdited(distributionMeshAccessHandle_);
    if (distributionMethod == static_cast<int32_t>(RootDistribution::Vertex))
        length = live ? GetVertexCount(distributionMeshAccessHandle_) : 0;
    else if (distributionMethod == static_cast<int32_t>(RootDistribution::FaceCenter))
        length = live ? GetFaceCount(distributionMeshAccessHandle_) : 0;
    // The table takes an int32 length and turns a negative one down, so the value is brought into
    // range before the cast.
    length = std::clamp<int64_t>(length, 0, INT32_MAX);
    randomNumbers.ResetDeferred(RandomKey(randomDomain, randomOwnerId, static_cast<uint16_t>(streamIndex),
                                  static_cast<uint32_t>(randomSeed_)),
                        static_cast<int32_t>(length), 1);
}

bool RootGenerator::PassesFaceIdFilter(int32_t face) const
{
    return !useFaceIdFilter || GetFaceMaterialId(distributionMeshAccessHandle_, face) == faceId;
}

// With the mask on, a face beyond the end of faceMask is rejected, so a mask shorter than the mesh
// leaves the remaining faces bare.
bool RootGenerator::PassesFaceMask(int32_t face) const
{
    return !useFaceMask || (face >= 0 && static_cast<size_t>(face) < faceMask.size() && faceMask[static_cast<size_t>(face)]);
}

// An empty selection counts as no restriction, not as nothing allowed. Callers work out
// noFaceSelected once ahead of their loop, because finding it can take a count over the whole
// mesh.
bool RootGenerator::IsFaceInSelection(int32_t face, bool noFaceSelected) const
{
    if (!useFaceSelection || noFaceSelected)
        return true;
    return IsFaceSelected(distributionMeshAccessHandle_, face);
}

bool RootGenerator::IsFaceAllowed(int32_t face, bool noFaceSelected) const
{
    return PassesFaceIdFilter(face) && IsFaceInSelection(face, noFaceSelected) && PassesFaceMask(face);
}

bool RootGenerator::IsAreaValid(float area)
{
    if (area > 1e10f) {
        TAVRIN_LOG_WARNING("UVW tri area is too big. Not generating...");
        return false;
    }
    // Written as a negated comparison so that a NaN area fails as well.
    if (!(area > 1e-5f)) {
        TAVRIN_LOG_WARNING("Surface area is too small. Not generating...");
        return false;
    }
    return true;
}

bool RootGenerator::IsCountUsable() const
{
    if (count <= kMaximumRootCount)
        return true;
    TAVRIN_LOG_ERROR("The requested count of {} roots is more than the {} that can be made", count, kMaximumRootCount);
    return false;
}

// False means an unusable count or a random pass that could not share out its roots. True does not
// promise any roots: the uniform, vertex and face-centre passes may return early, and an unknown
// method adds nothing.
bool RootGenerator::GenerateRootsByMethod(RootList& roots)
{
    if (!IsCountUsable())
        return false;
    switch (static_cast<RootDistribution>(distributionMethod)) {
    case RootDistribution::Uniform:
        GenRootsUniform(roots);
        return true;
    case RootDistribution::RandomUV:
    case RootDistribution::RandomArea:
    case RootDistribution::RandomFace:
        return GenRootsRandom(roots, nullptr);
    case RootDistribution::Vertex:
        GenRootsVertex(roots);
        return true;
    case RootDistribution::FaceCenter:
        GenRootsFaceCenter(roots);
        return true;
    case RootDistribution::Even:
        GenRootsEven(roots);
        return true;
    default:
        return true;
    }
}

// ---- Uniform ----

void RootGenerator::GenRootsUniform(RootList& roots)
{
    if (!TAVRIN_CHECK(IsBeingEdited(distributionMeshAccessHandle_)))
        return;
    const int32_t faceCount = GetFaceCount(distributionMeshAccessHandle_);
    // A count of 0 would make an infinite step and still put one sample on every face.
    if (faceCount <= 0 || count == 0)
        return;
    // Puts about count samples on the unit square of texture space: 400 gives a step of 0.05, so
    // 20 by 20. A face gets roots by its share of texture space, not by its surface area.
    const float step = 1.0f / std::sqrt(static_cast<float>(count));
    if (!std::isfinite(step) || !(step > 0.0f))
        return;
    const bool noFaceSelected = GetSelectedFaceCount(distributionMeshAccessHandle_) == 0;
    const RandomKey key(randomDomain, randomOwnerId, 1, static_cast<uint32_t>(randomSeed_));
    RunFacePass(faceCount, roots, [&](int32_t begin, int32_t end, RootList& local) {
        RandomGenerator random(key);
        for (int32_t face = begin; face < end; ++face) {
            if (!IsFaceAllowed(face, noFaceSelected))
                continue;
            // Each face starts at its own place in the stream, so its numbers depend neither on
            // the range it falls in nor on how many the faces before it drew.
            random.Seek(face);
            GenerateUniformRootsFromTextureCoordinates(face, step, step, local, random);
        }
    });
}

// Lays a grid of samples over the face's triangle in texture space. The corners are sorted by u
// and the triangle is cut at the middle one, so that each part lies between two straight edges
// ScanFace can follow. Returns the number of accepted roots, or -1 when the mesh lacks the mapping
// channel.
int32_t RootGenerator::GenerateUniformRootsFromTextureCoordinates(int32_t face, float stepU, float stepV,
                                                                  RootList& roots, RandomGenerator& random) const
{
    if (!TAVRIN_CHECK(IsBeingEdited(distributionMeshAccessHandle_)))
        return 0;
    const IHostTriangleMesh& mesh = *distributionMeshAccessHandle_.get();
    if (!mesh.HasMapChannel(mappingChannel))
        return -1;
    if (!(stepU > 0.0f) || !(stepV > 0.0f))
        return 0;
    Vector3 p[3];
    for (int32_t corner = 0; corner < 3; ++corner) {
        const Vector3 uvw = GetCornerTextureCoordinate(mesh, mappingChannel, face, corner);
        p[corner] = Vector3(uvw.x(), uvw.y(), 0.0f);
    }
    // Corners at u = 0.5, 0.1 and 0.9 start as left 1, right 0; the third then replaces right,
    // which leaves 1 and 2, and 3 - 1 - 2 = 0 as the middle. With equal u the comparisons still
    // keep left and right apart.
    int32_t left = p[0].x() >= p[1].x() ? 1 : 0;
    int32_t right = 1 - left;
    if (p[left].x() >= p[2].x())
        left = 2;
    if (p[right].x() < p[2].x())
        right = 2;
    const int32_t middle = 3 - left - right;
    const float slopeLM = GetSlope(p[left], p[middle]);
    const float slopeLR = GetSlope(p[left], p[right]);
    const float slopeMR = GetSlope(p[middle], p[right]);
    // Shared by both scans, so the second part goes on numbering where the first stopped and no id
    // is given twice for that reason.
    int32_t sampleIndex = 0;
    int32_t accepted = ScanFace(p, face, SnapToGrid(p[left].x(), stepU), p[middle].x(), stepU, stepV, slopeLM, slopeLR,
                                left, left, roots, random, sampleIndex);
    // The edge from middle to right is measured from the right corner, the long edge still from
    // the left. The first scan stops short of the middle corner's u, so a column that falls on it
    // is sampled here and not twice.
    accepted += ScanFace(p, face, SnapToGrid(p[middle].x(), stepU), p[right].x(), stepU, stepV, slopeMR, slopeLR,
                         right, left, roots, random, sampleIndex);
    return accepted;
}

int32_t RootGenerator::ScanFace(const Vector3* p, int32_t face, float startU, float endU, float stepU, float stepV,
                                float slopeA, float slopeB, int32_t cornerA, int32_t cornerB, RootList& roots,
                                RandomGenerator& random, int32_t& sampleIndex) const
{
    int32_t accepted = 0;
    // For (0,0), (1,0), (0,1) with both steps 0.25, the columns at 0, 0.25, 0.5 and 0.75 hold 4,
    // 3, 2 and 1 samples, 10 in all. The upper ends are open, so none falls on the sloping edge.
    for (float x = startU; x < endU; x += stepU) {
        const float g = (x - p[cornerA].x()) * slopeA + p[cornerA].y();
        const float h = (x - p[cornerB].x()) * slopeB + p[cornerB].y();
        const float top = std::max(g, h);
        for (float v = SnapToGrid(std::min(g, h), stepV); v < top; v += stepV) {
            GeneratedRoot root;
            root.id = MakeRootId(face, sampleIndex);
            Vector3 b = GetBarycentricCoordinate2D(Vector3(x, v, 0.0f), p[0], p[1], p[2]);
            if (std::fabs(b[0] + b[1] + b[2] - 1.0f) > 0.01f)
                TAVRIN_LOG_ERROR("Invalid barycentric coordinate: {}", b);
            const float d = random.NextSignedUnitFloat();
            // What the first weight gains the second loses, so the sum does not change. AcceptRoot
            // is given the grid point from before this move as its texture coordinate.
            b[0] += d * jitter;
            b[1] -= d * jitter;
            root.position.faceIndex = face;
            root.position.barycentricCoordinate = b;
            root.density = 0.0f;
            // Drawn whether or not the root is kept, so each sample uses two numbers and a
            // rejection does not shift those of the next. The sample index likewise counts
            // rejected samples, which keeps the ids steady.
            const float randomValue = random.NextUnitFloat();
            if (AcceptRoot(Vector3(x, v, 0.0f), root.position, root.density, randomValue)) {
                roots.push_back(root);
                ++accepted;
            }
            ++sampleIndex;
        }
    }
    return accepted;
}

// ---- Random ----

bool RootGenerator::GenRootsRandom(RootList& roots, RootDistributionStats* stats)
{
    if (!TAVRIN_CHECK(IsBeingEdited(distributionMeshAccessHandle_)))
        return false;
    const IHostTriangleMesh& mesh = *distributionMeshAccessHandle_.get();
    const bool noFaceSelected = GetSelectedFaceCount(distributionMeshAccessHandle_) == 0;
    const int32_t faceCount = mesh.GetFaceCount();
    const auto method = static_cast<RootDistribution>(distributionMethod);
    const bool hasChannel = mesh.HasMapChannel(mappingChannel);

    std::vector<float> faceAreas;
    auto surfaceArea = [&](int32_t face) {
        return TriangleArea(mesh.GetVertex(mesh.GetFaceVertexIndex(face, 0)),
                            mesh.GetVertex(mesh.GetFaceVertexIndex(face, 1)),
                            mesh.GetVertex(mesh.GetFaceVertexIndex(face, 2)));
    };
    // The channel used for weighing may fall back to 0 below; the texture coordinates given to
    // AcceptRoot still come from mappingChannel alone.
    int32_t channel = mappingChannel;
    double total = 0.0;
    switch (method) {
    case RootDistribution::RandomUV: {
        if (mappingChannel >= mesh.GetMapChannelCount()) {
            TAVRIN_LOG_ERROR("Mapping channel {} doesn't exist for this mesh", mappingChannel);
            return false;
        }
        if (!hasChannel)
            channel = 0;
        if (!mesh.HasMapChannel(channel)) {
            TAVRIN_LOG_ERROR("Mapping channel {} doesn't exist for this mesh", channel);
            return false;
        }
        // The id filter and the selection shape the total, here and for RandomArea, so the faces
        // they let through share the full count. The mask is left out of it: a masked face takes
        // its share away and the others get no more for it.
        for (int32_t face = 0; face < faceCount; ++face)
            if (PassesFaceIdFilter(face) && IsFaceInSelection(face, noFaceSelected))
                total += TriangleArea(GetCornerTextureCoordinate(mesh, channel, face, 0),
                                      GetCornerTextureCoordinate(mesh, channel, face, 1),
                                      GetCornerTextureCoordinate(mesh, channel, face, 2));
        if (!IsAreaValid(static_cast<float>(total)))
            return false;
        break;
    }
    case RootDistribution::RandomArea:
        // Each face's area is read twice, for the total and for its share: worked out once, by the workers.
        faceAreas.resize(static_cast<size_t>(faceCount));
        ParallelFor(static_cast<uint32_t>(faceCount), [&](uint32_t begin, uint32_t end) {
            for (uint32_t face = begin; face < end; ++face)
                faceAreas[face] = surfaceArea(static_cast<int32_t>(face));
        });
        for (int32_t face = 0; face < faceCount; ++face)
            if (PassesFaceIdFilter(face) && IsFaceInSelection(face, noFaceSelected))
                total += faceAreas[static_cast<size_t>(face)];
        if (!IsAreaValid(static_cast<float>(total)))
            return false;
        if (stats != nullptr)
            stats->area = static_cast<float>(total);
        break;
    case RootDistribution::RandomFace:
        // No faces: nothing to share out (the shuffle's distribution cannot take an empty range).
        if (faceCount <= 0)
            return false;
        break;
    default:
        TAVRIN_CHECK_LOGIC(method == RootDistribution::RandomUV || method == RootDistribution::RandomArea ||
                           method == RootDistribution::RandomFace);
    }

    std::vector<int32_t> order(static_cast<size_t>(faceCount));
    std::iota(order.begin(), order.end(), 0);
    {
        // The shuffle decides on which faces the running remainder comes to a whole root; in mesh
        // order that would follow the face numbering. The owner and domain are not in this key, so
        // the order follows the seed and the face count.
        RandomGenerator shuffle(RandomKey(3, 6, 0, static_cast<uint32_t>(randomSeed_)));
        UniformIntDistribution pick(shuffle, faceCount);
        for (int32_t n = 0; n < faceCount; ++n) {
            const int32_t i = pick();
            const int32_t j = pick();
            if (i != j)
                std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(j)]);
        }
    }

    std::vector<int32_t> perFace(static_cast<size_t>(faceCount), 0);
    const double countValue = static_cast<double>(count);
    // Shares need not be whole, so the remainder moves on to the next face. Four faces with a
    // share of 0.75 reach 0.75, 1.5, 1.25 and 1.0 and get 0, 1, 1 and 1 roots: 3 in all, as 4 x
    // 0.75 asks.
    double carry = 0.0;
    for (const int32_t face : order) {
        double share = 0.0;
        if (method == RootDistribution::RandomUV) {
            const Vector3 a = GetCornerTextureCoordinate(mesh, channel, face, 0);
            const Vector3 b = GetCornerTextureCoordinate(mesh, channel, face, 1);
            const Vector3 c = GetCornerTextureCoordinate(mesh, channel, face, 2);
            const float area =
                std::fabs((b.y() - c.y()) * a.x() + (c.y() - a.y()) * b.x() + (a.y() - b.y()) * c.x()) / 2.0f;
            share = countValue * area / total;
        } else if (method == RootDistribution::RandomArea) {
            share = countValue * faceAreas[static_cast<size_t>(face)] / total;
        } else {
            share = countValue / faceCount;
        }
        carry += share;
        if (carry >= 1.0) {
            const double n = std::floor(carry);
            // Bounded before the cast, since converting a double outside the int32 range is
            // undefined.
            perFace[static_cast<size_t>(face)] = static_cast<int32_t>(std::min(n, static_cast<double>(INT32_MAX)));
            if (stats != nullptr)
                stats->count += perFace[static_cast<size_t>(face)];
            carry -= n;
        }
    }
    // Rounding in the sums can leave the last root just short of 1, say at 0.9999999; it goes to
    // the highest-numbered face, whatever the shuffled order.
    if (carry > 0.5 && faceCount > 0)
        perFace[static_cast<size_t>(faceCount - 1)] += 1;

    // A face's share is the most roots it makes, so every face range writes straight into its own
    // place in the list, and what its rejected candidates leave free at its end is closed up after.
    std::vector<size_t> firstOfFace(static_cast<size_t>(faceCount) + 1, 0);
    // Counts of 2, 0 and 3 give starts 0, 2, 2 and 5; the last entry is the total.
    for (size_t face = 0; face < perFace.size(); ++face)
        firstOfFace[face + 1] = firstOfFace[face] + static_cast<size_t>(perFace[face]);
    const size_t base = roots.size();
    // Sized before the workers start: they write through the raw pointer without a lock, and a
    // resize during the pass could move the storage under them. Roots already in the list stay in
    // front of base.
    roots.resize(base + firstOfFace.back());
    struct Range {
        uint32_t begin;
        size_t first, count;
    };
    std::vector<Range> ranges;
    std::mutex mutex;
    const RandomKey key(randomDomain, randomOwnerId, 0, static_cast<uint32_t>(randomSeed_));
    ParallelFor(static_cast<uint32_t>(faceCount), [&](uint32_t begin, uint32_t end) {
        RandomGenerator random(key);
        const size_t first = base + firstOfFace[begin];
        size_t next = first;
        for (uint32_t face = begin; face < end; ++face) {
            if (perFace[face] == 0 || !IsFaceAllowed(static_cast<int32_t>(face), noFaceSelected))
                continue;
            random.Seek(face);
            // Never past the face's own place: the range's earlier faces made at most their shares.
            next += static_cast<size_t>(GenerateRandomRootsOnFace(static_cast<int32_t>(face), perFace[face],
                                                                  roots.data() + next, random, hasChannel));
        }
        std::lock_guard<std::mutex> lock(mutex);
        ranges.push_back({begin, first, next - first});
    });
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    size_t kept = base;
    // Moves each range down over the gaps before it. With places for 5 and 4 roots and 3 kept in
    // the first range, the second moves from 5 to 3. In face order the target is never past the
    // source, which std::copy needs when the two overlap.
    for (const Range& range : ranges) {
        if (kept != range.first)
            std::copy(roots.data() + range.first, roots.data() + range.first + range.count, roots.data() + kept);
        kept += range.count;
    }
    roots.resize(kept);
    return true;
}

// Packs the accepted roots from the front of out and returns how many there are; out must have
// room for n.
int32_t RootGenerator::GenerateRandomRootsOnFace(int32_t face, int32_t n, GeneratedRoot* out, RandomGenerator& random,
                                                 bool hasChannel) const
{
    int32_t accepted = 0;
    const IHostTriangleMesh& mesh = *distributionMeshAccessHandle_.get();
    Vector3 uv[3] = {Vector3(0.0f), Vector3(0.0f), Vector3(0.0f)};
    if (hasChannel)
        for (int32_t corner = 0; corner < 3; ++corner)
            uv[corner] = GetCornerTextureCoordinate(mesh, mappingChannel, face, corner);
    for (int32_t k = 0; k < n; ++k) {
        const float r1 = random.NextUnitFloat();
        const float r2 = random.NextUnitFloat();
        // The square root spreads the points evenly over the triangle's area; r1 used directly
        // would crowd them at corner 0. With r1 = 0.25 and r2 = 0.5, s is 0.5 and the weights are
        // 0.5, 0.25 and 0.25.
        const float s = std::sqrt(r1);
        const Vector3 b(1.0f - s, s * r2, 1.0f - (s * r2 + (1.0f - s)));
        GeneratedRoot root;
        root.id = MakeRootId(face, k);
        root.position.faceIndex = face;
        root.position.barycentricCoordinate = b;
        root.density = 0.0f;
        const Vector3 textureCoordinate((uv[0].x() * b[0] + uv[1].x() * b[1]) + uv[2].x() * b[2],
                                        (uv[0].y() * b[0] + uv[1].y() * b[1]) + uv[2].y() * b[2], 0.0f);
        const float randomValue = random.NextUnitFloat();
        if (AcceptRoot(textureCoordinate, root.position, root.density, randomValue))
            out[accepted++] = root;
    }
    return accepted;
}

// ---- per vertex and per face ----

void RootGenerator::GenRootsVertex(RootList& roots)
{
    if (!TAVRIN_CHECK(IsBeingEdited(distributionMeshAccessHandle_)))
        return;
    const IHostTriangleMesh& mesh = *distributionMeshAccessHandle_.get();
    const int32_t faceCount = mesh.GetFaceCount();
    const int32_t vertexCount = mesh.GetVertexCount();
    const bool noFaceSelected = GetSelectedFaceCount(distributionMeshAccessHandle_) == 0;
    const bool hasChannel = mesh.HasMapChannel(mappingChannel);
    // A vertex is met once for each face corner that uses it; the first allowed face places its
    // root. A vertex with no allowed face gets none.
    std::vector<bool> visited(static_cast<size_t>(std::max(vertexCount, 0)), false);
    // Has to come before the first GetRandomNumber. The numbers are looked up by vertex index, not
    // by the order in which the faces reach the vertices.
    PrepareRandomNumbers(vertexCount);
    for (int32_t face = 0; face < faceCount; ++face) {
        if (!IsFaceAllowed(face, noFaceSelected))
            continue;
        for (int32_t corner = 0; corner < 3; ++corner) {
            const int32_t vertex = mesh.GetFaceVertexIndex(face, corner);
            if (vertex < 0 || vertex >= vertexCount || visited[static_cast<size_t>(vertex)])
                continue;
            // Marked before AcceptRoot is asked, so a rejected vertex is not offered again through
            // another face.
            visited[static_cast<size_t>(vertex)] = true;
            GeneratedRoot root;
            root.id = vertex;
            root.position.faceIndex = face;
            root.position.barycentricCoordinate = Vector3(0.0f);
            root.position.barycentricCoordinate[corner] = 1.0f;
            const Vector3 textureCoordinate =
                hasChannel ? GetCornerTextureCoordinate(mesh, mappingChannel, face, corner) : Vector3(0.0f);
            if (AcceptRoot(textureCoordinate, root.position, root.density, GetRandomNumber(vertex)))
                roots.push_back(root);
        }
    }
}

void RootGenerator::GenRootsFaceCenter(RootList& roots)
{
    if (!TAVRIN_CHECK(IsBeingEdited(distributionMeshAccessHandle_)))
        return;
    const IHostTriangleMesh& mesh = *distributionMeshAccessHandle_.get();
    const int32_t faceCount = mesh.GetFaceCount();
    const bool noFaceSelected = GetSelectedFaceCount(distributionMeshAccessHandle_) == 0;
    const bool hasChannel = mesh.HasMapChannel(mappingChannel);
    PrepareRandomNumbers(faceCount);
    for (int32_t face = 0; face < faceCount; ++face) {
        if (!PassesFaceIdFilter(face) || !IsFaceInSelection(face, noFaceSelected) || !PassesFaceMask(face))
            continue;
        Vector3 v[3];
        for (int32_t corner = 0; corner < 3; ++corner)
            v[corner] = mesh.GetVertex(mesh.GetFaceVertexIndex(face, corner));
        const Vector3 centre = ((v[0] + v[1]) + v[2]) / 3.0f;
        // A host polygon is one triangle here, so the nearest triangle is the face itself.
        float s = 0.0f, t = 0.0f;
        Geometry::GetSquaredDistanceToTriangle(centre, v[0], v[1], v[2], s, t);
        // A triangle without area can give values that are not finite; the root then goes to
        // corner 0, with weights 1, 0 and 0.
        if (!std::isfinite(s) || !std::isfinite(t))
            s = t = 0.0f;
        GeneratedRoot root;
        root.id = face;
        root.position.faceIndex = face;
        root.position.barycentricCoordinate = Vector3(1.0f - s - t, s, t);
        Vector3 textureCoordinate(0.0f);
        if (hasChannel)
            textureCoordinate = ((GetCornerTextureCoordinate(mesh, mappingChannel, face, 0) +
                                  GetCornerTextureCoordinate(mesh, mappingChannel, face, 1)) +
                                 GetCornerTextureCoordinate(mesh, mappingChannel, face, 2)) /
                                3.0f;
        if (AcceptRoot(textureCoordinate, root.position, root.density, GetRandomNumber(face)) &&
            IsFaceInSelection(face, noFaceSelected))
            roots.push_back(root);
    }
}

}  // namespace Tavrin::Plugins::Kavrilon
