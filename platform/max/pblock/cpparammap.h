#pragma once
// Rollouts of the command panel over parameter maps: the dialog is made from its template, its
// messages go to the map's user procedure at the interface's current time, and the map stays open
// in its block until DestroyCPParamMap2. The pages are panels of the command panel's rollup window,
// which keeps them in creation order with their titles, rolled-up state and categories.

#include <vector>

#include "platform/max/customui/rollupwindow.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/windef.h"

class Interface;
using IObjParam = Interface;

// Null when the block has no such map or the template is missing (the map is then not opened).
IParamMap2* CreateCPParamMap2(MapID mapId, IParamBlock2* block, IObjParam* ip, HINSTANCE instance, LPCWSTR dialogTemplate,
                              const MCHAR* title, DWORD flags, ParamMap2UserDlgProc* proc = nullptr,
                              HWND oldRollup = nullptr, int category = ROLLUP_CAT_STANDARD);
// Closes the dialog and the map; false for a map the panel does not hold.
bool DestroyCPParamMap2(IParamMap2* map);

// A modeless dialog over a map of the block (declared as a rollout or not), parented to parent; the
// host's main window keeps it among its dialogs until DestroyModelessParamMap2. Null when the
// template is missing.
IParamMap2* CreateModelessParamMap2(MapID mapId, IParamBlock2* block, TimeValue t, HINSTANCE instance,
                                    LPCWSTR dialogTemplate, HWND parent, ParamMap2UserDlgProc* proc = nullptr);
void DestroyModelessParamMap2(IParamMap2* map);

// The pages opened here, as the rollup window holds them now (a copy).
std::vector<CommandPanelRollup> CommandPanelRollups();
