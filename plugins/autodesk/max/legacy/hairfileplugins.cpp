#include "plugins/autodesk/max/legacy/hairfileplugins.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <memory>
#include <string>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/max/maxscript/values.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/modifier.h"
#include "platform/max/pipeline/object.h"
#include "platform/win32/controls.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrcore/kavrcore.h"
#include "plugins/autodesk/max/kavrilon/private/bakedguidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/bakedhairobject.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/services/hostui.h"
#include "plugins/autodesk/max/services/frameticks.h"
#include "plugins/autodesk/max/services/progressguard.h"
#include "plugins/autodesk/max/services/pluginmodule.h"
#include "plugins/autodesk/max/services/resourcetable.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {

constexpr const MCHAR* kHairFileExtension = "kvh";
constexpr const MCHAR* kHairFileAuthor = "Tavrin";
constexpr const MCHAR* kHairFileCopyright = "Copyright Tavrin";
const Class_ID kStrandAnimationModifierClassId(0x3063B8CE, 0x6A37E641);

// The object a node's evaluated object converts to for a hair file: guides when it can be both.
// Owned tells whether the caller must delete it.
struct ConvertedStrands {
    Object* object = nullptr;
    Hair* container = nullptr;
    bool guides = false;
    bool owned = false;

    ConvertedStrands() = default;
    ConvertedStrands(const ConvertedStrands&) = delete;
    ConvertedStrands& operator=(const ConvertedStrands&) = delete;
    ConvertedStrands(ConvertedStrands&& other) noexcept { *this = std::move(other); }
    ConvertedStrands& operator=(ConvertedStrands&& other) noexcept
    {
        std::swap(object, other.object);
        std::swap(container, other.container);
        std::swap(guides, other.guides);
        std::swap(owned, other.owned);
        return *this;
    }
    ~ConvertedStrands()
    {
        if (owned && object)
            object->DeleteThis();
    }
};

ConvertedStrands ConvertForHairFile(INode* node, TimeValue t)
{
    ConvertedStrands result;
    Object* evaluated = node->EvalWorldState(t).obj;
    if (!evaluated)
        return result;
    if (evaluated->CanConvertToType(GuidesObjectClassId)) {
        result.object = evaluated->ConvertToType(t, GuidesObjectClassId);
        result.owned = result.object && result.object != evaluated;
        if (auto* guides = dynamic_cast<GuidesObject*>(result.object))
            result.container = guides->GetGuides(0);
        result.guides = true;
    } else if (evaluated->CanConvertToType(HairObjectClassId)) {
        result.object = evaluated->ConvertToType(t, HairObjectClassId);
        result.owned = result.object && result.object != evaluated;
        if (auto* hair = dynamic_cast<HairObject*>(result.object))
            result.container = hair->GetHair(true);
    }
    return result;
}

bool ConvertsToStrands(Object* object)
{
    return object && (object->CanConvertToType(HairObjectClassId) || object->CanConvertToType(GuidesObjectClassId));
}

using ExchangeDialog::Checked;
using ExchangeDialog::SetCheck;

void SetupFrameSpinner(HWND dialog, int spinnerId, int editId, int low, int value)
{
    if (ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId))) {
        spinner->LinkToEdit(GetDlgItem(dialog, editId), EDITTYPE_INT);
        spinner->SetLimits(low, 999999, FALSE);
        spinner->SetAutoScale(TRUE);
        spinner->SetValue(value, FALSE);
        ReleaseISpinner(spinner);
    }
}

void EnableSpinner(HWND dialog, int spinnerId, bool on)
{
    if (ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId))) {
        spinner->Enable(on ? TRUE : FALSE);
        ReleaseISpinner(spinner);
    }
}

void UpdateAnimationRangeControls(HWND dialog)
{
    const bool on = Checked(dialog, IDC_HAIREXP_ANIMATION);
    for (int id : {IDC_HAIREXP_FROM_SPIN, IDC_HAIREXP_TO_SPIN, IDC_HAIREXP_STEP_SPIN})
        EnableSpinner(dialog, id, on);
}

void UpdateImportRangeControls(HWND dialog)
{
    const bool on = Checked(dialog, IDC_HAIRIMP_ANIMATION);
    for (int id : {IDC_HAIRIMP_FROM_SPIN, IDC_HAIRIMP_TO_SPIN, IDC_HAIRIMP_STEP_SPIN})
        EnableSpinner(dialog, id, on);
}

INT_PTR HairExportDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* exporter = reinterpret_cast<HairExporter*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    switch (message) {
    case WM_INITDIALOG: {
        exporter = reinterpret_cast<HairExporter*>(lParam);
        SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
        PositionDialog(dialog);
        const auto flags = static_cast<uint32_t>(exporter->flags);
        SetCheck(dialog, IDC_HAIREXP_BINARY, (flags & HairFileFlag_Text) == 0);
        SetCheck(dialog, IDC_HAIREXP_ASCII, (flags & HairFileFlag_Text) != 0);
        SetCheck(dialog, IDC_HAIREXP_ROOT_TRANSFORMS, (flags & HairFileFlag_RootTransforms) != 0);
        SetCheck(dialog, IDC_HAIREXP_SURFACE_DEPENDENCY, (flags & HairFileFlag_SurfaceDependency) != 0);
        SetCheck(dialog, IDC_HAIREXP_GUIDE_DEPENDENCY, (flags & HairFileFlag_GuideDependency) != 0);
        SetCheck(dialog, IDC_HAIREXP_UV, (flags & HairFileFlag_UVCoordinates) != 0);
        SetCheck(dialog, IDC_HAIREXP_CHANNEL_DATA, exporter->exportChannelData != 0);
        EnableWindow(GetDlgItem(dialog, IDC_HAIREXP_CHANNEL_DATA), exporter->isGuides ? TRUE : FALSE);
        SetCheck(dialog, IDC_HAIREXP_DEINSTANCE, false);
        EnableWindow(GetDlgItem(dialog, IDC_HAIREXP_DEINSTANCE), exporter->isGuides ? FALSE : TRUE);
        SetCheck(dialog, IDC_HAIREXP_ANIMATION, exporter->animate != 0);
        SetupFrameSpinner(dialog, IDC_HAIREXP_FROM_SPIN, IDC_HAIREXP_FROM_EDIT, -999999, exporter->fromFrame);
        SetupFrameSpinner(dialog, IDC_HAIREXP_TO_SPIN, IDC_HAIREXP_TO_EDIT, -999999, exporter->toFrame);
        SetupFrameSpinner(dialog, IDC_HAIREXP_STEP_SPIN, IDC_HAIREXP_STEP_EDIT, 1, exporter->stepFrames);
        UpdateAnimationRangeControls(dialog);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_HAIREXP_ANIMATION:
            UpdateAnimationRangeControls(dialog);
            return TRUE;
        case IDC_HAIREXP_BINARY:
        case IDC_HAIREXP_ASCII:
            ExchangeDialog::CheckOneOf(dialog, LOWORD(wParam), {IDC_HAIREXP_BINARY, IDC_HAIREXP_ASCII});
            return TRUE;
        case IDOK: {
            uint32_t flags = static_cast<uint32_t>(exporter->flags);
            const auto set = [&flags](uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); };
            set(HairFileFlag_Text, Checked(dialog, IDC_HAIREXP_ASCII));
            set(HairFileFlag_RootTransforms, Checked(dialog, IDC_HAIREXP_ROOT_TRANSFORMS));
            set(HairFileFlag_SurfaceDependency, Checked(dialog, IDC_HAIREXP_SURFACE_DEPENDENCY));
            set(HairFileFlag_GuideDependency, Checked(dialog, IDC_HAIREXP_GUIDE_DEPENDENCY));
            set(HairFileFlag_UVCoordinates, Checked(dialog, IDC_HAIREXP_UV));
            exporter->flags = static_cast<int32_t>(flags);
            exporter->exportChannelData = Checked(dialog, IDC_HAIREXP_CHANNEL_DATA) ? 1 : 0;
            exporter->animate = Checked(dialog, IDC_HAIREXP_ANIMATION) ? 1 : 0;
            exporter->fromFrame = ExchangeDialog::SpinnerInt(dialog, IDC_HAIREXP_FROM_SPIN, exporter->fromFrame);
            exporter->toFrame = ExchangeDialog::SpinnerInt(dialog, IDC_HAIREXP_TO_SPIN, exporter->toFrame);
            exporter->stepFrames = ExchangeDialog::SpinnerInt(dialog, IDC_HAIREXP_STEP_SPIN, exporter->stepFrames);
            exporter->accepted = 1;
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        case IDCANCEL:
            exporter->accepted = 0;
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
        }
    case WM_CLOSE:
        if (exporter)
            exporter->accepted = 0;
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}

INT_PTR HairImportDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* importer = reinterpret_cast<KavrHairImport*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    switch (message) {
    case WM_INITDIALOG:
        importer = reinterpret_cast<KavrHairImport*>(lParam);
        SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
        PositionDialog(dialog);
        SetCheck(dialog, IDC_HAIRIMP_ANIMATION, importer->importAnimation != 0);
        SetCheck(dialog, IDC_HAIRIMP_CHANNEL_DATA, false);
        SetupFrameSpinner(dialog, IDC_HAIRIMP_FROM_SPIN, IDC_HAIRIMP_FROM_EDIT, -999999, 0);
        SetupFrameSpinner(dialog, IDC_HAIRIMP_TO_SPIN, IDC_HAIRIMP_TO_EDIT, -999999, 100);
        SetupFrameSpinner(dialog, IDC_HAIRIMP_STEP_SPIN, IDC_HAIRIMP_STEP_EDIT, 1, 2);
        UpdateImportRangeControls(dialog);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_HAIRIMP_ANIMATION:
            UpdateImportRangeControls(dialog);
            return TRUE;
        case IDOK:
            importer->importAnimation = Checked(dialog, IDC_HAIRIMP_ANIMATION) ? 1 : 0;
            importer->fromFrame = ExchangeDialog::SpinnerInt(dialog, IDC_HAIRIMP_FROM_SPIN, importer->fromFrame);
            importer->toFrame = ExchangeDialog::SpinnerInt(dialog, IDC_HAIRIMP_TO_SPIN, importer->toFrame);
            importer->stepFrames = ExchangeDialog::SpinnerInt(dialog, IDC_HAIRIMP_STEP_SPIN, importer->stepFrames);
            importer->accepted = true;
            EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL:
            importer->accepted = false;
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
        }
    case WM_CLOSE:
        if (importer)
            importer->accepted = false;
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}

// A point that is not a finite number would be written as "nan" or "inf" and read back as such.
bool HoldsOnlyFinitePoints(const Hair& hair)
{
    const auto* points = hair.GetVertexArray();
    if (!points)
        return true;
    return std::all_of(points->begin(), points->end(),
                       [](const auto& p) { return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()); });
}

bool RefuseNonFinite(const Hair& hair, INode* node)
{
    if (HoldsOnlyFinitePoints(hair))
        return false;
    TAVRIN_LOG_ERROR("'{}' holds a strand point that is not a finite number; nothing was exported", node->GetName());
    return true;
}

bool ExportHairUnguarded(const std::wstring& path, int fromFrame, int toFrame, int stepFrames, INode* node, Interface* ip,
                         uint32_t flags)
{
    if (!node || !ip)
        return false;
    // The dialog's spinner stops at one frame; a script's step of 0 would never end.
    if (stepFrames < 1) {
        TAVRIN_LOG_ERROR("A hair export needs a step of at least one frame, not {}", stepFrames);
        return false;
    }
    if (!FrameRangeFitsTicks("Hair export", fromFrame, toFrame, stepFrames))
        return false;
    const int ticksPerFrame = GetTicksPerFrame();
    const TimeValue t = ip->GetTime();
    const TimeValue start = fromFrame * ticksPerFrame;
    const TimeValue end = toFrame * ticksPerFrame;
    const TimeValue step = stepFrames * ticksPerFrame;
    const bool animated = toFrame > fromFrame;

    ConvertedStrands current = ConvertForHairFile(node, t);
    if (!current.container) {
        TAVRIN_LOG_ERROR("'{}' holds neither hair nor guides to export", node->GetName());
        return false;
    }
    const bool guides = current.guides;
    const uint32_t written = flags | (guides ? HairFileFlag_Guides : 0u);
    if (!animated)
        return !RefuseNonFinite(*current.container, node) && current.container->SaveToFile(path, written);

    auto* strands = static_cast<StrandsObject*>(current.object);
    const int roots = strands->NumRoots(0);
    const int verts = strands->NumVerts(0);
    std::unique_ptr<Hair> frames = guides ? std::make_unique<Guides>() : std::make_unique<Hair>();
    bool complete = true;
    // A long range shows its progress and can be cancelled; a cancelled export writes nothing.
    bool cancelled = false;
    ProgressGuard progress("Exporting hair", [&](ProgressGuard& guard) {
        for (int64_t tick = start; tick < end; tick += step) {
            if (guard.IsCancelled()) {
                cancelled = true;
                return false;
            }
            guard.Update(static_cast<int>((tick - start) * 100 / (int64_t(end) - start)));
            ConvertedStrands sample = ConvertForHairFile(node, static_cast<TimeValue>(tick));
            auto* sampled = static_cast<StrandsObject*>(sample.object);
            if (!sample.container || sample.guides != guides || sampled->NumRoots(0) != roots || sampled->NumVerts(0) != verts) {
                KavrMsgBoxF(L"Change in strand topology detected. This hair animation can't be exported. Aborting...");
                complete = false;
                break;
            }
            if (guides)
                static_cast<Guides&>(*frames).AddFrame(static_cast<const Guides&>(*sample.container));
            else
                frames->AppendFrame(*sample.container);
        }
        return true;
    });
    if (cancelled) {
        TAVRIN_LOG_WARNING("The hair export to {} was cancelled", Utf16ToUtf8(path));
        return false;
    }
    if (RefuseNonFinite(*frames, node))
        return false;
    // What was gathered before a topology change is still written, but the export did not succeed.
    const bool saved = frames->SaveToFile(path, written);
    // A native hair file holds one frame: the user hears which of the asked frames it lacks.
    if (saved && complete) {
        const int second = fromFrame + stepFrames;
        const int last = second + (toFrame - second) / stepFrames * stepFrames;
        if (second <= toFrame) {
            const std::string lacking = second == last ? "frame " + std::to_string(second)
                                                       : "frames " + std::to_string(second) + " to " + std::to_string(last) +
                                                             " every " + std::to_string(stepFrames);
            TAVRIN_LOG_WARNING("Hair export to \"{}\": a native hair file holds one frame; frame {} is written, {} not",
                               Utf16ToUtf8(path), fromFrame, lacking);
        }
    }
    return saved && complete;
}

}  // namespace

namespace ExchangeDialog {
void SetCheck(HWND dialog, int id, bool on) { CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }
bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
void CheckOneOf(HWND dialog, int chosen, std::initializer_list<int> group)
{
    for (int id : group)
        SetCheck(dialog, id, id == chosen);
}
HWND Owner(Interface* ip)
{
    HWND active = GetActiveWindow();
    return active ? active : ip->GetMAXHWnd();
}
int SpinnerInt(HWND dialog, int spinnerId, int fallback)
{
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId));
    if (!spinner)
        return fallback;
    const int value = spinner->GetIVal();
    ReleaseISpinner(spinner);
    return value;
}
float SpinnerFloat(HWND dialog, int spinnerId, float fallback)
{
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId));
    if (!spinner)
        return fallback;
    const float value = spinner->GetFVal();
    ReleaseISpinner(spinner);
    return value;
}
}  // namespace ExchangeDialog

bool ExportHair(const std::wstring& path, int fromFrame, int toFrame, int stepFrames, INode* node, Interface* ip, uint32_t flags)
{
    try {
        return ExportHairUnguarded(path, fromFrame, toFrame, stepFrames, node, ip, flags);
    } catch (const std::exception& e) {
        TAVRIN_LOG_ERROR("Hair export to {} failed: {}", Utf16ToUtf8(path), e.what());
        return false;
    }
}

const MCHAR* HairExporter::Ext(int n) { return n == 0 ? kHairFileExtension : ""; }
const MCHAR* HairExporter::AuthorName() { return kHairFileAuthor; }
const MCHAR* HairExporter::CopyrightMessage() { return kHairFileCopyright; }

int HairExporter::DoExport(const MCHAR* name, ExpInterface*, Interface* ip, BOOL suppressPrompts, DWORD)
{
    try {
        const TimeValue t = ip->GetTime();
        INode* chosen = nullptr;
        Object* object = nullptr;
        for (int i = 0; i < ip->GetSelNodeCount() && !chosen; ++i) {
            INode* node = ip->GetSelNode(i);
            Object* evaluated = node ? node->EvalWorldState(t).obj : nullptr;
            if (ConvertsToStrands(evaluated)) {
                chosen = node;
                object = evaluated;
            }
        }
        if (!chosen) {
            KavrMsgBoxF(L"Please select a valid hair object to export\n");
            return FALSE;
        }
        isGuides = object->CanConvertToType(GuidesObjectClassId) == 1 ? 1 : 0;
        if (!suppressPrompts) {
            GetResourceTable();
            DialogBoxParamW(ModuleHandle(), MAKEINTRESOURCEW(IDD_HAIR_EXPORT), ExchangeDialog::Owner(ip), HairExportDlgProc,
                            reinterpret_cast<LPARAM>(this));
            if (!accepted)
                return TRUE;
        }
        return ExportHair(Utf8ToUtf16(name ? name : ""), fromFrame, animate ? toFrame : fromFrame, stepFrames, chosen, ip,
                          static_cast<uint32_t>(flags))
                   ? TRUE
                   : FALSE;
    } catch (const std::exception& e) {
        TAVRIN_LOG_ERROR("Hair export failed: {}", e.what());
        return FALSE;
    }
}

const MCHAR* KavrHairImport::Ext(int n) { return n == 0 ? kHairFileExtension : ""; }
const MCHAR* KavrHairImport::AuthorName() { return kHairFileAuthor; }
const MCHAR* KavrHairImport::CopyrightMessage() { return kHairFileCopyright; }

int KavrHairImport::DoImport(const MCHAR* name, ImpInterface*, Interface* ip, BOOL suppressPrompts)
{
    try {
        // A FIFO or a device would block the reader or never end: refused before anything is asked.
        if (!IsRegularFile(Utf8ToUtf16(name ? name : ""))) {
            TAVRIN_LOG_ERROR("Cannot import {}: not a regular file", name ? name : "");
            return FALSE;
        }
        if (!suppressPrompts) {
            GetResourceTable();
            DialogBoxParamW(ModuleHandle(), MAKEINTRESOURCEW(IDD_HAIR_IMPORT), ExchangeDialog::Owner(ip), HairImportDlgProc,
                            reinterpret_cast<LPARAM>(this));
            if (!accepted)
                return TRUE;
        }
        const std::wstring path = Utf8ToUtf16(name ? name : "");
        uint32_t flags = 0;
        {
            std::ifstream stream(ToFileSystemPath(path), std::ios::binary);
            if (!stream.is_open()) {
                TAVRIN_LOG_ERROR("Cannot import {}: the file cannot be opened", name ? name : "");
                return FALSE;
            }
            Hair header;
            // A file of another kind: the reader has told the user, and nothing came in.
            if (!header.ReadHeader(stream, flags, path))
                return FALSE;
        }
        ReferenceTarget* made = nullptr;
        if (flags & HairFileFlag_Guides) {
            auto* baked = static_cast<BakedGuidesObject*>(static_cast<Object*>(ip->CreateInstance(GEOMOBJECT_CLASS_ID, BakedGuidesObjectClassId)));
            if (!TAVRIN_CHECK(baked != nullptr))
                return FALSE;
            if (!baked->GetGuides(0)->LoadFromFile(path, nullptr)) {
                baked->DeleteThis();
                KavrMsgBoxF(L"Cannot read the guides of %ls", path.c_str());
                return FALSE;
            }
            made = baked;
        } else {
            auto* baked = static_cast<BakedHairObject*>(static_cast<Object*>(ip->CreateInstance(GEOMOBJECT_CLASS_ID, BakedHairObjectClassId)));
            if (!TAVRIN_CHECK(baked != nullptr))
                return FALSE;
            Hair loaded;
            if (!loaded.LoadFromFile(path, nullptr)) {
                baked->DeleteThis();
                KavrMsgBoxF(L"Cannot read the hair of %ls", path.c_str());
                return FALSE;
            }
            baked->SetHair(loaded);
            made = baked;
        }
        INode* node = ip->CreateObjectNode(made);
        if (!node)
            return FALSE;
        if (importAnimation) {
            IDerivedObject* stack = GetOrCreateDerivedObject(node);
            auto* mod = static_cast<Modifier*>(ip->CreateInstance(OSM_CLASS_ID, kStrandAnimationModifierClassId));
            TAVRIN_CHECK_LOGIC(mod != nullptr, "KavrHairImport::DoImport: the strand animation modifier could not be created");
            stack->AddModifier(mod, nullptr, 0);
            // The modifier plays the imported file's animation (parameter "animFilename").
            if (IParamBlock2* block = mod->GetParamBlock(0))
                block->SetValue(2, 0, name ? name : "");
        }
        return TRUE;
    } catch (const std::exception& e) {
        TAVRIN_LOG_ERROR("Hair import of {} failed: {}", name ? name : "", e.what());
        return FALSE;
    }
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

namespace kvhairfile_detail = Tavrin::Plugins::Autodesk::Max::Kavrilon;

def_visible_primitive_args(Kv_HairExport, "KvHairExport", 5, 5, "node:node file:string from:integer to:integer step:integer")
{
    check_arg_count("kv_hair_export", 5, count);
    INode* node = get_valid_node(arg_list[0]);
    const std::wstring path = Tavrin::Utf8ToUtf16(arg_list[1]->to_string());
    const int from = arg_list[2]->to_int();
    const int to = arg_list[3]->to_int();
    const int step = arg_list[4]->to_int();
    if (step < 1)
        return &undefined;
    const bool written = kvhairfile_detail::ExportHair(path, from, to, step, node, GetCOREInterface(), 60);
    return written ? static_cast<Value*>(&ok) : &undefined;
}
