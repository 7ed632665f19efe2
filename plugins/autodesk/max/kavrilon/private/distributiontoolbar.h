#pragma once
// The root distribution method as a grid of large check buttons in three toolbars of the root
// distribution rollout, behaving as one radio group: the current method's button is pressed.

#include <cstdint>

#include "platform/win32/handles.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// The answer of GetDistributionMethodForButton for an id that is not a method button.
constexpr int32_t kNoDistributionMethod = 8;

// Fills toolbars 1002, 1004 and 1006 of the dialog.
void CreateDistributionToolbars(HWND dialog);
int32_t GetDistributionMethodForButton(int commandId);
// Presses the buttons of one toolbar whose method is method, from the running position on.
void RefreshDistributionToolbar(int32_t method, HWND dialog, int toolbarId, int& position);
void RefreshDistributionToolbars(int32_t method, HWND dialog);
// The tooltip of a button, or null for another id.
const wchar_t* GetDistributionButtonTooltip(int commandId);
// Answers the tooltip request of a toolbar button (WM_NOTIFY's lParam); false for other requests.
bool AnswerDistributionTooltip(intptr_t notifyHeader);
void EnableDistributionToolbars(HWND dialog, bool enable);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
