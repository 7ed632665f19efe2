/*
 * Defines the gravity space warp: its class descriptor, its one animatable parameter and the force
 * it exerts. The descriptor's factory makes the warp, whose constructor builds the shared block
 * description on first use and, unless loading, asks the descriptor for a parameter block. A force
 * field keeps plain pointers to its warp and node, so both must outlive it.
 */
#include "platform/max/pipeline/spacewarps.h"

#include "platform/max/core/hostclassdesc.h"
#include "platform/max/core/inode.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/remapdir.h"

namespace {

void* MakeGravityWarp(BOOL loading) { return new GravityWarpObject(loading == TRUE); }

ParamBlockDesc2* GravityWarpBlock()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, GetGravityWarpDesc(), P_AUTO_CONSTRUCT, 0);
        d->AddParam(gravitywarp_strength, "strength", TYPE_FLOAT, P_ANIMATABLE, 0).Default(1.0f).Range(-1e6f, 1e6f);
        return d;
    }();
    return desc;
}

class GravityField : public ForceField {
public:
    GravityField(GravityWarpObject* warp, INode* node) : warp_(warp), node_(node) {}

    Point3 Force(TimeValue t, const Point3&, const Point3&, int) override
    {
        float strength = 0.0f;
        Interval valid = FOREVER;
        if (warp_->pblock)
            warp_->pblock->GetValue(gravitywarp_strength, t, strength, valid);
        // Stays in use without a node, or when the node's Z row has zero length and cannot be
        // divided by it.
        Point3 down(0.0f, 0.0f, -1.0f);
        if (node_) {
            // Dividing by the length keeps node scale out of the force: a Z row of (0, 0, 2) still
            // gives (0, 0, -1).
            const Point3 z = node_->GetObjectTM(t).GetRow(2);
            const float length = Length(z);
            if (length > 0.0f)
                down = -z / length;
        }
        return down * (strength * kGravityWarpUnit);
    }

private:
    GravityWarpObject* warp_;
    INode* node_;
};

}  // namespace

ClassDesc2* GetGravityWarpDesc()
{
    static HostClassDesc desc("Gravity", "GravityWarp", WSM_OBJECT_CLASS_ID, gravityWarpClassID, MakeGravityWarp, "Forces");
    return &desc;
}

GravityWarpObject::GravityWarpObject(bool loading)
{
    GravityWarpBlock();
    if (!loading)
        GetGravityWarpDesc()->MakeAutoParamBlocks(this);
}

ForceField* GravityWarpObject::GetForceField(INode* node) { return new GravityField(this, node); }

ReferenceTarget* GravityWarpObject::Clone(RemapDir& remap)
{
    // Made as if loading, so no default block is built only to be replaced by the cloned one.
    auto* clone = new GravityWarpObject(true);
    // Entered before the block is cloned, so a reference back to this warp finds the new one
    // instead of cloning it again.
    remap.AddEntry(this, clone);
    clone->ReplaceReference(0, remap.CloneRef(pblock));
    if (clone->pblock)
        clone->pblock->SetOwner(clone);
    BaseClone(this, clone, remap);
    return clone;
}
