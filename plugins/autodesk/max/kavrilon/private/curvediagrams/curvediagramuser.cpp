#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesbraiding.h"
#include "plugins/autodesk/max/kavrilon/private/hairclusteringmodifier.h"

#include <string>
#include <vector>

#include "nativetools/assert.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/controls.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/gdi.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/pluginmodule.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramhelpers.h"
#include "plugins/autodesk/max/legacy/presetimage.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {

// Clears the flag on every way out, also when writing throws.
class UpdatingFlag {
public:
    explicit UpdatingFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~UpdatingFlag() { flag_ = false; }

private:
    bool& flag_;
};

MaxCurveDiagramData* DiagramOfWindow(HWND window)
{
    return reinterpret_cast<MaxCurveDiagramData*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void BindWindowToDiagram(HWND window, MaxCurveDiagramData* diagram)
{
    if (window)
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(diagram));
}

void StretchOverClient(HWND dialog, int controlId)
{
    RECT client;
    if (GetClientRect(dialog, &client))
        SetWindowPos(GetDlgItem(dialog, controlId), nullptr, 0, 0, client.right - client.left,
                     client.bottom - client.top, SWP_NOZORDER);
}

HWND MainWindow() { return GetCOREInterface() ? GetCOREInterface()->GetMAXHWnd() : nullptr; }

// The diagram a floating dialog is being created for.
MaxCurveDiagramData* pendingCurveDialogDiagram = nullptr;

int DiagramControlOfDialog(int dialogId) { return dialogId == IDD_CURVE_EDITOR ? IDC_CURVE_EDITOR_DIAGRAM : IDC_CURL_DIAGRAM; }

CurveDiagramUser* UserOfDiagram(MaxCurveDiagramData* diagram)
{
    return diagram ? dynamic_cast<CurveDiagramUser*>(diagram->GetListener()) : nullptr;
}

INT_PTR CALLBACK CurveDialogProc(HWND dialog, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        MaxCurveDiagramData* diagram = pendingCurveDialogDiagram;
        BindWindowToDiagram(dialog, diagram);
        BindWindowToDiagram(GetDlgItem(dialog, DiagramControlOfDialog(Win32::GetDialogTemplateId(dialog))), diagram);
        return TRUE;
    }
    case WM_SIZE:
        StretchOverClient(dialog, DiagramControlOfDialog(Win32::GetDialogTemplateId(dialog)));
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(dialog);
        return TRUE;
    case WM_DESTROY:
        if (CurveDiagramUser* user = UserOfDiagram(DiagramOfWindow(dialog)))
            user->RemoveCurveWindow(dialog);
        return TRUE;
    default:
        return FALSE;
    }
}

// The one curve editor window of the process.
CurveDiagramUser* currentCurveDiagramUser = nullptr;
int currentCurveDiagramIndex = -1;

INT_PTR CALLBACK SimpleDlgProc(HWND dialog, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        if (!TAVRIN_CHECK(currentCurveDiagramUser != nullptr))
            return FALSE;
        MaxCurveDiagramData* diagram = currentCurveDiagramUser->GetCurveDiagram(currentCurveDiagramIndex);
        BindWindowToDiagram(dialog, diagram);
        BindWindowToDiagram(GetDlgItem(dialog, IDC_CURVE_EDITOR_DIAGRAM), diagram);
        return TRUE;
    }
    case WM_SIZE:
        StretchOverClient(dialog, IDC_CURVE_EDITOR_DIAGRAM);
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(dialog);
        return TRUE;
    case WM_DESTROY:
        if (currentCurveDiagramUser) {
            currentCurveDiagramUser->RemoveCurveWindow(dialog);
            currentCurveDiagramUser->RedrawDiagram(currentCurveDiagramIndex);
        }
        currentCurveDiagramUser = nullptr;
        currentCurveDiagramIndex = -1;
        return TRUE;
    default:
        return FALSE;
    }
}

// The classes whose procedures belong to the classes that own them.
bool HasOwnProcedure(const std::string& name)
{
    return name == "KavrClustDiagram" || name == "KavrBraidDiagram" || name == "KavrBraidStrDiagram" ||
           name == "KavrHPresetImageDiagram";
}

}  // namespace

CurveDiagramUser::CurveDiagramUser() { curveWindows_.max_load_factor(1.0f); curveWindows_.rehash(8); }

CurveDiagramUser::~CurveDiagramUser() = default;

void CurveDiagramUser::OnDiagramChanged(CurveDiagramData& changed)
{
    auto* diagram = dynamic_cast<MaxCurveDiagramData*>(&changed);
    if (!diagram)
        return;
    UpdatingFlag updating(isUpdatingDiagramParameters_);
    diagram->WriteToParamBlock(GetParamBlock());
}

void CurveDiagramUser::InitializeCurveDiagrams()
{
    if (!TAVRIN_CHECK(!isUpdatingDiagramParameters_))
        return;
    for (int i = 0; i < GetCurveDiagramCount(); ++i) {
        MaxCurveDiagramData* dp = GetCurveDiagram(i);
        if (!TAVRIN_CHECK(dp != nullptr))
            continue;
        dp->SetListener(this, i);
    }
}

void CurveDiagramUser::RegisterPostLoadCallback(ILoad* load)
{
    if (!load)
        return;
    load->RegisterPostLoadCallback(new LambdaPostLoadCallback<CurveDiagramUser>(this, [](CurveDiagramUser* user) {
        user->LoadAllDPParams();
        user->OnCurveDiagramsLoaded();
    }));
}

IParamMap2* CurveDiagramUser::GetDiagramParamMap(int index)
{
    IParamBlock2* block = GetParamBlock();
    MaxCurveDiagramData* diagram = GetCurveDiagram(index);
    return block && diagram ? block->GetMap(diagram->GetParamMapId()) : nullptr;
}

void CurveDiagramUser::BeginCurveEdit(int) { theHold.Begin(); }

void CurveDiagramUser::EndCurveEdit(bool accept)
{
    if (accept)
        theHold.Accept("Kavrilon curve edit");
    else
        theHold.Cancel();
}

void CurveDiagramUser::LoadDPParams(int index)
{
    MaxCurveDiagramData* dp = GetCurveDiagram(index);
    IParamBlock2* pblock = GetParamBlock();
    if (!TAVRIN_CHECK(dp != nullptr && pblock != nullptr))
        return;
    dp->ReadFromParamBlock(pblock);
    RedrawDiagram(index);
}

void CurveDiagramUser::LoadAllDPParams()
{
    for (int i = 0; i < GetCurveDiagramCount(); ++i)
        LoadDPParams(i);
}

void CurveDiagramUser::SaveAllDiagrams()
{
    for (int i = 0; i < GetCurveDiagramCount(); ++i)
        if (MaxCurveDiagramData* diagram = GetCurveDiagram(i))
            OnDiagramChanged(*diagram);
}

void CurveDiagramUser::AttachDiagramWindows()
{
    for (int i = 0; i < GetCurveDiagramCount(); ++i) {
        MaxCurveDiagramData* diagram = GetCurveDiagram(i);
        if (!diagram || diagram->GetControlId() == -1)
            continue;
        IParamMap2* map = GetDiagramParamMap(i);
        if (!map)
            continue;
        HWND window = GetDlgItem(map->GetHWnd(), diagram->GetControlId());
        diagram->SetWindow(window);
        BindWindowToDiagram(window, diagram);
    }
}

void CurveDiagramUser::DetachDiagramWindows()
{
    for (int i = 0; i < GetCurveDiagramCount(); ++i)
        if (MaxCurveDiagramData* diagram = GetCurveDiagram(i))
            diagram->SetWindow(nullptr);
}

void CurveDiagramUser::RedrawDiagram(int index)
{
    MaxCurveDiagramData* diagram = GetCurveDiagram(index);
    if (diagram && diagram->GetWindow())
        RedrawWindow(diagram->GetWindow(), nullptr, nullptr, RDW_INVALIDATE);
}

void CurveDiagramUser::RedrawAllDiagrams()
{
    for (int i = 0; i < GetCurveDiagramCount(); ++i)
        RedrawDiagram(i);
}

void CurveDiagramUser::OnParameterBlockChanged(RefMessage message)
{
    if (message != REFMSG_CHANGE || isUpdatingDiagramParameters_)
        return;
    IParamBlock2* block = GetParamBlock();
    if (block && GetCurveDiagramCount() > 0) {
        const ParamID changed = block->LastNotifyParamID();
        for (int i = 0; i < GetCurveDiagramCount(); ++i) {
            MaxCurveDiagramData* diagram = GetCurveDiagram(i);
            if (diagram && diagram->GetKnotsParamId() == changed)
                LoadDPParams(i);
        }
    }
    RedrawCurveWindows();
}

void CurveDiagramUser::AddCurveWindow(HWND window) { curveWindows_.insert(window); }

void CurveDiagramUser::RemoveCurveWindow(HWND window) { curveWindows_.erase(window); }

void CurveDiagramUser::CloseCurveWindows()
{
    // Destroying a window removes it from the set through its procedure.
    const std::vector<HWND> windows(curveWindows_.begin(), curveWindows_.end());
    for (HWND window : windows)
        DestroyWindow(window);
    curveWindows_.clear();
}

void CurveDiagramUser::RedrawCurveWindows()
{
    for (HWND window : curveWindows_)
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE);
}

LRESULT DiagramWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    MaxCurveDiagramData* diagram = DiagramOfWindow(window);
    if (!diagram || !diagram->GetHelper())
        return DefWindowProcW(window, message, wParam, lParam);
    return diagram->GetHelper()->HandleMessage(window, message, wParam, lParam, *diagram);
}

bool RegisterDiagramWindowClass(const char* className)
{
    const std::wstring name = Tavrin::Utf8ToUtf16(className);
    WNDCLASSW existing;
    if (GetClassInfoW(ModuleHandle(), name.c_str(), &existing))
        return true;
    WNDCLASSW windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = HasOwnProcedure(className) ? DefWindowProcW : DiagramWindowProc;
    // The cluster shape diagram edits its modifier's shape, no curve of a diagram user.
    if (name == L"KavrClustDiagram")
        windowClass.lpfnWndProc = KavrClustDiagramWindowProcHelper::WindowProc;
    // The braid diagrams edit the Edit Guides modifier's braid curves, bound to no block.
    if (name == L"KavrBraidDiagram")
        windowClass.lpfnWndProc = KavrBraidDiagramWindowProcHelper::WindowProc;
    if (name == L"KavrBraidStrDiagram")
        windowClass.lpfnWndProc = KavrBraidStrDiagramWindowProcHelper::WindowProc;
    // The preset image shows the preset the window's user data names.
    if (name == L"KavrHPresetImageDiagram")
        windowClass.lpfnWndProc = KavrHPresetImageWindowProc;
    windowClass.hInstance = ModuleHandle();
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = name.c_str();
    return RegisterClassW(&windowClass) != 0;
}

void SetCurveButtonBitmap(HWND button)
{
    static HBITMAP bitmap = static_cast<HBITMAP>(
        LoadImageW(ResourceModuleHandle(), MAKEINTRESOURCEW(IDB_CURVE_BUTTON), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
    if (bitmap && button)
        SendMessageW(button, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
}

HWND OpenCurveDialog(MaxCurveDiagramData* diagram, int dialogId)
{
    pendingCurveDialogDiagram = diagram;
    HWND dialog = CreateDialogParamW(ResourceModuleHandle(), MAKEINTRESOURCEW(dialogId), MainWindow(), CurveDialogProc, 0);
    pendingCurveDialogDiagram = nullptr;
    if (!dialog)
        return nullptr;
    ShowWindow(dialog, SW_SHOW);
    if (CurveDiagramUser* user = UserOfDiagram(diagram))
        user->AddCurveWindow(dialog);
    return dialog;
}

HWND OpenCurveEditorWindow(CurveDiagramUser* user, int diagramIndex, const wchar_t* title)
{
    if (currentCurveDiagramUser || !user)
        return nullptr;
    currentCurveDiagramUser = user;
    currentCurveDiagramIndex = diagramIndex;
    HWND dialog =
        CreateDialogParamW(ResourceModuleHandle(), MAKEINTRESOURCEW(IDD_CURVE_EDITOR), MainWindow(), SimpleDlgProc, 0);
    if (!dialog) {
        currentCurveDiagramUser = nullptr;
        currentCurveDiagramIndex = -1;
        return nullptr;
    }
    if (title)
        SetWindowTextW(dialog, title);
    ShowWindow(dialog, SW_SHOW);
    user->AddCurveWindow(dialog);
    return dialog;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
