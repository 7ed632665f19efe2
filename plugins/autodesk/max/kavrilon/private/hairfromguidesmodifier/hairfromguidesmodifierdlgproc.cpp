/*
 * Drives the dialog messages of four hair rollouts: clicks and spinner changes become parameter
 * values in the modifier's param block, and the roots are invalidated where the change calls for
 * it. HairFromGuidesDlgProcOf supplies one static procedure per map id, and the procedures find
 * their modifier through the map on every message, so they hold no state of their own. Constant
 * tables tie toolbar, command id and stored value together, and filling, refreshing, tooltips and
 * command handling read the same tables. On WM_INITDIALOG the toolbars must be filled before they
 * are refreshed, because refreshing looks up buttons that have to exist already.
 */
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier/hairfromguidesmodifierdlgproc.h"

#include <iterator>

#include "nativetools/assert.h"
#include "platform/max/customui/colormanager.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/customui/toolbar.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/cursors.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/distributiontoolbar.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace hairfromguidesdlgproc_detail {

using M = HairFromGuidesModifier;

// The distribution buttons: the method is the command id minus the first id.
constexpr int kFirstMethodCommand = 17248;

struct HairMethodButton {
    int commandId;
    // Image indices in the order ToolButtonItem takes them: out and in while enabled, then out and
    // in while disabled.
    int images[4];
    const wchar_t* tooltip;
};

// The order is part of the data: a row's index must equal both the method value and its command id
// minus 17248. Row 3, for instance, has id 17251, so a click stores 3 and the refresh presses row
// 3. Inserting a row in the middle would shift the meaning of stored values.
constexpr HairMethodButton kHairMethodButtons[] = {
    {17248, {0, 8, 12, 5}, L"Uniform Distribution"},
    {17249, {4, 12, 12, 6}, L"Random (UV-based) Distribution"},
    {17250, {1, 9, 12, 6}, L"Random (Area-based) Distribution"},
    {17251, {2, 10, 12, 7}, L"Random (Per-face) Distribution"},
    {17252, {3, 11, 12, 8}, L"Vertex Distribution"},
    {17253, {5, 13, 12, 9}, L"Guides as Hair"},
    {17254, {6, 14, 12, 10}, L"Face Center"},
    {17255, {7, 15, 12, 11}, L"Even"},
};

// A slice of kHairMethodButtons shown in one toolbar, starting at index first and count buttons
// long.
struct HairToolbarRow {
    int controlId;
    int first;
    int count;
};

// The slices must follow each other without gaps, 0 to 2, 3 to 5 and 6 to 7, since
// RefreshMethodToolbars walks the button table with one running position.
// RefreshHairDistributionToolbar derives its count from the control id and not from this table, so
// both must change together.
constexpr HairToolbarRow kHairMethodToolbars[] = {{1002, 0, 3}, {1004, 3, 3}, {1006, 6, 2}};

// The three toolbars of the dense-hair rollout: each button's value is its position (plus one for
// the guide count).
struct ValueToolbar {
    int controlId;
    int imageList;
    int firstCommand;
    ParamID parameter;
    // Added to the button position to get the stored value. With an offset of 1, command 17409 in
    // the toolbar starting at 17408 stores 17409 - 17408 + 1 = 2.
    int valueOffset;
    const wchar_t* tooltips[3];
};

constexpr ValueToolbar kValueToolbars[] = {
    {1041, 4, 17440, M::Parameter_GuideArea, 0,
     {L"N closest guides interpolation", L"Barycentric Interpolation", L"Guide circle area interpolation"}},
    {1026, 5, 17280, M::Parameter_Interpolation2, 0,
     {L"Polar Interpolation", L"Affine Interpolation", L"Segment Interpolation"}},
    {1005, 6, 17408, M::Parameter_InterpNum, 1,
     {L"No guide interpolation", L"Interpolate between two guides", L"Interpolate between three guides"}},
};

// The controls of rollout 0 that decide where roots lie, besides the toolbars.
constexpr int kRootPlacementControls[] = {1492, 1498, 1496, 1000, 1491, 1497, 1001, 1493, 1499, 1003};

// Any missing link from map to block to owner gives null, as does an owner of another class. A
// non-null result also guarantees a non-null pblock, which the procedures and refresh helpers
// dereference without a check of their own.
M* OwnerOf(IParamMap2* map)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    ReferenceMaker* owner = block ? block->GetOwner() : nullptr;
    M* modifier = dynamic_cast<M*>(owner);
    return modifier && modifier->pblock ? modifier : nullptr;
}

// Null means that the rollout has no parameter map at the moment, so callers must test the handle
// before touching controls.
HWND OpenDialog(M& modifier, MapID id)
{
    IParamMap2* map = modifier.pblock->GetMap(id);
    return map ? map->GetHWnd() : nullptr;
}

void SetCheck(ICustToolbar* toolbar, int commandId, bool checked)
{
    // A button that was not added yet is skipped silently, which is why filling has to come before
    // refreshing. The interface obtained here has to be released again.
    if (ICustButton* button = toolbar->GetICustButton(commandId)) {
        button->SetCheck(checked ? TRUE : FALSE);
        ReleaseICustButton(button);
    }
}

// A missing toolbar is passed over here, while the refresh that follows asserts on it.
void FillMethodToolbars(HWND dialog)
{
    for (const HairToolbarRow& row : kHairMethodToolbars) {
        ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, row.controlId));
        if (!toolbar)
            continue;
        toolbar->SetImage(Tavrin::Plugins::GetButtonImageList(Tavrin::Plugins::GetButtonImageLists(), 0));
        for (int i = row.first; i < row.first + row.count; ++i) {
            const HairMethodButton& b = kHairMethodButtons[i];
            toolbar->AddTool(ToolButtonItem(CTB_CHECKBUTTON, b.images[0], b.images[1], b.images[2], b.images[3], 52, 52, 52, 52,
                                            b.commandId));
        }
        ReleaseICustToolbar(toolbar);
    }
}

void RefreshMethodToolbars(M& modifier, HWND dialog)
{
    // Passed by reference through the three calls, the position runs 0, 3, 6 and ends at 8, so
    // each toolbar continues in the button table where the previous one stopped.
    int position = 0;
    for (const HairToolbarRow& row : kHairMethodToolbars)
        RefreshHairDistributionToolbar(modifier, dialog, row.controlId, position);
}

void FillValueToolbars(HWND dialog)
{
    for (const ValueToolbar& row : kValueToolbars) {
        ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, row.controlId));
        if (!toolbar)
            continue;
        toolbar->SetImage(Tavrin::Plugins::GetButtonImageList(Tavrin::Plugins::GetButtonImageLists(), row.imageList));
        // One image serves all four button states, and the command ids run upward from
        // firstCommand, which ValueToolbarOf relies on to map an id back to its row.
        for (int p = 0; p < 3; ++p)
            toolbar->AddTool(ToolButtonItem(CTB_CHECKBUTTON, p, p, p, p, 34, 34, 34, 34, row.firstCommand + p));
        ReleaseICustToolbar(toolbar);
    }
}

// Sets the check state of all three buttons from the stored value, so at most one ends up pressed.
// A value outside the toolbar's range leaves all three released.
void RefreshValueToolbar(M& modifier, HWND dialog, const ValueToolbar& row)
{
    ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, row.controlId));
    TAVRIN_CHECK_LOGIC(toolbar != nullptr, "iToolbar != nullptr");
    const int value = modifier.pblock->GetInt(row.parameter, 0);
    for (int p = 0; p < 3; ++p)
        SetCheck(toolbar, row.firstCommand + p, p + row.valueOffset == value);
    ReleaseICustToolbar(toolbar);
}

// The ranges 17280 to 17282, 17408 to 17410 and 17440 to 17442 do not overlap, so the first match
// is the sole one. Null tells the caller that the id belongs to some other control.
const ValueToolbar* ValueToolbarOf(int commandId)
{
    for (const ValueToolbar& row : kValueToolbars)
        if (commandId >= row.firstCommand && commandId < row.firstCommand + 3)
            return &row;
    return nullptr;
}

// The texts are string literals, so the pointer stays valid after the notification has been
// answered. Null stands for an id without a tooltip.
const wchar_t* TooltipOf(int commandId)
{
    for (const HairMethodButton& b : kHairMethodButtons)
        if (b.commandId == commandId)
            return b.tooltip;
    if (const ValueToolbar* row = ValueToolbarOf(commandId))
        return row->tooltips[commandId - row->firstCommand];
    return nullptr;
}

void AnswerTooltip(INT_PTR lParam)
{
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    // The code has to be checked before the cast below, because lParam points to an NMTTDISPINFOW
    // just for this notification; other notifications carry other structures behind the same
    // header.
    if (!header || header->code != TTN_GETDISPINFOW)
        return;
    if (const wchar_t* text = TooltipOf(static_cast<int>(header->idFrom)))
        reinterpret_cast<NMTTDISPINFOW*>(lParam)->lpszText = const_cast<LPWSTR>(text);
}

// Accepts 17248 to 17255; the 8 has to match the number of rows in kHairMethodButtons.
bool IsMethodCommand(int id) { return id >= kFirstMethodCommand && id < kFirstMethodCommand + 8; }

}  // namespace hairfromguidesdlgproc_detail

namespace hfgdp = hairfromguidesdlgproc_detail;

KavrObjBaseDlgProc* HairFromGuidesDlgProcOf(int mapId)
{
    // Function-local statics live until the module ends and are shared by all modifiers that open
    // these rollouts. Data about a single modifier must therefore not be stored in the procedure
    // classes.
    static HairFromGuidesRootDistributionDlgProc distribution;
    static HairFromGuidesDenseHairDlgProc denseHair;
    static HairFromGuidesPartingsDlgProc partings;
    static HairFromGuidesIsolateHairDlgProc isolation;
    switch (mapId) {
    case 0:
        return &distribution;
    case 2:
        return &denseHair;
    case 3:
        return &partings;
    case 4:
        return &isolation;
    default:
        return nullptr;
    }
}

// Position is both input and output: it names the first button of this toolbar and is left on the
// first button of the next. With method 4, the call for toolbar 1004 starts at 3, presses the
// second button and returns 6.
void RefreshHairDistributionToolbar(HairFromGuidesModifier& modifier, HWND dialog, int toolbarId, int& position)
{
    ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, toolbarId));
    TAVRIN_CHECK_LOGIC(toolbar != nullptr, "iToolbar != nullptr");
    const int method = modifier.pblock->GetInt(HairFromGuidesModifier::Parameter_Method, 0);
    const int count = toolbarId == 1006 ? 2 : 3;
    // The bound on the table size keeps a wrong starting position from reading past the last
    // button.
    for (int i = 0; i < count && position < static_cast<int>(std::size(hfgdp::kHairMethodButtons)); ++i, ++position)
        hfgdp::SetCheck(toolbar, hfgdp::kHairMethodButtons[position].commandId, position == method);
    ReleaseICustToolbar(toolbar);
}

void RefreshHairRootDistributionEnabling(HairFromGuidesModifier& modifier)
{
    using M = HairFromGuidesModifier;
    IParamMap2* map = modifier.pblock->GetMap(0);
    HWND dialog = map ? map->GetHWnd() : nullptr;
    if (!dialog)
        return;
    // Remembered roots must not be changed by placement settings, so a nonzero value disables
    // them.
    const bool editable = modifier.pblock->GetInt(M::Parameter_RememberPositions, 0) == 0;
    for (const hfgdp::HairToolbarRow& row : hfgdp::kHairMethodToolbars) {
        // The toolbar window and its buttons are switched separately, since the custom buttons
        // keep an enabled state of their own.
        EnableDialogControl(dialog, row.controlId, editable);
        if (ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, row.controlId))) {
            for (int i = row.first; i < row.first + row.count; ++i)
                if (ICustButton* button = toolbar->GetICustButton(hfgdp::kHairMethodButtons[i].commandId)) {
                    button->Enable(editable ? TRUE : FALSE);
                    ReleaseICustButton(button);
                }
            ReleaseICustToolbar(toolbar);
        }
    }
    for (int id : hfgdp::kRootPlacementControls)
        EnableDialogControl(dialog, id, editable);
    // These parameters are enabled through the map by parameter id, which spares this code from
    // knowing their control ids.
    for (ParamID id : {M::Parameter_RandSeed, M::Parameter_UseMatId, M::Parameter_MatId, M::Parameter_UseSubSel,
                       M::Parameter_UvChannel, M::Parameter_UniformRandomness})
        map->Enable(id, editable);
}

// Rollout 0 has to be open for anything to change, while rollout 2 is optional. The two sides are
// opposites: taking the count from the render enables control 1841 and disables the three
// view-count controls.
void RefreshHairViewCountControls(HairFromGuidesModifier& modifier)
{
    HWND distribution = hfgdp::OpenDialog(modifier, 0);
    if (!distribution)
        return;
    const bool fromRender = modifier.pblock->GetInt(HairFromGuidesModifier::Parameter_ViewCountFromRender, 0) != 0;
    if (HWND denseHair = hfgdp::OpenDialog(modifier, 2))
        EnableDialogControl(denseHair, 1841, fromRender);
    for (int id : {1027, 1490, 1496})
        EnableDialogControl(distribution, id, !fromRender);
}

// The modifier is looked up anew for every message, and a message arriving without one is ignored.
// The result is 0 on all paths.
INT_PTR HairFromGuidesRootDistributionDlgProc::DlgProc(::TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message,
                                                       UINT_PTR wParam, INT_PTR lParam)
{
    using M = HairFromGuidesModifier;
    M* modifier = hfgdp::OwnerOf(map);
    if (!modifier)
        return 0;
    RunHostEntry("Hair from Guides root distribution rollout", [&] {
        switch (message) {
        case WM_INITDIALOG:
            // Buttons are created first, then pressed, then enabled or disabled; the later two
            // steps work on the buttons this call adds.
            hfgdp::FillMethodToolbars(dialog);
            hfgdp::RefreshMethodToolbars(*modifier, dialog);
            RefreshHairRootDistributionEnabling(*modifier);
            Tavrin::Plugins::SetIconButtonImage(Tavrin::Plugins::GetButtonImageLists(), dialog, 1467);
            SetDlgItemTextW(dialog, 1027, L"View. Count:");
            break;
        case WM_NOTIFY:
            hfgdp::AnswerTooltip(lParam);
            break;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (hfgdp::IsMethodCommand(id)) {
                // The stored value is the id's distance from the first command, so 17253 stores 5.
                // A check button toggles itself when clicked, so the toolbars are refreshed
                // afterwards to release the former choice and keep the current one pressed even
                // when it is clicked again.
                modifier->pblock->SetValue(M::Parameter_Method, 0, id - hfgdp::kFirstMethodCommand);
                hfgdp::RefreshMethodToolbars(*modifier, dialog);
                modifier->InvalidateAllRoots();
            } else if (id == 1000 || id == 1001) {
                modifier->InvalidateAllRoots();
            } else if (id == 1363) {
                BrowseFileParameter(false, modifier->pblock, M::Parameter_CacheFilePath, GetAlembicFileFilters(), GetString(1085),
                                    dialog);
            }
            break;
        }
        case CC_SPINNER_CHANGE: {
            const int id = LOWORD(wParam);
            // Both ends of the range count, so the five spinners 1496 to 1500 invalidate the
            // roots.
            if (id >= 1496 && id <= 1500)
                modifier->InvalidateAllRoots();
            break;
        }
        default:
            break;
        }
    });
    return 0;
}

INT_PTR HairFromGuidesDenseHairDlgProc::DlgProc(::TimeValue t, IParamMap2* map, ParamMapHWND dialog, UINT message,
                                                UINT_PTR wParam, INT_PTR lParam)
{
    using M = HairFromGuidesModifier;
    M* modifier = hfgdp::OwnerOf(map);
    if (!modifier)
        return 0;
    struct ChannelButton {
        int controlId;
        ParamID parameter;
    };
    // Setup and click handling share these pairs, so a button cannot show one channel parameter
    // and edit another.
    constexpr ChannelButton channelButtons[] = {
        {1226, M::Parameter_PartChan}, {1227, M::Parameter_DistrChan}, {1228, M::Parameter_GuideWeightsChannel}};
    RunHostEntry("Hair from Guides dense hair rollout", [&] {
        switch (message) {
        case WM_INITDIALOG:
            // Filling must precede the refresh loop, which presses buttons by command id.
            hfgdp::FillValueToolbars(dialog);
            for (const hfgdp::ValueToolbar& row : hfgdp::kValueToolbars)
                hfgdp::RefreshValueToolbar(*modifier, dialog, row);
            for (const ChannelButton& button : channelButtons)
                SetupChanButton(dialog, button.controlId, modifier->pblock, button.parameter, false);
            Tavrin::Plugins::SetIconButtonImage(Tavrin::Plugins::GetButtonImageLists(), dialog, 1468);
            RefreshHairViewCountControls(*modifier);
            RefreshHairRootDistributionEnabling(*modifier);
            break;
        case WM_NOTIFY:
            hfgdp::AnswerTooltip(lParam);
            break;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            // Toolbar commands are handled first and leave the switch, since their ids match none
            // of the controls tested below.
            if (const hfgdp::ValueToolbar* row = hfgdp::ValueToolbarOf(id)) {
                modifier->pblock->SetValue(row->parameter, t, id - row->firstCommand + row->valueOffset);
                hfgdp::RefreshValueToolbar(*modifier, dialog, *row);
                modifier->InvalidateAllRoots();
                break;
            }
            for (const ChannelButton& button : channelButtons)
                if (id == button.controlId)
                    OnChanButton(dialog, id, modifier->pblock, button.parameter, 0x101, 2);
            if (id == 1838) {
                // The toggle lives in this rollout but also governs controls in rollout 0, so the
                // helper updates both dialogs before the roots are invalidated.
                RefreshHairViewCountControls(*modifier);
                modifier->InvalidateAllRoots();
            } else if (id == 1022 || id == 1030 || id == 1031 || id == 1034 || id == 1045) {
                modifier->InvalidateAllRoots();
            }
            break;
        }
        case CC_SPINNER_CHANGE: {
            const int id = LOWORD(wParam);
            if (id == 1033 || id == 1036 || id == 1038 || id == 1047)
                modifier->InvalidateAllRoots();
            break;
        }
        default:
            break;
        }
    });
    return 0;
}

INT_PTR HairFromGuidesPartingsDlgProc::DlgProc(::TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message,
                                               UINT_PTR wParam, INT_PTR)
{
    HairFromGuidesModifier* modifier = hfgdp::OwnerOf(map);
    if (!modifier)
        return 0;
    RunHostEntry("Hair from Guides parting rollout", [&] {
        if (message == WM_INITDIALOG) {
            if (ICustButton* create = GetICustButton(GetDlgItem(dialog, 1151))) {
                // A check button keeps its pressed look after the click, which lets it show a
                // lasting mode where a push button would spring back.
                create->SetType(CBT_CHECK);
                create->SetHighlightColor(GetColorManager()->GetColor(4));
                ReleaseICustButton(create);
            }
        } else if (message == WM_COMMAND && LOWORD(wParam) == 1151) {
            modifier->CreatePartings();
        } else if (message == WM_COMMAND && LOWORD(wParam) == 1107) {
            modifier->DeleteSelPartings();
        }
    });
    return 0;
}

// Reacts to a single command and needs no setup, so the dialog handle stays unnamed and the other
// messages fall through to the 0 result.
INT_PTR HairFromGuidesIsolateHairDlgProc::DlgProc(::TimeValue, IParamMap2* map, ParamMapHWND, UINT message, UINT_PTR wParam,
                                                  INT_PTR)
{
    HairFromGuidesModifier* modifier = hfgdp::OwnerOf(map);
    if (!modifier)
        return 0;
    RunHostEntry("Hair from Guides isolation rollout", [&] {
        if (message == WM_COMMAND && LOWORD(wParam) == 1644)
            modifier->ClearHairSelection();
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
