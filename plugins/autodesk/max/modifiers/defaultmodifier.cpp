/*
 * Ties a modifier's validity to its first parameter block and to whether it is being edited.
 * BeginEditing and EndEditing must be paired, since the flag they set and clear makes
 * LocalValidity return NEVER in between.
 */
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

#include "platform/max/classes/classdesc.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"

Interval DefaultModifier::LocalValidity(TimeValue t)
{
    if (TestAFlag(A_MOD_BEING_EDITED))
        return NEVER;
    return GetValidity(t);
}

Interval DefaultModifier::GetValidity(TimeValue t)
{
    Interval valid = FOREVER;
    // Only block 0 narrows the interval; without one the result stays FOREVER.
    if (NumParamBlocks() > 0)
        if (IParamBlock2* block = GetParamBlock(0))
            valid &= block->GetValidity(t);
    return valid;
}

void DefaultModifier::BeginEditing(ClassDesc2* desc, IObjParam* ip, ULONG flags, Animatable* prev)
{
    const TimeValue t = ip ? ip->GetTime() : 0;
    NotifyDependents(Interval(t, t), PART_ALL, REFMSG_BEGIN_EDIT);
    NotifyDependents(Interval(t, t), PART_ALL, REFMSG_MOD_DISPLAY_ON);
    SetAFlag(A_MOD_BEING_EDITED);
    if (desc)
        desc->BeginEditParams(ip, this, flags, prev);
}

void DefaultModifier::EndEditing(ClassDesc2* desc, IObjParam* ip, ULONG flags, Animatable* next)
{
    const TimeValue t = ip ? ip->GetTime() : 0;
    if (desc)
        desc->EndEditParams(ip, this, flags, next);
    // Cleared only after the rollups have closed, mirroring BeginEditing, so the flag covers both
    // descriptor calls.
    ClearAFlag(A_MOD_BEING_EDITED);
    NotifyDependents(Interval(t, t), PART_ALL, REFMSG_END_EDIT);
    NotifyDependents(Interval(t, t), PART_ALL, REFMSG_MOD_DISPLAY_OFF);
}
