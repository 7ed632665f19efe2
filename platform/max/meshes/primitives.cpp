/*
 * Turns the values of a parameter block into a sphere, box or plane mesh and keeps it while those
 * values hold. A class descriptor creates the object, whose constructor sets up the block
 * description before the block. Drawing, rendering, counting and converting go through Eval, which
 * calls BuildMesh when the time lies outside meshValid_; BuildMesh reads the block, gathers the
 * interval its values hold for, and hands plain numbers to a mesh builder. A change message from
 * the block resets meshValid_ to NEVER, so the next Eval rebuilds.
 */
#include "platform/max/meshes/primitives.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <type_traits>

#include "platform/max/core/hostclassdesc.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/viewport/scenedraw.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// Writes the face at index at and steps at on, so calls in a row fill the array in order; the face
// count must be set first. The flags show or hide the edges a-b, b-c and c-a.
void AddFace(Mesh& mesh, int& at, int a, int b, int c, int visA, int visB, int visC, DWORD smooth, MtlID id = 0)
{
    Face& face = mesh.faces[static_cast<size_t>(at++)];
    face.setVerts(a, b, c);
    face.setEdgeVisFlags(visA, visB, visC);
    face.setSmGroup(smooth);
    face.setMatID(id);
}

template <class Object>
void* Make(BOOL loading)
{
    return new Object(loading == TRUE);
}

// Element counts are worked out in 64 bits: one past what a mesh can index is refused.
bool FitsMesh(std::initializer_list<int64_t> counts)
{
    // A plane of 50000 by 50000 segments needs 5,000,000,000 faces, which would overflow an int;
    // here the count arrives whole and is refused.
    for (int64_t count : counts)
        if (count < 0 || count > INT_MAX)
            return false;
    return true;
}

// A size the mesh cannot index or the memory cannot hold leaves the mesh empty.
template <class Build>
void BuildOrEmpty(Mesh& mesh, Build&& build)
{
    // A build that returns false and one that runs out of memory half way both fall through to the
    // clearing below; other exceptions pass on.
    try {
        if (build())
            return;
    } catch (const std::bad_alloc&) {
    }
    mesh.setNumVerts(0);
    mesh.setNumFaces(0);
    mesh.setMapSupport(1, false);
}

// The host keeps its own classes' values inside their declared ranges, whatever a file or a
// plug-in stored in the block (a value that is no number takes the low end).
template <class T>
void GetRanged(IParamBlock2* block, ParamID id, TimeValue t, T& value, Interval& valid)
{
    block->GetValue(id, t, value, valid);
    const ParamDef* def = block->GetDesc()->GetParamDefByID(id);
    if (!def || !def->has_range)
        return;
    T low{}, high{};
    if constexpr (std::is_same_v<T, int>) {
        low = def->range_low.i;
        high = def->range_high.i;
    } else {
        low = def->range_low.f;
        high = def->range_high.f;
    }
    // Comparisons with NaN are false, so !(value >= low) holds for it and low is taken; value <
    // low would let it through. A radius of -5 in 0 to 1e6 becomes 0.
    value = !(value >= low) ? low : value > high ? high : value;
}

bool BuildSphere(Mesh& mesh, int segs, float radius, int smooth, int genUVs, float hemisphere, int squash, int recenter);
void BuildPlaneGrid(Mesh& mesh, float length, float width, int lengthSegs, int widthSegs);

}  // namespace

void GenSphere(Mesh& mesh, int segs, float radius, int smooth, int genUVs, float hemisphere, int squash, int recenter)
{
    BuildOrEmpty(mesh, [&] { return BuildSphere(mesh, segs, radius, smooth, genUVs, hemisphere, squash, recenter); });
}

namespace {

// Returns false before it touches the mesh when the counts do not fit. Vertices and faces both run
// from the top pole down through the rings to the bottom vertex.
bool BuildSphere(Mesh& mesh, int segs, float radius, int smooth, int genUVs, float hemisphere, int squash, int recenter)
{
    segs = std::max(segs, 4);
    // The block lets this reach 1.0; stopping at 0.99 keeps the lowest angle above zero, so the
    // rim does not collapse into the top pole.
    hemisphere = std::clamp(hemisphere, 0.0f, 0.99f);
    const int fullRows = std::max(segs / 2, 2);
    const float lowest = kPi * (1.0f - hemisphere);
    // Rows of latitude from the top pole (row 0) to the bottom (row rows).
    int rows = fullRows;
    // With 32 segments there are 16 full rows; a chopped hemisphere of 0.4 keeps ceil(16 * 0.6) =
    // 10 of them, a squashed one keeps 16.
    if (hemisphere > 0.0f && !squash)
        rows = std::max(1, static_cast<int>(std::ceil(fullRows * (1.0f - hemisphere))));
    // Squashed rows divide the remaining angle evenly. Chopped rows keep the spacing of the whole
    // sphere, and the last is pulled up to the cut: row 10 of 16 would lie at 0.625 pi and stops
    // at 0.6 pi.
    auto polar = [&](int row) {
        if (squash || hemisphere == 0.0f)
            return lowest * static_cast<float>(row) / static_cast<float>(rows);
        return std::min(kPi * static_cast<float>(row) / static_cast<float>(fullRows), lowest);
    };
    const bool cut = hemisphere > 0.0f;
    // Top pole, the rings, then the bottom pole (or the centre of the cut).
    const int ringCount = cut ? rows : rows - 1;
    // A cut sphere has one ring more because its last row is the rim, while in a whole one that
    // row is the pole. 32 uncut segments give 15 rings: 2 + 15 * 32 = 482 vertices, 64 + 14 * 64 =
    // 960 faces and 33 * 17 = 561 map vertices.
    const int64_t segs64 = segs, rings64 = ringCount;
    if (!FitsMesh({2 + rings64 * segs64, segs64 * 2 + (rings64 - 1) * segs64 * 2, (segs64 + 1) * (rings64 + 2)}))
        return false;
    const int vertexCount = 2 + ringCount * segs;
    // Recentering moves the vertices by -bottomZ. A whole sphere of radius 25 has bottomZ -25, so
    // it rises by 25 and stands on z = 0.
    const float bottomZ = radius * std::cos(polar(rows));
    const float shift = recenter ? -bottomZ : 0.0f;
    mesh.setNumVerts(vertexCount);
    mesh.setVert(0, 0.0f, 0.0f, radius + shift);
    for (int r = 1; r <= ringCount; ++r) {
        const float theta = polar(r);
        for (int i = 0; i < segs; ++i) {
            const float phi = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(segs);
            mesh.setVert(1 + (r - 1) * segs + i, radius * std::sin(theta) * std::cos(phi),
                         radius * std::sin(theta) * std::sin(phi), radius * std::cos(theta) + shift);
        }
    }
    const int bottom = vertexCount - 1;
    mesh.setVert(bottom, 0.0f, 0.0f, (cut ? bottomZ : -radius) + shift);

    const int faceCount = segs * 2 + (ringCount - 1) * segs * 2;
    mesh.setNumFaces(faceCount);
    const DWORD group = smooth ? 1u : 0u;
    // The remainder closes the ring: column segs is column 0 again, so no vertex is doubled at the
    // seam.
    auto ring = [&](int r, int i) { return 1 + (r - 1) * segs + (i % segs); };
    int at = 0;
    for (int i = 0; i < segs; ++i)
        AddFace(mesh, at, 0, ring(1, i), ring(1, i + 1), 1, 1, 1, group);
    for (int r = 1; r < ringCount; ++r)
        for (int i = 0; i < segs; ++i) {
            // The quad is split from (r, i) to (r + 1, i + 1); that edge is hidden in both
            // triangles, so they show as one quad.
            AddFace(mesh, at, ring(r, i), ring(r + 1, i), ring(r + 1, i + 1), 1, 1, 0, group);
            AddFace(mesh, at, ring(r, i), ring(r + 1, i + 1), ring(r, i + 1), 0, 1, 1, group);
        }
    // The cap of a cut sphere is flat: it smooths with nothing.
    for (int i = 0; i < segs; ++i)
        AddFace(mesh, at, ring(ringCount, i), bottom, ring(ringCount, i + 1), 1, 1, 1, cut ? 0u : group);

    if (!genUVs) {
        // A rebuild fills the same mesh again, so coordinates from an earlier build with mapping
        // have to go.
        mesh.setMapSupport(1, false);
        return true;
    }
    // A (segs + 1) x (rows + 1) grid: u around, v from the bottom (0) to the top (1).
    const int columns = segs + 1;
    mesh.setMapSupport(1, true);
    // The seam needs u = 0 and u = 1 at the same point, hence one column more than there are
    // segments.
    mesh.setNumMapVerts(1, columns * (ringCount + 2));
    auto tv = [&](int row, int i) { return row * columns + i; };
    for (int row = 0; row <= ringCount + 1; ++row)
        for (int i = 0; i < columns; ++i) {
            // The last row is set to 0 outright because in a cut sphere it lies past polar's last
            // row. With a hemisphere of 0.5 the rim has v = 0.5 and the centre of the cut v = 0.
            const float v = row == ringCount + 1 ? 0.0f : 1.0f - polar(row) / kPi;
            mesh.Map(1).tv[static_cast<size_t>(tv(row, i))] = UVVert(static_cast<float>(i) / segs, v, 0.0f);
        }
    mesh.setNumMapFaces(1, faceCount);
    TVFace* tf = mesh.mapFaces(1);
    // Map face n belongs to mesh face n, so these loops must keep the order of the AddFace loops
    // above.
    at = 0;
    for (int i = 0; i < segs; ++i)
        tf[at++].setTVerts(tv(0, i), tv(1, i), tv(1, i + 1));
    for (int r = 1; r < ringCount; ++r)
        for (int i = 0; i < segs; ++i) {
            tf[at++].setTVerts(tv(r, i), tv(r + 1, i), tv(r + 1, i + 1));
            tf[at++].setTVerts(tv(r, i), tv(r + 1, i + 1), tv(r, i + 1));
        }
    for (int i = 0; i < segs; ++i)
        tf[at++].setTVerts(tv(ringCount, i), tv(ringCount + 1, i), tv(ringCount, i + 1));
    return true;
}

}  // namespace

void BuildBoxMesh(Mesh& mesh, float length, float width, float height)
{
    const float x = width * 0.5f, y = length * 0.5f;
    mesh.setNumVerts(8);
    const Point3 corners[8] = {Point3(-x, -y, 0.0f), Point3(x, -y, 0.0f), Point3(-x, y, 0.0f), Point3(x, y, 0.0f),
                               Point3(-x, -y, height), Point3(x, -y, height), Point3(-x, y, height), Point3(x, y, height)};
    for (int i = 0; i < 8; ++i)
        mesh.setVert(i, corners[i]);
    // Each side two triangles with its own smoothing group and material id.
    const int sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {1, 3, 7, 5}, {3, 2, 6, 7}, {2, 0, 4, 6}};
    mesh.setNumFaces(12);
    int at = 0;
    for (int s = 0; s < 6; ++s) {
        const int* q = sides[s];
        // The groups are the values 2 to 64. No two sides share one, so the edges between them
        // stay sharp.
        const DWORD group = 1u << (s + 1);
        AddFace(mesh, at, q[0], q[1], q[2], 1, 1, 0, group, static_cast<MtlID>(s));
        AddFace(mesh, at, q[2], q[3], q[0], 1, 1, 0, group, static_cast<MtlID>(s));
    }
}

void BuildPlaneMesh(Mesh& mesh, float length, float width, int lengthSegs, int widthSegs)
{
    // BuildPlaneGrid divides by both segment counts, so zero or a negative count becomes 1.
    lengthSegs = std::max(lengthSegs, 1);
    widthSegs = std::max(widthSegs, 1);
    BuildOrEmpty(mesh, [&] {
        if (!FitsMesh({(int64_t(widthSegs) + 1) * (int64_t(lengthSegs) + 1), 2 * int64_t(lengthSegs) * widthSegs}))
            return false;
        BuildPlaneGrid(mesh, length, width, lengthSegs, widthSegs);
        return true;
    });
}

namespace {

// Map vertices are numbered like the mesh vertices, row by row, so one set of indices serves both
// kinds of face.
void BuildPlaneGrid(Mesh& mesh, float length, float width, int lengthSegs, int widthSegs)
{
    const int columns = widthSegs + 1, rows = lengthSegs + 1;
    mesh.setNumVerts(columns * rows);
    mesh.setMapSupport(1, true);
    mesh.setNumMapVerts(1, columns * rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const float u = static_cast<float>(c) / widthSegs, v = static_cast<float>(r) / lengthSegs;
            mesh.setVert(r * columns + c, (u - 0.5f) * width, (v - 0.5f) * length, 0.0f);
            mesh.Map(1).tv[static_cast<size_t>(r * columns + c)] = UVVert(u, v, 0.0f);
        }
    mesh.setNumFaces(2 * lengthSegs * widthSegs);
    mesh.setNumMapFaces(1, mesh.getNumFaces());
    int at = 0;
    for (int r = 0; r < lengthSegs; ++r)
        for (int c = 0; c < widthSegs; ++c) {
            const int a = r * columns + c, b = a + 1, d = a + columns, e = d + 1;
            // The map face is written first, because AddFace moves at on to the next face.
            mesh.Map(1).tf[static_cast<size_t>(at)].setTVerts(a, b, e);
            AddFace(mesh, at, a, b, e, 1, 1, 0, 1);
            mesh.Map(1).tf[static_cast<size_t>(at)].setTVerts(e, d, a);
            AddFace(mesh, at, e, d, a, 1, 1, 0, 1);
        }
}

}  // namespace

ObjectState ParametricObject::Eval(TimeValue t)
{
    if (!meshValid_.InInterval(t)) {
        // BuildMesh passes this interval to each GetValue in turn, so that it comes out as the
        // time for which the mesh holds.
        Interval valid = FOREVER;
        BuildMesh(t, valid);
        meshValid_ = valid;
        ++builds_;
        mesh.InvalidateGeomCache();
        mesh.InvalidateTopologyCache();
    }
    for (int c = 0; c < NUM_OBJ_CHANS; ++c)
        SetChannelValidity(c, FOREVER);
    // These three follow the mesh, while the other channels hold for good. The loop has to come
    // first, as it sets these too.
    SetChannelValidity(TOPO_CHAN_NUM, meshValid_);
    SetChannelValidity(GEOM_CHAN_NUM, meshValid_);
    SetChannelValidity(TEXMAP_CHAN_NUM, meshValid_);
    return ObjectState(this);
}

int ParametricObject::CanConvertToType(Class_ID obtype)
{
    return obtype == triObjectClassID || obtype == polyObjectClassID || Object::CanConvertToType(obtype);
}

Object* ParametricObject::ConvertToType(TimeValue t, Class_ID obtype)
{
    if (obtype == triObjectClassID || obtype == polyObjectClassID) {
        Eval(t);
        TriObject* tri = CreateNewTriObject();
        tri->mesh = mesh;
        CopyChannelValidity(this, tri, t);
        if (obtype == triObjectClassID)
            return tri;
        Object* poly = tri->ConvertToType(t, polyObjectClassID);
        tri->DeleteThis();
        return poly;
    }
    return Object::ConvertToType(t, obtype);
}

Mesh* ParametricObject::GetRenderMesh(TimeValue t, INode*, View&, BOOL& needDelete)
{
    Eval(t);
    // The mesh is a member and is reused by the next rebuild, so the caller must not free it.
    needDelete = FALSE;
    return &mesh;
}

int ParametricObject::PolygonCount(TimeValue t, int& numFaces, int& numVerts)
{
    Eval(t);
    numFaces = mesh.getNumFaces();
    numVerts = mesh.getNumVerts();
    return 1;
}

RefResult ParametricObject::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&, RefMessage message, bool)
{
    // Marks the mesh stale without building it, so several changes in a row cost one rebuild at
    // the next Eval.
    if (hTarget == pblock && message == REFMSG_CHANGE)
        meshValid_ = NEVER;
    return REF_SUCCEED;
}

ReferenceTarget* ParametricObject::Clone(RemapDir& remap)
{
    ClassDesc* desc = nullptr;
    // Any class ID other than sphere and box is cloned as a plane, so a new primitive needs its
    // own branch here.
    if (ClassID() == sphereClassID)
        desc = GetSphereDesc();
    else if (ClassID() == boxClassID)
        desc = GetBoxDesc();
    else
        desc = GetPlaneDesc();
    // Created as if loading, so no default block is made; the clone gets a copy of this object's
    // block instead.
    auto* clone = static_cast<ParametricObject*>(desc->Create(TRUE));
    // Entered before the block is cloned, so a reference back to this object met on the way maps
    // to the clone.
    remap.AddEntry(this, clone);
    clone->ReplaceReference(0, remap.CloneRef(pblock));
    if (clone->pblock)
        clone->pblock->SetOwner(clone);
    BaseClone(this, clone, remap);
    return clone;
}

void ParametricObject::MakeBlock(ClassDesc2* desc, bool loading)
{
    // A loaded object gets its block from the file.
    if (!loading)
        desc->MakeAutoParamBlocks(this);
}

namespace {

ParamBlockDesc2* SphereBlock()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, GetSphereDesc(), P_AUTO_CONSTRUCT, 0);
        d->AddParam(sphere_radius, "radius", TYPE_WORLD, P_ANIMATABLE, 0).Default(25.0f).Range(0.0f, 1e6f);
        d->AddParam(sphere_segs, "segs", TYPE_INT, P_ANIMATABLE, 0).Default(32).Range(4, 200);
        d->AddParam(sphere_smooth, "smooth", TYPE_BOOL, 0, 0).Default(1);
        d->AddParam(sphere_hemisphere, "hemisphere", TYPE_FLOAT, P_ANIMATABLE, 0).Default(0.0f).Range(0.0f, 1.0f);
        // The block calls this chop, but BuildMesh passes it on as squash: 0 removes rows and 1
        // squeezes them.
        d->AddParam(sphere_squash, "chop", TYPE_INT, 0, 0).Default(0).Range(0, 1);
        d->AddParam(sphere_recenter, "recenter", TYPE_BOOL, 0, 0).Default(0);
        d->AddParam(sphere_mapcoords, "mapcoords", TYPE_BOOL, 0, 0).Default(1);
        return d;
    }();
    return desc;
}

ParamBlockDesc2* BoxBlock()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, GetBoxDesc(), P_AUTO_CONSTRUCT, 0);
        d->AddParam(box_length, "length", TYPE_WORLD, P_ANIMATABLE, 0).Default(10.0f).Range(0.0f, 1e6f);
        d->AddParam(box_width, "width", TYPE_WORLD, P_ANIMATABLE, 0).Default(10.0f).Range(0.0f, 1e6f);
        d->AddParam(box_height, "height", TYPE_WORLD, P_ANIMATABLE, 0).Default(10.0f).Range(-1e6f, 1e6f);
        return d;
    }();
    return desc;
}

ParamBlockDesc2* PlaneBlock()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, GetPlaneDesc(), P_AUTO_CONSTRUCT, 0);
        d->AddParam(plane_length, "length", TYPE_WORLD, P_ANIMATABLE, 0).Default(100.0f).Range(0.0f, 1e6f);
        d->AddParam(plane_width, "width", TYPE_WORLD, P_ANIMATABLE, 0).Default(100.0f).Range(0.0f, 1e6f);
        d->AddParam(plane_lengthsegs, "lengthsegs", TYPE_INT, P_ANIMATABLE, 0).Default(4).Range(1, 1000);
        d->AddParam(plane_widthsegs, "widthsegs", TYPE_INT, P_ANIMATABLE, 0).Default(4).Range(1, 1000);
        return d;
    }();
    return desc;
}

}  // namespace

ClassDesc2* GetSphereDesc()
{
    // Must not call SphereBlock while it is being set up: SphereBlock calls back here, and
    // entering a static's initialization again is undefined.
    static HostClassDesc desc("Sphere", "Sphere", GEOMOBJECT_CLASS_ID, sphereClassID, Make<SphereObject>);
    return &desc;
}

ClassDesc2* GetBoxDesc()
{
    static HostClassDesc desc("Box", "Box", GEOMOBJECT_CLASS_ID, boxClassID, Make<BoxObject>);
    return &desc;
}

ClassDesc2* GetPlaneDesc()
{
    static HostClassDesc desc("Plane", "Plane", GEOMOBJECT_CLASS_ID, planeClassID, Make<PlaneObject>);
    return &desc;
}

SphereObject::SphereObject(bool loading)
{
    // The block description has to exist before MakeBlock asks for a block made from it.
    SphereBlock();
    MakeBlock(GetSphereDesc(), loading);
}

void SphereObject::BuildMesh(TimeValue t, Interval& valid)
{
    float radius = 0, hemisphere = 0;
    int segs = 0, smooth = 0, chop = 0, recenter = 0, uvs = 0;
    GetRanged(pblock, sphere_radius, t, radius, valid);
    GetRanged(pblock, sphere_segs, t, segs, valid);
    // The flags have no declared range, so they are read directly; they still pass valid on, since
    // the mesh depends on them too.
    pblock->GetValue(sphere_smooth, t, smooth, valid);
    GetRanged(pblock, sphere_hemisphere, t, hemisphere, valid);
    GetRanged(pblock, sphere_squash, t, chop, valid);
    pblock->GetValue(sphere_recenter, t, recenter, valid);
    pblock->GetValue(sphere_mapcoords, t, uvs, valid);
    GenSphere(mesh, segs, radius, smooth, uvs, hemisphere, chop, recenter);
}

BoxObject::BoxObject(bool loading)
{
    BoxBlock();
    MakeBlock(GetBoxDesc(), loading);
}

void BoxObject::BuildMesh(TimeValue t, Interval& valid)
{
    float length = 0, width = 0, height = 0;
    GetRanged(pblock, box_length, t, length, valid);
    GetRanged(pblock, box_width, t, width, valid);
    GetRanged(pblock, box_height, t, height, valid);
    BuildBoxMesh(mesh, length, width, height);
}

PlaneObject::PlaneObject(bool loading)
{
    PlaneBlock();
    MakeBlock(GetPlaneDesc(), loading);
}

void PlaneObject::BuildMesh(TimeValue t, Interval& valid)
{
    float length = 0, width = 0;
    int lengthSegs = 0, widthSegs = 0;
    GetRanged(pblock, plane_length, t, length, valid);
    GetRanged(pblock, plane_width, t, width, valid);
    GetRanged(pblock, plane_lengthsegs, t, lengthSegs, valid);
    GetRanged(pblock, plane_widthsegs, t, widthSegs, valid);
    BuildPlaneMesh(mesh, length, width, lengthSegs, widthSegs);
}

int ParametricObject::Display(TimeValue t, INode* node, ViewExp* vpt, int)
{
    Eval(t);
    return DisplayMesh(mesh, t, node, vpt);
}
