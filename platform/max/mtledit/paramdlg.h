#pragma once
// The material editor's parameter rollouts: a ParamDlg shows one material or map (its "thing");
// a ShaderParamDlg is the Standard material's rollout of its shader. The editor owns them and
// ends them with DeleteThis.

#include "platform/max/classes/classid.h"
#include "platform/max/pblock/paramtypes.h"
#include "platform/max/values/interval.h"
#include "platform/max/values/maxtypes.h"
#include "platform/win32/windef.h"

class IParamMap2;
class ReferenceTarget;
class Shader;
class StdMat2;

class ParamDlg {
public:
    virtual ~ParamDlg() = default;
    virtual Class_ID ClassID() { return Class_ID(0, 0); }
    virtual void SetThing(ReferenceTarget* thing) { (void)thing; }
    virtual ReferenceTarget* GetThing() { return nullptr; }
    // The editor's time changed.
    virtual void SetTime(TimeValue t) { (void)t; }
    // Every control shows the thing's values again.
    virtual void ReloadDialog() {}
    virtual void DeleteThis() { delete this; }
    // The editor window became active or inactive.
    virtual void ActivateDlg(BOOL on) { (void)on; }
    // The sub-map slot whose button the window is; -1 when it is none.
    virtual int FindSubTexFromHWND(HWND window) { (void)window; return -1; }
    virtual int FindSubMtlFromHWND(HWND window) { (void)window; return -1; }
    virtual INT_PTR Execute(int command, DWORD_PTR arg1 = 0, DWORD_PTR arg2 = 0, DWORD_PTR arg3 = 0)
    {
        (void)command, (void)arg1, (void)arg2, (void)arg3;
        return 0;
    }
};

class ShaderParamDlg : public ParamDlg {
public:
    // The material and the shader shown; the shader learns of the rollout (SetParamDlg).
    virtual void SetThings(StdMat2* material, Shader* shader) { (void)material, (void)shader; }
    virtual StdMat2* GetMtl() { return nullptr; }
    virtual Shader* GetShader() { return nullptr; }
    // The rollup page.
    virtual HWND GetHWnd() { return nullptr; }
    // The controls from the shader's values; draw also repaints what needs drawing.
    virtual void LoadDialog(int draw) { (void)draw; }
    // A parameter of the shader changed (-1: the block as a whole).
    virtual void UpdateDialog(ParamID changed) { (void)changed; }
    // Map-button texts and tool tips from the material's maps.
    virtual void UpdateMapButtons() {}
    virtual void UpdateOpacity() {}
};

// The automatic rollouts of a material or map (ClassDesc2::CreateParamDlgs) with the secondary
// dialogs its class added to them (a map's coordinates). Showing another thing of the class asks
// it to bind each secondary dialog (SetDlgThing); a dialog it does not bind gets the thing itself.
// Ending it ends the secondary dialogs too.
class IAutoMParamDlg : public ParamDlg {
public:
    virtual void AddDlg(ParamDlg* dlg) = 0;
    virtual int NumDlgs() = 0;
    virtual ParamDlg* GetDlg(int i) = 0;
    // The rollup pages of the automatic maps, in order, and their parameter maps.
    virtual int NumPages() = 0;
    virtual HWND GetPage(int i) = 0;
    virtual IParamMap2* GetMap(int i) = 0;
};
