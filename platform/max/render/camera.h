#pragma once
// The host's camera object: a node's object of super class CAMERA_CLASS_ID with a field of view in
// its block. Its place is the node's; it draws nothing and converts to nothing.

#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/object.h"

class ClassDesc2;

constexpr Class_ID FreeCameraClassId(0x1001, 0);

enum CameraParam : ParamID { camera_fov };

class CameraObject : public Object {
public:
    explicit CameraObject(bool loading = false);

    SClass_ID SuperClassID() override { return CAMERA_CLASS_ID; }
    Class_ID ClassID() override { return FreeCameraClassId; }
    void GetClassName(MSTR& name, bool /*localized*/ = true) const override { name = "Camera"; }
    ObjectState Eval(TimeValue t) override;
    // Radians, at t.
    float GetFOV(TimeValue t, Interval* valid = nullptr);

    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
    void SetReference(int i, RefTargetHandle target) override
    {
        if (i == 0)
            pblock = static_cast<IParamBlock2*>(target);
    }
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    ReferenceTarget* Clone(RemapDir& remap) override;

    IParamBlock2* pblock = nullptr;
};

ClassDesc2* GetCameraDesc();
