#pragma once
// The rollout procedures of Hair from Guides: the icon toolbars that set the distribution,
// guide-area, interpolation and guide-count values, the channel buttons, the cache file browser,
// the enabling that follows "Remember Roots" and "View Count from Render", and the root
// invalidation after every rollout change that moves roots.

#include "platform/win32/handles.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class HairFromGuidesModifier;

class HairFromGuidesRootDistributionDlgProc final : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(::TimeValue t, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
};

class HairFromGuidesDenseHairDlgProc final : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(::TimeValue t, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
};

class HairFromGuidesPartingsDlgProc final : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(::TimeValue t, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
};

class HairFromGuidesIsolateHairDlgProc final : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(::TimeValue t, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
};

// The procedure of each map (null for the additional root data of map 1).
KavrObjBaseDlgProc* HairFromGuidesDlgProcOf(int mapId);

// Presses, in one of the toolbars 1002, 1004 and 1006 and from the running position on, the
// button of the method; asserts when the toolbar is missing.
void RefreshHairDistributionToolbar(HairFromGuidesModifier& modifier, HWND dialog, int toolbarId, int& position);
// The distribution toolbars and the root controls follow "Remember Roots" (only while rollout 0 is
// open).
void RefreshHairRootDistributionEnabling(HairFromGuidesModifier& modifier);
// The view-count label, edit box and spinner of rollout 0 and the percentage label of rollout 2
// follow "View Count from Render".
void RefreshHairViewCountControls(HairFromGuidesModifier& modifier);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
