#pragma once
// Three-dimensional maps: evaluated at a point in space rather than at texture coordinates, which
// a coordinate generator (XYZGen) supplies. The host's default generator answers the shading
// point in object space.

#include "platform/max/maps/texmap.h"

constexpr SClass_ID XYZGEN_CLASS_ID = 0x0C50;
constexpr Class_ID DEFAULT_XYZGEN_CLASS_ID(0x4B560010, 0x4B560110);

class XYZGen : public MtlBase {
public:
    SClass_ID SuperClassID() override { return XYZGEN_CLASS_ID; }
    // The point to evaluate at and its change across the pixel.
    virtual void GetXYZ(ShadeContext& sc, Point3& p, Point3& dp) = 0;
};

class Tex3D : public Texmap {
public:
    int GetUVWSource() override { return UVWSRC_OBJXYZ; }
    // The generator the map takes its points from; null when it has none.
    virtual XYZGen* GetTheXYZGen() { return nullptr; }
};

// The default generator: object space, unscaled.
class DefaultXYZGen : public XYZGen {
public:
    Class_ID ClassID() override { return DEFAULT_XYZGEN_CLASS_ID; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    void GetXYZ(ShadeContext& sc, Point3& p, Point3& dp) override;
    void Update(TimeValue t, Interval& valid) override { (void)t, (void)valid; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    ReferenceTarget* Clone(RemapDir& remap) override;
    // Its "Coordinates" rollout: the source it answers (object XYZ) and nothing to set.
    ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
};

// A new default generator, owned by whoever references it.
XYZGen* GetNewDefaultXYZGen();

class ClassDesc;
ClassDesc* GetDefaultXYZGenDesc();
