// The Edit Guides modifier in the modify panel: begin and end of editing, and the rollups of each
// sub-object level.

#include <algorithm>

#include "nativetools/log.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/cpparammap.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesrollouts.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/pluginmodule.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace editguidesui_detail {

// The host edits one modifier at a time.
EditGuidesModifier* editedModifier = nullptr;
IObjParam* editInterface = nullptr;
BOOL hostShowEndResult = FALSE;

constexpr uint32_t ShowEndResultBit = 0x100;

// The one modeless dialog of the modifiers ("Add Guide Channel" or "Braiding Controls").
IParamMap2* modelessMap = nullptr;
EditGuidesModifier* modelessOwner = nullptr;
int modelessKind = -1;
constexpr MapID ModelessMapId = 15;
constexpr int AddChannelTemplate = 153;
constexpr int BraidingTemplate = 155;

// Until the dialogs' own procedures come with the rollouts, OK and Cancel close them and nothing is applied.
class ModelessSeamDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2*, ParamMapHWND, UINT message, UINT_PTR wParam, INT_PTR) override
    {
        if (message != WM_COMMAND || (LOWORD(wParam) != IDOK && LOWORD(wParam) != IDCANCEL))
            return FALSE;
        if (LOWORD(wParam) == IDOK)
            TAVRIN_LOG_WARNING("Edit Guides: this dialog's settings are not applied in this build");
        if (modelessOwner)
            modelessOwner->CloseModelessDialog();
        return TRUE;
    }
    void DeleteThis() override {}
};

ModelessSeamDlgProc modelessSeamProc;

}  // namespace editguidesui_detail

using namespace editguidesui_detail;

EditGuidesModifier* EditGuidesModifier::GetEditedModifier() { return editedModifier; }

IObjParam* EditGuidesModifier::GetEditInterface() { return editInterface; }

std::vector<MapID> EditGuidesModifier::GetLevelRollups(int level)
{
    // Rollup 14 (the brush curves) is in no list.
    switch (level) {
    case 0: return {0, 11};
    case 1: return {0, 2, 6, 4, 3, 1};
    case 2: return {0, 5, 7, 6, 10, 4, 3, 1};
    case 3: return {0, 9, 8, 6, 10, 4, 3, 1, 12, 13};
    default: return {};
    }
}

void EditGuidesModifier::RebuildRollups()
{
    ClassDesc2* desc = TableDescriptor(ClassRow);
    if (!desc)
        return;
    // The descriptor's automatic rollouts come and go with their windows.
    desc->EndEditParams(editInterface, this, END_EDIT_REMOVEUI, nullptr);
    const std::vector<MapID> shown = GetLevelRollups(selectionLevel);
    ParamBlockDesc2& block = BlockDescription();
    std::vector<int> kept;
    for (ParamMapSpec& map : block.maps) {
        kept.push_back(map.testFlags);
        if (std::find(shown.begin(), shown.end(), map.id) == shown.end())
            map.testFlags = -1;
    }
    desc->BeginEditParams(editInterface, this, 0, nullptr);
    for (size_t i = 0; i < block.maps.size(); ++i)
        block.maps[i].testFlags = kept[i];
}

void EditGuidesModifier::OnSelectionLevelChanged(int oldLevel)
{
    if (oldLevel == selectionLevel || editedModifier != this)
        return;
    // The rebuilt rollups must not take the keyboard from where the user was (a viewport, a
    // spinner of another panel); a control that takes focus back must not change the block.
    HWND focus = GetFocus();
    RebuildRollups();
    if (focus && IsWindow(focus) && GetFocus() != focus) {
        ++notificationSuspendCount;
        SetFocus(focus);
        --notificationSuspendCount;
    }
}

bool EditGuidesModifier::OpenModelessDialog(int which)
{
    Interface* core = GetCOREInterface();
    // A mode left running would plant, import or brush beneath the dialog.
    RemoveCommandModes(false);
    if (core)
        core->ClearPickMode();
    if (which != 0 && which != 1)
        return false;
    CloseModelessDialog();
    const TimeValue now = core ? core->GetTime() : 0;
    const int dialog = which == 0 ? AddChannelTemplate : BraidingTemplate;
    modelessMap = CreateModelessParamMap2(ModelessMapId, parameterBlock, now, ModuleHandle(), MAKEINTRESOURCEW(dialog),
                                          core ? core->GetMAXHWnd() : nullptr,
                                          EditGuidesModelessDialogProc(which) ? EditGuidesModelessDialogProc(which) : &modelessSeamProc);
    modelessOwner = modelessMap ? this : nullptr;
    modelessKind = modelessMap ? which : -1;
    if (!modelessMap)
        TAVRIN_LOG_ERROR("Edit Guides: dialog {} could not be opened (template {})", dialog,
                         Win32::FindDialogTemplate(ModuleHandle(), dialog) ? "found" : "missing");
    return modelessMap != nullptr;
}

bool EditGuidesModifier::IsModelessDialogOpen(int which) const { return modelessMap && modelessOwner == this && modelessKind == which; }

void EditGuidesModifier::CloseModelessDialog()
{
    if (!modelessMap)
        return;
    IParamMap2* map = modelessMap;
    modelessMap = nullptr;
    modelessOwner = nullptr;
    modelessKind = -1;
    DestroyModelessParamMap2(map);
}

void EditGuidesModifier::BeginEditParams(IObjParam* ip, ULONG, Animatable*)
{
    editedModifier = this;
    editInterface = ip;
    const TimeValue now = ip ? ip->GetTime() : 0;
    if (ip) {
        // The level is already this modifier's: the host's level follows it without a rebuild.
        const int32_t level = selectionLevel;
        ip->SetSubObjectLevel(level);
        selectionLevel = level;
    }
    RebuildRollups();
    ++notificationSuspendCount;
    if (ip) {
        hostShowEndResult = ip->GetShowEndResult();
        ip->SetShowEndResult((modifierFlags & ShowEndResultBit) != 0 ? TRUE : FALSE);
    }
    NotifyDependents(Interval(now, now), PART_ALL, REFMSG_BEGIN_EDIT);
    NotifyDependents(Interval(now, now), PART_ALL, REFMSG_MOD_DISPLAY_ON);
    SetAFlag(A_MOD_BEING_EDITED);
    --notificationSuspendCount;
}

void EditGuidesModifier::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    // Its dialogs work on the open panel: a braid previewed there goes with them.
    if (modelessOwner == this)
        CloseModelessDialog();
    DetachDiagramWindows();
    // The command modes live while the panel edits the modifier.
    DestroyEditGuidesCommandModes();
    RemoveSubObjectModes(ip);
    if (ClassDesc2* desc = TableDescriptor(ClassRow))
        desc->EndEditParams(ip, this, flags, next);
    ClearAFlag(A_MOD_BEING_EDITED);
    const TimeValue now = ip ? ip->GetTime() : 0;
    NotifyDependents(Interval(now, now), PART_ALL, REFMSG_END_EDIT);
    NotifyDependents(Interval(now, now), PART_ALL, REFMSG_MOD_DISPLAY_OFF);
    if (editedModifier == this) {
        editedModifier = nullptr;
        editInterface = nullptr;
    }
    if (ip) {
        modifierFlags = (modifierFlags & ~ShowEndResultBit) | (ip->GetShowEndResult() ? ShowEndResultBit : 0u);
        ip->SetShowEndResult(hostShowEndResult);
    }
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
