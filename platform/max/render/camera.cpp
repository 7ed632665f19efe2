#include "platform/max/render/camera.h"

#include "platform/max/classes/classid.h"
#include "platform/max/core/hostclassdesc.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/remapdir.h"

namespace {

void* MakeCamera(BOOL loading) { return new CameraObject(loading != FALSE); }

ParamBlockDesc2* CameraBlock()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, GetCameraDesc(), P_AUTO_CONSTRUCT, 0);
        d->AddParam(camera_fov, "fov", TYPE_ANGLE, P_ANIMATABLE, 0).Default(0.7853982f).Range(0.001f, 3.1f);
        return d;
    }();
    return desc;
}

}  // namespace

ClassDesc2* GetCameraDesc()
{
    static HostClassDesc desc("Camera", "Camera", CAMERA_CLASS_ID, FreeCameraClassId, MakeCamera);
    return &desc;
}

CameraObject::CameraObject(bool loading)
{
    CameraBlock();
    // A loaded camera gets its block from the file.
    if (!loading)
        GetCameraDesc()->MakeAutoParamBlocks(this);
}

ObjectState CameraObject::Eval(TimeValue t)
{
    Interval valid = FOREVER;
    GetFOV(t, &valid);
    for (int c = 0; c < NUM_OBJ_CHANS; ++c)
        SetChannelValidity(c, valid);
    return ObjectState(this);
}

float CameraObject::GetFOV(TimeValue t, Interval* valid)
{
    float fov = 0.7853982f;
    Interval ignored = FOREVER;
    if (pblock)
        pblock->GetValue(camera_fov, t, fov, valid ? *valid : ignored);
    return fov;
}

ReferenceTarget* CameraObject::Clone(RemapDir& remap)
{
    auto* clone = new CameraObject(true);
    remap.AddEntry(this, clone);
    clone->ReplaceReference(0, remap.CloneRef(pblock));
    if (clone->pblock)
        clone->pblock->SetOwner(clone);
    BaseClone(this, clone, remap);
    return clone;
}
