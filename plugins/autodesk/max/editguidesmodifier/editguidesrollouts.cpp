// The Edit Guides rollouts' own controls: the level toolbar and selection summary, the channel lists
// and the "Add Guide Channel" dialog, the guide group and guide operation buttons, the control
// point settings, the brush toolbars and the enabling of the brush and elastic options. Buttons
// call the modifier's published functions, so that a script and a click do the same.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "brushes/brushesbase.h"
#include "hair/hostservices.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/colormanager.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/customui/toolbar.h"
#include "platform/max/fp/fpvalue.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesbraiding.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesrollouts.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/modifiers/undoscope.h"
#include "plugins/autodesk/max/services/cursors.h"
#include "plugins/autodesk/max/services/hostui.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace editguidesrollouts_detail {

using Data = EditGuidesModifier::Data;
using StrandType = IHair::StrandDataType;

// Published function ids.
enum Function : int {
    Fn_CreateRoot = 0,
    Fn_ImportSpline = 1,
    Fn_CPChange = 2,
    Fn_CutStrands = 3,
    Fn_BraidStrands = 4,
    Fn_AdoptFromStack = 5,
    Fn_SetBrushType = 6,
    Fn_SetSelectionLevel = 22,
    Fn_HideSelected = 26,
    Fn_UnhideAll = 28,
    Fn_FreezeSelected = 30,
    Fn_UnfreezeAll = 32,
    Fn_GetAdditiveMode = 41,
    Fn_SetAdditiveMode = 42,
    Fn_GetScaleMode = 43,
    Fn_SetScaleMode = 44,
    Fn_SetCurrentChannelIndex = 47,
    Fn_AddChannel = 48,
    Fn_CreateChannel = 49,
    Fn_DeleteCurrentChannel = 50,
    Fn_GetChannelDisplayMode = 51,
    Fn_SetChannelDisplayMode = 52,
    Fn_SetChannelValueToSelection = 53,
    Fn_PushAwayFromMesh = 60,
    Fn_SetPaintChannelCount = 67,
    Fn_SetSelectedGuidesGroupIndex = 69,
    Fn_RetargetChanges = 70,
};

constexpr int kLevelToolbar = 1011;
constexpr int kFirstLevelButton = 12062;
constexpr int kSummaryText = 1487;
constexpr int kBrushButtonBase = 33632;
constexpr int kShapeButtonBase = 25600;
constexpr int kChannelTitleLength = 15;
constexpr int kPlantModeButtonBase = 17408;
constexpr int kAngleThresholdSpinner = 1349;

FPValue CallFunction(EditGuidesModifier& modifier, int fid, std::initializer_list<FPValue> args = {})
{
    Interface* core = GetCOREInterface();
    FPParams params(args);
    FPValue result;
    static_cast<EditGuidesModifierFPInterface&>(modifier).Invoke(fid, core ? core->GetTime() : 0, result, &params);
    return result;
}

FPValue Int(int value) { return FPValue(TYPE_INT, value); }
FPValue Bool(bool value) { return FPValue(TYPE_BOOL, value ? 1 : 0); }

EditGuidesModifier* OwnerOf(IParamMap2* map)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    return block ? dynamic_cast<EditGuidesModifier*>(block->GetOwner()) : nullptr;
}

HWND RolloutWindow(EditGuidesModifier& modifier, MapID id)
{
    IParamMap2* map = modifier.GetParamBlock(0) ? modifier.GetParamBlock(0)->GetMap(id) : nullptr;
    return map ? map->GetHWnd() : nullptr;
}

// A mode's button: pressed while its mode runs.
void MakeCheckButton(HWND dialog, int id)
{
    if (ICustButton* button = GetICustButton(GetDlgItem(dialog, id))) {
        button->SetType(CBT_CHECK);
        button->SetHighlightColor(GetColorManager()->GetColor(4));
        ReleaseICustButton(button);
    }
}

void SetPressed(HWND dialog, int toolbarId, int commandId, bool pressed)
{
    ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, toolbarId));
    if (!toolbar)
        return;
    if (ICustButton* button = toolbar->GetICustButton(commandId)) {
        button->SetCheck(pressed ? TRUE : FALSE);
        ReleaseICustButton(button);
    }
    ReleaseICustToolbar(toolbar);
}

// Check buttons with the image pairs (i, i + offset) of an image list.
void BuildToolbar(HWND dialog, int toolbarId, int imageList, int firstImage, int count, int imageOffset, int size,
                  int firstCommand)
{
    ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, toolbarId));
    if (!toolbar)
        return;
    toolbar->SetImage(Tavrin::Plugins::GetButtonImageList(Tavrin::Plugins::GetButtonImageLists(), imageList));
    for (int i = 0; i < count; ++i) {
        const int image = firstImage + i;
        toolbar->AddTool(ToolButtonItem(CTB_CHECKBUTTON, image, image + imageOffset, image, image + imageOffset, size, size,
                                        size, size, firstCommand + i));
    }
    ReleaseICustToolbar(toolbar);
}

bool AnswerTooltip(INT_PTR notifyHeader, const std::wstring& text)
{
    auto* header = reinterpret_cast<NMHDR*>(notifyHeader);
    if (!header || header->code != TTN_GETDISPINFOW || text.empty())
        return false;
    static std::wstring kept;
    kept = text;
    reinterpret_cast<NMTTDISPINFOW*>(notifyHeader)->lpszText = const_cast<LPWSTR>(kept.c_str());
    return true;
}

void SetSpinner(HWND dialog, int spinnerId, int low, int high, int value)
{
    if (ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId))) {
        spinner->SetLimits(low, high, FALSE);
        spinner->SetValue(value, FALSE);
        ReleaseISpinner(spinner);
    }
}

void SetSpinner(HWND dialog, int spinnerId, float low, float high, float value)
{
    if (ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId))) {
        spinner->SetLimits(low, high, FALSE);
        spinner->SetValue(value, FALSE);
        ReleaseISpinner(spinner);
    }
}

// A float slider from 0 to 1 in 100 segments, its value shown in the edit beside it.
void SetSlider(HWND dialog, int sliderId, int editId, float value)
{
    if (ISliderControl* slider = GetISlider(GetDlgItem(dialog, sliderId))) {
        slider->SetLimits(0.0f, 1.0f, FALSE);
        slider->SetNumSegs(100);
        slider->LinkToEdit(GetDlgItem(dialog, editId), EDITTYPE_FLOAT);
        slider->SetValue(value, FALSE);
        ReleaseISlider(slider);
    }
}


void EnableControl(HWND dialog, int id, bool on) { EnableWindow(GetDlgItem(dialog, id), on ? TRUE : FALSE); }

// ---- the channel lists ----

std::vector<Data*> SelectedData(EditGuidesModifier& modifier) { return modifier.OpenData(); }

void FillChannelList(EditGuidesModifier& modifier, HWND list)
{
    if (!list)
        return;
    const std::vector<Data*> data = SelectedData(modifier);
    if (data.empty()) {
        SendMessageW(list, CB_RESETCONTENT, 0, 0);
        const LRESULT at = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"No guides (please refresh)"));
        SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(-1));
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
        return;
    }
    for (Data* d : data) {
        IHair* guides = d->GetCurrentGuides();
        if (!guides)
            continue;
        SendMessageW(list, CB_RESETCONTENT, 0, 0);
        const auto add = [&](StrandType type, const wchar_t* format, int base) {
            const int32_t count = guides->GetStrandChannelCount(type);
            std::vector<Tavrin::Kavrilon::StrandChannelName> names(static_cast<size_t>(std::max(count, 0)));
            if (count > 0 && !guides->GetStrandChannelNames(type, 0, count, names.data()))
                names.assign(names.size(), Tavrin::Kavrilon::StrandChannelName());
            for (int32_t i = 0; i < count; ++i) {
                std::wstring name(names[static_cast<size_t>(i)].View());
                if (type == StrandType::PerStrand && i == 0)
                    name = L"Selection";
                const std::wstring text = std::wstring(format) + L"(" + std::to_wstring(i) + L"): " + name;
                const LRESULT at = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
                SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(base + i));
            }
        };
        add(StrandType::PerStrand, L"Root", 0);
        add(StrandType::PerVertex, L"Vert", 100);
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(d->GetCurrentChannelIndex()), 0);
    }
}

void RefreshChannelLists(EditGuidesModifier& modifier)
{
    if (HWND channels = RolloutWindow(modifier, 1))
        FillChannelList(modifier, GetDlgItem(channels, 1185));
    if (HWND paint = RolloutWindow(modifier, 12))
        FillChannelList(modifier, GetDlgItem(paint, 1198));
}

// The listed channel of a list: per-strand below 100, per-vertex from 100; false for none.
bool ListedChannel(HWND list, bool& perStrand, int& index)
{
    const LRESULT at = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (at < 0)
        return false;
    const LRESULT data = SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(at), 0);
    if (data < 0)
        return false;
    perStrand = data < 100;
    index = static_cast<int>(perStrand ? data : data - 100);
    return true;
}

// ---- enabling ----

void ApplyGroupEnabling(EditGuidesModifier& modifier, HWND dialog, IParamMap2* map)
{
    const bool on = modifier.GetParamBlock(0)->GetInt(EditGuidesModifier::Parameter_UseGuideGroups, 0) != 0;
    for (const int id : {1224, 1225, 1226, 1227, 1228, 1229, 1230})
        EnableControl(dialog, id, on);
    if (map)
        map->Enable(EditGuidesModifier::Parameter_SelectByGroup, on);
}

void ApplyHideFreezeEnabling(EditGuidesModifier& modifier, HWND dialog)
{
    bool hidden = false, frozen = false;
    for (Data* data : SelectedData(modifier))
        if (IHair* guides = data->GetCurrentGuides()) {
            hidden = guides->GetHiddenStrandIdCount() > 0;
            frozen = guides->GetFrozenStrandIdCount() > 0;
            break;
        }
    EnableControl(dialog, 1007, hidden);
    EnableControl(dialog, 1009, frozen);
}

void ApplyElasticEnabling(EditGuidesModifier& modifier)
{
    IParamMap2* map = modifier.GetParamBlock(0)->GetMap(10);
    if (!map)
        return;
    const int level = modifier.selectionLevel;
    const auto& p = modifier.brushParameters;
    const int type = p.GetBrushType();
    bool elastic = false, flat = false, centre = false, reverse = false, pinch = false;
    if (level == 2) {
        elastic = true;
    } else if (level == 3) {
        const bool e = type == 1 || type == 2 || type == 3 || type == 7;
        const bool m = e && p.useElasticMode;
        elastic = e;
        flat = centre = m;
        reverse = m && (type == 2 || type == 3);
        pinch = m && type == 3;
    }
    map->Enable(EditGuidesModifier::Parameter_UseElasticMode, elastic);
    map->Enable(EditGuidesModifier::Parameter_Use2dBrush, flat);
    map->Enable(EditGuidesModifier::Parameter_IsCenterMoving, centre);
    map->Enable(EditGuidesModifier::Parameter_ReverseSign, reverse);
    map->Enable(EditGuidesModifier::Parameter_Pinch, pinch);
}

void ApplyBrushOptionsEnabling(EditGuidesModifier& modifier)
{
    IParamMap2* map = modifier.GetParamBlock(0)->GetMap(8);
    if (!map)
        return;
    const auto* brush = modifier.brushParameters.GetBrush();
    map->Enable(EditGuidesModifier::Parameter_UseSurfaceBrush, brush && brush->surfaceModeAllowed);
    const bool growShrink = modifier.brushParameters.GetBrushType() == 5;
    map->Enable(EditGuidesModifier::Parameter_SelectedBrushLimitMax, growShrink);
    map->Enable(EditGuidesModifier::Parameter_SelectedBrushLimitMin, growShrink);
    if (HWND dialog = map->GetHWnd()) {
        const int shape = modifier.GetParamBlock(0)->GetInt(EditGuidesModifier::Parameter_SelectedBrushShape, 0);
        for (int i = 0; i < 2; ++i)
            SetPressed(dialog, 1102, kShapeButtonBase + i, shape == i);
    }
}

void RefreshBrushToolbars(EditGuidesModifier& modifier)
{
    HWND dialog = RolloutWindow(modifier, 9);
    if (!dialog)
        return;
    const int current = modifier.brushParameters.GetBrushType();
    const int toolbars[3][2] = {{1105, 0}, {1106, 4}, {1107, 8}};
    for (const auto& row : toolbars)
        for (int type = row[1]; type < row[1] + 4 && type <= 10; ++type)
            SetPressed(dialog, row[0], kBrushButtonBase + type, type == current);
}

// ---- procedures ----

class LevelSelectDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override
    {
        EditGuidesModifier* modifier = OwnerOf(map);
        if (!modifier)
            return FALSE;
        switch (message) {
        case WM_INITDIALOG:
            BuildToolbar(dialog, kLevelToolbar, 7, 0, 3, 3, 26, kFirstLevelButton);
            RefreshEditGuidesLevelToolbar(*modifier);
            RefreshEditGuidesSelectionInfo(*modifier);
            return TRUE;
        case WM_NOTIFY: {
            static const wchar_t* const tips[] = {L"Edit guide roots", L"Edit guides using control points", L"Brush guides"};
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            const int id = header ? static_cast<int>(header->idFrom) - kFirstLevelButton : -1;
            return id >= 0 && id < 3 && AnswerTooltip(lParam, tips[id]) ? TRUE : FALSE;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (id >= kFirstLevelButton && id < kFirstLevelButton + 3) {
                const int level = id - kFirstLevelButton + 1;
                // The current level's button goes back to the object level.
                CallFunction(*modifier, Fn_SetSelectionLevel, {Int(modifier->selectionLevel == level ? 0 : level)});
                RefreshEditGuidesLevelToolbar(*modifier);
                return TRUE;
            }
            if (id == 1542) {
                CallFunction(*modifier, Fn_RetargetChanges);
                return TRUE;
            }
            return FALSE;
        }
        default: return FALSE;
        }
    }
    void DeleteThis() override {}
};

class ChannelsDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR) override
    {
        EditGuidesModifier* modifier = OwnerOf(map);
        if (!modifier)
            return FALSE;
        if (message == WM_INITDIALOG) {
            FillChannelList(*modifier, GetDlgItem(dialog, 1185));
            return TRUE;
        }
        if (message != WM_COMMAND)
            return FALSE;
        bool perStrand = true;
        int index = 0;
        switch (LOWORD(wParam)) {
        case 1185:
            if (HIWORD(wParam) == CBN_SELCHANGE && ListedChannel(GetDlgItem(dialog, 1185), perStrand, index))
                CallFunction(*modifier, Fn_SetCurrentChannelIndex, {Int(index), Bool(perStrand)});
            return TRUE;
        case 1187: CallFunction(*modifier, Fn_AddChannel); return TRUE;
        case 1188:
            CallFunction(*modifier, Fn_DeleteCurrentChannel, {Bool(true)});
            RefreshChannelLists(*modifier);
            return TRUE;
        case 1226:
            if (ListedChannel(GetDlgItem(dialog, 1185), perStrand, index))
                CallFunction(*modifier, Fn_SetChannelValueToSelection,
                             {Bool(perStrand), Int(index),
                              FPValue(TYPE_FLOAT, modifier->GetParamBlock(0)->GetFloat(EditGuidesModifier::Parameter_GuideChannelValue, 0))});
            return TRUE;
        default: return FALSE;
        }
    }
    void DeleteThis() override {}
};

class RootGroupsDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR) override
    {
        EditGuidesModifier* modifier = OwnerOf(map);
        if (!modifier)
            return FALSE;
        if (message == WM_INITDIALOG) {
            SetSpinner(dialog, 1225, 0, 9999, 0);
            ApplyGroupEnabling(*modifier, dialog, map);
            return TRUE;
        }
        if (message != WM_COMMAND)
            return FALSE;
        const auto eachData = [&](const char* label, const auto& act) {
            UndoScope undo(label);
            for (Data* data : SelectedData(*modifier))
                act(*data);
            modifier->NotifySelectionChanged();
        };
        switch (LOWORD(wParam)) {
        case 1509: ApplyGroupEnabling(*modifier, dialog, map); return TRUE;
        case 1226: CallFunction(*modifier, Fn_SetSelectedGuidesGroupIndex, {Int(EditGuidesSpinnerInt(dialog, 1225))}); return TRUE;
        case 1230: CallFunction(*modifier, Fn_SetSelectedGuidesGroupIndex, {Int(-1)}); return TRUE;
        case 1227: {
            const int group = EditGuidesSpinnerInt(dialog, 1225);
            eachData("Selected guides by group", [group](Data& data) { data.SelectGuidesByGroup(group); });
            return TRUE;
        }
        case 1228: eachData("Selected previous guide group", [](Data& data) { data.SelectAdjacentGroup(false); }); return TRUE;
        case 1229: eachData("Selected next guide group", [](Data& data) { data.SelectAdjacentGroup(true); }); return TRUE;
        default: return FALSE;
        }
    }
    void DeleteThis() override {}
};

class GuideOperationsDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR) override
    {
        EditGuidesModifier* modifier = OwnerOf(map);
        if (!modifier)
            return FALSE;
        if (message == WM_INITDIALOG) {
            SetSpinner(dialog, kAngleThresholdSpinner, 0.0f, 1.0f, 1.0f);
            if (ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, kAngleThresholdSpinner))) {
                spinner->LinkToEdit(GetDlgItem(dialog, 1348), EDITTYPE_FLOAT);
                spinner->SetAutoScale(FALSE);
                spinner->SetScale(0.1f);
                ReleaseISpinner(spinner);
            }
            straightening = false;
            modifier->UpdateAngleThresholdSpinner();
            ApplyHideFreezeEnabling(*modifier, dialog);
            return TRUE;
        }
        if (message == CC_SPINNER_BUTTONDOWN || message == CC_SPINNER_CHANGE || message == CC_SPINNER_BUTTONUP) {
            if (LOWORD(wParam) != kAngleThresholdSpinner)
                return FALSE;
            Straighten(*modifier, dialog, message, HIWORD(wParam) != 0);
            return TRUE;
        }
        if (message != WM_COMMAND)
            return FALSE;
        const auto hideOrFreeze = [&](int fid, std::initializer_list<FPValue> args) {
            CallFunction(*modifier, fid, args);
            ApplyHideFreezeEnabling(*modifier, dialog);
            return TRUE;
        };
        switch (LOWORD(wParam)) {
        case 1006: return hideOrFreeze(Fn_HideSelected, {Bool(false)});
        case 1007: return hideOrFreeze(Fn_UnhideAll, {});
        case 1008: return hideOrFreeze(Fn_FreezeSelected, {Bool(false)});
        case 1009: return hideOrFreeze(Fn_UnfreezeAll, {});
        case 1202: CallFunction(*modifier, Fn_PushAwayFromMesh, {Bool(modifier->brushParameters.affectSelectedOnly)}); return TRUE;
        case 1203: CallFunction(*modifier, Fn_AdoptFromStack); return TRUE;
        default: return FALSE;
        }
    }
    void DeleteThis() override {}

private:
    // A drag previews in the live edit and records one "Straighten" step at the release; a cancelled
    // drag records nothing. A value typed in is one step at once.
    void Straighten(EditGuidesModifier& modifier, HWND dialog, UINT message, bool accepted)
    {
        Interface* core = GetCOREInterface();
        const TimeValue now = core ? core->GetTime() : 0;
        const float value = EditGuidesSpinnerFloat(dialog, kAngleThresholdSpinner);
        if (message == CC_SPINNER_BUTTONDOWN) {
            straightening = true;
            modifier.BeginInteractiveEdit(now);
        } else if (message == CC_SPINNER_CHANGE) {
            if (straightening)
                modifier.StraightenSelectedStrands(value);
            else
                modifier.StraightenStrands(value);
        } else if (straightening) {
            straightening = false;
            if (!accepted) {
                modifier.CancelInteractiveEdit();
                modifier.NotifyDisplayChanged(now);
                return;
            }
            modifier.CueInteractiveEdit();
            modifier.StraightenStrands(value);
        }
    }
    bool straightening = false;
};

// Root Operations: planting and rotating modes, deleting roots and the planting settings.
class RootOperationsDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override
    {
        EditGuidesModifier* modifier = OwnerOf(map);
        if (!modifier)
            return FALSE;
        switch (message) {
        case WM_INITDIALOG: {
            for (const int id : {1013, 1015})
                MakeCheckButton(dialog, id);
            BuildToolbar(dialog, 1065, 6, 0, 3, 3, 32, kPlantModeButtonBase);
            ShowPlantMode(*modifier, dialog);
            SetSpinner(dialog, 1064, 2, 9999999, modifier->plantSegmentCount);
            if (ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, 1064))) {
                spinner->LinkToEdit(GetDlgItem(dialog, 1063), EDITTYPE_INT);
                ReleaseISpinner(spinner);
            }
            CheckDlgButton(dialog, 1062, modifier->interpolatePlantedStrands ? BST_CHECKED : BST_UNCHECKED);
            // Planting and rotating need the surface the guides grow from.
            bool surfaces = true;
            for (Data* data : SelectedData(*modifier)) {
                Hair* guides = data->GetOutputGuides(GetCOREInterface()->GetTime());
                surfaces = surfaces && guides && Tavrin::Plugins::IsBeingEdited(guides->GetDistributionMesh());
            }
            EnableControl(dialog, 1013, surfaces);
            EnableControl(dialog, 1015, surfaces);
            ShowModeButtons(*modifier, dialog);
            return TRUE;
        }
        case WM_NOTIFY: {
            static const wchar_t* const tips[] = {L"No guide interpolation", L"Interpolate between two guides",
                                                  L"Interpolate between three guides"};
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            const int id = header ? static_cast<int>(header->idFrom) - kPlantModeButtonBase : -1;
            return id >= 0 && id < 3 && AnswerTooltip(lParam, tips[id]) ? TRUE : FALSE;
        }
        case CC_SPINNER_CHANGE:
            if (LOWORD(wParam) != 1064)
                return FALSE;
            modifier->plantSegmentCount = std::max(2, EditGuidesSpinnerInt(dialog, 1064));
            return TRUE;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            switch (id) {
            case 1013: CallFunction(*modifier, Fn_CreateRoot); break;
            case 1014: modifier->DeleteSelectedRoots(); break;
            case 1015: modifier->ToggleCommandMode(4); break;
            case 1062: modifier->interpolatePlantedStrands = IsDlgButtonChecked(dialog, 1062) == BST_CHECKED; break;
            default:
                if (id < kPlantModeButtonBase || id > kPlantModeButtonBase + 2)
                    return FALSE;
                modifier->plantMode = id - kPlantModeButtonBase;
                ShowPlantMode(*modifier, dialog);
                return TRUE;
            }
            ShowModeButtons(*modifier, dialog);
            return TRUE;
        }
        default: return FALSE;
        }
    }
    void DeleteThis() override {}

private:
    static void ShowPlantMode(EditGuidesModifier& modifier, HWND dialog)
    {
        for (int i = 0; i < 3; ++i)
            SetPressed(dialog, 1065, kPlantModeButtonBase + i, modifier.plantMode == i);
    }
    // Each mode's button shows pressed while the host runs that mode.
    static void ShowModeButtons(EditGuidesModifier& modifier, HWND dialog)
    {
        Interface* core = GetCOREInterface();
        CommandMode* current = core ? core->GetCommandMode() : nullptr;
        for (const auto& [id, kind] : {std::pair{1013, 0}, std::pair{1015, 4}})
            if (ICustButton* button = GetICustButton(GetDlgItem(dialog, id))) {
                CommandMode* mode = modifier.GetCommandModeOfKind(kind);
                button->SetCheck(mode && mode == current ? TRUE : FALSE);
                ReleaseICustButton(button);
            }
    }
};

class StrandControlPointsDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR) override
    {
        EditGuidesModifier* modifier = OwnerOf(map);
        if (!modifier)
            return FALSE;
        switch (message) {
        case WM_INITDIALOG: {
            // The last selected context's control points show.
            int count = 1;
            float position = 1.0f, range = 1.0f;
            for (Data* data : SelectedData(*modifier)) {
                count = data->ControlPoints().GetCountPerStrand();
                position = data->ControlPoints().GetPosition();
                range = data->ControlPoints().GetInfluenceRange();
            }
            MakeCheckButton(dialog, 1201);
            SetSpinner(dialog, 1661, 1, 10, count);
            SetSlider(dialog, 1014, 1015, position);
            SetSlider(dialog, 1020, 1017, range);
            ApplyElasticEnabling(*modifier);
            return TRUE;
        }
        case CC_SLIDER_CHANGE: {
            const int id = LOWORD(wParam);
            if (id != 1014 && id != 1020)
                return FALSE;
            ISliderControl* slider = GetISlider(GetDlgItem(dialog, id));
            const float value = slider ? slider->GetFVal() : 0.0f;
            ReleaseISlider(slider);
            for (Data* data : SelectedData(*modifier)) {
                auto& points = data->ControlPoints();
                if (id == 1014)
                    points.SetPosition(value);
                else
                    points.SetInfluenceRange(value);
                if (IHair* guides = data->GetCurrentGuides())
                    points.Initialize(*guides, *data);
            }
            modifier->NotifyDisplayChanged(GetCOREInterface()->GetTime());
            return TRUE;
        }
        case CC_SPINNER_CHANGE:
            if (LOWORD(wParam) == 1661) {
                const int count = EditGuidesSpinnerInt(dialog, 1661);
                for (Data* data : SelectedData(*modifier))
                    if (IHair* guides = data->GetCurrentGuides())
                        data->ControlPoints().SetCountPerStrand(*guides, *data, count);
                modifier->NotifyDisplayChanged(GetCOREInterface()->GetTime());
                return TRUE;
            }
            return FALSE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
            case 1201: CallFunction(*modifier, Fn_CPChange); return TRUE;
            case 1200: CallFunction(*modifier, Fn_CutStrands); return TRUE;
            case 1018: CallFunction(*modifier, Fn_BraidStrands); return TRUE;
            case 1019: modifier->OpenModelessDialog(1); return TRUE;
            default: return FALSE;
            }
        default: return FALSE;
        }
    }
    void DeleteThis() override {}
};

class ElasticOptionsDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, ParamMapHWND, UINT message, UINT_PTR wParam, INT_PTR) override
    {
        EditGuidesModifier* modifier = OwnerOf(map);
        if (!modifier)
            return FALSE;
        if (message == WM_INITDIALOG || (message == WM_COMMAND && LOWORD(wParam) == 1648)) {
            ApplyElasticEnabling(*modifier);
            return TRUE;
        }
        if (message == WM_DESTROY)
            modifier->CloseCurveWindows();
        return FALSE;
    }
    void DeleteThis() override {}
};

class BrushOperationsDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override
    {
        EditGuidesModifier* modifier = OwnerOf(map);
        if (!modifier)
            return FALSE;
        switch (message) {
        case WM_INITDIALOG:
            BuildToolbar(dialog, 1102, 8, 0, 2, 2, 32, kShapeButtonBase);
            ApplyBrushOptionsEnabling(*modifier);
            return TRUE;
        case WM_DESTROY: modifier->CloseCurveWindows(); return FALSE;
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            const int id = header ? static_cast<int>(header->idFrom) - kShapeButtonBase : -1;
            static const wchar_t* const tips[] = {L"Round brush", L"Rectangular brush"};
            return id >= 0 && id < 2 && AnswerTooltip(lParam, tips[id]) ? TRUE : FALSE;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (id == kShapeButtonBase || id == kShapeButtonBase + 1) {
                modifier->GetParamBlock(0)->SetValue(EditGuidesModifier::Parameter_SelectedBrushShape, 0, id - kShapeButtonBase);
                ApplyBrushOptionsEnabling(*modifier);
                return TRUE;
            }
            return FALSE;
        }
        default: return FALSE;
        }
    }
    void DeleteThis() override {}
};

class BrushesDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override
    {
        EditGuidesModifier* modifier = OwnerOf(map);
        if (!modifier)
            return FALSE;
        switch (message) {
        case WM_INITDIALOG:
            BuildToolbar(dialog, 1105, 9, 0, 4, 11, 32, kBrushButtonBase);
            BuildToolbar(dialog, 1106, 9, 4, 4, 11, 32, kBrushButtonBase + 4);
            BuildToolbar(dialog, 1107, 9, 8, 3, 11, 32, kBrushButtonBase + 8);
            RefreshBrushToolbars(*modifier);
            return TRUE;
        case WM_NOTIFY: {
            static const wchar_t* const tips[] = {L"Select brush", L"Comb brush",  L"Rotate brush",  L"Scale brush",
                                                  L"Cut brush",    L"Grow/Shrink brush", L"Paint brush", L"Grab brush",
                                                  L"Smooth brush", L"Restore brush", L"Pull Brush"};
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            const int type = header ? static_cast<int>(header->idFrom) - kBrushButtonBase : -1;
            return type >= 0 && type <= 10 && AnswerTooltip(lParam, tips[type]) ? TRUE : FALSE;
        }
        case WM_COMMAND: {
            const int type = LOWORD(wParam) - kBrushButtonBase;
            if (type < 0 || type > 10)
                return FALSE;
            CallFunction(*modifier, Fn_SetBrushType, {Int(type)});
            RefreshEditGuidesBrushControls(*modifier);
            return TRUE;
        }
        default: return FALSE;
        }
    }
    void DeleteThis() override {}
};

class GrowShrinkBrushDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR) override
    {
        EditGuidesModifier* modifier = OwnerOf(map);
        if (!modifier)
            return FALSE;
        if (message == WM_INITDIALOG) {
            CheckDlgButton(dialog, 1251, CallFunction(*modifier, Fn_GetAdditiveMode).i ? BST_CHECKED : BST_UNCHECKED);
            CheckDlgButton(dialog, 1252, CallFunction(*modifier, Fn_GetScaleMode).i ? BST_CHECKED : BST_UNCHECKED);
            return TRUE;
        }
        if (message != WM_COMMAND)
            return FALSE;
        const int id = LOWORD(wParam);
        if (id == 1251 || id == 1252) {
            CallFunction(*modifier, id == 1251 ? Fn_SetAdditiveMode : Fn_SetScaleMode,
                         {Bool(IsDlgButtonChecked(dialog, id) == BST_CHECKED)});
            return TRUE;
        }
        return FALSE;
    }
    void DeleteThis() override {}
};

class PaintBrushDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR) override
    {
        EditGuidesModifier* modifier = OwnerOf(map);
        if (!modifier)
            return FALSE;
        auto& p = modifier->brushParameters;
        if (message == WM_INITDIALOG) {
            FillChannelList(*modifier, GetDlgItem(dialog, 1198));
            const int mode = CallFunction(*modifier, Fn_GetChannelDisplayMode).i;
            CheckDlgButton(dialog, 1197, p.dragPullEditing ? BST_CHECKED : BST_UNCHECKED);
            for (const auto& [id, value] : {std::pair{1214, 1}, std::pair{1220, 2}})
                if (ICustButton* button = GetICustButton(GetDlgItem(dialog, id))) {
                    button->SetCheck(mode == value ? TRUE : FALSE);
                    ReleaseICustButton(button);
                }
            SetSpinner(dialog, 1212, 1, 3, p.paintChannelCount);
            return TRUE;
        }
        const TimeValue now = GetCOREInterface()->GetTime();
        if (message == CC_SPINNER_CHANGE && LOWORD(wParam) == 1212) {
            CallFunction(*modifier, Fn_SetPaintChannelCount, {Int(EditGuidesSpinnerInt(dialog, 1212))});
            modifier->NotifyDisplayChanged(now);
            return TRUE;
        }
        if (message != WM_COMMAND)
            return FALSE;
        bool perStrand = true;
        int index = 0;
        switch (LOWORD(wParam)) {
        case 1198:
            if (HIWORD(wParam) == CBN_SELCHANGE && ListedChannel(GetDlgItem(dialog, 1198), perStrand, index)) {
                CallFunction(*modifier, Fn_SetCurrentChannelIndex, {Int(index), Bool(perStrand)});
                modifier->NotifyDisplayChanged(now);
            }
            return TRUE;
        case 1197: p.dragPullEditing = IsDlgButtonChecked(dialog, 1197) == BST_CHECKED; return TRUE;
        case 1214:
        case 1220: {
            ICustButton* button = GetICustButton(GetDlgItem(dialog, LOWORD(wParam)));
            const bool checked = button && button->IsChecked();
            ReleaseICustButton(button);
            if (checked) {
                CallFunction(*modifier, Fn_SetChannelDisplayMode, {Int(LOWORD(wParam) == 1214 ? 1 : 2)});
                modifier->NotifyDisplayChanged(now);
            }
            return TRUE;
        }
        default: return FALSE;
        }
    }
    void DeleteThis() override {}
};

class ImportCurvesDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR) override
    {
        EditGuidesModifier* modifier = OwnerOf(map);
        if (!modifier)
            return FALSE;
        switch (message) {
        case WM_INITDIALOG:
            MakeCheckButton(dialog, 1014);
            // Shows the spline count, not the block's value, until it is changed.
            SetSpinner(dialog, 1345, 2, 9999999, modifier->splineImportPointCount);
            return TRUE;
        case CC_SPINNER_CHANGE:
            if (LOWORD(wParam) == 1345) {
                const int value = EditGuidesSpinnerInt(dialog, 1345);
                modifier->splineImportPointCount = std::max(2, value);
                return FALSE;
            }
            return FALSE;
        case WM_COMMAND:
            if (LOWORD(wParam) == 1014) {
                CallFunction(*modifier, Fn_ImportSpline);
                return TRUE;
            }
            if (LOWORD(wParam) == 1015) {
                // By name, with the custom count or -1 (the guides' own counts).
                modifier->ImportMultipleFromPanel();
                return TRUE;
            }
            return FALSE;
        default: return FALSE;
        }
    }
    void DeleteThis() override {}
};

// "Add Guide Channel".
class AddChannelDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR) override
    {
        EditGuidesModifier* modifier = OwnerOf(map);
        if (!modifier)
            return FALSE;
        Interface* core = GetCOREInterface();
        switch (message) {
        case WM_INITDIALOG:
            PositionDialog(dialog);
            CheckDlgButton(dialog, 1195, BST_CHECKED);
            SetDlgItemTextW(dialog, 1196, L"New channel");
            if (core)
                core->DisableAccelerators();
            return TRUE;
        case WM_DESTROY:
            if (core)
                core->EnableAccelerators();
            return FALSE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                wchar_t title[kChannelTitleLength + 1] = {};
                GetWindowTextW(GetDlgItem(dialog, 1196), title, kChannelTitleLength + 1);
                const bool perStrand = IsDlgButtonChecked(dialog, 1195) == BST_CHECKED;
                const FPValue made =
                    CallFunction(*modifier, Fn_CreateChannel, {Bool(perStrand), FPValue(TYPE_STRING, Tavrin::Utf16ToUtf8(title))});
                modifier->CloseModelessDialog();
                if (made.type == TYPE_INT && made.i >= 0)
                    CallFunction(*modifier, Fn_SetCurrentChannelIndex, {Int(made.i), Bool(perStrand)});
                RefreshChannelLists(*modifier);
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                modifier->CloseModelessDialog();
                return TRUE;
            }
            return FALSE;
        default: return FALSE;
        }
    }
    void DeleteThis() override {}
};

LevelSelectDlgProc levelSelectProc;
ChannelsDlgProc channelsProc;
RootGroupsDlgProc rootGroupsProc;
GuideOperationsDlgProc guideOperationsProc;
RootOperationsDlgProc rootOperationsProc;
StrandControlPointsDlgProc controlPointsProc;
ElasticOptionsDlgProc elasticOptionsProc;
BrushOperationsDlgProc brushOperationsProc;
BrushesDlgProc brushesProc;
GrowShrinkBrushDlgProc growShrinkProc;
PaintBrushDlgProc paintBrushProc;
ImportCurvesDlgProc importCurvesProc;
AddChannelDlgProc addChannelProc;

}  // namespace editguidesrollouts_detail

using namespace editguidesrollouts_detail;

void InstallEditGuidesRolloutProcs(ParamBlockDesc2& block)
{
    for (ParamMapSpec& map : block.maps) {
        switch (map.id) {
        case 0: map.proc = &levelSelectProc; break;
        case 1: map.proc = &channelsProc; break;
        case 2: map.proc = &rootOperationsProc; break;
        case 3: map.proc = &rootGroupsProc; break;
        case 4: map.proc = &guideOperationsProc; break;
        case 7: map.proc = &controlPointsProc; break;
        case 8: map.proc = &brushOperationsProc; break;
        case 9: map.proc = &brushesProc; break;
        case 10: map.proc = &elasticOptionsProc; break;
        case 11: map.proc = &importCurvesProc; break;
        case 12: map.proc = &paintBrushProc; break;
        case 13: map.proc = &growShrinkProc; break;
        default: break;
        }
    }
}

ParamMap2UserDlgProc* EditGuidesModelessDialogProc(int which)
{
    return which == 0 ? &addChannelProc : which == 1 ? EditGuidesBraidingDialogProc() : nullptr;
}

void RefreshEditGuidesLevelToolbar(EditGuidesModifier& modifier)
{
    HWND dialog = RolloutWindow(modifier, 0);
    Interface* core = GetCOREInterface();
    if (!dialog || !core)
        return;
    for (int level = 1; level <= 3; ++level)
        SetPressed(dialog, kLevelToolbar, kFirstLevelButton + level - 1, core->GetSubObjectLevel() == level);
}

void RefreshEditGuidesSelectionInfo(EditGuidesModifier& modifier, const IHair* from)
{
    HWND dialog = RolloutWindow(modifier, 0);
    Data* data = dialog && !from ? modifier.CurrentData() : nullptr;
    const IHair* guides = from ? from : data ? data->GetCurrentGuides() : nullptr;
    if (!dialog || !guides)
        return;
    const int32_t selected = guides->GetSelectedStrandIdCount();
    std::string text;
    if (selected == 0) {
        text = std::to_string(guides->GetStrandCount()) + " guides";
    } else if (selected == 1) {
        int32_t id = -1;
        guides->GetSelectedStrandIds(0, 1, &id);
        const int32_t n = guides->GetStrandCount();
        std::vector<int32_t> ids(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            ids[static_cast<size_t>(i)] = i;
        if (guides->HasStrandIds() && n > 0)
            guides->GetStrandIds(0, n, ids.data());
        const auto at = std::find(ids.begin(), ids.end(), id);
        text = "Guide " + (at == ids.end() ? std::string() : std::to_string(at - ids.begin())) + " selected";
    } else {
        text = std::to_string(selected) + " guides selected";
    }
    SetDlgItemTextW(dialog, kSummaryText, Tavrin::Utf8ToUtf16(text).c_str());
}

void RefreshEditGuidesChannelLists(EditGuidesModifier& modifier) { RefreshChannelLists(modifier); }

void ShowEditGuidesModeButton(EditGuidesModifier& modifier, int kind, bool pressed)
{
    if (kind == 3) {
        // The brush mode shows its brush's button among the eleven; leaving it releases them all.
        if (HWND brushes = RolloutWindow(modifier, 9)) {
            const int current = modifier.brushParameters.GetBrushType();
            const int toolbars[3][2] = {{1105, 0}, {1106, 4}, {1107, 8}};
            for (const auto& row : toolbars)
                for (int type = row[1]; type < row[1] + 4 && type <= 10; ++type)
                    SetPressed(brushes, row[0], kBrushButtonBase + type, pressed && type == current);
        }
        return;
    }
    // Plant, Import Spline, Change Control Points, Rotate Strands.
    static const int buttons[5][2] = {{2, 1013}, {11, 1014}, {7, 1201}, {-1, -1}, {2, 1015}};
    if (kind < 0 || kind > 4 || buttons[kind][0] < 0)
        return;
    HWND dialog = RolloutWindow(modifier, buttons[kind][0]);
    if (!dialog)
        return;
    if (ICustButton* button = GetICustButton(GetDlgItem(dialog, buttons[kind][1]))) {
        button->SetCheck(pressed ? TRUE : FALSE);
        ReleaseICustButton(button);
    }
}

void RefreshEditGuidesGroupControls(EditGuidesModifier& modifier)
{
    if (HWND groups = RolloutWindow(modifier, 3))
        ApplyGroupEnabling(modifier, groups, modifier.GetParamBlock(0)->GetMap(3));
}

void RefreshEditGuidesBrushControls(EditGuidesModifier& modifier)
{
    RefreshBrushToolbars(modifier);
    ApplyBrushOptionsEnabling(modifier);
    ApplyElasticEnabling(modifier);
}

int EditGuidesSpinnerInt(HWND dialog, int spinnerId)
{
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId));
    const int value = spinner ? spinner->GetIVal() : 0;
    ReleaseISpinner(spinner);
    return value;
}

float EditGuidesSpinnerFloat(HWND dialog, int spinnerId)
{
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId));
    const float value = spinner ? spinner->GetFVal() : 0.0f;
    ReleaseISpinner(spinner);
    return value;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
