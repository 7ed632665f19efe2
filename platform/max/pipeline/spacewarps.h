#pragma once
// The host's own space warps, as scenes and scripts make them by name: "Gravity" pulls everything
// along its node's -Z axis (world -Z without a node) with an animatable strength. The force is in
// system units per tick squared, as the host's particle systems read it.

#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/object.h"

class ClassDesc2;

constexpr Class_ID gravityWarpClassID(0x4B760A11, 0x2C3F0E57);
enum GravityWarpParam : ParamID { gravitywarp_strength };

// One unit of "strength" in units per tick squared: one system unit per second squared.
constexpr float kGravityWarpUnit = 1.0f / (4800.0f * 4800.0f);

class GravityWarpObject : public WSMObject {
public:
    explicit GravityWarpObject(bool loading = false);
    Class_ID ClassID() override { return gravityWarpClassID; }
    void GetClassName(MSTR& name, bool /*localized*/ = true) const override { name = "Gravity"; }
    // The caller releases the field with DeleteThis; it reads the block and the node at each call.
    ForceField* GetForceField(INode* node) override;

    IParamBlock2* pblock = nullptr;
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
    void SetReference(int i, RefTargetHandle target) override
    {
        if (i == 0)
            pblock = static_cast<IParamBlock2*>(target);
    }
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    ReferenceTarget* Clone(RemapDir& remap) override;
};

ClassDesc2* GetGravityWarpDesc();
