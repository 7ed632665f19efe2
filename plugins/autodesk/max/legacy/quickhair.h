#pragma once
// "Quick Hair": a creation-panel tool that never stays in the scene. The user clicks a surface; the
// creation is aborted, and when the host deletes the aborted object the picked surface gets a hair
// node: a reference clone holding guides from the surface, guide editing and hair from the guides.

#include "platform/max/interaction/mouse.h"
#include "platform/max/pipeline/object.h"

class INode;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID KavrObjClassId(0x56BDA05F, 0x7447A77F);

class KavrObj : public GeomObject {
public:
    static constexpr int ClassRow = 22;

    KavrObj() = default;
    // Builds the hair node of a pending pick.
    ~KavrObj() override;

    Class_ID ClassID() override { return KavrObjClassId; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    MSTR GetObjectName();
    void InitNodeName(MSTR& name) override;
    ObjectState Eval(TimeValue) override { return ObjectState(this); }
    Interval ObjectValidity(TimeValue) override { return FOREVER; }
    Mesh* GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) override
    {
        needDelete = FALSE;
        return nullptr;
    }
    IOResult Load(ILoad*) override { return IO_OK; }
    IOResult Save(ISave*) override { return IO_OK; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    ReferenceTarget* Clone(RemapDir& remap) override;
    CreateMouseCallBack* GetCreateMouseCallBack() override;
    void DeleteThis() override { delete this; }
};

// The surface the last click picked, null when none is pending.
INode* GetQuickHairPick();

// Accepts nodes whose world state converts to a triangle mesh, a patch or a NURBS surface.
bool IsQuickHairSurface(INode* node);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
