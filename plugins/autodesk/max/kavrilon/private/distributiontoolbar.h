#pragma once
// The root distribution method as a grid of large check buttons in three toolbars of the root
// distribution rollout, behaving as one radio group: the current method's button is pressed.

#include <cstdint>

#include <initializer_list>

#include "platform/max/pblock/paramtypes.h"
#include "platform/win32/handles.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

class IParamBlock2;
class IParamMap2;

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
void EnableDialogControl(HWND dialog, int controlId, bool enable);
// The toolbars and the controls that decide where roots lie (UV channel, count, material,
// selection, seed, topology) of a root distribution rollout, the mapped parameters through the
// rollout's map and the distribution map through the generation rollout's map, when open.
void EnableRootPlacementControls(IParamMap2* distribution, IParamMap2* generation, std::initializer_list<ParamID> mapped,
                                 ParamID distributionMap, bool enable);

// One toolbar of check buttons choosing a method parameter: button i sets the value i, shows the
// images of one shared button image list (the same when disabled) and has its own tooltip.
struct MethodToolbarButton {
    int commandId;
    int imageOut;
    int imagePressed;
    const wchar_t* tooltip;
};

struct MethodToolbar {
    int toolbarId;
    ParamID methodParameter;
    const MethodToolbarButton* buttons;
    int buttonCount;
    // Of the shared button image lists.
    int imageList = 1;
};

// Presses exactly the button of the method stored at time 0, the others released.
void RefreshMethodToolbar(const MethodToolbar& table, HWND dialog, IParamBlock2* block);

// The rollout procedure of a method toolbar: fills and refreshes the toolbar when the dialog
// starts, stores a button's method at the dialog's time, answers the buttons' tooltips. It does
// nothing without a parameter block and its owner, and answers 0 to every message.
class MethodToolbarDlgProc : public KavrObjBaseDlgProc {
public:
    MethodToolbarDlgProc(const MethodToolbar& table, const char* entry) : table_(table), entry_(entry) {}
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;

private:
    const MethodToolbar& table_;
    const char* entry_;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
