/*
 * Reads an operator's parameters out of its host parameter block into plain core types. Set comes
 * first: it fixes the block, the time and the name used in warnings, and the getters then read
 * through Block() at that time. MaxTriObjectCreator is separate: it turns host objects into
 * triangle meshes and keeps the conversions until it is destroyed.
 */
#include "plugins/autodesk/max/parameters/maxextendedparametercontainer.h"

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/triobject.h"
#include "plugins/autodeskmaxtypes.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "standalone/host/serializableoperator.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

void MaxExtendedParameterContainer::Set(StandaloneHost::ISerializableOperator* op)
{
    // A null operator also casts to null, so the check below rejects it along with operators of
    // another kind.
    auto* maxParameterContainer = dynamic_cast<MaxParameterContainer*>(op);
    TAVRIN_CHECK_LOGIC(maxParameterContainer != nullptr);
    paramBlock = maxParameterContainer->GetParamBlock();
    // Taken once here, so a whole record is read at a single time; after the time slider moves,
    // Set must run again.
    time = GetCOREInterface()->GetTime();
    // Cleared first so that an operator that is not an Animatable does not keep the previous one's
    // name.
    operatorName.clear();
    if (auto* animatable = dynamic_cast<Animatable*>(op)) {
        MSTR name;
        animatable->GetClassName(name);
        operatorName = name.data();
    }
}

void MaxExtendedParameterContainer::WarnUnlessRead(BOOL read, int16_t id, int32_t tab) const
{
    // A missing or mistyped parameter leaves the field's default in the record: say so.
    if (!read)
        TAVRIN_LOG_WARNING("Parameter {} (entry {}) of '{}' could not be read; the record keeps its default", id,
                           tab, operatorName);
}

IParamBlock2& MaxExtendedParameterContainer::Block() const
{
    // Stops a getter called before Set has supplied a block.
    TAVRIN_CHECK_LOGIC(paramBlock != nullptr);
    return *paramBlock;
}

int32_t MaxExtendedParameterContainer::GetArrayParameterLength(int16_t id)
{
    return Block().Count(static_cast<ParamID>(id));
}

void MaxExtendedParameterContainer::GetMatrix(int16_t id, int32_t tab, Matrix3x4& out)
{
    Matrix3 value;
    Interval validity = FOREVER;
    WarnUnlessRead(Block().GetValue(static_cast<ParamID>(id), time, value, validity, tab), id, tab);
    out = ToMatrix34(value);
}

void MaxExtendedParameterContainer::GetPoint3(int16_t id, int32_t tab, Vector3& out)
{
    Point3 value(0.0f, 0.0f, 0.0f);
    Interval validity = FOREVER;
    WarnUnlessRead(Block().GetValue(static_cast<ParamID>(id), time, value, validity, tab), id, tab);
    out = Vector3(value.x, value.y, value.z);
}

void MaxExtendedParameterContainer::GetFloat(int16_t id, int32_t tab, float& out)
{
    Interval validity = FOREVER;
    WarnUnlessRead(Block().GetValue(static_cast<ParamID>(id), time, out, validity, tab), id, tab);
}

void MaxExtendedParameterContainer::GetInt(int16_t id, int32_t tab, int32_t& out)
{
    int value = 0;
    Interval validity = FOREVER;
    WarnUnlessRead(Block().GetValue(static_cast<ParamID>(id), time, value, validity, tab), id, tab);
    out = value;
}

bool MaxExtendedParameterContainer::GetBool(int16_t id, int32_t tab, bool& out)
{
    int32_t value = 0;
    GetInt(id, tab, value);
    // Only 1 counts as true: a stored 2 or -1 gives false. The return value repeats the
    // parameter's value and does not tell whether the read worked.
    out = value == 1;
    return out;
}

Texmap* MaxExtendedParameterContainer::GetTexmap(int16_t id, int32_t* mapChannel)
{
    ReferenceTarget* target = nullptr;
    Interval validity = FOREVER;
    WarnUnlessRead(Block().GetValue(static_cast<ParamID>(id), time, target, validity, 0), id, 0);
    // A target that is not a texture map gives null, and mapChannel is then left as the caller set
    // it.
    auto* map = dynamic_cast<Texmap*>(target);
    if (map != nullptr && mapChannel != nullptr)
        *mapChannel = map->GetMapChannel();
    return map;
}

Object* MaxExtendedParameterContainer::GetObject(int16_t id, int32_t tab)
{
    INode* node = nullptr;
    Interval validity = FOREVER;
    WarnUnlessRead(Block().GetValue(static_cast<ParamID>(id), time, node, validity, tab), id, tab);
    if (node == nullptr)
        return nullptr;
    // TRUE evaluates the node even when it is hidden. The object belongs to the node's pipeline,
    // so the caller must not delete it.
    return node->EvalWorldState(time, TRUE).obj;
}

MaxTriObjectCreator::~MaxTriObjectCreator()
{
    for (auto& [object, triObject] : triObjects_) {
        // The map's key is the source object. A conversion that returned the source itself is not
        // ours, so only differing objects are deleted.
        if (triObject != nullptr && static_cast<Object*>(triObject) != object)
            triObject->DeleteThis();
    }
}

Mesh* MaxTriObjectCreator::CreateMesh(Object* object)
{
    if (object == nullptr)
        return nullptr;
    // Each object is converted once, and a failed conversion is stored as null so that it is not
    // tried again.
    auto found = triObjects_.find(object);
    if (found == triObjects_.end()) {
        TriObject* triObject = nullptr;
        if (object->CanConvertToType(triObjectClassID)) {
            Object* converted = object->ConvertToType(GetCOREInterface()->GetTime(), triObjectClassID);
            triObject = dynamic_cast<TriObject*>(converted);
            // A converted object that is no TriObject would not reach the map or the destructor,
            // so it is deleted here unless it is the source.
            if (triObject == nullptr && converted != nullptr && converted != object)
                converted->DeleteThis();
        }
        found = triObjects_.emplace(object, triObject).first;
    }
    // The mesh lives inside the stored TriObject, so the pointer must not be used after this
    // creator is destroyed, nor after the source object is gone when the two are the same.
    return found->second != nullptr ? &found->second->GetMesh() : nullptr;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
