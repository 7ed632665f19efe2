#include "plugins/autodesk/max/kavrilon/private/meshfromstrandsrollouts.h"

#include <algorithm>
#include <iterator>

#include "nativetools/assert.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/customui/toolbar.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/cursors.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/distributiontoolbar.h"
#include "plugins/autodesk/max/kavrilon/private/helpbutton.h"
#include "plugins/autodesk/max/kavrilon/private/meshfromstrandsmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace meshfromstrandsrollouts_detail {

using M = MeshFromStrandsModifier;

constexpr int kMeshTypeToolbar = 1496;
constexpr int kFirstMeshTypeCommand = 21344;
constexpr int kMappingToolbar = 1368;
constexpr int kFirstMappingCommand = 21600;
constexpr int kMeshFromStrandsHelpTopic = 9;
constexpr const wchar_t* kMappingToolbarTooltip = L"Determines how texture coordinates will be generated on each strand";

constexpr const char* kMeshTypeTooltips[] = {"Prismatic/Cylindrical", "Flat Billboards", "Custom User Proxy-Mesh"};

struct MappingButton {
    int method;
    const char* tooltip;
};
constexpr MappingButton kMappingButtons[] = {
    {0, "Per-Vertex Coords."}, {1, "Per-Segment Coords."}, {2, "Per-Edge Coords."},
    {3, "Per-Strand Coords."}, {5, "Inherit Mapping Coords."},
};

M* OwnerOf(IParamMap2* map)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    ReferenceMaker* owner = block ? block->GetOwner() : nullptr;
    return dynamic_cast<M*>(owner);
}

void SetButtonCheck(ICustToolbar* toolbar, int commandId, bool checked)
{
    if (ICustButton* button = toolbar->GetICustButton(commandId)) {
        button->SetCheck(checked ? TRUE : FALSE);
        ReleaseICustButton(button);
    }
}

void SetSpinner(HWND dialog, int spinnerId, int editId, bool integer, float low, float high, float value, const char* tooltip)
{
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId));
    if (!spinner)
        return;
    spinner->LinkToEdit(GetDlgItem(dialog, editId), integer ? EDITTYPE_INT : EDITTYPE_FLOAT);
    if (integer) {
        spinner->SetLimits(static_cast<int>(low), static_cast<int>(high), FALSE);
        spinner->SetValue(static_cast<int>(value), FALSE);
    } else {
        spinner->SetLimits(low, high, FALSE);
        spinner->SetScale(0.1f);
        spinner->SetValue(value, FALSE);
    }
    if (tooltip)
        spinner->SetTooltip(TRUE, tooltip);
    ReleaseISpinner(spinner);
}

void SetSpinnerValue(HWND dialog, int spinnerId, int value)
{
    if (ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId))) {
        spinner->SetValue(value, FALSE);
        ReleaseISpinner(spinner);
    }
}

int SpinnerInt(HWND dialog, int spinnerId)
{
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId));
    const int value = spinner ? spinner->GetIVal() : 0;
    ReleaseISpinner(spinner);
    return value;
}

float SpinnerFloat(HWND dialog, int spinnerId)
{
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId));
    const float value = spinner ? spinner->GetFVal() : 0.0f;
    ReleaseISpinner(spinner);
    return value;
}

void EnableSpinner(HWND dialog, int spinnerId, bool enable)
{
    if (ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId))) {
        spinner->Enable(enable ? TRUE : FALSE);
        ReleaseISpinner(spinner);
    }
}

bool PerStrandUV(M& mod, int channel)
{
    const auto bits = static_cast<uint32_t>(mod.pblock->GetInt(M::Parameter_PstrUV, 0));
    return channel >= 0 && channel < 32 && ((bits >> channel) & 1u) != 0;
}

int TabIntOr(IParamBlock2* block, ParamID id, int index, int fallback)
{
    return index >= 0 && index < block->Count(id) ? block->GetInt(id, 0, index) : fallback;
}

void RefreshMapTypeButtons(M& mod, HWND dialog)
{
    const int c = mod.currentMappingChannel;
    if (c < 0 || c >= mod.pblock->Count(M::Parameter_MapType))
        return;
    ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, kMappingToolbar));
    TAVRIN_CHECK_LOGIC(toolbar != nullptr, "toolbar != nullptr");
    const int method = mod.pblock->GetInt(M::Parameter_MapType, 0, c);
    for (const MappingButton& button : kMappingButtons)
        SetButtonCheck(toolbar, kFirstMappingCommand + button.method, button.method == method);
    ReleaseICustToolbar(toolbar);
}

void RefreshEnabledStates(M& mod, HWND dialog)
{
    const int c = mod.currentMappingChannel;
    const bool perStrand = PerStrandUV(mod, c);
    const int method = TabIntOr(mod.pblock, M::Parameter_MapType, c, 0);
    const bool atlas = perStrand && method == 0;
    EnableDialogControl(dialog, 1201, atlas);
    EnableDialogControl(dialog, 1202, atlas);
    EnableSpinner(dialog, 1369, !perStrand);
    EnableSpinner(dialog, 1372, !perStrand);
}

}  // namespace meshfromstrandsrollouts_detail

namespace mfsr = meshfromstrandsrollouts_detail;

MeshFromStrandsMainDlgProc* GetMeshFromStrandsMainDlgProc()
{
    static MeshFromStrandsMainDlgProc proc;
    return &proc;
}

MeshFromStrandsMappingDlgProc* GetMeshFromStrandsMappingDlgProc()
{
    static MeshFromStrandsMappingDlgProc proc;
    return &proc;
}

MeshFromStrandsProxyDlgProc* GetMeshFromStrandsProxyDlgProc()
{
    static MeshFromStrandsProxyDlgProc proc;
    return &proc;
}

void RefreshMeshTypeUI(MeshFromStrandsModifier& modifier, HWND dialog)
{
    const int type = modifier.pblock->GetInt(MeshFromStrandsModifier::Parameter_Type, 0);
    if (ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, mfsr::kMeshTypeToolbar))) {
        for (int i = 0; i < 3; ++i)
            mfsr::SetButtonCheck(toolbar, mfsr::kFirstMeshTypeCommand + i, i == type);
        ReleaseICustToolbar(toolbar);
    }
    EnableDialogControl(dialog, 1191, type == 1);
}

void RefreshMappingChannelUI(MeshFromStrandsModifier& modifier, HWND dialog)
{
    using M = MeshFromStrandsModifier;
    IParamBlock2* block = modifier.pblock;
    const int c = modifier.currentMappingChannel;
    mfsr::RefreshMapTypeButtons(modifier, dialog);
    mfsr::SetSpinnerValue(dialog, 1195, c + 1);
    CheckDlgButton(dialog, 1189, mfsr::PerStrandUV(modifier, c) ? BST_CHECKED : BST_UNCHECKED);
    if (ISpinnerControl* stretch = GetISpinner(GetDlgItem(dialog, 1369))) {
        stretch->SetValue(c < block->Count(M::Parameter_CoordStretch) ? block->GetFloat(M::Parameter_CoordStretch, 0, c) : 0.02f, FALSE);
        ReleaseISpinner(stretch);
    }
    mfsr::SetSpinnerValue(dialog, 1372, mfsr::TabIntOr(block, M::Parameter_BaseChannel, c, 1));
    CheckDlgButton(dialog, 1201, mfsr::TabIntOr(block, M::Parameter_CreateTextureAtlas, c, 0) == 1 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, 1202,
                   mfsr::TabIntOr(block, M::Parameter_OneTextureIslandPerStrandGroup, c, 0) == 1 ? BST_CHECKED : BST_UNCHECKED);
    mfsr::RefreshEnabledStates(modifier, dialog);
}

INT_PTR MeshFromStrandsMainDlgProc::DlgProc(::TimeValue t, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR)
{
    MeshFromStrandsModifier* modifier = mfsr::OwnerOf(map);
    if (!modifier || !modifier->pblock)
        return 0;
    RunHostEntry("Mesh generation rollout", [&] {
        switch (message) {
        case WM_INITDIALOG:
            if (ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, mfsr::kMeshTypeToolbar))) {
                toolbar->SetImage(Tavrin::Plugins::GetButtonImageList(Tavrin::Plugins::GetButtonImageLists(), 2));
                for (int i = 0; i < 3; ++i)
                    toolbar->AddTool(ToolButtonItem(CTB_CHECKBUTTON, i, i + 3, i, i + 3, 40, 40, 40, 40, mfsr::kFirstMeshTypeCommand + i));
                for (int i = 0; i < 3; ++i)
                    if (ICustButton* button = toolbar->GetICustButton(mfsr::kFirstMeshTypeCommand + i)) {
                        button->SetTooltip(TRUE, mfsr::kMeshTypeTooltips[i]);
                        ReleaseICustButton(button);
                    }
                ReleaseICustToolbar(toolbar);
            }
            RefreshMeshTypeUI(*modifier, dialog);
            SetupHelpButton(dialog);
            break;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (id >= mfsr::kFirstMeshTypeCommand && id < mfsr::kFirstMeshTypeCommand + 3) {
                modifier->pblock->SetValue(MeshFromStrandsModifier::Parameter_Type, t, id - mfsr::kFirstMeshTypeCommand);
                RefreshMeshTypeUI(*modifier, dialog);
            } else if (id == kHelpButtonControl) {
                ComposeHelpTopicPath(mfsr::kMeshFromStrandsHelpTopic);
            }
            break;
        }
        default:
            break;
        }
    });
    return 0;
}

INT_PTR MeshFromStrandsMappingDlgProc::DlgProc(::TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam,
                                               INT_PTR lParam)
{
    using M = MeshFromStrandsModifier;
    M* modifier = mfsr::OwnerOf(map);
    if (!modifier || !modifier->pblock)
        return 0;
    IParamBlock2* block = modifier->pblock;
    RunHostEntry("Mapping rollout", [&] {
        const int c = modifier->currentMappingChannel;
        switch (message) {
        case WM_INITDIALOG: {
            if (ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, mfsr::kMappingToolbar))) {
                toolbar->SetImage(Tavrin::Plugins::GetButtonImageList(Tavrin::Plugins::GetButtonImageLists(), 3));
                int image = 0;
                for (const mfsr::MappingButton& button : mfsr::kMappingButtons) {
                    toolbar->AddTool(ToolButtonItem(CTB_CHECKBUTTON, image, image + 5, image, image + 5, 30, 30, 30, 30,
                                                    mfsr::kFirstMappingCommand + button.method));
                    if (ICustButton* made = toolbar->GetICustButton(mfsr::kFirstMappingCommand + button.method)) {
                        made->SetTooltip(TRUE, button.tooltip);
                        ReleaseICustButton(made);
                    }
                    ++image;
                }
                ReleaseICustToolbar(toolbar);
            }
            SetupChanButton(dialog, 1371, block, M::Parameter_ScatChan, false);
            mfsr::SetSpinner(dialog, 1195, 1192, true, 1.0f, 32.0f, static_cast<float>(c + 1),
                             "Changes the mapping channel index for which paremeters are being edited");
            mfsr::SetSpinner(dialog, 1369, 1190, false, -99999.0f, 99999.0f, 0.02f,
                             "Specifies the range of the U value at the base of each strand. The U value will be adopted from base "
                             "UV coordinates and varied by this amount.");
            mfsr::SetSpinner(dialog, 1372, 1200, true, 1.0f, 999.0f, 1.0f,
                             "Specifies the texture channel on distribution mesh which to use to generate the UV coordinates.");
            RefreshMappingChannelUI(*modifier, dialog);
            break;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const int method = id - mfsr::kFirstMappingCommand;
            const bool isMethod = std::any_of(std::begin(mfsr::kMappingButtons), std::end(mfsr::kMappingButtons),
                                              [&](const mfsr::MappingButton& b) { return b.method == method; });
            if (isMethod) {
                block->SetValue(M::Parameter_MapType, 0, method, c);
                mfsr::RefreshMapTypeButtons(*modifier, dialog);
                mfsr::RefreshEnabledStates(*modifier, dialog);
            } else if (id == 1189 && c >= 0 && c < 32) {
                auto bits = static_cast<uint32_t>(block->GetInt(M::Parameter_PstrUV, 0));
                if (IsDlgButtonChecked(dialog, 1189) == BST_CHECKED)
                    bits |= 1u << c;
                else
                    bits &= ~(1u << c);
                block->SetValue(M::Parameter_PstrUV, 0, static_cast<int>(bits));
                mfsr::RefreshEnabledStates(*modifier, dialog);
            } else if (id == 1201) {
                block->SetValue(M::Parameter_CreateTextureAtlas, 0, IsDlgButtonChecked(dialog, 1201) == BST_CHECKED ? 1 : 0, c);
            } else if (id == 1202) {
                block->SetValue(M::Parameter_OneTextureIslandPerStrandGroup, 0,
                                IsDlgButtonChecked(dialog, 1202) == BST_CHECKED ? 1 : 0, c);
            } else if (id == 1371) {
                OnChanButton(dialog, 1371, block, M::Parameter_ScatChan, 4095, 1);
            }
            break;
        }
        case WM_NOTIFY: {
            // The toolbar as a whole has one tooltip; its buttons carry their own.
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            if (header && header->code == TTN_GETDISPINFOW && header->hwndFrom == GetDlgItem(dialog, mfsr::kMappingToolbar))
                reinterpret_cast<NMTTDISPINFOW*>(lParam)->lpszText = const_cast<LPWSTR>(mfsr::kMappingToolbarTooltip);
            break;
        }
        case CC_SPINNER_CHANGE: {
            const int id = LOWORD(wParam);
            const int numChans = block->GetInt(M::Parameter_NumChans, 0);
            if (id == 1194) {
                // The block's own spinner has written numChans; the tables follow it already.
                modifier->ResizeChannelTables(numChans);
                if (mfsr::SpinnerInt(dialog, 1195) >= numChans) {
                    modifier->currentMappingChannel = numChans - 1;
                    mfsr::SetSpinnerValue(dialog, 1195, numChans);
                }
                RefreshMappingChannelUI(*modifier, dialog);
            } else if (id == 1195) {
                const int v = mfsr::SpinnerInt(dialog, 1195);
                if (v < numChans) {
                    modifier->currentMappingChannel = std::max(0, v - 1);
                } else {
                    modifier->currentMappingChannel = numChans - 1;
                    mfsr::SetSpinnerValue(dialog, 1195, numChans);
                }
                RefreshMappingChannelUI(*modifier, dialog);
            } else if (id == 1369) {
                block->SetValue(M::Parameter_CoordStretch, 0, mfsr::SpinnerFloat(dialog, 1369), c);
            } else if (id == 1372) {
                block->SetValue(M::Parameter_BaseChannel, 0, mfsr::SpinnerInt(dialog, 1372), c);
            }
            break;
        }
        default:
            break;
        }
    });
    return 0;
}

INT_PTR MeshFromStrandsProxyDlgProc::DlgProc(::TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR)
{
    using M = MeshFromStrandsModifier;
    M* modifier = mfsr::OwnerOf(map);
    if (!modifier || !modifier->pblock)
        return 0;
    RunHostEntry("Proxy rollout", [&] {
        if (message == WM_INITDIALOG)
            SetupChanButton(dialog, 1425, modifier->pblock, M::Parameter_ProxyDistributionChannel, false);
        else if (message == WM_COMMAND && LOWORD(wParam) == 1425)
            OnChanButton(dialog, 1425, modifier->pblock, M::Parameter_ProxyDistributionChannel, 4095, 3);
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
