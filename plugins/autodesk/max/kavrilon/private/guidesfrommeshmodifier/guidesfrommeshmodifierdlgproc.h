#pragma once
// The rollout procedures of the Guides from Surface modifier and the enabling that follows its
// root-caching state.

#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class GuidesFromMeshModifier;

class RootDistributionDlgProc : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(::TimeValue t, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
};

class GuideGenerationDlgProc : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(::TimeValue t, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
};

RootDistributionDlgProc* GetRootDistributionDlgProc();
GuideGenerationDlgProc* GetGuideGenerationDlgProc();

// With "Remember Roots" pressed nothing that decides where roots lie can be changed from the
// rollouts; the "Uniform Rand." controls follow the uniform method. Nothing while rollout 0 is
// closed, except the distribution map of an open rollout 1.
void UpdateRootCachingControls(GuidesFromMeshModifier& modifier);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
