#pragma once
// Modifiers and their contexts. A modifier names the object class it takes (InputType), the
// channels it reads and the channels it changes; the pipeline hands it an object state it may
// change in those channels, or replace.

#include "platform/max/pipeline/object.h"
#include "platform/max/values/box3.h"

class IDerivedObject;
class ClassDesc2;
class Interface;
using IObjParam = Interface;
class ModContext;

// EndEditParams flag: the rollouts go, the object stays the one edited (a rebuild follows).
constexpr ULONG END_EDIT_REMOVEUI = 1;

// What a modifier keeps per application (per node it is applied to).
class LocalModData {
public:
    virtual ~LocalModData() = default;
    virtual LocalModData* Clone() = 0;
    virtual void* GetInterface(ULONG) { return nullptr; }
};

class ModContext {
public:
    ModContext() = default;
    ModContext(Matrix3* modTM, Box3* modBox, LocalModData* data) : tm(modTM), box(modBox), localData(data) {}
    ModContext(const ModContext& other);
    ModContext& operator=(const ModContext&) = delete;
    ~ModContext();

    // Owned: the context frees them.
    Matrix3* tm = nullptr;
    Box3* box = nullptr;
    LocalModData* localData = nullptr;
};

class Modifier : public BaseObject {
public:
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }

    // Changes os (in the channels it names) at t; may replace os->obj, which the host then owns.
    virtual void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) = 0;
    virtual Class_ID InputType() { return defObjectClassID; }
    virtual ChannelMask ChannelsUsed() = 0;
    virtual ChannelMask ChannelsChanged() = 0;
    // How long the modifier's own effect stays the same around t.
    virtual Interval LocalValidity(TimeValue) { return FOREVER; }
    virtual BOOL ChangeTopology() { return TRUE; }
    virtual BOOL DependOnTopology(ModContext&) { return FALSE; }
    virtual void NotifyInputChanged(const Interval&, PartID, RefMessage, ModContext*) {}
    virtual int HasUVW() { return 0; }
    virtual void SetGenUVW(BOOL) {}
    virtual void NotifyPreCollapse(INode*, IDerivedObject*, int) {}
    virtual void NotifyPostCollapse(INode*, Object*, IDerivedObject*, int) {}
    virtual int RenderBegin(TimeValue, ULONG = 0) override { return 0; }
    virtual int RenderEnd(TimeValue) override { return 0; }

    virtual void BeginEditParams(IObjParam*, ULONG, Animatable*) {}
    virtual void EndEditParams(IObjParam*, ULONG, Animatable*) {}
    // The name the stack shows; the class name unless set.
    virtual MSTR GetName(bool localized = true);
    virtual void SetName(const MSTR& name) { name_ = name; }

    // Per-application data in scene files.
    virtual IOResult SaveLocalData(ISave*, LocalModData*) { return IO_OK; }
    virtual IOResult LoadLocalData(ILoad*, LocalModData**) { return IO_OK; }

    // Viewport and sub-object hooks (the viewport calls them); nothing by default.
    virtual int Display(TimeValue, INode*, ViewExp*, int, ModContext*) { return 0; }
    virtual int HitTest(TimeValue, INode*, int, int, int, IPoint2*, ViewExp*, ModContext*) { return 0; }

    bool IsEnabled() const { return enabled_; }
    void EnableMod() { enabled_ = true; NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE); }
    void DisableMod() { enabled_ = false; NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE); }

private:
    MSTR name_;
    bool enabled_ = true;
};

// Modifiers working in object space: the only kind this host evaluates.
using OSModifier = Modifier;
