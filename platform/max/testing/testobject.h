#pragma once
// A host object for tests: one parameter block with a parameter of every type the host stores, a
// change log of the notifications it receives, and a descriptor the plug-in directory can hold;
// and a space warp with a constant force field.

#include <vector>

#include "platform/max/classes/classdesc.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/object.h"
#include "platform/max/refs/reference.h"

namespace testing_host {

enum TestParam : ParamID {
    Param_Int,
    Param_Float,
    Param_Bool,
    Param_World,
    Param_Percent,
    Param_Angle,
    Param_Time,
    Param_Point3,
    Param_Color,
    Param_String,
    Param_Filename,
    Param_Matrix3,
    Param_Node,
    Param_Texmap,
    Param_RefTarg,
    Param_IntTab,
    Param_FloatTab,
    Param_Point3Tab,
    Param_BoolTab,
    Param_Matrix3Tab,
    Param_NodeTab,
    Param_RefTargTab,
    Param_TexmapTab,
};

constexpr Class_ID kTestObjectClassID(0x7E570001, 0x7E570002);

class TestObject : public ReferenceTarget {
public:
    explicit TestObject(bool loading = false);
    ~TestObject() override;

    Class_ID ClassID() override { return kTestObjectClassID; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    int NumRefs() override { return 2; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message, bool propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;

    IParamBlock2* pblock = nullptr;
    // Reference 1: any other target.
    ReferenceTarget* other = nullptr;
    // (message, LastNotifyParamID) of each change notification from the block.
    std::vector<std::pair<RefMessage, ParamID>> changes;
    // For each REFMSG_NODE_HANDLE_CHANGED: what the merge manager answered for the handles asked.
    std::vector<std::vector<ULONG>> handleChanges;
    static inline std::vector<ULONG> handlesToAsk;  // shared: merged objects are made by the load
    RefResult answer = REF_SUCCEED;
};

ClassDesc2* GetTestObjectDesc();
ParamBlockDesc2* GetTestBlockDesc();

}  // namespace testing_host

namespace testing_host {

constexpr Class_ID kTestSpaceWarpClassID(0x7E570003, 0x7E570004);

// A space warp whose force field pushes everything along one constant vector.
class TestSpaceWarp : public WSMObject {
public:
    Class_ID ClassID() override { return kTestSpaceWarpClassID; }
    void GetClassName(MSTR& name, bool = true) const override { name = "Test Space Warp"; }
    ForceField* GetForceField(INode*) override;

    Point3 force{0.0f, 0.0f, -1.0f};
};

}  // namespace testing_host
