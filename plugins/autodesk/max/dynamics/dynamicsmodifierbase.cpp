#include "plugins/autodesk/max/dynamics/dynamicsmodifierbase.h"

#include "platform/max/pblock/iparamblock2.h"

RefResult DynamicsModifierBase::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool)
{
    if (IParamBlock2* block = GetParamBlock(0)) {
        const ParamID changed = block->LastNotifyParamID();
        if (changed != -1 && changed == collisionMeshesParamId_)
            collisionMeshesOutOfDate_ = true;
        if (changed != -1 && changed == forceFieldsParamId_)
            forceFieldsOutOfDate_ = true;
    }
    return REF_SUCCEED;
}
