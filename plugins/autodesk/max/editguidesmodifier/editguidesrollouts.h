#pragma once
// The dialog procedures of the Edit Guides rollouts and of the "Add Guide Channel" dialog.

#include "platform/win32/windef.h"

class ParamBlockDesc2;
class ParamMap2UserDlgProc;

namespace Tavrin::Kavrilon {
class IHair;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class EditGuidesModifier;

// Gives the block's rollouts their procedures (the maps without one keep none).
void InstallEditGuidesRolloutProcs(ParamBlockDesc2& block);
// The procedures of modeless dialogs 0 ("Add Guide Channel") and 1 ("Braiding Controls"); null for others.
ParamMap2UserDlgProc* EditGuidesModelessDialogProc(int which);
// Rollout 0's selection summary and level toolbar, and the brush rollouts' toolbars and enabling,
// as the modifier's state now is; nothing for rollouts that are closed. The summary reads the given
// guides, else the current data's.
void RefreshEditGuidesSelectionInfo(EditGuidesModifier& modifier, const Tavrin::Kavrilon::IHair* guides = nullptr);
void RefreshEditGuidesLevelToolbar(EditGuidesModifier& modifier);
void RefreshEditGuidesBrushControls(EditGuidesModifier& modifier);
// A command mode's button (0 Plant, 1 Import Spline, 2 Change Control Points, 3 the current brush's
// button, 4 Rotate Strands) shown pressed or released; nothing while its rollout is closed.
void ShowEditGuidesModeButton(EditGuidesModifier& modifier, int kind, bool pressed);
// The Guide Groups rollout's controls enabled by "useGuideGroups".
void RefreshEditGuidesGroupControls(EditGuidesModifier& modifier);
// The channel lists of the channels and paint rollouts, with the current channel chosen.
void RefreshEditGuidesChannelLists(EditGuidesModifier& modifier);
// A spinner's value in the Edit Guides dialogs; 0 when the dialog has no such spinner.
int EditGuidesSpinnerInt(HWND dialog, int spinnerId);
float EditGuidesSpinnerFloat(HWND dialog, int spinnerId);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
