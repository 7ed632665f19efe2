// The material editor's automatic rollouts: each map of a material's or map's automatic blocks is a
// page of the editor's panel whose controls are bound to the block, every use of a control one
// undo step ("Parameter Change"); a drag is one step when it ends, none when it is cancelled.

#include <iterator>
#include <string>
#include <vector>

#include "nativetools/stringtools.h"
#include "platform/max/classes/classdesc.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/maps/tex3d.h"
#include "platform/max/mtledit/imtlparams.h"
#include "platform/max/mtledit/paramdlg.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/mapdialog.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"

namespace automparamdlg_detail {

constexpr const char* kParameterChange = "Parameter Change";

// A page's binding state: a spinner or swatch drag holds its changes until the button goes up.
struct Binding {
    // True from a button press to its release or cancellation; while it is true one undo step
    // stands open in theHold.
    bool dragging = false;
};

// idIndex says which of a parameter's controls must match: a spinner parameter lists its edit
// field first and the spinner second, so spinners are looked up at 1 and the other kinds at 0.
// Null means the control is not bound that way on this page.
const ParamDef* BoundTo(ParamBlockDesc2& desc, MapID map, ControlType2 kind, int control, size_t idIndex)
{
    for (const ParamDef& def : desc.paramdefs)
        if (def.map_id == map && def.ctrl_type == kind && def.ctrl_ids.size() > idIndex && def.ctrl_ids[idIndex] == control)
            return &def;
    return nullptr;
}

// Every bound control shows the block's value at t.
void LoadControls(IParamMap2& map, TimeValue t, HWND page)
{
    IParamBlock2* block = map.GetParamBlock();
    ParamBlockDesc2* desc = block != nullptr ? block->GetDesc() : nullptr;
    if (desc == nullptr || page == nullptr)
        return;
    for (const ParamDef& def : desc->paramdefs) {
        if (def.map_id != map.GetMapID() || def.ctrl_ids.empty())
            continue;
        switch (def.ctrl_type) {
        case TYPE_SPINNER: {
            // A spinner parameter needs both controls; with the edit field alone nothing is shown.
            ISpinnerControl* spinner = def.ctrl_ids.size() > 1 ? GetISpinner(GetDlgItem(page, def.ctrl_ids[1])) : nullptr;
            if (spinner == nullptr)
                break;
            const bool whole = def.type == TYPE_INT;
            // An edit_type of 0 means none was given, and the parameter's own type decides.
            spinner->LinkToEdit(GetDlgItem(page, def.ctrl_ids[0]),
                                def.edit_type != 0 ? static_cast<EditSpinnerType>(def.edit_type) : whole ? EDITTYPE_INT : EDITTYPE_FLOAT);
            if (def.scale > 0.0f)
                spinner->SetScale(def.scale);
            if (def.has_range && whole)
                spinner->SetLimits(def.range_low.i, def.range_high.i, FALSE);
            else if (def.has_range)
                spinner->SetLimits(def.range_low.f, def.range_high.f, FALSE);
            // FALSE asks for no change message, so showing a value does not come back through
            // StoreControl as an edit.
            if (whole)
                spinner->SetValue(block->GetInt(def.ID, t), FALSE);
            else
                spinner->SetValue(block->GetFloat(def.ID, t), FALSE);
            ReleaseISpinner(spinner);
            break;
        }
        case TYPE_COLORSWATCH: {
            Color colour(0.0f, 0.0f, 0.0f);
            Interval valid = FOREVER;
            block->GetValue(def.ID, t, colour, valid);
            const MCHAR* name = desc->cd != nullptr ? desc->cd->GetRsrcString(def.local_name) : "";
            if (IColorSwatch* swatch = GetIColorSwatch(GetDlgItem(page, def.ctrl_ids[0]), ToColorRef(colour), name))
                ReleaseIColorSwatch(swatch);
            break;
        }
        case TYPE_SINGLECHECKBOX:
            CheckDlgButton(page, def.ctrl_ids[0], block->GetInt(def.ID, t) != 0 ? BST_CHECKED : BST_UNCHECKED);
            break;
        case TYPE_RADIO: {
            const int chosen = block->GetInt(def.ID, t);
            // The value is the position of the chosen button in ctrl_ids: 1 checks the second and
            // clears the rest, and a value past the end clears them all.
            for (size_t k = 0; k < def.ctrl_ids.size(); ++k)
                CheckDlgButton(page, def.ctrl_ids[k], static_cast<int>(k) == chosen ? BST_CHECKED : BST_UNCHECKED);
            break;
        }
        case TYPE_TEXMAPBUTTON: {
            MSTR name("None");
            if (ReferenceTarget* sub = block->GetReferenceTarget(def.ID, t))
                sub->GetClassName(name);
            SetWindowTextW(GetDlgItem(page, def.ctrl_ids[0]), Tavrin::Utf8ToUtf16(name.data()).c_str());
            break;
        }
        default:
            break;
        }
    }
}

// The control's use becomes the block's value; true when the block may have changed.
bool StoreControl(IParamMap2& map, TimeValue t, HWND page, UINT message, WPARAM wParam, Binding& binding, IMtlParams& imp,
                  ReferenceTarget* thing)
{
    IParamBlock2* block = map.GetParamBlock();
    ParamBlockDesc2* desc = block != nullptr ? block->GetDesc() : nullptr;
    if (desc == nullptr)
        return false;
    const MapID id = map.GetMapID();
    const int control = LOWORD(wParam);
    // For the button-up messages the high word tells a release from a cancel; for WM_COMMAND it is
    // the notification code, and released is not looked at.
    const bool released = HIWORD(wParam) != 0;
    // One step for a use outside a drag; inside one the drag's step takes it.
    const auto step = [&](const auto& set) {
        if (binding.dragging) {
            set();
            return;
        }
        theHold.Begin();
        set();
        theHold.Accept(kParameterChange);
    };
    switch (message) {
    case CC_SPINNER_BUTTONDOWN:
    case CC_COLOR_BUTTONDOWN: {
        const bool spinner = message == CC_SPINNER_BUTTONDOWN;
        if (BoundTo(*desc, id, spinner ? TYPE_SPINNER : TYPE_COLORSWATCH, control, spinner ? 1 : 0) == nullptr)
            return false;
        // A second press during a drag opens no further step, so one Begin still meets one Accept
        // or Cancel.
        if (!binding.dragging)
            theHold.Begin();
        binding.dragging = true;
        // Nothing has changed yet, so the editor is not told.
        return false;
    }
    case CC_SPINNER_BUTTONUP:
    case CC_COLOR_BUTTONUP: {
        const bool spinner = message == CC_SPINNER_BUTTONUP;
        // A release with no press before it is ignored, since there is no open step to close.
        if (!binding.dragging || BoundTo(*desc, id, spinner ? TYPE_SPINNER : TYPE_COLORSWATCH, control, spinner ? 1 : 0) == nullptr)
            return false;
        binding.dragging = false;
        if (released) {
            theHold.Accept(kParameterChange);
        } else {
            // A cancelled drag puts the value of the press back, in the controls too.
            theHold.Cancel();
            LoadControls(map, t, page);
        }
        // True after a cancel as well: the block went back to its old value, and the editor has to
        // follow.
        return true;
    }
    case CC_SPINNER_CHANGE: {
        const ParamDef* def = BoundTo(*desc, id, TYPE_SPINNER, control, 1);
        ISpinnerControl* spinner = def != nullptr ? GetISpinner(GetDlgItem(page, control)) : nullptr;
        if (spinner == nullptr)
            return false;
        // The parameter's type decides which reading is stored, so a whole number stays an int.
        if (def->type == TYPE_INT)
            step([&] { block->SetValue(def->ID, t, spinner->GetIVal()); });
        else
            step([&] { block->SetValue(def->ID, t, spinner->GetFVal()); });
        ReleaseISpinner(spinner);
        return true;
    }
    case CC_COLOR_CHANGE: {
        const ParamDef* def = BoundTo(*desc, id, TYPE_COLORSWATCH, control, 0);
        IColorSwatch* swatch = def != nullptr ? GetIColorSwatch(GetDlgItem(page, control)) : nullptr;
        if (swatch == nullptr)
            return false;
        const Color colour = swatch->GetAColor();
        ReleaseIColorSwatch(swatch);
        step([&] { block->SetValue(def->ID, t, colour); });
        return true;
    }
    case WM_COMMAND: {
        if (HIWORD(wParam) == CBN_SELCHANGE && BoundTo(*desc, id, TYPE_COMBOBOX, control, 0) != nullptr) {
            step([&] { mapdialog_detail::StoreComboChoice(map, t, page, wParam); });
            return true;
        }
        if (HIWORD(wParam) != BN_CLICKED)
            return false;
        if (const ParamDef* def = BoundTo(*desc, id, TYPE_TEXMAPBUTTON, control, 0)) {
            // The choice is made before a step is opened, so a null answer leaves the block and
            // the undo list as they were.
            Texmap* chosen = imp.PickMap(thing, def->ID, block->GetReferenceTarget(def->ID, t) != nullptr);
            if (chosen == nullptr)
                return false;
            step([&] { block->SetValue(def->ID, t, static_cast<ReferenceTarget*>(chosen)); });
            LoadControls(map, t, page);
            return true;
        }
        if (const ParamDef* def = BoundTo(*desc, id, TYPE_SINGLECHECKBOX, control, 0)) {
            const int on = IsDlgButtonChecked(page, control) == BST_CHECKED ? 1 : 0;
            step([&] { block->SetValue(def->ID, t, on); });
            return true;
        }
        // BoundTo compares a single position, but a radio parameter may match at any of its
        // buttons, so the ids are searched here. Clicking the third button stores 2.
        for (const ParamDef& def : desc->paramdefs) {
            if (def.map_id != id || def.ctrl_type != TYPE_RADIO)
                continue;
            for (size_t k = 0; k < def.ctrl_ids.size(); ++k)
                if (def.ctrl_ids[k] == control) {
                    step([&] { block->SetValue(def.ID, t, static_cast<int>(k)); });
                    // Loading again clears the button that was checked before.
                    LoadControls(map, t, page);
                    return true;
                }
        }
        return false;
    }
    default:
        return false;
    }
}

class AutoMParamDlg;

// Lives on the heap because its address is kept in the window's DWLP_USER slot, so it must not
// move when pages_ grows.
struct Page {
    AutoMParamDlg* owner = nullptr;
    IParamMap2* map = nullptr;
    // Set when the map was open before this page came; ClosePage then leaves it open for whoever
    // opened it.
    bool mapWasOpen = false;
    HWND window = nullptr;
    Binding binding;
    // The map's invalidation count when the controls last showed the block.
    int shown = -1;
};

class AutoMParamDlg : public IAutoMParamDlg {
public:
    AutoMParamDlg(ClassDesc2* cd, IMtlParams* imp, ReferenceTarget* thing) : cd_(cd), imp_(imp), thing_(thing)
    {
    }
    ~AutoMParamDlg() override
    {
        // Dialogs given to AddDlg belong to this one and are deleted with it.
        for (ParamDlg* dlg : dlgs_)
            dlg->DeleteThis();
        ClosePages();
    }
    // A copy would delete the same pages and dialogs a second time, and the pages point back to
    // one owner.
    AutoMParamDlg(const AutoMParamDlg&) = delete;
    AutoMParamDlg& operator=(const AutoMParamDlg&) = delete;

    // False when the thing has no automatic block with a page to show.
    bool OpenPages()
    {
        for (int i = 0; i < cd_->NumParamBlockDescs(); ++i) {
            ParamBlockDesc2* desc = cd_->GetParamBlockDesc(i);
            // Blocks without P_AUTO_UI, and blocks the thing does not have, get no page.
            IParamBlock2* block = desc != nullptr && (desc->flags & P_AUTO_UI) ? thing_->GetParamBlockByID(desc->ID) : nullptr;
            if (block == nullptr)
                continue;
            for (const ParamMapSpec& mapDesc : desc->maps) {
                if (mapDesc.testFlags == -1)
                    continue;
                auto* page = new Page;
                page->owner = this;
                // Asked before OpenMap, after which the map exists either way and the answer would
                // be lost.
                page->mapWasOpen = block->GetMap(mapDesc.id) != nullptr;
                block->OpenMap(mapDesc.id);
                page->map = block->GetMap(mapDesc.id);
                // A map that was open already keeps the dialog proc its opener gave it.
                if (!page->mapWasOpen)
                    page->map->SetUserDlgProc(mapDesc.proc);
                // The page is filled in and listed before the rollout is made, because PageProc
                // gets WM_INITDIALOG while the window is being created and reads the owner and
                // map.
                pages_.push_back(page);
                HWND window = imp_->AddRollupPage(cd_->HInstance(), MAKEINTRESOURCEW(mapDesc.dialogId), &PageProc,
                                                  cd_->GetRsrcString(mapDesc.titleStringId), reinterpret_cast<LPARAM>(page),
                                                  0, mapDesc.category);
                // This page is the last in the list, so pop_back takes out the right one;
                // ClosePage then closes the map if it was opened here and frees the page.
                if (window == nullptr) {
                    pages_.pop_back();
                    ClosePage(page);
                }
            }
        }
        return !pages_.empty();
    }

    Class_ID ClassID() override { return cd_->ClassID(); }
    ReferenceTarget* GetThing() override { return thing_; }
    void SetThing(ReferenceTarget* thing) override
    {
        if (thing == nullptr || thing == thing_)
            return;
        // The pages move to the new thing's blocks, in the same places of the panel.
        for (Page* page : pages_) {
            const MapID id = page->map->GetMapID();
            IParamBlock2* old = page->map->GetParamBlock();
            // Blocks are matched by ID, so both things must use the same block IDs for a page to
            // move.
            IParamBlock2* block = thing->GetParamBlockByID(old->ID());
            if (block == nullptr)
                continue;
            // Taken before CloseMap, because the old map may be gone after it.
            ParamMap2UserDlgProc* proc = page->map->GetUserDlgProc();
            if (!page->mapWasOpen)
                old->CloseMap(id);
            page->mapWasOpen = block->GetMap(id) != nullptr;
            block->OpenMap(id);
            page->map = block->GetMap(id);
            if (!page->mapWasOpen)
                page->map->SetUserDlgProc(proc);
            page->binding = Binding{};
        }
        thing_ = thing;
        // A material or map may handle an added dialog itself through SetDlgThing; a dialog it
        // declines, or a thing of another kind, falls to SetThing.
        auto* shown = dynamic_cast<MtlBase*>(thing);
        for (ParamDlg* dlg : dlgs_)
            if (shown == nullptr || !shown->SetDlgThing(dlg))
                dlg->SetThing(thing);
        ReloadDialog();
    }
    void SetTime(TimeValue t) override
    {
        (void)t;
        // The pages read the time from imp_->GetTime(), not from t, so the editor must have moved
        // to t before this call.
        ReloadDialog();
        for (ParamDlg* dlg : dlgs_)
            dlg->SetTime(t);
    }
    void ReloadDialog() override
    {
        for (Page* page : pages_)
            Show(*page);
        for (ParamDlg* dlg : dlgs_)
            dlg->ReloadDialog();
    }
    void ActivateDlg(BOOL on) override
    {
        for (ParamDlg* dlg : dlgs_)
            dlg->ActivateDlg(on);
    }

    void AddDlg(ParamDlg* dlg) override
    {
        if (dlg != nullptr)
            dlgs_.push_back(dlg);
    }
    int NumDlgs() override { return static_cast<int>(dlgs_.size()); }
    ParamDlg* GetDlg(int i) override { return i >= 0 && i < NumDlgs() ? dlgs_[static_cast<size_t>(i)] : nullptr; }
    int NumPages() override { return static_cast<int>(pages_.size()); }
    HWND GetPage(int i) override { return i >= 0 && i < NumPages() ? pages_[static_cast<size_t>(i)]->window : nullptr; }
    IParamMap2* GetMap(int i) override { return i >= 0 && i < NumPages() ? pages_[static_cast<size_t>(i)]->map : nullptr; }

private:
    static INT_PTR CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_INITDIALOG) {
            // The Page pointer arrives in lParam here and is kept in the window for later
            // messages. Messages sent before WM_INITDIALOG find an empty slot and are answered
            // FALSE below.
            SetWindowLongPtrW(window, DWLP_USER, lParam);
            reinterpret_cast<Page*>(lParam)->window = window;
        }
        auto* page = reinterpret_cast<Page*>(GetWindowLongPtrW(window, DWLP_USER));
        if (page == nullptr || page->map == nullptr)
            return FALSE;
        AutoMParamDlg& owner = *page->owner;
        const TimeValue t = owner.imp_->GetTime();
        if (message == WM_INITDIALOG) {
            mapdialog_detail::FillCombos(*page->map, t, window);
            owner.Show(*page);
        } else if (message == WM_PAINT && page->shown != page->map->Invalidations()) {
            // The block changed elsewhere (an undo, a script): the controls follow at the next paint.
            owner.Show(*page);
        } else if (StoreControl(*page->map, t, window, message, wParam, page->binding, *owner.imp_, owner.thing_)) {
            // The controls already show the user's own change, so the new count is noted and the
            // next paint does not load them again.
            page->shown = page->map->Invalidations();
            owner.imp_->MtlChanged();
        }
        INT_PTR answer = FALSE;
        // The map's own proc sees the message after the built-in handling, so it finds the new
        // value in the block.
        if (ParamMap2UserDlgProc* proc = page->map->GetUserDlgProc())
            answer = proc->DlgProc(t, page->map, window, message, wParam, lParam);
        // TRUE lets the system set the keyboard focus, whatever the map's proc answered.
        return message == WM_INITDIALOG ? TRUE : answer;
    }

    void Show(Page& page)
    {
        LoadControls(*page.map, imp_->GetTime(), page.window);
        // Noting the count after the load keeps WM_PAINT from loading again until the block
        // changes.
        page.shown = page.map->Invalidations();
    }

    void ClosePage(Page* page)
    {
        // The window goes first: its closing messages still reach PageProc, which reads the page
        // and its map. The callers have already taken the page out of pages_.
        if (page->window != nullptr)
            imp_->DeleteRollupPage(page->window);
        if (!page->mapWasOpen)
            if (IParamBlock2* block = page->map->GetParamBlock())
                block->CloseMap(page->map->GetMapID());
        delete page;
    }

    void ClosePages()
    {
        // Each page leaves the list before it is closed, so code that runs during the close does
        // not find a page half gone.
        while (!pages_.empty()) {
            Page* page = pages_.back();
            pages_.pop_back();
            ClosePage(page);
        }
    }

    ClassDesc2* cd_;
    IMtlParams* imp_;
    ReferenceTarget* thing_;
    std::vector<Page*> pages_;
    std::vector<ParamDlg*> dlgs_;
};

// The default coordinate generator's rollout, a page of the host's own templates.
constexpr int kCoordinatesDialog = 1;

// The tables point to one another and are registered by address, so they must stay in place as
// long as the host may open the dialog.
const Win32::ControlTemplate kCoordinatesControls[] = {
    {-1, L"STATIC", L"Source: Object XYZ", 0, 10, 8, 120, 8},
};
const Win32::DialogTemplate kHostDialogs[] = {
    {kCoordinatesDialog, L"Coordinates", 217, 24, kCoordinatesControls, static_cast<int>(std::size(kCoordinatesControls))},
};
const Win32::ResourceTable kHostResources = {nullptr, 0, kHostDialogs, static_cast<int>(std::size(kHostDialogs)), nullptr, 0, nullptr, 0};

HINSTANCE HostDialogs()
{
    static int anchor = 0;
    static const HINSTANCE module = [] {
        // The address of anchor serves as a module handle: it is unique in the process, though no
        // loaded module lies behind it. The static module makes the registration happen once.
        auto* handle = reinterpret_cast<HINSTANCE>(&anchor);
        Win32::RegisterResourceTable(handle, &kHostResources);
        return handle;
    }();
    return module;
}

// The page holds a fixed text, so no message needs handling; TRUE leaves the focus to the system.
INT_PTR CALLBACK CoordinatesProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

class CoordinatesDlg : public ParamDlg {
public:
    CoordinatesDlg(XYZGen* generator, IMtlParams* imp) : generator_(generator), imp_(imp)
    {
        page_ = imp_->AddRollupPage(HostDialogs(), MAKEINTRESOURCEW(kCoordinatesDialog), &CoordinatesProc, "Coordinates");
    }
    ~CoordinatesDlg() override
    {
        // The rollout may not have been created, and then there is nothing to remove.
        if (page_ != nullptr)
            imp_->DeleteRollupPage(page_);
    }
    CoordinatesDlg(const CoordinatesDlg&) = delete;
    CoordinatesDlg& operator=(const CoordinatesDlg&) = delete;

    Class_ID ClassID() override { return DEFAULT_XYZGEN_CLASS_ID; }
    void SetThing(ReferenceTarget* thing) override
    {
        // A null thing or one of another kind leaves the generator as it was.
        if (auto* generator = dynamic_cast<XYZGen*>(thing))
            generator_ = generator;
    }
    ReferenceTarget* GetThing() override { return generator_; }

private:
    XYZGen* generator_;
    IMtlParams* imp_;
    HWND page_ = nullptr;
};

}  // namespace automparamdlg_detail

IAutoMParamDlg* ClassDesc2::CreateParamDlgs(HWND, IMtlParams* imp, ReferenceTarget* thing)
{
    if (imp == nullptr || thing == nullptr)
        return nullptr;
    auto* dlg = new automparamdlg_detail::AutoMParamDlg(this, imp, thing);
    // With no page to show, the dialog is deleted again and the caller gets null, which it has to
    // check for.
    if (!dlg->OpenPages()) {
        dlg->DeleteThis();
        return nullptr;
    }
    return dlg;
}

ParamDlg* DefaultXYZGen::CreateParamDlg(HWND, IMtlParams* imp)
{
    return imp != nullptr ? new automparamdlg_detail::CoordinatesDlg(this, imp) : nullptr;
}
