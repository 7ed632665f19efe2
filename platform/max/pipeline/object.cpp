/*
 * Supplies the default behaviour of pipeline objects: validity per channel, channel locking,
 * conversion, and point-based deformation and bounds. Subclasses override the point accessors and
 * the validity pair, and the loops here work through those virtual calls. Locks mark borrowed
 * channels, so ShallowCopy sets them, NewAndCopyChannels clears them and FreeChannels respects
 * them.
 */
#include "platform/max/pipeline/object.h"

#include "platform/max/core/inode.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/pipeline/triobject.h"

Interval ObjectState::Validity(TimeValue t) const
{
    // Without an object the result starts at NEVER, and intersecting cannot widen it again.
    Interval valid = obj ? obj->ObjectValidity(t) : NEVER;
    valid &= tmvi;
    valid &= mtlvi;
    return valid;
}

Point2 View::ViewToScreen(Point3 p)
{
    // A pinhole looking down -Z, as the render camera does.
    const float depth = p.z == 0.0f ? -1e-6f : p.z;
    // With projScale 100 on a 640 by 480 screen, the point (2, 1, -10) lands at 340, 230. Screen y
    // grows downwards, hence the minus.
    return Point2(screenW * 0.5f + projScale * p.x / -depth, screenH * 0.5f - projScale * p.y / -depth);
}

Object::Object()
{
    for (Interval& valid : validity_)
        valid = FOREVER;
}

ObjectState Object::Eval(TimeValue) { return ObjectState(this); }

Interval Object::ChannelValidity(TimeValue, int nchan)
{
    return nchan >= 0 && nchan < NUM_OBJ_CHANS ? validity_[nchan] : NEVER;
}

void Object::SetChannelValidity(int nchan, Interval v)
{
    if (nchan >= 0 && nchan < NUM_OBJ_CHANS)
        validity_[nchan] = v;
}

void Object::UpdateValidity(int nchan, Interval v)
{
    // Through the virtual pair, so objects that keep their own intervals narrow those.
    if (nchan >= 0 && nchan < NUM_OBJ_CHANS)
        SetChannelValidity(nchan, ChannelValidity(0, nchan) & v);
}

void Object::InvalidateChannels(ChannelMask channels)
{
    for (int i = 0; i < NUM_OBJ_CHANS; ++i)
        if (channels & chMask[i])
            validity_[i] = NEVER;
}

Interval Object::ObjectValidity(TimeValue t)
{
    Interval valid = FOREVER;
    // One channel at NEVER makes the whole object NEVER.
    for (int i = 0; i < NUM_OBJ_CHANS; ++i)
        valid &= ChannelValidity(t, i);
    return valid;
}

Object* Object::MakeShallowCopy(ChannelMask) { return nullptr; }

void Object::ShallowCopy(Object* from, ChannelMask channels)
{
    // Copying from itself would mark the object's own channels as borrowed, and FreeChannels would
    // then skip them.
    if (!from || from == this)
        return;
    for (int i = 0; i < NUM_OBJ_CHANS; ++i)
        if (channels & chMask[i])
            validity_[i] = from->validity_[i];
    locks_ |= channels;
}

// The base class has no channel data to duplicate, so taking ownership is only a matter of
// clearing the locks.
void Object::NewAndCopyChannels(ChannelMask channels) { locks_ &= ~channels; }

void Object::FreeChannels(ChannelMask channels)
{
    // If channels is binary 11 and locks_ is 01, only 10 is invalidated.
    InvalidateChannels(channels & ~locks_);
}

int Object::CanConvertToType(Class_ID obtype) { return obtype == ClassID() || obtype == defObjectClassID ? 1 : 0; }

Object* Object::ConvertToType(TimeValue, Class_ID obtype)
{
    return obtype == ClassID() || obtype == defObjectClassID ? this : nullptr;
}

bool Object::IsSubClassOf(Class_ID classID) { return classID == ClassID() || classID == defObjectClassID; }

void Object::InitNodeName(MSTR& name) { GetClassName(name); }

void Object::Deform(Deformer* deformer, int useSel)
{
    if (!deformer)
        return;
    const int count = NumPoints();
    for (int i = 0; i < count; ++i) {
        // Any weight above zero lets the point through, and the weight itself is not passed to the
        // deformer.
        if (useSel && PointSelection(i) <= 0.0f)
            continue;
        SetPoint(i, deformer->Map(i, GetPoint(i)));
    }
    // Called once after the loop rather than per point, even when no point was moved.
    PointsWereChanged();
}

int Object::PolygonCount(TimeValue, int& numFaces, int& numVerts)
{
    numFaces = 0;
    numVerts = NumPoints();
    return 1;
}

void Object::GetDeformBBox(TimeValue, Box3& box, Matrix3* tm, BOOL useSel)
{
    // If there are no points, or none is selected under useSel, the box stays as Init leaves it.
    box.Init();
    for (int i = 0; i < NumPoints(); ++i) {
        if (useSel && !IsPointSelected(i))
            continue;
        box += tm ? GetPoint(i) * *tm : GetPoint(i);
    }
}

void Object::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) { GetDeformBBox(t, box); }

void Object::GetWorldBoundBox(TimeValue t, INode* node, ViewExp*, Box3& box)
{
    Matrix3 tm = node ? node->GetObjectTM(t) : Matrix3();
    // The matrix is applied to each point before the box grows, which fits tighter under rotation
    // than transforming a finished local box.
    GetDeformBBox(t, box, &tm);
}

Mesh* GeomObject::GetRenderMesh(TimeValue t, INode*, View&, BOOL& needDelete)
{
    needDelete = FALSE;
    if (!CanConvertToType(triObjectClassID))
        return nullptr;
    auto* tri = static_cast<TriObject*>(ConvertToType(t, triObjectClassID));
    if (!tri)
        return nullptr;
    // No conversion took place, so the mesh still belongs to this object and needDelete stays
    // FALSE.
    if (tri == static_cast<Object*>(this))
        return &tri->GetMesh();
    // The converted object is a temporary: hand its mesh over and drop the rest.
    auto* mesh = new Mesh(std::move(tri->GetMesh()));
    // Must follow the move, since the mesh was taken from tri.
    tri->DeleteThis();
    needDelete = TRUE;
    return mesh;
}
