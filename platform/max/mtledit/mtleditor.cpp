/*
 * Runs a material editor window that shows either one Standard material or one map, with its
 * rollouts as pages that are child dialogs of the window. Opening something new first ends the old
 * dialog and pages, then takes the reference, then lets the new thing build its dialog, which can
 * call back here for pages; a map of the class already shown just takes over the dialog. Map
 * buttons arrive as a posted message or as a direct PickMap call, and both log the request before
 * asking the browser callback. Deletion of the shown thing comes in through NotifyRefChanged and
 * tears down the same state.
 */
#include "platform/max/mtledit/mtleditor.h"

#include <algorithm>

#include "platform/max/maps/texmap.h"
#include "platform/max/mtledit/paramdlg.h"
#include "platform/max/render/shader.h"
#include "platform/max/render/stdmat.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/messagequeue.h"
#include "platform/win32/windows.h"

namespace {

constexpr const wchar_t* kEditorClass = L"MtlEditorWindow";

void RegisterEditorClass(WNDPROC procedure)
{
    // The static local makes registration happen once per process, so a second editor reuses the
    // class and the procedure given by the first call.
    static const bool registered = [procedure] {
        WNDCLASSW windowClass;
        windowClass.lpfnWndProc = procedure;
        windowClass.lpszClassName = kEditorClass;
        RegisterClassW(&windowClass);
        return true;
    }();
    (void)registered;
}

}  // namespace

MaterialEditor::MaterialEditor()
{
    RegisterEditorClass(EditorProcedure);
    window_ = CreateWindowExW(0, kEditorClass, L"Material Editor", 0, 0, 0, 240, 600, nullptr, nullptr, nullptr, nullptr);
    // Messages sent while the window is being created find no editor in the user data yet, and
    // EditorProcedure passes them to the default handling.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MaterialEditor::~MaterialEditor()
{
    // Close goes first because the dialogs and pages still need the editor and its window. The
    // user data is cleared next, so messages sent during DestroyWindow no longer reach this
    // object.
    Close();
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
}

LRESULT MaterialEditor::EditorProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* editor = reinterpret_cast<MaterialEditor*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (editor && message == MTLEDIT_MAP_BUTTON) {
        editor->MapButton(static_cast<int>(wParam), reinterpret_cast<ReferenceTarget*>(lParam));
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void MaterialEditor::MapButton(int channel, ReferenceTarget* material)
{
    // A request about a material no longer shown (posted before it changed) is dropped.
    if (!material_ || material != static_cast<ReferenceTarget*>(material_))
        return;
    // The request is logged even when no browser is set or the user cancels. hadMap is read before
    // the browser runs, so it tells the state at the click.
    const bool hadMap = material_->GetChannelMap(channel) != nullptr;
    requests_.push_back(MapRequest{channel, material, hadMap});
    if (hadMap || !browse_)
        return;
    Texmap* chosen = browse_(channel);
    if (!chosen)
        return;
    // The hold begins only after a map was chosen, so a cancelled browse leaves no undo step.
    theHold.Begin();
    material_->SetChannelMap(channel, chosen);
    theHold.Accept("Assign map");
}

// Unlike MapButton this assigns nothing and opens no hold: the caller gets the choice and puts it
// on the parameter. The parameter id is logged in the request's channel field.
Texmap* MaterialEditor::PickMap(ReferenceTarget* thing, ParamID param, bool hadMap)
{
    requests_.push_back(MapRequest{static_cast<int>(param), thing, hadMap});
    return hadMap || !browse_ ? nullptr : browse_(static_cast<int>(param));
}

ShaderParamDlg* MaterialEditor::Open(StdMat2* material)
{
    Close();
    if (!material)
        return nullptr;
    // The reference is set before the dialog is made, so calls back into the editor during
    // creation already find the material. It stays set when there is no shader or no dialog, and
    // SwitchShader can then still work on it.
    ReplaceReference(0, material, false);
    Shader* shader = material->GetShader();
    if (!shader)
        return nullptr;
    shaderDlg_ = shader->CreateParamDialog(nullptr, window_, this, material, TRUE, 0);
    if (shaderDlg_)
        shaderDlg_->UpdateMapButtons();
    // The panel shows at once: its first paint.
    PaintPages();
    return shaderDlg_;
}

ParamDlg* MaterialEditor::ShowMap(Texmap* map)
{
    // For a map of the same class the dialog and its pages stay and only the thing changes;
    // another class, or a map without a dialog so far, goes through a full Close, which also lets
    // go of a shown material.
    if (map && map_ && mapDlg_ && mapDlg_->ClassID() == map->ClassID()) {
        ReplaceReference(1, map, false);
        mapDlg_->SetThing(map);
        PaintPages();
        return mapDlg_;
    }
    Close();
    if (!map)
        return nullptr;
    ReplaceReference(1, map, false);
    mapDlg_ = map->CreateParamDlg(window_, this);
    if (mapDlg_)
        mapDlg_->SetTime(time_);
    PaintPages();
    return mapDlg_;
}

// Each pointer is cleared before DeleteThis, so code that runs while the dialog ends sees no
// rollout instead of a half-destroyed one. Pages are left alone here, which lets SwitchShader hand
// the old page to the next rollout.
void MaterialEditor::EndRollout()
{
    if (shaderDlg_) {
        ShaderParamDlg* ending = shaderDlg_;
        shaderDlg_ = nullptr;
        ending->DeleteThis();
    }
    if (mapDlg_) {
        ParamDlg* ending = mapDlg_;
        mapDlg_ = nullptr;
        ending->DeleteThis();
    }
}

void MaterialEditor::Close()
{
    // Dialogs end before their page windows go. The loop finishes because DeleteRollupPage takes
    // the last entry off the list each time.
    EndRollout();
    while (!pages_.empty())
        DeleteRollupPage(pages_.back().window);
    if (material_)
        ReplaceReference(0, nullptr, false);
    if (map_)
        ReplaceReference(1, nullptr, false);
}

BOOL MaterialEditor::SwitchShader(const Class_ID& shaderId)
{
    if (!material_)
        return FALSE;
    // The handle must be read now, since the dialog that knows it is gone after EndRollout.
    HWND oldPage = shaderDlg_ ? shaderDlg_->GetHWnd() : nullptr;
    // The old rollout lets go of its shader before the material replaces it; its page stays for the new one.
    EndRollout();
    // A shader that cannot be made leaves the old one, whose rollout comes back.
    const BOOL switched = material_->SwitchShader(shaderId);
    // Asked for again after the switch: this is the new shader on success and the old one on
    // failure, and either way it gets a fresh rollout on the old page. If no rollout comes, the
    // page is deleted, as nothing would own it.
    Shader* shader = material_->GetShader();
    shaderDlg_ = shader ? shader->CreateParamDialog(oldPage, window_, this, material_, TRUE, 0) : nullptr;
    if (shaderDlg_)
        shaderDlg_->UpdateMapButtons();
    else if (oldPage)
        DeleteRollupPage(oldPage);
    PaintPages();
    return switched;
}

void MaterialEditor::SetTime(TimeValue t)
{
    // Stored before the dialogs are told, so a dialog that calls GetTime from its SetTime gets the
    // new time.
    time_ = t;
    if (mapDlg_)
        mapDlg_->SetTime(t);
    if (!shaderDlg_)
        return;
    shaderDlg_->SetTime(t);
    // The material's own values (opacity) follow the time whatever the shader's cache says.
    shaderDlg_->UpdateOpacity();
}

void MaterialEditor::PaintPages()
{
    // The loop walks pages_ itself, so a paint handler must not add or remove pages.
    for (const Page& page : pages_) {
        SendMessageW(page.window, WM_PAINT, 0, 0);
        for (HWND child : Win32::GetChildren(page.window))
            SendMessageW(child, WM_PAINT, 0, 0);
    }
}

int MaterialEditor::DispatchPosted() { return Win32::DispatchPostedMessages(); }

HWND MaterialEditor::AddRollupPage(HINSTANCE module, LPCWSTR dialogTemplate, DLGPROC procedure, const MCHAR* title,
                                   LPARAM param, DWORD flags, int category)
{
    // Listed before the dialog exists, as the panel's pages are: its procedure may ask for it.
    HWND page = CreateDialogParamW(module, dialogTemplate, window_, procedure, param);
    if (!page)
        return nullptr;
    pages_.push_back(Page{page, title ? title : "", flags, category});
    return page;
}

HWND MaterialEditor::ReplaceRollupPage(HWND oldPage, HINSTANCE module, LPCWSTR dialogTemplate, DLGPROC procedure,
                                       const MCHAR* title, LPARAM param, DWORD flags, int category)
{
    auto at = std::find_if(pages_.begin(), pages_.end(), [oldPage](const Page& p) { return p.window == oldPage; });
    if (at == pages_.end())
        return AddRollupPage(module, dialogTemplate, procedure, title, param, flags, category);
    // The new dialog is made while the old page still exists, so a failure returns null and leaves
    // the old page in place. On success the entry is overwritten where it stands: replacing B in
    // A, B, C gives A, new, C.
    HWND page = CreateDialogParamW(module, dialogTemplate, window_, procedure, param);
    if (!page)
        return nullptr;
    // The lookup again: the new dialog's procedure may have changed the pages.
    at = std::find_if(pages_.begin(), pages_.end(), [oldPage](const Page& p) { return p.window == oldPage; });
    if (at == pages_.end()) {
        pages_.push_back(Page{page, title ? title : "", flags, category});
    } else {
        *at = Page{page, title ? title : "", flags, category};
        DestroyWindow(oldPage);
    }
    return page;
}

void MaterialEditor::DeleteRollupPage(HWND page)
{
    auto at = std::find_if(pages_.begin(), pages_.end(), [page](const Page& p) { return p.window == page; });
    if (at == pages_.end())
        return;
    // The entry leaves the list before the window is destroyed, so code run by the destruction
    // cannot find a dying page. A window that is not a listed page is ignored.
    pages_.erase(at);
    DestroyWindow(page);
}

RefTargetHandle MaterialEditor::GetReference(int i)
{
    if (i == 1)
        return map_;
    return i == 0 ? static_cast<ReferenceTarget*>(material_) : nullptr;
}

void MaterialEditor::SetReference(int i, RefTargetHandle target)
{
    // A target of the wrong type is stored as null by the cast, the same as clearing the
    // reference.
    if (i == 0)
        material_ = dynamic_cast<StdMat2*>(target);
    else if (i == 1)
        map_ = dynamic_cast<Texmap*>(target);
}

RefResult MaterialEditor::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID& part, RefMessage message, bool)
{
    if (map_ && target == static_cast<ReferenceTarget*>(map_)) {
        if (message == REFMSG_TARGET_DELETED) {
            // The map went: its rollouts go with it.
            EndRollout();
            while (!pages_.empty())
                DeleteRollupPage(pages_.back().window);
            // Cleared directly, without ReplaceReference, because the target is already being
            // deleted. Removing all pages is right since a map and a material are not shown
            // together.
            map_ = nullptr;
        }
        return REF_SUCCEED;
    }
    if (target != static_cast<ReferenceTarget*>(material_))
        return REF_SUCCEED;
    if (message == REFMSG_TARGET_DELETED) {
        // The material went: its rollout goes with it.
        EndRollout();
        while (!pages_.empty())
            DeleteRollupPage(pages_.back().window);
        material_ = nullptr;
    } else if (message == REFMSG_CHANGE && (part & PART_TEXMAP) && shaderDlg_) {
        // Only a change whose part bits include PART_TEXMAP refreshes the buttons; other changes
        // of the material are not handled here.
        shaderDlg_->UpdateMapButtons();
    }
    return REF_SUCCEED;
}
