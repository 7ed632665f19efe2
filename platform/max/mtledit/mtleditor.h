#pragma once
// The material editor, as far as the Standard material's shader rollout needs it: one sample slot
// showing a Standard material, the shader's rollout as a page of the editor's panel, the editor's
// time, the note that the material changed, and the map browser that a map button opens (by
// posting MTLEDIT_MAP_BUTTON to the editor window).
//
//   MaterialEditor editor;
//   ShaderParamDlg* rollout = editor.Open(material);   // the shader's CreateParamDialog
//   MaxSDK::Testing::SpinTo(rollout->GetHWnd(), id, v);
//   editor.DispatchPosted();                           // posted map-button requests

#include <functional>
#include <string>
#include <vector>

#include "platform/max/classes/classid.h"
#include "platform/max/mtledit/imtlparams.h"
#include "platform/max/refs/reference.h"

class ParamDlg;
class ShaderParamDlg;
class StdMat2;
class Texmap;

class MaterialEditor : public IMtlParams, public ReferenceMaker {
public:
    MaterialEditor();
    ~MaterialEditor() override;
    MaterialEditor(const MaterialEditor&) = delete;
    MaterialEditor& operator=(const MaterialEditor&) = delete;

    HWND GetHWnd() const { return window_; }

    // Shows the material: its shader's rollout opens (null when its shader gives none or it has no
    // shader) with its map buttons set. A material shown before is closed first.
    ShaderParamDlg* Open(StdMat2* material);
    // Shows a map in its own rollouts (its CreateParamDlg; null when it has none). While a map of
    // the same class is shown, its rollouts take the new one over (SetThing).
    ParamDlg* ShowMap(Texmap* map);
    Texmap* GetMap() const { return map_; }
    ParamDlg* GetMapDlg() const { return mapDlg_; }
    // Ends the rollout and its pages; the material is left as it is.
    void Close();
    StdMat2* GetMaterial() const { return material_; }
    ShaderParamDlg* GetShaderDlg() const { return shaderDlg_; }
    // The shader list of the Standard material: the new shader's rollout takes the old one's page.
    BOOL SwitchShader(const Class_ID& shaderId);
    // The editor's time slider; the open rollout follows.
    void SetTime(TimeValue t);
    // What the screen would do: a paint of each page and every control on it.
    void PaintPages();

    struct Page {
        HWND window = nullptr;
        std::string title;
        DWORD flags = 0;
        int category = 0;
    };
    const std::vector<Page>& Pages() const { return pages_; }
    int MtlChangeCount() const { return changes_; }

    // What the map buttons asked for, in order: the channel (a map's rollouts: the parameter) and
    // whether it had a map (the editor then goes to that map; without one it opens the browser).
    struct MapRequest {
        int channel = -1;
        ReferenceTarget* material = nullptr;
        bool hadMap = false;
    };
    const std::vector<MapRequest>& MapRequests() const { return requests_; }
    // The user's choice in the map browser for a channel without a map; null cancels. A chosen map
    // goes on the channel in one undo step.
    void SetMapBrowser(std::function<Texmap*(int channel)> browse) { browse_ = std::move(browse); }
    // Delivers what was posted (to the editor and to any window); answers how many messages.
    int DispatchPosted();

    // IMtlParams
    TimeValue GetTime() override { return time_; }
    HWND AddRollupPage(HINSTANCE module, LPCWSTR dialogTemplate, DLGPROC procedure, const MCHAR* title, LPARAM param = 0,
                       DWORD flags = 0, int category = 4000) override;
    HWND ReplaceRollupPage(HWND oldPage, HINSTANCE module, LPCWSTR dialogTemplate, DLGPROC procedure, const MCHAR* title,
                           LPARAM param = 0, DWORD flags = 0, int category = 4000) override;
    void DeleteRollupPage(HWND page) override;
    void MtlChanged() override { ++changes_; }
    Texmap* PickMap(ReferenceTarget* thing, ParamID param, bool hadMap) override;

    // ReferenceMaker: reference 0 is the material shown, 1 the map.
    int NumRefs() override { return 2; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part, RefMessage message,
                               bool propagate) override;

private:
    static LRESULT CALLBACK EditorProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void MapButton(int channel, ReferenceTarget* material);
    void EndRollout();

    HWND window_ = nullptr;
    StdMat2* material_ = nullptr;
    ShaderParamDlg* shaderDlg_ = nullptr;
    Texmap* map_ = nullptr;
    ParamDlg* mapDlg_ = nullptr;
    TimeValue time_ = 0;
    int changes_ = 0;
    std::vector<Page> pages_;
    std::vector<MapRequest> requests_;
    std::function<Texmap*(int)> browse_;
};
