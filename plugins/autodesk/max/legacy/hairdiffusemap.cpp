#include "plugins/autodesk/max/legacy/hairdiffusemap.h"

#include "platform/max/core/inode.h"
#include "platform/max/maps/texmap.h"

Texmap* HairDiffuseMap(INode* node)
{
    if (node == nullptr)
        return nullptr;
    ReferenceTarget* material = node->GetMtlRef();
    if (material == nullptr || material->SuperClassID() != TEXMAP_CLASS_ID)
        return nullptr;
    return static_cast<Texmap*>(material);
}
