/*
 * Holds a polygon mesh's editing, edge, normal and selection code, and converts it from and to
 * triangle meshes. Vertices, faces and map channels are the stored data, with numv and numf
 * mirroring the sizes of v_ and f_, and map faces matched to mesh faces by index. Edge count, edge
 * list and vertex normals are derived, each behind a validity flag that edits to the stored data
 * clear. Normals and the edge list are rebuilt when next asked for, while the edge count is
 * refreshed by FillInMesh or as a by-product of building the list.
 */
#include "platform/max/meshes/mnmesh.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "platform/max/meshes/mesh.h"
#include "platform/max/values/bitarray.h"

// Keeps both corner lists as long as deg, which the loops over a face rely on. Corners already
// there keep their values; added ones point at vertex 0 and have a visible edge.
void MNFace::SetDeg(int degree)
{
    deg = degree < 0 ? 0 : degree;
    vtx.resize(static_cast<size_t>(deg), 0);
    visedg.resize(static_cast<size_t>(deg), true);
}

void MNFace::MakePoly(int degree, const int* vertices)
{
    SetDeg(degree);
    for (int i = 0; i < deg; ++i)
        vtx[static_cast<size_t>(i)] = vertices ? vertices[i] : 0;
    // SetDeg gives only added corners a visible edge, so a face that is being reused would
    // otherwise keep its hidden ones.
    std::fill(visedg.begin(), visedg.end(), true);
}

void MNMesh::setNumVerts(int count)
{
    numv = count < 0 ? 0 : count;
    v_.resize(static_cast<size_t>(numv));
    // Edges come from the faces' corners alone, so a changed vertex count makes only the normals
    // stale.
    InvalidateGeomCache();
}

void MNMesh::setNumFaces(int count)
{
    numf = count < 0 ? 0 : count;
    f_.resize(static_cast<size_t>(numf));
    for (MNMap& map : m_)
        map.setNumFaces(numf);
    InvalidateTopoCache();
}

int MNMesh::NewFace(int, int degree, const int* vertices)
{
    f_.emplace_back();
    f_.back().MakePoly(degree, vertices);
    f_.back().smGroup = 1;
    numf = static_cast<int>(f_.size());
    // Keeps the channels parallel to f_. The added map face has degree 0 until someone fills it,
    // and OutToTri copies no map corners where the degrees differ.
    for (MNMap& map : m_)
        map.setNumFaces(numf);
    InvalidateTopoCache();
    return numf - 1;
}

int MNMesh::NewVert(const Point3& p)
{
    v_.push_back({p, 0});
    numv = static_cast<int>(v_.size());
    InvalidateGeomCache();
    return numv - 1;
}

void MNMesh::SetMapNum(int count) { m_.resize(static_cast<size_t>(count < 0 ? 0 : count)); }

MNMap* MNMesh::M(int channel)
{
    return channel >= 0 && channel < MNum() ? &m_[static_cast<size_t>(channel)] : nullptr;
}

const MNMap* MNMesh::M(int channel) const { return const_cast<MNMesh*>(this)->M(channel); }

// Makes the channel a copy of the geometry: one map vertex per mesh vertex, holding its position,
// and map faces that reuse the mesh's indices. The channel must not be negative. Channels created
// on the way to a higher number stay empty.
void MNMesh::InitMap(int channel)
{
    if (channel >= MNum())
        SetMapNum(channel + 1);
    MNMap& map = m_[static_cast<size_t>(channel)];
    map.flags = 0;
    map.v.assign(v_.size(), UVVert());
    for (size_t i = 0; i < v_.size(); ++i)
        map.v[i] = v_[i].p;
    map.f.resize(f_.size());
    for (size_t i = 0; i < f_.size(); ++i) {
        map.f[i].deg = f_[i].deg;
        map.f[i].tv = f_[i].vtx;
    }
}

namespace {

// Calls edge once per corner, the last corner wrapping round to the first. The lower vertex goes
// first, so two faces running an edge in opposite directions report the same pair. A negative
// index turns into a huge unsigned one and so fails the caller's range test.
template <class F>
void ForEachEdge(const std::vector<MNFace>& faces, F&& edge)
{
    for (const MNFace& face : faces)
        for (int i = 0; i < face.deg; ++i) {
            const uint32_t a = static_cast<uint32_t>(face.vtx[static_cast<size_t>(i)]);
            const uint32_t b = static_cast<uint32_t>(face.vtx[static_cast<size_t>((i + 1) % face.deg)]);
            edge(std::min(a, b), std::max(a, b));
        }
}

// Each edge once, whichever way round its faces run it. Edges are bucketed by their lower vertex
// (linear, where sorting every corner is not) and a bucket's upper ends are told apart by a stamp
// per vertex. Corners outside the vertex list fall back to sorting packed keys.
int CountEdges(const std::vector<MNFace>& faces, int vertexCount)
{
    const uint32_t limit = static_cast<uint32_t>(vertexCount < 0 ? 0 : vertexCount);
    // ends[a + 1] first counts bucket a; after the scatter ends[a] is where bucket a ends.
    std::vector<uint32_t> ends(size_t(limit) + 1, 0);
    size_t corners = 0;
    bool inRange = true;
    ForEachEdge(faces, [&](uint32_t low, uint32_t high) {
        ++corners;
        // Since low never exceeds high, testing high covers both ends.
        if (high < limit)
            ++ends[low + 1];
        else
            inRange = false;
    });
    if (!inRange) {
        std::vector<uint64_t> keys;
        keys.reserve(corners);
        ForEachEdge(faces, [&](uint32_t low, uint32_t high) { keys.push_back((uint64_t(low) << 32) | high); });
        std::sort(keys.begin(), keys.end());
        return static_cast<int>(std::unique(keys.begin(), keys.end()) - keys.begin());
    }
    // Turns the counts into bucket starts. Triangles 0,1,2 and 0,2,3 over four vertices give
    // counts 4, 1, 1, 0 and starts 0, 4, 5, 6. Bucket 0 then holds 1, 2, 2, 3 in some order, and
    // the repeated 2 is counted once, which makes five edges.
    for (size_t a = 1; a <= limit; ++a)
        ends[a] += ends[a - 1];
    std::vector<uint32_t> upper(corners);
    ForEachEdge(faces, [&](uint32_t low, uint32_t high) { upper[ends[low]++] = high; });
    // The starting stamp can't equal a bucket number, because limit comes from an int.
    std::vector<uint32_t> seenFrom(limit, UINT32_MAX);
    int count = 0;
    // Runs on across buckets without a reset, as each bucket begins where the one before ends.
    size_t k = 0;
    for (uint32_t a = 0; a < limit; ++a)
        for (; k < ends[a]; ++k)
            if (seenFrom[upper[k]] != a) {
                seenFrom[upper[k]] = a;
                ++count;
            }
    return count;
}

}  // namespace

void MNMesh::FillInMesh()
{
    edgeCount_ = CountEdges(f_, numv);
    edgesValid_ = true;
    // Only the count is fresh. The old list stays in edges_ so that Edges can still carry its
    // flags over.
    edgeListValid_ = false;
}

const std::vector<MNEdge>& MNMesh::Edges()
{
    if (edgeListValid_)
        return edges_;
    std::vector<DWORD> kept;
    kept.reserve(edges_.size());
    for (const MNEdge& e : edges_)
        kept.push_back(e.flags);
    edges_.clear();
    std::unordered_map<uint64_t, int> index;
    for (int fi = 0; fi < numf; ++fi) {
        const MNFace& face = f_[static_cast<size_t>(fi)];
        for (int i = 0; i < face.deg; ++i) {
            const int a = face.vtx[static_cast<size_t>(i)];
            const int b = face.vtx[static_cast<size_t>((i + 1) % face.deg)];
            // The casts to 32 bits keep a negative index from spreading its sign into the other
            // half of the key.
            const uint64_t key = (uint64_t(uint32_t(std::min(a, b))) << 32) | uint32_t(std::max(a, b));
            const auto [it, added] = index.try_emplace(key, static_cast<int>(edges_.size()));
            if (added)
                edges_.push_back({a, b, fi, -1, 0});
            else if (edges_[static_cast<size_t>(it->second)].f2 < 0 && edges_[static_cast<size_t>(it->second)].f1 != fi)
                edges_[static_cast<size_t>(it->second)].f2 = fi;
        }
    }
    // Flags survive a rebuild that keeps the edge count (the geometry moved, not the topology).
    if (kept.size() == edges_.size())
        for (size_t i = 0; i < kept.size(); ++i)
            edges_[i].flags = kept[i];
    edgeCount_ = static_cast<int>(edges_.size());
    edgesValid_ = edgeListValid_ = true;
    return edges_;
}

MNEdge* MNMesh::E(int i)
{
    // May rebuild the list, so a pointer from an earlier call holds only until the faces change
    // and the list is built again.
    Edges();
    return i >= 0 && i < static_cast<int>(edges_.size()) ? &edges_[static_cast<size_t>(i)] : nullptr;
}

void MNMesh::FaceSelect(const BitArray& bits)
{
    for (int i = 0; i < numf; ++i) {
        DWORD& flags = f_[static_cast<size_t>(i)].flags;
        if (i < bits.GetSize() && bits[i])
            flags |= MN_SEL;
        else
            flags &= ~MN_SEL;
    }
}

void MNMesh::EdgeSelect(const BitArray& bits)
{
    // Bits are matched to edges by position, so the list has to be current before any are applied.
    Edges();
    for (size_t i = 0; i < edges_.size(); ++i) {
        if (static_cast<int>(i) < bits.GetSize() && bits[static_cast<int>(i)])
            edges_[i].flags |= MN_SEL;
        else
            edges_[i].flags &= ~MN_SEL;
    }
}

void MNMesh::getFaceSel(BitArray& bits) const
{
    bits.SetSize(numf);
    bits.ClearAll();
    for (int i = 0; i < numf; ++i)
        if (f_[static_cast<size_t>(i)].flags & MN_SEL)
            bits.Set(i);
}

void MNMesh::getEdgeSel(BitArray& bits)
{
    Edges();
    bits.SetSize(static_cast<int>(edges_.size()));
    bits.ClearAll();
    for (size_t i = 0; i < edges_.size(); ++i)
        if (edges_[i].flags & MN_SEL)
            bits.Set(static_cast<int>(i));
}

void MNMesh::ClearFFlags(DWORD flags)
{
    for (MNFace& face : f_)
        face.flags &= ~flags;
}

void MNMesh::ClearEFlags(DWORD flags)
{
    for (MNEdge& edge : edges_)
        edge.flags &= ~flags;
}

Point3 MNMesh::GetFaceNormal(int face) const
{
    // The vertex indices must be in range here. A unit square running counter-clockwise in the xy
    // plane sums to (0, 0, 2), twice its area along +z, before it is normalised.
    const MNFace& f = f_[static_cast<size_t>(face)];
    // Newell's sum: right for any planar polygon and stable for near-planar ones.
    Point3 sum;
    for (int i = 0; i < f.deg; ++i) {
        const Point3& a = v_[static_cast<size_t>(f.vtx[static_cast<size_t>(i)])].p;
        const Point3& b = v_[static_cast<size_t>(f.vtx[static_cast<size_t>((i + 1) % f.deg)])].p;
        sum.x += (a.y - b.y) * (a.z + b.z);
        sum.y += (a.z - b.z) * (a.x + b.x);
        sum.z += (a.x - b.x) * (a.y + b.y);
    }
    return sum.Normalize();
}

void MNMesh::BuildNormals()
{
    vertexNormals_.assign(v_.size(), Point3());
    for (int f = 0; f < numf; ++f) {
        const Point3 n = GetFaceNormal(f);
        // Each face adds its unit normal whatever its size, so large faces weigh no more than
        // small ones.
        for (int corner : f_[static_cast<size_t>(f)].vtx)
            if (corner >= 0 && corner < numv)
                vertexNormals_[static_cast<size_t>(corner)] += n;
    }
    for (Point3& n : vertexNormals_)
        n = n.Normalize();
    normalsValid_ = true;
}

Point3 MNMesh::GetVertexNormal(int vertex)
{
    // Positions written through P or V leave the flag set; call InvalidateGeomCache after such
    // writes, or the old normals are returned.
    if (!normalsValid_ || vertexNormals_.size() != v_.size())
        BuildNormals();
    return vertex >= 0 && vertex < numv ? vertexNormals_[static_cast<size_t>(vertex)] : Point3();
}

void MNMesh::SetFromTri(const Mesh& mesh)
{
    ClearAndFree();
    setNumVerts(mesh.getNumVerts());
    for (int i = 0; i < numv; ++i)
        v_[static_cast<size_t>(i)].p = mesh.verts[static_cast<size_t>(i)];
    // Each face is written once, in place, while it is in cache.
    const size_t faces = mesh.faces.size();
    const size_t selected = static_cast<size_t>(std::max(mesh.faceSel.GetSize(), 0));
    f_.reserve(faces);
    for (size_t i = 0; i < faces; ++i) {
        const Face& from = mesh.faces[i];
        MNFace& to = f_.emplace_back();
        to.deg = 3;
        to.vtx = {int(from.v[0]), int(from.v[1]), int(from.v[2])};
        to.visedg = {from.getEdgeVis(0) != 0, from.getEdgeVis(1) != 0, from.getEdgeVis(2) != 0};
        to.smGroup = from.smGroup;
        to.material = from.getMatID();
        if (i < selected && mesh.faceSel[static_cast<int>(i)])
            to.flags |= MN_SEL;
    }
    numf = static_cast<int>(f_.size());
    SetMapNum(mesh.getNumMaps());
    for (int c = 0; c < mesh.getNumMaps(); ++c) {
        MNMap& map = m_[static_cast<size_t>(c)];
        // A channel that can't match the faces one to one is marked dead but keeps its slot, so
        // later channels keep their numbers.
        if (!mesh.mapSupport(c) || mesh.getNumMapFaces(c) != mesh.getNumFaces()) {
            map.flags = MN_DEAD_MAP;
            continue;
        }
        const MeshMap& from = mesh.Map(c);
        map.v = from.tv;
        map.f.reserve(faces);
        for (size_t i = 0; i < faces; ++i) {
            MNMapFace& to = map.f.emplace_back();
            to.deg = 3;
            to.tv = {int(from.tf[i].t[0]), int(from.tf[i].t[1]), int(from.tf[i].t[2])};
        }
    }
    // Faces were appended directly, without NewFace, so the edge count is still the 0 left by
    // ClearAndFree.
    FillInMesh();
}

void MNMesh::OutToTri(Mesh& mesh) const
{
    // Counted ahead so the output arrays are sized once. The test must stay the same as in the
    // writing loop below, or out would not end at this total.
    size_t triangles = 0;
    for (const MNFace& face : f_)
        if (face.deg >= 3 && !(face.flags & MN_DEAD))
            triangles += static_cast<size_t>(face.deg - 2);
    mesh.FreeAll();
    mesh.setNumVerts(numv);
    for (int i = 0; i < numv; ++i)
        mesh.verts[static_cast<size_t>(i)] = v_[static_cast<size_t>(i)].p;
    mesh.setNumFaces(static_cast<int>(triangles));
    mesh.faceSel.SetSize(static_cast<int>(triangles));
    // Channels that are not dead and have a map face for every mesh face; the others are left out
    // of the output.
    std::vector<int> live;
    for (int c = 0; c < MNum(); ++c)
        if (!(m_[static_cast<size_t>(c)].flags & MN_DEAD_MAP) && m_[static_cast<size_t>(c)].FNum() == numf)
            live.push_back(c);
    mesh.setNumMaps(std::max(MNum(), 2), false);
    for (int c : live) {
        mesh.setMapSupport(c, true);
        mesh.setNumMapVerts(c, m_[static_cast<size_t>(c)].VNum());
        mesh.Map(c).tv = m_[static_cast<size_t>(c)].v;
        mesh.setNumMapFaces(c, static_cast<int>(triangles));
    }
    size_t out = 0;
    for (size_t fi = 0; fi < f_.size(); ++fi) {
        const MNFace& face = f_[fi];
        if (face.deg < 3 || (face.flags & MN_DEAD))
            continue;
        // A pentagon gives corners 0,1,2 then 0,2,3 then 0,3,4. The first triangle carries the
        // polygon's edges 0 and 1, the middle one edge 2, the last edges 3 and 4.
        for (int k = 1; k + 1 < face.deg; ++k, ++out) {
            Face& tri = mesh.faces[out];
            tri.setVerts(face.vtx[0], face.vtx[static_cast<size_t>(k)], face.vtx[static_cast<size_t>(k + 1)]);
            // Edge 0 is the polygon's only for the first triangle, edge 2 only for the last.
            const bool first = k == 1, last = k + 2 == face.deg;
            tri.setEdgeVisFlags(first ? face.visedg[0] : false, face.visedg[static_cast<size_t>(k)],
                                last ? face.visedg[static_cast<size_t>(face.deg - 1)] : false);
            tri.setSmGroup(face.smGroup);
            tri.setMatID(face.material);
            if (face.flags & MN_SEL)
                mesh.faceSel.Set(static_cast<int>(out));
            for (int c : live) {
                const MNMapFace& mf = m_[static_cast<size_t>(c)].f[fi];
                if (mf.deg != face.deg)
                    continue;
                mesh.Map(c).tf[out].setTVerts(mf.tv[0], mf.tv[static_cast<size_t>(k)], mf.tv[static_cast<size_t>(k + 1)]);
            }
        }
    }
}

// Selection level and display flags survive. Emptying edges_ also drops the old edge flags, which
// Edges could otherwise hand to a new mesh with the same edge count.
void MNMesh::ClearAndFree()
{
    v_.clear();
    f_.clear();
    m_.clear();
    vertexNormals_.clear();
    edges_.clear();
    edgeListValid_ = false;
    numv = numf = 0;
    edgeCount_ = 0;
    normalsValid_ = edgesValid_ = false;
}
