#pragma once
// What objects and modifiers share: sub-object levels and selection, and the transforms the
// transform command modes apply to a sub-object selection (a gizmo, vertices, sinks).

#include "platform/max/refs/reference.h"
#include "platform/max/values/matrix3.h"
#include "platform/max/values/point3.h"
#include "platform/max/values/quat.h"
#include "platform/max/values/strings.h"
#include "platform/max/values/tab.h"

class Animatable;
class CommandMode;
class HitRecord;
class Interface;
class INode;
class ModContext;

// A sub-object level as the modify panel lists it: its name and the icon it shows.
class ISubObjType {
public:
    virtual ~ISubObjType() = default;
    virtual const MCHAR* GetName() = 0;
    virtual int GetImageIndex() = 0;
};

// The host's own level record: a name given once, or taken later (from a string table on first
// use), and an icon of an image set by index.
class GenSubObjType : public ISubObjType {
public:
    GenSubObjType(const MCHAR* name, const MCHAR* imageSet, int imageIndex)
        : name_(name ? name : ""), imageSet_(imageSet ? imageSet : ""), imageIndex_(imageIndex)
    {
    }
    GenSubObjType(const MCHAR* imageSet, int imageIndex) : GenSubObjType(nullptr, imageSet, imageIndex) {}
    const MCHAR* GetName() override { return name_.data(); }
    void SetName(const MCHAR* name) { name_ = name ? name : ""; }
    int GetImageIndex() override { return imageIndex_; }
    const MCHAR* GetImageSet() const { return imageSet_.data(); }

private:
    MSTR name_;
    MSTR imageSet_;
    int imageIndex_;
};

// Receives the centres and axis systems of a sub-object selection, by id.
class SubObjAxisCallback {
public:
    virtual ~SubObjAxisCallback() = default;
    virtual void Center(Point3 c, int id) = 0;
    virtual void TM(Matrix3 tm, int id) = 0;
    virtual int Type() { return 0; }
};

// The command modes an object or modifier offers at a sub-object level; null where it has none.
class XFormModes {
public:
    XFormModes() = default;
    XFormModes(CommandMode* move, CommandMode* rotate, CommandMode* scale, CommandMode* uscale, CommandMode* squash,
               CommandMode* select)
        : move(move), rotate(rotate), scale(scale), uscale(uscale), squash(squash), select(select)
    {
    }
    CommandMode* move = nullptr;
    CommandMode* rotate = nullptr;
    CommandMode* scale = nullptr;   // non-uniform
    CommandMode* uscale = nullptr;
    CommandMode* squash = nullptr;
    CommandMode* select = nullptr;
};

class BaseObject : public ReferenceTarget {
public:
    // Transforms of the sub-object selection. partm is the selection's parent transform (object to
    // world), tmAxis the axis system of the transform in world; val is given in tmAxis's space.
    virtual void Move(TimeValue, Matrix3& /*partm*/, Matrix3& /*tmAxis*/, Point3& /*val*/, BOOL /*localOrigin*/ = FALSE) {}
    virtual void Rotate(TimeValue, Matrix3& /*partm*/, Matrix3& /*tmAxis*/, Quat& /*val*/, BOOL /*localOrigin*/ = FALSE) {}
    virtual void Scale(TimeValue, Matrix3& /*partm*/, Matrix3& /*tmAxis*/, Point3& /*val*/, BOOL /*localOrigin*/ = FALSE) {}
    // Around one drag: start and finish (or cancel), and inside them the span its undo records cover.
    virtual void TransformStart(TimeValue) {}
    virtual void TransformHoldingStart(TimeValue) {}
    virtual void TransformHoldingFinish(TimeValue) {}
    virtual void TransformFinish(TimeValue) {}
    virtual void TransformCancel(TimeValue) {}
    // Where the selection is, in world space, for the transform modes' axis systems.
    virtual void GetSubObjectCenters(SubObjAxisCallback*, TimeValue, INode*, ModContext*) {}
    virtual void GetSubObjectTMs(SubObjAxisCallback*, TimeValue, INode*, ModContext*) {}

    // The command panel opens and closes the object's rollouts.
    virtual void BeginEditParams(Interface* /*ip*/, ULONG /*flags*/, Animatable* /*prev*/) {}
    virtual void EndEditParams(Interface* /*ip*/, ULONG /*flags*/, Animatable* /*next*/) {}

    // Sub-object levels: entering a level tells the object, which names the modes it offers there.
    virtual int NumSubObjTypes() { return 0; }
    // Index -1: the type of the current level.
    virtual ISubObjType* GetSubObjType(int /*i*/) { return nullptr; }
    virtual void ActivateSubobjSel(int /*level*/, XFormModes& /*modes*/) {}
    virtual void SelectSubComponent(HitRecord*, BOOL /*selected*/, BOOL /*all*/, BOOL /*invert*/ = FALSE) {}
    virtual void ClearSelection(int /*level*/) {}
    virtual void SelectAll(int /*level*/) {}
    virtual void InvertSelection(int /*level*/) {}

    // Named sub-object selection sets, through the sub-object toolbar's drop-down.
    virtual BOOL SupportsNamedSubSels() { return FALSE; }
    virtual void ActivateSubSelSet(MSTR& /*setName*/) {}
    virtual void NewSetFromCurSel(MSTR& /*setName*/) {}
    virtual void RemoveSubSelSet(MSTR& /*setName*/) {}
    virtual void SetupNamedSelDropDown() {}
    virtual int NumNamedSelSets() { return 0; }
    virtual MSTR GetNamedSelSetName(int /*i*/) { return MSTR(); }
    virtual void SetNamedSelSetName(int /*i*/, MSTR& /*newName*/) {}
    // Operation 1 unites, 2 intersects, 3 subtracts the listed sets from the first.
    virtual void NewSetByOperator(MSTR& /*newName*/, Tab<int>& /*sets*/, int /*op*/) {}
};
