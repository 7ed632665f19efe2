/*
 * Runs the two rollouts of the modifier and keeps their controls in step with its parameter block.
 * The procedures hold no state: for each message they find the modifier again through the
 * parameter map, and do nothing when there is none. Method buttons write the block here, while for
 * the check boxes and spinners the code only reacts to the message. Where an edit affects the
 * roots, it ends in ForceRootRegeneration, which makes the next evaluation grow fresh ones.
 */
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier/guidesfrommeshmodifierdlgproc.h"

#include "platform/max/customui/customcontrols.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/cursors.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/distributiontoolbar.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/helpbutton.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace guidesfrommeshdlgproc_detail {

// The help page of guides from surface.
constexpr int kGuidesFromSurfaceHelpTopic = 7;

// Walks from the map to its block and on to the block's owner, giving null if a link is missing.
// The casts are unchecked, so the map must belong to a block of this modifier class; the step
// through Modifier lets the compiler adjust the pointer across the multiple bases.
GuidesFromMeshModifier* OwnerOf(IParamMap2* map)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    ReferenceMaker* owner = block ? block->GetOwner() : nullptr;
    return owner ? static_cast<GuidesFromMeshModifier*>(static_cast<Modifier*>(owner)) : nullptr;
}

// In dialog 101 these are the spinners for root count, material ID, UV channel and seed, in that
// order. The test is wrong for dialog 108, where 1498 and 1499 are guide length and randomness.
bool IsRootSpinner(int id) { return id == 1496 || id == 1497 || id == 1498 || id == 1499; }

}  // namespace guidesfrommeshdlgproc_detail

namespace gfmdp = guidesfrommeshdlgproc_detail;

// One instance serves every modifier, so nothing about a particular modifier may be stored in it.
RootDistributionDlgProc* GetRootDistributionDlgProc()
{
    static RootDistributionDlgProc proc;
    return &proc;
}

GuideGenerationDlgProc* GetGuideGenerationDlgProc()
{
    static GuideGenerationDlgProc proc;
    return &proc;
}

void UpdateRootCachingControls(GuidesFromMeshModifier& modifier)
{
    IParamBlock2* block = modifier.pblock;
    if (!block)
        return;
    const bool remember = block->GetInt(GuidesFromMeshModifier::Parameter_RememberPositions, 0) != 0;
    const bool editable = !remember;
    IParamMap2* distribution = block->GetMap(0);
    // The window exists only while the rollout is open. Method 0 is the uniform one, and the edit
    // box and spinner 1494 and 1500 are usable only with it.
    if (HWND dialog = distribution ? distribution->GetHWnd() : nullptr) {
        const bool uniform = block->GetInt(GuidesFromMeshModifier::Parameter_Method, 0) == 0;
        EnableDialogControl(dialog, 1494, uniform);
        EnableDialogControl(dialog, 1500, uniform);
    }
    // The root map is passed only if it has a window, so that a closed rollout counts as absent.
    // Map 1 is passed as it is, because the distribution map button lives there.
    EnableRootPlacementControls(distribution && distribution->GetHWnd() ? distribution : nullptr, block->GetMap(1),
                                {GuidesFromMeshModifier::Parameter_Count, GuidesFromMeshModifier::Parameter_UseMatId,
                                 GuidesFromMeshModifier::Parameter_MatId, GuidesFromMeshModifier::Parameter_UseSubSel,
                                 GuidesFromMeshModifier::Parameter_RandSeed, GuidesFromMeshModifier::Parameter_UvChannel},
                                GuidesFromMeshModifier::Parameter_DistrMap, editable);
}

INT_PTR RootDistributionDlgProc::DlgProc(::TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam)
{
    GuidesFromMeshModifier* modifier = gfmdp::OwnerOf(map);
    if (!modifier || !modifier->pblock)
        return 0;
    RunHostEntry("Root distribution rollout", [&] {
        switch (message) {
        case WM_INITDIALOG:
            CreateDistributionToolbars(dialog);
            // The toolbars have to exist before the current method can be shown on them.
            RefreshDistributionToolbars(modifier->pblock->GetInt(GuidesFromMeshModifier::Parameter_Method, 0), dialog);
            UpdateRootCachingControls(*modifier);
            Tavrin::Plugins::SetIconButtonImage(Tavrin::Plugins::GetButtonImageLists(), dialog, 1467);
            break;
        case WM_NOTIFY:
            AnswerDistributionTooltip(lParam);
            break;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            // Ids that are not method buttons come back as kNoDistributionMethod and fall through
            // to the check box test.
            const int32_t method = GetDistributionMethodForButton(id);
            if (method != kNoDistributionMethod) {
                modifier->pblock->SetValue(GuidesFromMeshModifier::Parameter_Method, 0, method);
                // The method is read back from the block, so the toolbar shows what was stored and
                // not merely what was clicked.
                RefreshDistributionToolbars(modifier->pblock->GetInt(GuidesFromMeshModifier::Parameter_Method, 0), dialog);
                UpdateRootCachingControls(*modifier);
                modifier->ForceRootRegeneration();
            } else if (id == 1000 || id == 1001) {
                modifier->ForceRootRegeneration();
            }
            break;
        }
        case CC_SPINNER_CHANGE:
            if (gfmdp::IsRootSpinner(LOWORD(wParam)))
                modifier->ForceRootRegeneration();
            break;
        default:
            break;
        }
    });
    return 0;
}

INT_PTR GuideGenerationDlgProc::DlgProc(::TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR)
{
    GuidesFromMeshModifier* modifier = gfmdp::OwnerOf(map);
    if (!modifier || !modifier->pblock)
        return 0;
    RunHostEntry("Guide generation rollout", [&] {
        switch (message) {
        case WM_INITDIALOG:
            SetupHelpButton(dialog);
            SetupChanButton(dialog, 1375, modifier->pblock, GuidesFromMeshModifier::Parameter_DistrChan, false);
            Tavrin::Plugins::SetIconButtonImage(Tavrin::Plugins::GetButtonImageLists(), dialog, 1469);
            break;
        case WM_COMMAND:
            if (LOWORD(wParam) == kHelpButtonControl)
                ComposeHelpTopicPath(gfmdp::kGuidesFromSurfaceHelpTopic);
            else if (LOWORD(wParam) == 1375)
                OnChanButton(dialog, 1375, modifier->pblock, GuidesFromMeshModifier::Parameter_DistrChan, 256, 1);
            break;
        case CC_SPINNER_CHANGE:
            // In this dialog these are guide length and point count. Changing either also regrows
            // the roots, while the randomness spinner, 1499, does not.
            if (LOWORD(wParam) == 1498 || LOWORD(wParam) == 1500)
                modifier->ForceRootRegeneration();
            break;
        default:
            break;
        }
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
