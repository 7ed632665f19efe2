#pragma once
// Objects of the pipeline: what a node shows after its stack is evaluated. An object keeps a
// validity interval per channel; a copy made for a modifier borrows the channels it does not
// change from its source (locked channels) and frees only the ones it owns.

#include "platform/max/pipeline/baseobject.h"
#include "platform/max/pipeline/channels.h"
#include "platform/max/refs/reference.h"
#include "platform/max/values/box3.h"
#include "platform/max/values/matrix3.h"
#include "platform/max/values/point2.h"

class INode;
class Mesh;
class Object;
class ViewExp;
class GraphicsWindow;
class HitRecord;
class CreateMouseCallBack;

namespace MaxSDK::Graphics {
class UpdateDisplayContext;
class UpdateNodeContext;
class UpdateViewContext;
class IRenderItemContainer;
}  // namespace MaxSDK::Graphics

constexpr DWORD OBJECT_LOCKED = 0x08000000;

constexpr Class_ID defObjectClassID(0x0AF35C5A, 0);
constexpr Class_ID mapObjectClassID(0x4A23551D, 0);
constexpr Class_ID genericShapeClassID(0x6A13B8EC, 0);

// Maps points for a deforming modifier; called from worker threads, so it must not touch state.
class Deformer {
public:
    virtual ~Deformer() = default;
    virtual Point3 Map(int i, Point3 p) = 0;
};

// The result of evaluating a node's pipeline: the object and, after world-space modifiers, a
// transform (null when the node's object transform applies).
class ObjectState {
public:
    ObjectState() = default;
    explicit ObjectState(Object* object) : obj(object) {}

    Interval Validity(TimeValue t) const;
    Interval tmValid() const { return tmvi; }
    Interval mtlValid() const { return mtlvi; }
    const Matrix3* GetTM() const { return tm; }

    Object* obj = nullptr;
    Matrix3* tm = nullptr;
    Interval tmvi = FOREVER;
    Interval mtlvi = FOREVER;
};

// What a render asks an object for: the view it renders.
class View {
public:
    virtual ~View() = default;
    // World to camera space of the frame being rendered.
    Matrix3 worldToView;
    float projScale = 1.0f;
    int screenW = 640;
    int screenH = 480;
    virtual Point2 ViewToScreen(Point3 p);
};

class Object : public BaseObject {
public:
    Object();

    // Brings the object up to date at t; the state answers the object to use (this, as a rule).
    virtual ObjectState Eval(TimeValue t);

    // Validity of one channel (a channel number) and of the whole object.
    virtual Interval ChannelValidity(TimeValue t, int nchan);
    virtual void SetChannelValidity(int nchan, Interval v);
    // Intersects a channel's validity with v.
    void UpdateValidity(int nchan, Interval v);
    virtual void InvalidateChannels(ChannelMask channels);
    virtual Interval ObjectValidity(TimeValue t);

    // A new object of the same kind sharing the given channels with this one (borrowed: locked).
    virtual Object* MakeShallowCopy(ChannelMask channels);
    // Takes the given channels of from, borrowed; the validity of each comes along.
    virtual void ShallowCopy(Object* from, ChannelMask channels);
    // Makes private copies of the given channels, which this object owns afterwards.
    virtual void NewAndCopyChannels(ChannelMask channels);
    // Frees the given channels this object owns; borrowed ones are left to their owner.
    virtual void FreeChannels(ChannelMask channels);

    void LockObject() { SetAFlag(OBJECT_LOCKED); }
    void UnlockObject() { ClearAFlag(OBJECT_LOCKED); }
    bool IsObjectLocked() const { return TestAFlag(OBJECT_LOCKED); }
    void LockChannels(ChannelMask channels) { locks_ |= channels; }
    void UnlockChannels(ChannelMask channels) { locks_ &= ~channels; }
    ChannelMask GetChannelLocks() const { return locks_; }
    void SetChannelLocks(ChannelMask channels) { locks_ = channels; }

    // Conversion: CanConvertToType is non-zero when ConvertToType can make obtype. The result is
    // this object when it already is one, else a new object the caller owns.
    virtual int CanConvertToType(Class_ID obtype);
    virtual Object* ConvertToType(TimeValue t, Class_ID obtype);
    bool IsSubClassOf(Class_ID classID) override;
    virtual BOOL IsParticleSystem() { return FALSE; }
    virtual BOOL IsWorldSpaceObject() { return FALSE; }
    virtual int IsRenderable() { return 0; }
    virtual int IsInstanceDependent() { return 0; }
    virtual void InitNodeName(MSTR& name);

    // Collapse: the class the stack collapses to.
    virtual Class_ID PreferredCollapseType() { return ClassID(); }
    virtual Object* CollapseObject() { return this; }

    // Deformation through the object's points.
    virtual int IsDeformable() { return 0; }
    virtual int NumPoints() { return 0; }
    virtual Point3 GetPoint(int) { return Point3(); }
    virtual void SetPoint(int, const Point3&) {}
    virtual float PointSelection(int) { return 0.0f; }
    virtual BOOL IsPointSelected(int) { return FALSE; }
    virtual void PointsWereChanged() {}
    virtual void Deform(Deformer* deformer, int useSel = 0);
    virtual int PolygonCount(TimeValue, int& numFaces, int& numVerts);

    virtual void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE);
    virtual void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box);
    virtual void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box);
    virtual BOOL HasViewDependentBoundingBox() { return FALSE; }

    // Viewport hooks (drawn and hit-tested by the viewport); nothing by default.
    virtual int Display(TimeValue, INode*, ViewExp*, int) { return 0; }
    virtual int HitTest(TimeValue, INode*, int, int, int, IPoint2*, ViewExp*) { return 0; }
    // At a sub-object level: hits go to the viewport's sub-object hit list (the object-level test
    // unless the object has levels of its own).
    virtual int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt, ModContext*)
    {
        return HitTest(t, node, type, crossing, flags, p, vpt);
    }
    virtual CreateMouseCallBack* GetCreateMouseCallBack() { return nullptr; }
    virtual int GetObjectDisplayRequirement() const { return 0; }
    // Retained-mode display: called once per node and redraw before the item updates; per-node
    // items for the default requirement, per-view items (after the per-node call) for the per-view one.
    virtual bool PrepareDisplay(const MaxSDK::Graphics::UpdateDisplayContext&) { return true; }
    virtual bool UpdatePerNodeItems(const MaxSDK::Graphics::UpdateDisplayContext&, MaxSDK::Graphics::UpdateNodeContext&,
                                    MaxSDK::Graphics::IRenderItemContainer&)
    {
        return false;
    }
    virtual bool UpdatePerViewItems(const MaxSDK::Graphics::UpdateDisplayContext&, MaxSDK::Graphics::UpdateNodeContext&,
                                    MaxSDK::Graphics::UpdateViewContext&, MaxSDK::Graphics::IRenderItemContainer&)
    {
        return false;
    }

    virtual DWORD GetSubselState() { return 0; }
    virtual void SetSubSelState(DWORD) {}
    virtual void FreeCaches() {}

    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }

protected:
    Interval validity_[NUM_OBJ_CHANS];
    ChannelMask locks_ = 0;
};

class GeomObject : public Object {
public:
    int IsRenderable() override { return 1; }
    // The mesh to render; needDelete says whether the caller must delete it.
    virtual Mesh* GetRenderMesh(TimeValue t, INode* node, View& view, BOOL& needDelete);
};

class ShapeObject;
constexpr ULONG I_PARTICLEOBJ = 0x10D0;

// Particle systems answer the interface request I_PARTICLEOBJ with themselves.
class ParticleObject : public GeomObject {
public:
    BOOL IsParticleSystem() override { return TRUE; }
    void* GetInterface(ULONG id) override { return id == I_PARTICLEOBJ ? this : GeomObject::GetInterface(id); }
    using GeomObject::GetInterface;
    virtual int NumParticles() { return 0; }
    virtual Point3 ParticlePosition(TimeValue, int) { return Point3(); }
    virtual Point3 ParticleVelocity(TimeValue, int) { return Point3(); }
    virtual float ParticleSize(TimeValue, int) { return 0.0f; }
    virtual TimeValue ParticleAge(TimeValue, int) { return -1; }
    virtual TimeValue ParticleLife(TimeValue, int) { return -1; }
};

// A space warp's force: what it pushes a particle with at a time, given where it is and how fast
// it moves. Made by the space warp for one node; the caller releases it with DeleteThis.
class ForceField {
public:
    virtual ~ForceField() = default;
    virtual Point3 Force(TimeValue t, const Point3& pos, const Point3& vel, int index) = 0;
    virtual void DeleteThis() { delete this; }
};

// Space warps: world-space objects that act on other nodes rather than being drawn as geometry.
class WSMObject : public Object {
public:
    SClass_ID SuperClassID() override { return WSM_OBJECT_CLASS_ID; }
    BOOL IsWorldSpaceObject() override { return TRUE; }
    // The force this space warp applies, or null when it is not a force field.
    virtual ForceField* GetForceField(INode*) { return nullptr; }
};
