// The published functions of the Edit Guides modifier. Operations that come with the guide
// operations, command modes and sub-object tools answer their failure value with a warning until
// those land.

#include <algorithm>
#include <string>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/fp/interface.h"
#include "platform/max/values/bitarray.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/modifiers/undoscope.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace editguidesscript_detail {

BitArray ToBitArray(const std::vector<bool>& flags)
{
    BitArray bits(static_cast<int>(flags.size()));
    for (size_t i = 0; i < flags.size(); ++i)
        bits.Set(static_cast<int>(i), flags[i] ? 1 : 0);
    return bits;
}

std::vector<bool> FromBitArray(const BitArray& bits)
{
    std::vector<bool> flags(static_cast<size_t>(std::max(0, bits.GetSize())));
    for (size_t i = 0; i < flags.size(); ++i)
        flags[i] = bits[static_cast<int>(i)] != 0;
    return flags;
}

}  // namespace editguidesscript_detail

using namespace editguidesscript_detail;

EditGuidesModifier::Data* EditGuidesModifier::CurrentData() const
{
    Interface* core = GetCOREInterface();
    if (!core || core->GetCurEditObject() != static_cast<const Animatable*>(this))
        return nullptr;
    for (LocalModData* local : GetLocalModDataList())
        if (auto* data = dynamic_cast<Data*>(local))
            return data;
    // Open but not evaluated yet: the first application's node makes its data.
    Tab<ModContext*> contexts;
    Tab<INode*> contextNodes;
    core->GetModContexts(contexts, contextNodes);
    if (contextNodes.Count() > 0) {
        contextNodes[0]->EvalWorldState(core->GetTime());
        for (int i = 0; i < contextNodes.Count(); ++i)
            contextNodes[i]->DisposeTemporary();
    }
    for (LocalModData* local : GetLocalModDataList())
        if (auto* data = dynamic_cast<Data*>(local))
            return data;
    return nullptr;
}

FPStatus EditGuidesModifier::DispatchFunction(FunctionID fid, TimeValue, FPValue& result, FPParams* params)
{
    const FPInterfaceDesc* desc = const_cast<EditGuidesModifier*>(this)->GetDescByID(EditGuidesModifierInterfaceId);
    const FPFunctionDef* function = desc ? desc->GetFunction(fid) : nullptr;
    if (!function)
        return FPS_NO_SUCH_FUNCTION;
    // A call short of its arguments changes nothing.
    if ((params ? params->Count() : 0) < static_cast<int>(function->params.size()))
        return FPS_FAIL;
    auto arg = [params](int i) -> FPValue& { return params->params[i]; };
    // A script's value of another type, or a null one, where a point, list or bit array is declared
    // would be read as that pointer.
    for (size_t i = 0; i < function->params.size(); ++i) {
        const ParamType2 declared = function->params[i].type;
        const bool pointer = declared == TYPE_BITARRAY || declared == TYPE_POINT2 || declared == TYPE_POINT3 ||
                             declared == TYPE_POINT3_TAB || declared == TYPE_INODE_TAB;
        if (pointer && (arg(static_cast<int>(i)).type != declared || arg(static_cast<int>(i)).ptr == nullptr)) {
            TAVRIN_LOG_WARNING("Edit Guides: {} takes a {} as its argument {}; the call changes nothing",
                               Tavrin::Utf16ToUtf8(function->internal_name), static_cast<int>(declared), i + 1);
            return FPS_FAIL;
        }
    }
    auto on = [&](int i) { return arg(i).i == 1; };
    Interface* core = GetCOREInterface();
    const TimeValue now = core ? core->GetTime() : 0;
    auto& p = brushParameters;
    auto setBlockBool = [&](ParamID id, bool value) {
        parameterBlock->SetValue(id, 0, value ? 1 : 0);
        NotifyDisplayChanged(now);
    };
    auto notYet = [&]() {
        TAVRIN_LOG_WARNING("Edit Guides: {} is not available in this build", Tavrin::Utf16ToUtf8(function->internal_name));
        switch (function->result_type) {
        case TYPE_INT:
        case TYPE_BOOL:
            result = FPValue(function->result_type, 0);
            break;
        case TYPE_FLOAT:
            result = FPValue(TYPE_FLOAT, 0.0f);
            break;
        default:
            result = FPValue();
            break;
        }
        return FPS_OK;
    };
    auto needData = [&](const char* name) -> Data* {
        Data* data = CurrentData();
        if (!data)
            TAVRIN_LOG_WARNING("Edit Guides modifier must be selected in modify panel ({})", name);
        return data;
    };

    switch (fid) {
    case 6: SetBrushTypeFromScript(arg(0).i); return FPS_OK;
    case 7: result = FPValue(TYPE_INT, p.GetBrushType()); return FPS_OK;
    case 8: p.SetBrushSize(arg(0).f, arg(1).f); return FPS_OK;
    case 9: result = FPValue(TYPE_FLOAT, p.GetBrushWidth()); return FPS_OK;
    case 10: result = FPValue(TYPE_FLOAT, p.GetBrushHeight()); return FPS_OK;
    case 11: p.SetBrushShape(arg(0).i); return FPS_OK;
    case 12: result = FPValue(TYPE_INT, p.GetBrushShape()); return FPS_OK;
    case 13: p.SetStrength(arg(0).f); return FPS_OK;
    case 14: result = FPValue(TYPE_FLOAT, p.GetStrength(p.useTabletPressure)); return FPS_OK;
    case 15: result = FPValue(TYPE_BOOL, p.GetAffectSelectedOnly() ? 1 : 0); return FPS_OK;
    case 16: p.SetAffectSelectedOnly(on(0)); return FPS_OK;
    case 17: result = FPValue(TYPE_BOOL, p.GetAffectByRootsOnly() ? 1 : 0); return FPS_OK;
    case 18: p.SetAffectByRootsOnly(on(0)); return FPS_OK;
    // The flag the brushes read.
    case 19: result = FPValue(TYPE_BOOL, p.respectVertexWeights ? 1 : 0); return FPS_OK;
    case 20: p.respectVertexWeights = on(0); return FPS_OK;
    case 21: result = FPValue(TYPE_INT, selectionLevel); return FPS_OK;
    case 22: SetSubObjectLevel(arg(0).i); return FPS_OK;
    case 24:
    case 25:
    case 29: {
        // Visibility and selectability read the first context that has a data, panel open or not.
        Data* data = fid == 24 ? CurrentData() : FirstDataOfAnyContext();
        if (!data && fid != 24) {
            result = FPValue(TYPE_BITARRAY, static_cast<void*>(nullptr));
            return FPS_OK;
        }
        std::vector<bool> flags;
        if (data)
            flags = fid == 24 ? data->GetSelectedStrands() : fid == 25 ? data->GetStrandVisibility() : data->GetStrandSelectability();
        result = FPValue(ToBitArray(flags));
        return FPS_OK;
    }
    case 33: result = FPValue(TYPE_BOOL, parameterBlock->GetInt(Parameter_HideGuidesGizmo, 0)); return FPS_OK;
    case 34: setBlockBool(Parameter_HideGuidesGizmo, on(0)); return FPS_OK;
    case 35: result = FPValue(TYPE_BOOL, parameterBlock->GetInt(Parameter_IgnoreBackFacingGuides, 0)); return FPS_OK;
    case 36:
        parameterBlock->SetValue(Parameter_IgnoreBackFacingGuides, 0, on(0) ? 1 : 0);
        p.ignoreBackFacingGuides = on(0);
        NotifyDisplayChanged(now);
        return FPS_OK;
    case 37: result = FPValue(TYPE_BOOL, parameterBlock->GetInt(Parameter_HideBackFacingGuides, 0)); return FPS_OK;
    case 38: setBlockBool(Parameter_HideBackFacingGuides, on(0)); return FPS_OK;
    case 39: result = FPValue(TYPE_BOOL, parameterBlock->GetInt(Parameter_ShowVertexTicks, 0)); return FPS_OK;
    case 40: setBlockBool(Parameter_ShowVertexTicks, on(0)); return FPS_OK;
    case 41: result = FPValue(TYPE_BOOL, p.growShrinkAdditive ? 1 : 0); return FPS_OK;
    case 42: p.growShrinkAdditive = on(0); return FPS_OK;
    case 43: result = FPValue(TYPE_BOOL, p.growShrinkScaleMode ? 1 : 0); return FPS_OK;
    case 44: p.growShrinkScaleMode = on(0); return FPS_OK;
    case 45: result = FPValue(TYPE_INT, currentChannelIndex); return FPS_OK;
    case 46: result = FPValue(TYPE_BOOL, currentChannelIsPerRoot ? 1 : 0); return FPS_OK;
    case 47: {
        const int index = arg(0).i;
        const bool perRoot = arg(1).i != 0;
        // An index past the channels would later index the display tables.
        if (Data* data = CurrentData()) {
            IHair* guides = data->GetCurrentGuides();
            const int count = guides ? guides->GetStrandChannelCount(perRoot ? IHair::StrandDataType::PerStrand
                                                                             : IHair::StrandDataType::PerVertex)
                                     : 0;
            if (index < 0 || index >= count) {
                TAVRIN_LOG_WARNING("Edit Guides: channel {} is past the {} channels of its kind; the current channel stays", index, count);
                return FPS_OK;
            }
        } else if (index < 0) {
            TAVRIN_LOG_WARNING("Edit Guides: channel {} is not a channel; the current channel stays", index);
            return FPS_OK;
        }
        currentChannelIndex = index;
        currentChannelIsPerRoot = perRoot;
        NotifyDisplayChanged(now);
        return FPS_OK;
    }
    case 67: {
        const int count = arg(0).i;
        if (!TAVRIN_CHECK(count >= 1 && count <= 3, "count >= 1 && count <= 3"))
            return FPS_OK;
        p.paintChannelCount = count;
        return FPS_OK;
    }
    case 51: result = FPValue(TYPE_INT, channelDisplayMode); return FPS_OK;
    case 52:
        // The display tables know modes 0 to 3 only.
        if (arg(0).i < 0 || arg(0).i > 3) {
            TAVRIN_LOG_WARNING("Edit Guides: channel display mode {} is not a mode (0 to 3); the mode stays {}", arg(0).i, channelDisplayMode);
            return FPS_OK;
        }
        channelDisplayMode = arg(0).i;
        NotifyDisplayChanged(now);
        return FPS_OK;
    case 48: OpenModelessDialog(0); return FPS_OK;
    case 56: result = FPValue(TYPE_INT, NumNamedSelSets()); return FPS_OK;
    case 57:
    case 58:
    case 59: {
        MSTR name(arg(0).s ? arg(0).s : "");
        if (fid == 57) {
            UndoScope undo(GetString(458));
            NewSetFromCurSel(name);
        } else if (fid == 58) {
            UndoScope undo(GetString(459));
            RemoveSubSelSet(name);
        } else {
            ActivateSubSelSet(name);
        }
        UpdateNamedSelectionDropDown();
        return FPS_OK;
    }
    case 63: {
        Data* data = CurrentData();
        Hair* guides = data ? data->GetOutputGuides(data->GetEditTime()) : nullptr;
        Guides* own = guides ? guides->GetGuidesInterface() : nullptr;
        result = own ? FPValue(reinterpret_cast<FPInterface*>(own->GetGuidesFPInterface())) : FPValue();
        return FPS_OK;
    }
    // ---- guide operations ----
    case 0:
    case 1:
    case 2: ToggleCommandMode(static_cast<int>(fid)); return FPS_OK;
    case 3: CutStrands(); return FPS_OK;
    case 4: BraidStrands(); return FPS_OK;
    case 5: AdoptFromStack(); return FPS_OK;
    case 23: SelectRoots(FromBitArray(*arg(0).bits)); return FPS_OK;
    case 26: HideRoots(nullptr, on(0)); return FPS_OK;
    case 27: {
        const std::vector<bool> bits = FromBitArray(*arg(0).bits);
        HideRoots(&bits, on(1));
        return FPS_OK;
    }
    case 28: {
        const std::vector<bool> none;
        HideRoots(&none, true);
        return FPS_OK;
    }
    case 30: FreezeRoots(nullptr, on(0)); return FPS_OK;
    case 31: {
        const std::vector<bool> bits = FromBitArray(*arg(0).bits);
        FreezeRoots(&bits, on(1));
        return FPS_OK;
    }
    case 32: {
        const std::vector<bool> none;
        FreezeRoots(&none, true);
        return FPS_OK;
    }
    case 49: {
        if (!arg(1).s) {
            TAVRIN_LOG_WARNING("Edit Guides: CreateChannel takes a name; no channel is made");
            result = FPValue(TYPE_INT, -1);
            return FPS_FAIL;
        }
        const std::wstring name = Tavrin::Utf8ToUtf16(arg(1).s);
        result = FPValue(TYPE_INT, CreateChannel(arg(0).i != 0, name.c_str()));
        return FPS_OK;
    }
    case 50: DeleteCurrentChannel(arg(0).i != 0); return FPS_OK;
    case 53: SetChannelValueToSelection(arg(0).i != 0, arg(1).i, arg(2).f); return FPS_OK;
    case 54: {
        std::vector<Vector3> points;
        if (!GetStrandShape(arg(0).i, points)) {
            result = FPValue();
            return FPS_OK;
        }
        // The caller owns the list and its points.
        auto* tab = new Tab<Point3*>();
        for (const Vector3& point : points) {
            Point3* copy = new Point3(point.x(), point.y(), point.z());
            tab->Append(1, &copy);
        }
        result = FPValue(TYPE_POINT3_TAB, static_cast<void*>(tab));
        return FPS_OK;
    }
    case 55: {
        std::vector<Vector3> points;
        const Tab<Point3*>& tab = *arg(1).p3_tab;
        for (int i = 0; i < tab.Count(); ++i) {
            if (!tab[i]) {
                TAVRIN_LOG_WARNING("Edit Guides: SetStrandShape was given a list with an empty entry; nothing changes");
                return FPS_FAIL;
            }
            points.emplace_back(tab[i]->x, tab[i]->y, tab[i]->z);
        }
        SetStrandShape(arg(0).i, points);
        return FPS_OK;
    }
    case 68: {
        std::vector<INode*> nodes;
        const Tab<INode*>& tab = *arg(0).n_tab;
        for (int i = 0; i < tab.Count(); ++i)
            if (tab[i])
                nodes.push_back(tab[i]);
        // An empty list asks the user to choose by name.
        ImportMultipleCurves(tab.Count() > 0 ? &nodes : nullptr, arg(1).i, arg(2).f);
        return FPS_OK;
    }
    case 60: PushAwayFromMesh(on(0)); return FPS_OK;
    case 61: {
        Vector3 position(0.0f);
        GetControlPointPosition(arg(0).i, position);
        result = FPValue(Point3(position.x(), position.y(), position.z()));
        return FPS_OK;
    }
    case 62: {
        const Point3 d = *arg(0).p;
        MoveSelectedControlPoints(Vector3(d.x, d.y, d.z));
        return FPS_OK;
    }
    case 64: {
        const Point2 a = *arg(0).p2, b = *arg(1).p2;
        DragBrush(Geometry::Vector2(a.x, a.y), Geometry::Vector2(b.x, b.y), arg(2).i);
        return FPS_OK;
    }
    case 65: {
        const Point3 b = *arg(1).p;
        CreateRootAtCoordinate(arg(0).i, Vector3(b.x, b.y, b.z));
        return FPS_OK;
    }
    case 66:
        if (Data* data = CurrentData()) {
            Tavrin::Plugins::Kavrilon::EditContext context;
            context.trackRotations = true;
            if (data->BeginEdit(context)) {
                const Point3 d = *arg(0).p;
                data->RotateSelectedRootsToDirection(Vector3(d.x, d.y, d.z));
                data->CommitChanges();
            }
        }
        return FPS_OK;
    case 69: {
        UndoScope undo("Assigned guide group index");
        Interface* host = GetCOREInterface();
        if (!host || host->GetCurEditObject() != static_cast<Animatable*>(this))
            return FPS_OK;
        for (LocalModData* local : GetLocalModDataList()) {
            auto* data = dynamic_cast<Data*>(local);
            if (!data)
                continue;
            const int group = arg(0).i == -1 ? data->GetUnusedGroupIndex() : arg(0).i;
            if (group != -1)
                data->SetSelectedGuidesGroupIndex(group);
        }
        return FPS_OK;
    }
    case 70:
        if (Data* data = CurrentData())
            data->RetargetChanges();
        return FPS_OK;
    case 71: {
        Data* data = CurrentData();
        result = FPValue(TYPE_BOOL, data && data->IsRetargetChangesNeeded() ? 1 : 0);
        return FPS_OK;
    }
    case 72:
        if (Data* data = needData("BeginTrackingChanges")) {
            Tavrin::Plugins::Kavrilon::EditContext context;
            context.trackGeometry = on(0);
            context.trackTopology = on(1);
            context.trackSelection = on(2);
            context.trackChannelData = on(3);
            data->BeginEdit(context);
        }
        return FPS_OK;
    case 73:
        if (Data* data = needData("SetStrandChannelData")) {
            const float value = arg(3).f;
            IHair* editable = data->GetEditableGuides();
            if (editable)
                editable->SetStrandChannelData(on(0) ? IHair::StrandDataType::PerStrand : IHair::StrandDataType::PerVertex,
                                               arg(1).i, arg(2).i, 1, &value);
        }
        return FPS_OK;
    case 74:
        if (Data* data = needData("CommitChanges"))
            data->CommitChanges();
        return FPS_OK;
    default:
        return notYet();
    }
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
