#pragma once
// What the material editor offers the rollouts of the material it shows: its time, the rollup
// pages of its panel and the note that the material changed (which re-renders the sample slot).

#include "platform/max/customui/rollupwindow.h"
#include "platform/max/pblock/paramtypes.h"
#include "platform/max/values/interval.h"
#include "platform/max/values/strings.h"
#include "platform/win32/windef.h"

// Posted to the material editor window by a map button: wParam the channel, lParam the material.
// The editor opens the map browser for that channel (or the map that is there).
constexpr UINT MTLEDIT_MAP_BUTTON = 0x4402;

class ReferenceTarget;
class Texmap;

class IMtlParams {
public:
    virtual ~IMtlParams() = default;
    virtual TimeValue GetTime() = 0;
    // A page made from the module's dialog template, its procedure getting param at WM_INITDIALOG;
    // null when the template is missing.
    virtual HWND AddRollupPage(HINSTANCE module, LPCWSTR dialogTemplate, DLGPROC procedure, const MCHAR* title,
                               LPARAM param = 0, DWORD flags = 0, int category = 4000) = 0;
    // The same in the place of an existing page, which is destroyed.
    virtual HWND ReplaceRollupPage(HWND oldPage, HINSTANCE module, LPCWSTR dialogTemplate, DLGPROC procedure,
                                   const MCHAR* title, LPARAM param = 0, DWORD flags = 0, int category = 4000) = 0;
    virtual void DeleteRollupPage(HWND page) = 0;
    virtual void MtlChanged() = 0;
    // A map button of an automatic rollout was clicked: the map the user picks for the parameter
    // (null: none, or the button had a map, which the editor then goes to).
    virtual Texmap* PickMap(ReferenceTarget* thing, ParamID param, bool hadMap)
    {
        (void)thing, (void)param, (void)hadMap;
        return nullptr;
    }
};
