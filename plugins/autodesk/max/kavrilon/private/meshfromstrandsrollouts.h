#pragma once
// The dialog procedures of the Mesh from Strands rollouts: the mesh-type buttons, the editor of
// the per-channel mapping settings and the channel buttons of material ids and proxies.

#include "platform/win32/windef.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class MeshFromStrandsModifier;

class MeshFromStrandsMainDlgProc final : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(::TimeValue t, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
};

class MeshFromStrandsMappingDlgProc final : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(::TimeValue t, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
};

class MeshFromStrandsProxyDlgProc final : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(::TimeValue t, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
};

MeshFromStrandsMainDlgProc* GetMeshFromStrandsMainDlgProc();
MeshFromStrandsMappingDlgProc* GetMeshFromStrandsMappingDlgProc();
MeshFromStrandsProxyDlgProc* GetMeshFromStrandsProxyDlgProc();

// The mesh-type buttons and the enabled state of "Camera Facing Billboards".
void RefreshMeshTypeUI(MeshFromStrandsModifier& modifier, HWND dialog);
// The mapping-method buttons, spinners and check boxes of the current channel.
void RefreshMappingChannelUI(MeshFromStrandsModifier& modifier, HWND dialog);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
