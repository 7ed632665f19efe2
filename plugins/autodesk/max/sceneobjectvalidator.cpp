#include "plugins/autodesk/max/sceneobjectvalidator.h"

#include <algorithm>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/triobject.h"

namespace Tavrin::Plugins::Autodesk::Max {

INode* ValueAsNode(const PB2Value& v)
{
    // Anything but a node (a map, a block) would be misread as one.
    return v.r != nullptr && v.r->SuperClassID() == BASENODE_CLASS_ID ? static_cast<INode*>(v.r) : nullptr;
}

bool EvaluatesToMesh(INode* node)
{
    if (node == nullptr)
        return false;
    const ObjectState os = node->EvalWorldState(GetCOREInterface()->GetTime());
    return os.obj != nullptr && os.obj->CanConvertToType(triObjectClassID) != 0;
}

bool IsNodeOfSuperClass(INode* node, SClass_ID superClassId)
{
    Interface* core = GetCOREInterface();
    if (node == nullptr || core == nullptr)
        return false;
    // Hidden nodes are evaluated too: the select-by-name dialog lists them.
    const ObjectState state = node->EvalWorldState(core->GetTime(), TRUE);
    return state.obj != nullptr && state.obj->SuperClassID() == superClassId;
}

bool IsInNodeList(ReferenceMaker* owner, BlockID blockId, ParamID parameterId, const INode* node)
{
    IParamBlock2* block = owner != nullptr ? owner->GetParamBlockByID(blockId) : nullptr;
    if (block == nullptr)
        return false;
    const int count = block->Count(parameterId);
    for (int i = 0; i < count; ++i)
        if (block->GetINode(parameterId, 0, i) == node)
            return true;
    return false;
}

SceneObjectValidator::SceneObjectValidator(ParamID parameterId, Class_ID classId, SClass_ID superClassId)
    : parameterId_(parameterId)
{
    if (classId != Class_ID(0xFFFFFFFFu, 0xFFFFFFFFu))
        classIds_.push_back(classId);
    if (superClassId != static_cast<SClass_ID>(-1))
        superClassIds_.push_back(superClassId);
}

BOOL SceneObjectValidator::Validate(PB2Value& v)
{
    return Accepts(ValueAsNode(v)) ? TRUE : FALSE;
}

BOOL SceneObjectValidator::Validate(PB2Value& v, ReferenceMaker* owner, ParamID, int)
{
    INode* node = ValueAsNode(v);
    if (node != nullptr && IsInNodeList(owner, blockId_, parameterId_, node))
        return FALSE;
    return Accepts(node) ? TRUE : FALSE;
}

bool SceneObjectValidator::Accepts(INode* node) const
{
    if (node == nullptr)
        return false;
    Object* object = node->EvalWorldState(0).obj;
    if (object == nullptr)
        return false;
    const Class_ID classId = object->ClassID();
    for (const Class_ID& accepted : classIds_)
        if (classId == accepted || object->CanConvertToType(accepted))
            return true;
    return std::find(superClassIds_.begin(), superClassIds_.end(), object->SuperClassID()) != superClassIds_.end();
}

}  // namespace Tavrin::Plugins::Autodesk::Max
