/*
 * Turns the input parameters declared by a simulation script into a 3ds Max parameter block, and
 * feeds the block's values back to the script before it is evaluated. A rebuild makes a new block
 * description, swaps the block in, copies old values by name and reopens the panel if this
 * modifier is shown there. SetInputParams then looks each parameter up by name and writes its
 * value into the Python context's own list. Ramps are the exception: they take two block entries
 * and are matched to curveDiagrams_ by their order. The class descriptor is shared by all
 * modifiers of the class, so it carries a script description only while one of them is edited.
 */
#include "plugins/autodesk/max/dynamics/physics/scriptparameters.h"

#include <algorithm>

#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/reftargcontainer.h"
#include "plugins/autodesk/max/dynamics/inputs/animatedpolygonmesh.h"
#include "plugins/autodesk/max/dynamics/physics/zelkphysicsmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/physicsstrings.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Script = Tavrin::Plugins::Kavrilon::ZelkPythonContext;
using Slot = ScriptBlockParameter;

// Maps one script parameter to the block entries that store it: two for a ramp, none for a type
// that holds no value, otherwise one. SetParameterFromParamBlock reads them back, so a new type
// needs a case in both.
std::vector<ScriptBlockParameter> ScriptBlockParameters(const Script::InputParameter& parameter)
{
    constexpr int kLowestInt = -1073741824, kHighestInt = 1073741823;
    constexpr float kHighestFloat = 3.4028235e38f;
    Slot slot;
    slot.name = parameter.name;
    slot.flags = P_ANIMATABLE;
    const auto ranged = [&slot](int low, int high) {
        slot.hasRange = true;
        slot.intLow = low;
        slot.intHigh = high;
    };
    switch (parameter.type) {
    case Script::Int:
        slot.type = TYPE_INT;
        slot.value = Slot::Value::Int;
        slot.intDefault = parameter.i;
        // rangeCount tells how many bounds the script gave: with 1 only the minimum is the
        // script's and the maximum falls back to the widest value, with 2 both are the script's.
        ranged(parameter.rangeCount >= 1 ? static_cast<int>(parameter.minimum) : kLowestInt,
               parameter.rangeCount >= 2 ? static_cast<int>(parameter.maximum) : kHighestInt);
        break;
    case Script::Float:
        slot.type = TYPE_FLOAT;
        slot.value = Slot::Value::Float;
        slot.floatDefault = parameter.f;
        slot.hasRange = true;
        slot.floatLow = parameter.rangeCount >= 1 ? parameter.minimum : -kHighestFloat;
        slot.floatHigh = parameter.rangeCount >= 2 ? parameter.maximum : kHighestFloat;
        break;
    case Script::Bool:
        slot.type = TYPE_BOOL;
        slot.value = Slot::Value::Int;
        slot.intDefault = parameter.b ? 1 : 0;
        break;
    case Script::String:
        slot.type = TYPE_STRING;
        slot.value = Slot::Value::String;
        slot.stringDefault = parameter.s;
        break;
    case Script::DataGenerator:
        slot.type = TYPE_INODE_TAB;
        // A node table starts empty and is filled by the user, so it gets no default; this also
        // replaces the animatable flag set above.
        slot.flags = P_VARIABLE_SIZE;
        break;
    case Script::Enum:
        slot.type = TYPE_INT;
        slot.value = Slot::Value::Int;
        slot.intDefault = parameter.i;
        // The value is an index into the names, so three names allow 0 to 2.
        ranged(0, static_cast<int>(parameter.enumNames.size()) - 1);
        break;
    case Script::ChannelSelector:
        slot.type = TYPE_INT;
        slot.value = Slot::Value::Int;
        slot.intDefault = parameter.i;
        break;
    case Script::RampCurve: {
        slot.type = TYPE_FLOAT_TAB;
        slot.flags = P_VARIABLE_SIZE;
        // Copied after type and flags are set, so the second table shares the variable size and
        // differs only in name and element type. A ramp "width" gives "width" and
        // "widthInterpData".
        Slot interpolation = slot;
        interpolation.name += "InterpData";
        interpolation.type = TYPE_INT_TAB;
        return {slot, interpolation};
    }
    case Script::Time:
        slot.type = TYPE_TIMEVALUE;
        slot.flags = 0;
        slot.value = Slot::Value::Int;
        // The script counts in seconds and the block in ticks; SetParameterFromParamBlock divides
        // by the same constant, so both must use the same one.
        slot.intDefault = static_cast<int>(parameter.f * static_cast<float>(kScriptTicksPerSecond));
        ranged(kLowestInt, kHighestInt);
        break;
    default:
        // Groups and separators end here: they shape the interface and store nothing.
        return {};
    }
    return {slot};
}

namespace zelkscriptparams_detail {

// The command panel of the physics modifier being edited, null when none is open.
IObjParam*& EditingPanel()
{
    static IObjParam* panel = nullptr;
    return panel;
}

ClassDesc2* PhysicsClassDescriptor() { return TableDescriptor(ZelkPhysicsModifier::ClassRow); }

// Values of every parameter of the new block whose internal name the old block has; a renamed
// parameter starts from its default.
void CopyScriptValuesByName(IParamBlock2* from, IParamBlock2* to)
{
    ParamBlockDesc2* source = from->GetDesc();
    ParamBlockDesc2* target = to->GetDesc();
    for (const ParamDef& def : target->paramdefs) {
        const int index = source->NameToIndex(def.int_name.data());
        // A parameter that kept its name but changed its type keeps its new default, as the old
        // value could not be read with the new type.
        if (index < 0 || source->paramdefs[static_cast<size_t>(index)].type != def.type)
            continue;
        const ParamID sourceId = source->paramdefs[static_cast<size_t>(index)].ID;
        // Values are read and written at time 0, and the validity interval that GetValue narrows
        // is of no use here.
        Interval ignored = FOREVER;
        const bool tab = IsTabType(def.type);
        const int count = tab ? from->Count(sourceId) : 1;
        // The new table starts empty, so it must be sized before its entries can be set.
        if (tab)
            to->SetCount(def.ID, count);
        for (int k = 0; k < count; ++k) {
            switch (StorageOf(def.type)) {
            case ParamStorage::Int: {
                int v = 0;
                // An entry that can't be read is skipped and leaves the new block's value as it
                // is.
                if (from->GetValue(sourceId, 0, v, ignored, k))
                    to->SetValue(def.ID, 0, v, k);
                break;
            }
            case ParamStorage::Float: {
                float v = 0.0f;
                if (from->GetValue(sourceId, 0, v, ignored, k))
                    to->SetValue(def.ID, 0, v, k);
                break;
            }
            case ParamStorage::String: {
                const MCHAR* v = nullptr;
                // A null string is stored as an empty one.
                if (from->GetValue(sourceId, 0, v, ignored, k))
                    to->SetValue(def.ID, 0, v ? v : _M(""), k);
                break;
            }
            case ParamStorage::Reference: {
                ReferenceTarget* v = nullptr;
                if (from->GetValue(sourceId, 0, v, ignored, k))
                    to->SetValue(def.ID, 0, v, k);
                break;
            }
            default:
                break;
            }
        }
    }
}

}  // namespace zelkscriptparams_detail

namespace zsp = zelkscriptparams_detail;

// Adds the parameter's entries under consecutive ids from id on, so a ramp added at 3 takes 3 and
// 4. Returns false if it has no entry, and the caller then records no index for it.
bool ZelkPhysicsModifier::AddScriptParameter(ParamBlockDesc2& desc, ParamID id, const Script::InputParameter& parameter)
{
    const std::vector<ScriptBlockParameter> slots = ScriptBlockParameters(parameter);
    for (size_t k = 0; k < slots.size(); ++k) {
        const ScriptBlockParameter& slot = slots[k];
        // The interned names sit above every id of the plug-in's own table.
        const int label = InternPhysicsModifierString(slot.name);
        ParamDef& def = desc.AddParam(static_cast<ParamID>(id + static_cast<int>(k)), slot.name.c_str(), slot.type, slot.flags, label);
        switch (slot.value) {
        case ScriptBlockParameter::Value::Int:
            def.Default(slot.intDefault);
            break;
        case ScriptBlockParameter::Value::Float:
            def.Default(slot.floatDefault);
            break;
        case ScriptBlockParameter::Value::String:
            def.Default(slot.stringDefault.c_str());
            break;
        case ScriptBlockParameter::Value::None:
            break;
        }
        // The overload must match the entry's type: float bounds go to float entries, and other
        // ranged entries take the integer bounds.
        if (slot.hasRange && slot.value == ScriptBlockParameter::Value::Float)
            def.Range(slot.floatLow, slot.floatHigh);
        else if (slot.hasRange)
            def.Range(slot.intLow, slot.intHigh);
        if (IsTabType(slot.type))
            def.TabSize(0);
    }
    return !slots.empty();
}

// Needed when the script's parameter list changes. The order matters: the old block is put aside,
// the new one is created and referenced, values are copied, and only then is the panel refreshed.
void ZelkPhysicsModifier::RebuildScriptParameterBlock()
{
    if (!pythonContext_)
        return;
    IParamBlock2* previous = scriptParamBlock_;
    // The container's reference keeps the old block alive once ReplaceReference lets go of it; its
    // values are still read further down.
    if (previous)
        if (auto* container = dynamic_cast<RefTargContainer*>(scriptBlockContainer_))
            container->AppendItem(previous);
    ClassDesc2* classDesc = zsp::PhysicsClassDescriptor();
    if (classDesc)
        if (ParamBlockDesc2* held = classDesc->GetParamBlockDescByID(Block_ScriptParams))
            classDesc->RemoveParamBlockDesc(held);
    // Made apart from the class descriptor, which holds it only while this modifier is edited.
    auto desc = std::make_unique<ParamBlockDesc2>(Block_ScriptParams, _M("scriptParams"), 4, nullptr, P_AUTO_CONSTRUCT, 1);
    desc->cd = classDesc;
    // Both are keyed to the ids of the description being replaced and are filled again in the loop
    // below.
    scriptParamIndices_.clear();
    curveDiagrams_.clear();
    const std::vector<Script::InputParameter>& parameters = pythonContext_->GetParameters();
    for (size_t i = 0; i < parameters.size(); ++i) {
        // The next free id is the number of entries so far, so ids stay dense although some
        // parameters take none or two. An int, a ramp and a float get ids 0, 1 with 2, and 3, and
        // scriptParamIndices_ maps 0, 1 and 3 to parameters 0, 1 and 2.
        const ParamID id = static_cast<ParamID>(desc->Count());
        if (AddScriptParameter(*desc, id, parameters[i]))
            scriptParamIndices_[id] = static_cast<int>(i);
        if (parameters[i].type != Script::RampCurve)
            continue;
        // The curve is tied to the ramp's two entries, the knot table at id and the interpolation
        // table at id + 1, as AddScriptParameter laid them out.
        auto curve = std::make_shared<MaxCurveDiagramData>(static_cast<int16_t>(id), -1, 0, static_cast<int16_t>(id + 1));
        // The script's knots between two more, half a unit beyond each end, as the diagrams keep them.
        if (const auto& knots = parameters[i].knots; !knots.empty()) {
            std::vector<CurveDiagramKnot> framed;
            framed.reserve(knots.size() + 2);
            // The outer knots repeat the values of the first and last knot, so only their
            // positions are changed: knots at 0 and 1 become -0.5, 0, 1 and 1.5.
            framed.push_back(knots.front());
            framed.back().position = -0.5f;
            framed.insert(framed.end(), knots.begin(), knots.end());
            framed.push_back(knots.back());
            framed.back().position = 1.5f;
            curve->SetKnots(framed, false);
        }
        curveDiagrams_.push_back(std::move(curve));
    }
    ParamBlockDesc2* current = desc.get();
    // Earlier descriptions stay in the list, since blocks made from them, such as the one put
    // aside above, still point to them. The last one is the current one, which BeginEditParams
    // relies on.
    scriptParamBlockDescs_.push_back(std::move(desc));
    ReplaceReference(Block_ScriptParams, CreateParameterBlock2(current, this));
    if (previous && scriptParamBlock_) {
        // A block read from a scene has no names until it takes the script's description.
        if (previous->GetDesc() && previous->GetDesc()->int_name.isNull())
            previous->SetDesc(current);
        // Must follow SetDesc above: the copy looks names up in the old block's description.
        zsp::CopyScriptValuesByName(previous, scriptParamBlock_);
    }
    reloadScriptFile_ = false;
    // Only the modifier open in the panel shows the new block there.
    IObjParam* panel = zsp::EditingPanel();
    // Closing and reopening makes the panel build its rollouts from the new description. The local
    // copy of the panel pointer is needed because EndEditParams sets the shared one to null.
    if (panel && classDesc && panel->GetCurEditObject() == this) {
        EndEditParams(panel, END_EDIT_REMOVEUI, nullptr);
        BeginEditParams(panel, 0, nullptr);
    }
}

// Brings the script's parameters up to date for time t and narrows valid to the span in which the
// values read hold. A parameter that can't be read is logged and keeps its previous value, and the
// others are still set.
void ZelkPhysicsModifier::SetInputParams(TimeValue t, Interval& valid)
{
    if (!pythonContext_)
        return;
    // Counts the ramps met so far, as curveDiagrams_ holds one curve per ramp in parameter order.
    int rampIndex = 0;
    for (Script::InputParameter& parameter : pythonContext_->GetParameters())
        if (!SetParameterFromParamBlock(parameter, t, valid, rampIndex))
            TAVRIN_LOG_ERROR("Cannot set parameter value: {}", parameter.name);
}

bool ZelkPhysicsModifier::SetParameterFromParamBlock(Script::InputParameter& parameter, TimeValue t, Interval& valid,
                                                     int& rampIndex)
{
    if (!scriptParamBlock_)
        return false;
    // These have no entry in the block, so the name lookup would fail and log an error for each.
    if (parameter.type == Script::Group || parameter.type == Script::Separator)
        return true;
    ParamBlockDesc2* desc = scriptParamBlock_->GetDesc();
    // The lookup goes by name because a parameter's place in the script's list isn't its id: ramps
    // take two ids and groups none.
    const int index = desc ? desc->NameToIndex(parameter.name.c_str()) : -1;
    if (index < 0)
        return false;
    const ParamID id = desc->paramdefs[static_cast<size_t>(index)].ID;
    switch (parameter.type) {
    case Script::Int:
    case Script::Enum:
    case Script::ChannelSelector:
        return scriptParamBlock_->GetValue(id, t, parameter.i, valid) != FALSE;
    case Script::Float:
        return scriptParamBlock_->GetValue(id, t, parameter.f, valid) != FALSE;
    case Script::Bool: {
        int value = 0;
        if (!scriptParamBlock_->GetValue(id, t, value, valid))
            return false;
        parameter.b = value == 1;
        return true;
    }
    case Script::String: {
        const MCHAR* text = nullptr;
        if (!scriptParamBlock_->GetValue(id, t, text, valid))
            return false;
        // Copied into the script's own string, so it doesn't depend on the block's buffer after
        // the call.
        parameter.s = text ? text : "";
        return true;
    }
    case Script::DataGenerator:
        if (parameter.dataGenerator)
            UpdateDataGeneratorMeshes(t, valid, id, *parameter.dataGenerator);
        return true;
    case Script::RampCurve: {
        // Advanced before the bounds check, so a ramp without a curve doesn't shift the ones after
        // it.
        const size_t at = static_cast<size_t>(rampIndex++);
        if (at >= curveDiagrams_.size())
            return false;
        const std::shared_ptr<MaxCurveDiagramData>& curve = curveDiagrams_[at];
        // Knots a script or scene stored in the block, else the curve's own.
        curve->ReadFromParamBlock(scriptParamBlock_);
        const std::vector<CurveDiagramKnot>& knots = curve->GetKnots();
        // Without a knot between the two outer ones (a table shortened by a script) the ramp is flat.
        if (knots.size() <= 2u) {
            parameter.curve = nullptr;
            parameter.knots.clear();
            return true;
        }
        parameter.curve = curve;
        // Takes off the two outer knots that the rebuild added, so the script sees only its own
        // range: -0.5, 0, 1 and 1.5 give back 0 and 1. The size check above guarantees that at
        // least one knot is left.
        parameter.knots.assign(knots.begin() + 1, knots.end() - 1);
        return true;
    }
    case Script::Time: {
        int ticks = 0;
        if (!scriptParamBlock_->GetValue(id, t, ticks, valid))
            return false;
        parameter.f = static_cast<float>(ticks) / static_cast<float>(kScriptTicksPerSecond);
        return true;
    }
    default:
        return false;
    }
}

// Replaces the generator's meshes with copies of those of the nodes in table id at time t. The
// meshes stay in object space, and each entry carries its transform and the inverse.
void ZelkPhysicsModifier::UpdateDataGeneratorMeshes(TimeValue t, Interval& valid, ParamID id,
                                                    Tavrin::Plugins::Kavrilon::ZelkDataGeneratorContainer& generator)
{
    NodeTabMeshes meshes;
    GetNodeTabMeshes(t, valid, scriptParamBlock_, id, Tavrin::Geometry::Matrix34::Identity(), meshes);
    std::vector<Tavrin::Plugins::Kavrilon::ZelkDataGenerator::WorldSpacePolygonMesh> made;
    made.reserve(meshes.meshes.size());
    for (const auto& [access, transform] : meshes.meshes) {
        Tavrin::Plugins::Kavrilon::AnimatedPolygonMesh copy(transform, Tavrin::Plugins::Kavrilon::IAnimatedPolygonMesh::Static);
        // A node without a valid mesh still gets an entry, with an empty mesh, so entries keep the
        // order and number of the gathered meshes.
        if (access.IsValid())
            copy.mesh.SetFromTri(*access);
        Tavrin::Plugins::Kavrilon::ZelkDataGenerator::WorldSpacePolygonMesh entry;
        // Vertices, polygons and texture coordinates; a generator needs no normals.
        Tavrin::Plugins::ConvertFromMNMesh(copy.mesh, entry.mesh, true, true, true, false);
        entry.objectToWorld = transform;
        entry.worldToObject = Tavrin::Geometry::Inverse(transform);
        made.push_back(std::move(entry));
    }
    // The meshes move into the container first because the span given to SetMeshes points at its
    // storage; a span over the local vector would dangle after the return.
    generator.meshes = std::move(made);
    generator.generator.SetMeshes(Span<Tavrin::Plugins::Kavrilon::ZelkDataGenerator::WorldSpacePolygonMesh>(
        generator.meshes.data(), static_cast<uint32_t>(generator.meshes.size())));
}

void ZelkPhysicsModifier::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    RunHostEntry("Begin editing", [&] {
        zsp::EditingPanel() = ip;
        ClassDesc2* classDesc = zsp::PhysicsClassDescriptor();
        if (classDesc) {
            // The shared descriptor may still hold a description from another modifier. It must be
            // swapped for this modifier's latest before BeginEditing, which gets the descriptor to
            // work with.
            if (ParamBlockDesc2* held = classDesc->GetParamBlockDescByID(Block_ScriptParams))
                classDesc->RemoveParamBlockDesc(held);
            if (!scriptParamBlockDescs_.empty())
                classDesc->AddParamBlockDesc(scriptParamBlockDescs_.back().get());
        }
        BeginEditing(classDesc, ip, flags, prev);
    });
}

void ZelkPhysicsModifier::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    RunHostEntry("End editing", [&] {
        ClassDesc2* classDesc = zsp::PhysicsClassDescriptor();
        // Editing ends while the script description is still registered, so the descriptor is the
        // same as when editing began; only then is it removed.
        EndEditing(classDesc, ip, flags, next);
        if (classDesc)
            if (ParamBlockDesc2* held = classDesc->GetParamBlockDescByID(Block_ScriptParams))
                classDesc->RemoveParamBlockDesc(held);
        zsp::EditingPanel() = nullptr;
    });
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
