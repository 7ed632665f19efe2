#pragma once
// The owner side of curve diagrams: a plug-in class that shows curves keeps its knots in its
// parameter block, reloads them after a scene load and after undo, brackets mouse edits in an undo
// hold and keeps track of the floating curve windows it opened.

#include <cstdint>
#include <functional>
#include <unordered_set>

#include "platform/max/pblock/paramtypes.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/refs/refmessages.h"
#include "platform/win32/windef.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/maxcurvediagramdata.h"

class IParamBlock2;
class IParamMap2;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class CurveDiagramUser : public Tavrin::Plugins::Kavrilon::ICurveDiagramUser {
public:
    CurveDiagramUser();
    virtual ~CurveDiagramUser();

    // Writes the diagram's knots into the parameter block.
    void OnDiagramChanged(CurveDiagramData& diagram) override;
    // Binds every diagram to this user; owners call it once their diagrams exist.
    virtual void InitializeCurveDiagrams();
    virtual void RegisterPostLoadCallback(ILoad* load);
    virtual IParamBlock2* GetParamBlock() = 0;
    virtual int GetCurveDiagramCount() = 0;
    virtual MaxCurveDiagramData* GetCurveDiagram(int index) = 0;
    virtual IParamMap2* GetDiagramParamMap(int index);
    virtual void BeginCurveEdit(int index);
    virtual void OnCurveEdited() {}
    virtual void EndCurveEdit(bool accept);
    virtual void OnCurveDiagramsLoaded() {}

    void LoadDPParams(int index);
    void LoadAllDPParams();
    void SaveAllDiagrams();
    void AttachDiagramWindows();
    void DetachDiagramWindows();
    void RedrawDiagram(int index);
    void RedrawAllDiagrams();
    // For the messages of the owner's parameter block.
    void OnParameterBlockChanged(RefMessage message);

    void AddCurveWindow(HWND window);
    void RemoveCurveWindow(HWND window);
    void CloseCurveWindows();
    void RedrawCurveWindows();
    const std::unordered_set<HWND>& GetCurveWindows() const { return curveWindows_; }

private:
    bool isUpdatingDiagramParameters_ = false;
    std::unordered_set<HWND> curveWindows_;
};

// A post-load callback that runs a function on its owner once and then deletes itself.
template <class T>
class LambdaPostLoadCallback : public PostLoadCallback {
public:
    LambdaPostLoadCallback(T* owner, std::function<void(T*)> function) : owner_(owner), function_(std::move(function))
    {
    }
    void proc(ILoad*) override
    {
        function_(owner_);
        delete this;
    }

private:
    T* owner_;
    std::function<void(T*)> function_;
};

// The window procedure of the diagram window classes.
LRESULT DiagramWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The diagram window classes with their procedures; true when every class is registered (also
// when start-up registered them before).
bool RegisterDiagramWindowClass(const char* className);

// Bitmap 202 on a push button; nothing when it cannot be loaded.
void SetCurveButtonBitmap(HWND button);
// A modeless dialog (497, 207 or 210) showing one diagram, over the main window.
HWND OpenCurveDialog(MaxCurveDiagramData* diagram, int dialogId);
// The single curve editor window; null while one is open.
HWND OpenCurveEditorWindow(CurveDiagramUser* user, int diagramIndex, const wchar_t* title);

enum : int {
    IDD_CURVE_EDITOR = 497,
    IDD_CURL_EDITOR = 207,
    IDD_GUIDE_LENGTH_EDITOR = 210,
    IDC_CURVE_EDITOR_DIAGRAM = 1141,
    IDC_CURL_DIAGRAM = 1038,
    IDB_CURVE_BUTTON = 202,
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
