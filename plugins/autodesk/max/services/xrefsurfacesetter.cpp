#include "plugins/autodesk/max/services/xrefsurfacesetter.h"

#include <string>

#include "nativetools/assert.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/maxscript/nodes.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/xrefobject.h"
#include "plugins/autodesk/max/guides/idistributionsurfacesettable.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {
namespace {

const Class_ID kGuidesObjectClassId(0x5B8F6267, 0x391B5B7A);

// The overriding node of a property value: only the $'name' form (\' and \\ escaped) is read,
// and it is found with the scene's node search. Anything else is refused, never run.
INode* FindOverrideNode(const std::string& value)
{
    std::wstring name;
    const bool parsed = MaxScript::ParseQuotedNodePath(Utf8ToUtf16(value), name);
    if (!TAVRIN_CHECK(parsed, "{0} is not a valid node MaxScript expression", value))
        return nullptr;
    INode* node = GetCOREInterface()->GetINodeByName(Utf16ToUtf8(name).c_str());
    TAVRIN_CHECK(node != nullptr, "Node {0} was not found in the scene", value);
    return node;
}

}  // namespace

void OnFilePostOpen(void*, NotifyInfo*) { ApplySurfaceOverrides(); }

void ApplySurfaceOverrides() { ApplySurfaceOverride(GetCOREInterface()->GetRootNode()); }

void ApplySurfaceOverride(INode* node)
{
    if (!node)
        return;
    MSTR value;
    if (node->GetUserPropString("KvSurfaceOverride", value)) {
        if (INode* surface = FindOverrideNode(value.str()))
            XrefSurfaceSetter::SetSurface(node, surface);
    }
    for (int i = 0; i < node->NumberOfChildren(); ++i)
        ApplySurfaceOverride(node->GetChildNode(i));
}

bool SetGuidesSurface(ReferenceTarget* object, INode* surface)
{
    if (!object || object->ClassID() != kGuidesObjectClassId)
        return false;
    auto* settable = dynamic_cast<IDistributionSurfaceSettable*>(object);
    if (!TAVRIN_CHECK(settable != nullptr))
        return false;
    settable->SetDistributionSurface(surface);
    return true;
}

bool XrefSurfaceSetter::SetSurface(INode* node, INode* surface)
{
    ReferenceTarget* object = node->GetObjectRef();
    if (!object || object->ClassID() != XREFOBJ_CLASS_ID || object->SuperClassID() != SYSTEM_CLASS_ID)
        return false;
    ReferenceTarget* nonXrefObjectReference = object->GetReference(0);
    if (!TAVRIN_CHECK(nonXrefObjectReference != nullptr))
        return false;
    if (nonXrefObjectReference->SuperClassID() == GEN_DERIVOB_CLASS_ID) {
        auto* stack = static_cast<IDerivedObject*>(nonXrefObjectReference);
        if (!SetGuidesSurface(stack->GetObjRef(), surface))
            stack->ReferenceObject(surface->GetObjectRef());
        return true;
    }
    return SetGuidesSurface(nonXrefObjectReference, surface);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
