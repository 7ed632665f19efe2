#include "platform/max/maps/tex3d.h"

#include "platform/max/core/hostclassdesc.h"
#include "platform/max/refs/remapdir.h"

void DefaultXYZGen::GetClassName(MSTR& name, bool) const { name = MSTR("XYZGen"); }

void DefaultXYZGen::GetXYZ(ShadeContext& sc, Point3& p, Point3& dp)
{
    p = sc.PObj();
    dp = sc.DPObj();
}

ReferenceTarget* DefaultXYZGen::Clone(RemapDir& remap)
{
    auto* clone = new DefaultXYZGen();
    BaseClone(this, clone, remap);
    return clone;
}

XYZGen* GetNewDefaultXYZGen() { return new DefaultXYZGen(); }

namespace {

void* MakeDefaultXYZGen(BOOL) { return static_cast<ReferenceTarget*>(new DefaultXYZGen()); }

}  // namespace

ClassDesc* GetDefaultXYZGenDesc()
{
    // Not public: made by the maps that use it, and by the loader for the scenes that hold one.
    static HostClassDesc desc("XYZGen", "XYZGen", XYZGEN_CLASS_ID, DEFAULT_XYZGEN_CLASS_ID, MakeDefaultXYZGen, "", 0);
    return &desc;
}
