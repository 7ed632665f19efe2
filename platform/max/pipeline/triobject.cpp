/*
 * Implements the triangle-mesh and polygon-mesh objects: copying by channel, converting into each
 * other, cloning, file access and drawing. Converting to an object's own class or to the
 * deformable class returns the object itself, while converting to the other mesh class returns a
 * new one. A caller must therefore compare pointers before deleting a result. Conversions and
 * clones also carry over channel validity, so the new mesh is not taken to hold for longer than
 * its source.
 */
#include "platform/max/pipeline/triobject.h"

#include <atomic>

#include "platform/max/meshes/meshio.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/viewport/scenedraw.h"

namespace {
// Relaxed ordering is enough: the count itself is atomic, and no other data is published through
// it.
std::atomic<int> liveTriObjects{0};
}  // namespace

TriObject::TriObject() { liveTriObjects.fetch_add(1, std::memory_order_relaxed); }

TriObject::~TriObject() { liveTriObjects.fetch_sub(1, std::memory_order_relaxed); }

int TriObject::LiveCount() { return liveTriObjects.load(std::memory_order_relaxed); }

TriObject* CreateNewTriObject() { return new TriObject(); }

void CopyChannelValidity(Object* from, Object* to, TimeValue t)
{
    for (int i = 0; i < NUM_OBJ_CHANS; ++i)
        to->SetChannelValidity(i, from->ChannelValidity(t, i));
}

void TriObject::GetClassName(MSTR& name, bool) const { name = "Editable Mesh"; }

Object* TriObject::MakeShallowCopy(ChannelMask channels)
{
    auto* copy = new TriObject();
    copy->ShallowCopy(this, channels);
    return copy;
}

void TriObject::ShallowCopy(Object* from, ChannelMask channels)
{
    Object::ShallowCopy(from, channels);
    // The cast gives null for a source of another class, whose mesh cannot be taken; copying an
    // object onto itself is skipped too.
    if (auto* tri = dynamic_cast<TriObject*>(from); tri && tri != this)
        mesh.CopyChannels(tri->mesh, channels);
}

void TriObject::FreeChannels(ChannelMask channels)
{
    // Locked channels stay in the mesh: with channels 0b0110 and locks 0b0010, only 0b0100 is
    // freed. The base class gets the full mask.
    mesh.FreeChannels(channels & ~locks_);
    Object::FreeChannels(channels);
}

int TriObject::CanConvertToType(Class_ID obtype)
{
    return obtype == triObjectClassID || obtype == polyObjectClassID || obtype == defObjectClassID ? 1 : 0;
}

Object* TriObject::ConvertToType(TimeValue t, Class_ID obtype)
{
    if (obtype == triObjectClassID || obtype == defObjectClassID)
        return this;
    if (obtype != polyObjectClassID)
        return nullptr;
    // The caller owns the new object. Its validity is the source's at t, so it has to be converted
    // again once that runs out.
    auto* poly = new PolyObject();
    poly->mm.SetFromTri(mesh);
    CopyChannelValidity(this, poly, t);
    return poly;
}

float TriObject::PointSelection(int i)
{
    // Stored vertex flags count only while the mesh is at vertex level; at other levels no point
    // is reported as selected.
    if (mesh.selLevel != MESH_VERTEX)
        return 0.0f;
    // The selection array may be shorter than the vertex list; points past its end count as
    // unselected.
    return i < mesh.vertSel.GetSize() && mesh.vertSel[i] ? 1.0f : 0.0f;
}

int TriObject::PolygonCount(TimeValue, int& numFaces, int& numVerts)
{
    numFaces = mesh.getNumFaces();
    numVerts = mesh.getNumVerts();
    return 1;
}

Mesh* TriObject::GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete)
{
    // The caller gets the object's own mesh, which it must not delete and which lasts only as long
    // as the object.
    needDelete = FALSE;
    return &mesh;
}

IOResult TriObject::Save(ISave* save) { return SaveMesh(save, mesh); }
IOResult TriObject::Load(ILoad* load) { return LoadMesh(load, mesh); }

ReferenceTarget* TriObject::Clone(RemapDir& remap)
{
    auto* clone = new TriObject();
    clone->mesh = mesh;
    // Clone is given no time, so validity is read at time 0. The remap entry is left to
    // RemapDir::CloneRef, which adds it when Clone returns.
    CopyChannelValidity(this, clone, 0);
    BaseClone(this, clone, remap);
    return clone;
}

void PolyObject::GetClassName(MSTR& name, bool) const { name = "Editable Poly"; }

Object* PolyObject::MakeShallowCopy(ChannelMask channels)
{
    auto* copy = new PolyObject();
    copy->ShallowCopy(this, channels);
    return copy;
}

void PolyObject::ShallowCopy(Object* from, ChannelMask channels)
{
    Object::ShallowCopy(from, channels);
    // A polygon mesh is not split by channel: any copy takes all of it.
    if (auto* poly = dynamic_cast<PolyObject*>(from); poly && poly != this && channels)
        mm = poly->mm;
}

int PolyObject::CanConvertToType(Class_ID obtype)
{
    return obtype == triObjectClassID || obtype == polyObjectClassID || obtype == defObjectClassID ? 1 : 0;
}

Object* PolyObject::ConvertToType(TimeValue t, Class_ID obtype)
{
    if (obtype == polyObjectClassID || obtype == defObjectClassID)
        return this;
    if (obtype != triObjectClassID)
        return nullptr;
    // Holds a triangulation owned by the caller; edits to it do not reach this polygon mesh.
    TriObject* tri = CreateNewTriObject();
    mm.OutToTri(tri->mesh);
    CopyChannelValidity(this, tri, t);
    return tri;
}

IOResult PolyObject::Save(ISave* save) { return SaveMNMesh(save, mm); }
IOResult PolyObject::Load(ILoad* load) { return LoadMNMesh(load, mm); }

ReferenceTarget* PolyObject::Clone(RemapDir& remap)
{
    auto* clone = new PolyObject();
    clone->mm = mm;
    CopyChannelValidity(this, clone, 0);
    BaseClone(this, clone, remap);
    return clone;
}

int TriObject::Display(TimeValue t, INode* node, ViewExp* vpt, int) { return DisplayMesh(mesh, t, node, vpt); }

int PolyObject::Display(TimeValue t, INode* node, ViewExp* vpt, int)
{
    // Triangulated for this one draw and dropped on return.
    Mesh triangles;
    mm.OutToTri(triangles);
    return DisplayMesh(triangles, t, node, vpt);
}
