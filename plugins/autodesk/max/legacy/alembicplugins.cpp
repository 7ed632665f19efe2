/*
 * Writes the scene's hair objects to Alembic archives and brings such archives back as baked hair
 * nodes. On export, the dialog copies its controls into the exporter's members, and a guarded call
 * then collects the hair nodes, works out the times at which each must be sampled and hands both
 * to the archive writer. The writer calls back for the state of each node at a given time, so the
 * scene is evaluated once to find the times and again to write them. Times are host ticks on the
 * scene side and seconds on the archive side. Import reads the archive once as a test, then
 * creates an object that is given only the path.
 */
#include "plugins/autodesk/max/legacy/alembicplugins.h"


#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>

#include "alembic/alembicloader.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/maxscript/executescript.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/object.h"
#include "platform/win32/controls.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/messagebox.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrcore/kavrcore.h"
#include "plugins/autodesk/max/kavrilon/private/alembicexport.h"
#include "plugins/autodesk/max/kavrilon/private/bakedhairobject.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/maxscriptfunctions.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/legacy/hairfileplugins.h"
#include "plugins/autodesk/max/services/hostui.h"
#include "plugins/autodesk/max/services/frameticks.h"
#include "plugins/autodesk/max/services/pluginmodule.h"
#include "plugins/autodesk/max/services/progressguard.h"
#include "plugins/autodesk/max/services/resourcetable.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {

constexpr const MCHAR* kAlembicExtension = "abc";
constexpr const MCHAR* kAlembicAuthor = "Tavrin";
constexpr const MCHAR* kAlembicCopyright = "Copyright Tavrin";

// Appends the node if the object it evaluates to at t offers the hair interface. A null node, or
// one that evaluates to no object, is passed over, so callers need not check first.
void AddHairNode(INode* node, TimeValue t, std::vector<INode*>& nodes)
{
    Object* object = node ? node->EvalWorldState(t, TRUE).obj : nullptr;
    if (object && object->GetInterface(static_cast<ULONG>(HairInterfaceId)))
        nodes.push_back(node);
}

// Walks depth first, so a parent comes before its children in the list. The node passed in is not
// tested itself, which suits the scene root.
void CollectChildren(INode* node, TimeValue t, std::vector<INode*>& nodes)
{
    for (int i = 0; i < node->NumberOfChildren(); ++i) {
        INode* child = node->GetChildNode(i);
        AddHairNode(child, t, nodes);
        CollectChildren(child, t, nodes);
    }
}

// Called back by the archive writer for one node at one time. Progress runs from 0 to 1 and fills
// the second half of the bar: 0.5 shows as 75. The cancel flag is only ever raised here, and the
// state is still filled in after a cancel. A node without an object gives back a default state.
AlembicStrandExporter::AlembicNodeState MakeNodeState(void* handle, double seconds, float progress, bool& cancel,
                                                      ProgressGuard& guard)
{
    if (guard.IsCancelled())
        cancel = true;
    else
        guard.Update(50 + static_cast<int>(progress * 50.0f));
    // The handle is the raw node pointer that the export put into its node list.
    auto* node = static_cast<INode*>(handle);
    const TimeValue t = SecondsToTicks(seconds);
    AlembicStrandExporter::AlembicNodeState state;
    // The interfaces taken below belong to this evaluated object, which a later evaluation of the
    // node may replace, so the state is meant for the sample at hand and not for keeping.
    Object* object = node->EvalWorldState(t).obj;
    if (object) {
        state.hair = static_cast<Tavrin::Kavrilon::IHair*>(object->GetInterface(static_cast<ULONG>(HairInterfaceId)));
        state.userData = object->GetInterface(static_cast<ULONG>(RenderingPropertiesContainerInterfaceId));
        // The object's points are placed by the object transform, pivot offset included.
        state.transform = ToMatrix34(node->GetObjectTM(t));
    }
    return state;
}

// Does the whole export and lets exceptions through to its caller. It gives false when there is
// nothing to export, the frame range is refused, sampling is cancelled or an archive fails.
bool ExportUnguarded(AlembicStrandExporter::Parameters& settings, bool selectedOnly, int fromFrame, int toFrame,
                     bool renderVersion, bool separateFiles, Interface* ip)
{
    const std::vector<INode*> hairNodes = selectedOnly ? CollectSelectedHairNodes(ip) : CollectSceneHairNodes(ip);
    if (hairNodes.empty()) {
        KavrMsgBoxF(L"Please select a valid hair object to export");
        return false;
    }
    // Must come before the frames are turned into ticks below. The dialog allows frame 999999, and
    // at one frame per second, or 4800 ticks a frame, the product would not fit an int.
    if (!FrameRangeFitsTicks("Alembic export", fromFrame, toFrame))
        return false;
    const std::string fileName = ip->GetCurFileName().data();
    settings.description = fileName.empty() ? std::string() : "Exported from: " + fileName;

    ProgressGuard progress("Exporting Kavrilon hair", [](ProgressGuard&) { return false; });
    std::vector<AlembicStrandExporter::ExportNode> nodes;
    // The scene owns the nodes, so the shared pointers get a deleter that does nothing. The sample
    // positions start empty and are filled by the sampling pass.
    for (INode* node : hairNodes) {
        const MCHAR* name = node->GetName();
        nodes.push_back({std::shared_ptr<void>(node, [](void*) {}), Utf8ToUtf16(name ? name : ""), {}});
    }
    const int ticksPerFrame = GetTicksPerFrame();
    std::vector<double> times;
    // An end before the start is raised to the start: a range from 10 to 5 samples frame 10 alone.
    if (!CollectSampleTimes(nodes, times, fromFrame * ticksPerFrame, std::max(fromFrame, toFrame) * ticksPerFrame, &progress)) {
        TAVRIN_LOG_WARNING("The Alembic export was cancelled");
        return false;
    }

    // Held until the function returns, so that it spans the writing of all archives, including the
    // evaluations made in the callback.
    const RenderVersionScope render(renderVersion);
    // The host counts 4800 ticks a second, so 160 ticks a frame give 1/30 of a second.
    settings.frameDuration = static_cast<float>(ticksPerFrame) / 4800.0f;
    settings.version = kVersionText;
    // The callback borrows the local progress guard, while the settings live on in the caller. It
    // must therefore not be called once this function has returned; each export sets it anew.
    settings.getNodeState = [&progress](void* node, double seconds, float done, bool& cancel) {
        return MakeNodeState(node, seconds, done, cancel, progress);
    };
    if (!separateFiles) {
        if (!AlembicStrandExporter::Export(settings, nodes, times)) {
            ReportAssertFailure(AssertManagerInstance(), TAVRIN_SOURCE_LOCATION, "", "Error exporting nodes to Alembic");
            return false;
        }
        return true;
    }
    // The loop overwrites the path in the settings, so the chosen one is kept aside as the base
    // for each node's own path.
    const std::wstring path = settings.filePath;
    bool ok = true;
    // A node that fails is reported and the rest are still written, but the result is then false.
    // Each archive gets the full list of times, because a node's sample positions are indices into
    // that shared list.
    for (const AlembicStrandExporter::ExportNode& node : nodes) {
        settings.filePath = PerNodeArchivePath(path, node.name);
        if (!AlembicStrandExporter::Export(settings, {node}, times)) {
            const std::string message = "Error exporting node " + Utf16ToUtf8(node.name) + " to Alembic";
            ReportAssertFailure(AssertManagerInstance(), TAVRIN_SOURCE_LOCATION, "", message.c_str());
            ok = false;
        }
    }
    return ok;
}

// ---- options dialog ----

using ExchangeDialog::Checked;
using ExchangeDialog::SetCheck;

// Links the spinner to its edit field and hands it to the caller, who must release it. The result
// is null when the control cannot be had, so callers test it before use.
ISpinnerControl* SetupSpinner(HWND dialog, int spinnerId, int editId, bool isFloat)
{
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId));
    if (spinner) {
        spinner->LinkToEdit(GetDlgItem(dialog, editId), isFloat ? EDITTYPE_FLOAT : EDITTYPE_INT);
        spinner->SetAutoScale(TRUE);
    }
    return spinner;
}

// Shows the frames that the chosen range mode stands for and lets the user edit them only in
// custom mode. It reads the radio buttons, so it must run after they have been updated.
void UpdateExportRangeControls(HWND dialog)
{
    Interface* core = GetCOREInterface();
    const int ticksPerFrame = GetTicksPerFrame();
    const bool custom = Checked(dialog, IDC_ABCEXP_CUSTOM_RANGE);
    // Whole division drops part frames: an end at tick 16040 with 160 ticks a frame shows as frame
    // 100.
    int from = core->GetAnimRange().Start() / ticksPerFrame;
    int to = core->GetAnimRange().End() / ticksPerFrame;
    if (Checked(dialog, IDC_ABCEXP_STATIC))
        from = to = core->GetTime() / ticksPerFrame;
    for (auto [id, value] : {std::pair{IDC_ABCEXP_FROM_SPIN, from}, std::pair{IDC_ABCEXP_TO_SPIN, to}}) {
        ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, id));
        if (!spinner)
            continue;
        spinner->Enable(custom ? TRUE : FALSE);
        // Custom mode leaves the numbers alone, so a switch to it starts from the range shown
        // last.
        if (!custom)
            spinner->SetValue(value, FALSE);
        ReleaseISpinner(spinner);
    }
}

bool AnySelectedHairNode()
{
    return !CollectSelectedHairNodes(GetCOREInterface()).empty();
}

// The exporter arrives with the initial message and is kept in the window's user data for the
// later ones. Its members change only on OK or, for the accepted flag, on cancel and close as
// well.
INT_PTR AlembicExportDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* exporter = reinterpret_cast<AlembicExporter*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    switch (message) {
    case WM_INITDIALOG: {
        exporter = reinterpret_cast<AlembicExporter*>(lParam);
        SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
        PositionDialog(dialog);
        const auto& s = exporter->settings;
        HWND combo = GetDlgItem(dialog, IDC_ABCEXP_FORMAT);
        SendMessageW(combo, CB_RESETCONTENT, 0, 0);
        // The order of the rows matters: OK stores the selected row's index as the format, 0 for
        // Ogawa and 1 for HDF5.
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Ogawa"));
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"HDF5"));
        SendMessageW(combo, CB_SETCURSEL, 0, 0);
        // Exporting the selection is offered only if at least one selected node holds hair;
        // otherwise the choice falls to all nodes and the other button is disabled.
        const bool selectable = AnySelectedHairNode();
        SetCheck(dialog, IDC_ABCEXP_SELECTED, selectable);
        SetCheck(dialog, IDC_ABCEXP_ALL, !selectable);
        EnableWindow(GetDlgItem(dialog, IDC_ABCEXP_SELECTED), selectable ? TRUE : FALSE);
        SetCheck(dialog, IDC_ABCEXP_RENDER_VERSION, true);
        SetCheck(dialog, IDC_ABCEXP_CHANNELS, s.exportChannels);
        SetCheck(dialog, IDC_ABCEXP_UVS, s.exportTextureCoordinates);
        SetCheck(dialog, IDC_ABCEXP_WIDTHS, s.exportWidths);
        SetCheck(dialog, IDC_ABCEXP_STRAND_IDS, s.exportStrandIds);
        SetCheck(dialog, IDC_ABCEXP_VELOCITIES, s.exportVelocities);
        // Centre and length start at 0 and 0.5 whenever the dialog opens, whatever the settings
        // hold.
        if (ISpinnerControl* center = SetupSpinner(dialog, IDC_ABCEXP_CENTER_SPIN, IDC_ABCEXP_CENTER_EDIT, true)) {
            center->SetLimits(-999999.0f, 999999.0f, FALSE);
            center->SetScale(0.1f);
            center->SetValue(0.0f, FALSE);
            center->SetTooltip(TRUE, GetString(979));
            ReleaseISpinner(center);
        }
        if (ISpinnerControl* length = SetupSpinner(dialog, IDC_ABCEXP_LENGTH_SPIN, IDC_ABCEXP_LENGTH_EDIT, true)) {
            length->SetLimits(0.0f, 999999.0f, FALSE);
            length->SetScale(0.1f);
            length->SetValue(0.5f, FALSE);
            length->SetTooltip(TRUE, GetString(980));
            ReleaseISpinner(length);
        }
        SetCheck(dialog, IDC_ABCEXP_ANIMATION_RANGE, true);
        for (auto [spin, edit] : {std::pair{IDC_ABCEXP_FROM_SPIN, IDC_ABCEXP_FROM_EDIT}, std::pair{IDC_ABCEXP_TO_SPIN, IDC_ABCEXP_TO_EDIT}})
            if (ISpinnerControl* spinner = SetupSpinner(dialog, spin, edit, false)) {
                spinner->SetLimits(-999999, 999999, FALSE);
                // Only a placeholder: the animation range is checked by now, so the update below
                // replaces both zeros with the scene's frames.
                spinner->SetValue(0, FALSE);
                ReleaseISpinner(spinner);
            }
        SetCheck(dialog, IDC_ABCEXP_Z_UP, true);
        SetCheck(dialog, IDC_ABCEXP_WORLD, true);
        SetCheck(dialog, IDC_ABCEXP_SEPARATE_FILES, exporter->separateFiles);
        UpdateExportRangeControls(dialog);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_ABCEXP_STATIC:
        case IDC_ABCEXP_ANIMATION_RANGE:
        case IDC_ABCEXP_CUSTOM_RANGE:
            // Radios of one group: the clicked one alone is on.
            ExchangeDialog::CheckOneOf(dialog, LOWORD(wParam), {IDC_ABCEXP_STATIC, IDC_ABCEXP_ANIMATION_RANGE, IDC_ABCEXP_CUSTOM_RANGE});
            UpdateExportRangeControls(dialog);
            return TRUE;
        case IDC_ABCEXP_SELECTED:
        case IDC_ABCEXP_ALL:
            ExchangeDialog::CheckOneOf(dialog, LOWORD(wParam), {IDC_ABCEXP_SELECTED, IDC_ABCEXP_ALL});
            return TRUE;
        case IDC_ABCEXP_X_UP:
        case IDC_ABCEXP_Y_UP:
        case IDC_ABCEXP_Z_UP:
            ExchangeDialog::CheckOneOf(dialog, LOWORD(wParam), {IDC_ABCEXP_X_UP, IDC_ABCEXP_Y_UP, IDC_ABCEXP_Z_UP});
            return TRUE;
        case IDOK: {
            auto& s = exporter->settings;
            s.format = static_cast<int32_t>(SendDlgItemMessageW(dialog, IDC_ABCEXP_FORMAT, CB_GETCURSEL, 0, 0));
            exporter->selectedOnly = Checked(dialog, IDC_ABCEXP_SELECTED) ? 1 : 0;
            exporter->renderVersion = Checked(dialog, IDC_ABCEXP_RENDER_VERSION);
            s.exportChannels = Checked(dialog, IDC_ABCEXP_CHANNELS);
            s.exportTextureCoordinates = Checked(dialog, IDC_ABCEXP_UVS);
            s.exportWidths = Checked(dialog, IDC_ABCEXP_WIDTHS);
            s.exportStrandIds = Checked(dialog, IDC_ABCEXP_STRAND_IDS);
            s.exportVelocities = Checked(dialog, IDC_ABCEXP_VELOCITIES);
            s.motionCenter = ExchangeDialog::SpinnerFloat(dialog, IDC_ABCEXP_CENTER_SPIN, s.motionCenter);
            s.motionLength = ExchangeDialog::SpinnerFloat(dialog, IDC_ABCEXP_LENGTH_SPIN, s.motionLength);
            exporter->fromFrame = ExchangeDialog::SpinnerInt(dialog, IDC_ABCEXP_FROM_SPIN, exporter->fromFrame);
            exporter->toFrame = ExchangeDialog::SpinnerInt(dialog, IDC_ABCEXP_TO_SPIN, exporter->toFrame);
            // X gives 0, Y gives 1 and anything else counts as Z, 2. With Z both arguments below
            // are equal.
            const int axis = Checked(dialog, IDC_ABCEXP_X_UP) ? 0 : Checked(dialog, IDC_ABCEXP_Y_UP) ? 1 : 2;
            s.upDirection = Tavrin::Plugins::Kavrilon::GetUpDirectionXform(2, axis);
            s.applyNodeTransform = Checked(dialog, IDC_ABCEXP_WORLD);
            exporter->separateFiles = Checked(dialog, IDC_ABCEXP_SEPARATE_FILES);
            exporter->accepted = true;
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        case IDCANCEL:
            exporter->accepted = false;
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
        }
    case WM_CLOSE:
        // The pointer is null until the initial message has stored it.
        if (exporter)
            exporter->accepted = false;
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

// Tests just the selected nodes themselves, in selection order; hair on an unselected child is not
// picked up.
std::vector<INode*> CollectSelectedHairNodes(Interface* ip)
{
    std::vector<INode*> nodes;
    for (int i = 0; i < ip->GetSelNodeCount(); ++i)
        AddHairNode(ip->GetSelNode(i), ip->GetTime(), nodes);
    return nodes;
}

// Takes in the whole hierarchy below the root. Hidden or frozen nodes are not filtered out, since
// the hair interface is the sole test.
std::vector<INode*> CollectSceneHairNodes(Interface* ip)
{
    std::vector<INode*> nodes;
    CollectChildren(ip->GetRootNode(), ip->GetTime(), nodes);
    return nodes;
}

void InsertSampleTime(std::vector<double>& times, double seconds)
{
    const auto at = std::lower_bound(times.begin(), times.end(), seconds);
    if (at == times.end() || *at != seconds)
        times.insert(at, seconds);
}

// Rounds because a tick divided into seconds and multiplied back may land just below its whole
// number; truncating could then turn tick 160 into 159.
TimeValue SecondsToTicks(double seconds) { return static_cast<TimeValue>(std::lround(seconds * TIME_TICKSPERSEC)); }

// Finds the times at which each node changes, merges them into one ascending list and notes for
// each node which entries are its own. The list is added to, not cleared. On a cancel the result
// is false, with the times partly filled and the nodes' positions untouched.
bool CollectSampleTimes(std::vector<AlembicStrandExporter::ExportNode>& nodes, std::vector<double>& times, TimeValue start,
                        TimeValue end, ProgressGuard* progress)
{
    const int ticksPerFrame = GetTicksPerFrame();
    std::vector<std::vector<double>> noted(nodes.size());
    // Each node has an equal share of the first 50 percent: with two nodes, the second one halfway
    // through its range gives 1.5 * 50 / 2, shown as 37. The lower bound of 1.0 on the divisor
    // covers a range of a single tick.
    for (size_t n = 0; n < nodes.size(); ++n) {
        auto* node = static_cast<INode*>(nodes[n].node.get());
        for (TimeValue t = start; t <= end;) {
            if (progress && progress->IsCancelled())
                return false;
            // The sampling pass is the first half of the export's progress.
            if (progress)
                progress->Update(static_cast<int>(
                    (static_cast<double>(n) + static_cast<double>(t - start) / std::max<double>(double(end) - start, 1.0)) * 50.0 /
                    static_cast<double>(nodes.size())));
            // The sample's validity is narrowed by object, object transform and node transform in
            // turn, so a change in any one of them ends it.
            const ObjectState state = node->EvalWorldState(t);
            Interval valid = state.obj ? state.obj->ObjectValidity(t) : Interval();
            valid &= state.tmValid();
            // A node that only moves must be sampled as it moves: its archive holds world positions.
            node->GetNodeTM(t, &valid);
            const double seconds = static_cast<double>(t) / TIME_TICKSPERSEC;
            InsertSampleTime(times, seconds);
            noted[n].push_back(seconds);
            // A validity that reaches the end means nothing more changes, so a still node gets one
            // sample at the start. Otherwise the step goes past the validity: with 160 ticks a
            // frame and a validity from 0 to 480, the next sample is at 640.
            if (!valid.Empty() && valid.End() >= end)
                break;
            // An empty validity, or one ending before t, must still move on.
            t = std::max(t, valid.Empty() ? t : valid.End()) + ticksPerFrame;
        }
    }
    // Positions are looked up only after all nodes are done, because a later node may insert times
    // in between. If one node noted 0 and 0.4 and the next 0 and 0.2, the first ends up with
    // positions 0 and 2, though 0.4 stood at 1 when it was added. Each search hits exactly, as
    // every noted time was inserted.
    for (size_t n = 0; n < nodes.size(); ++n) {
        nodes[n].samplePositions.clear();
        for (double seconds : noted[n]) {
            const auto at = std::lower_bound(times.begin(), times.end(), seconds);
            nodes[n].samplePositions.push_back(static_cast<uint32_t>(at - times.begin()));
        }
    }
    return true;
}

AlembicExporter::AlembicExporter() = default;

// One extension is offered, at index 0; other indices give an empty text.
const MCHAR* AlembicExporter::Ext(int n) { return n == 0 ? kAlembicExtension : ""; }
const MCHAR* AlembicExporter::AuthorName() { return kAlembicAuthor; }
const MCHAR* AlembicExporter::CopyrightMessage() { return kAlembicCopyright; }
namespace {
// The plug-in's settings dialog, through its script function: the entry owns the dialog.
void ShowPluginSettings() { ExecuteMAXScriptScript("KavrAbout()", TRUE); }
}  // namespace

void AlembicExporter::ShowAbout(HWND) { ShowPluginSettings(); }

// Runs the export without the dialog, on the arguments given. Standard exceptions end here as a
// false result, with the general message reported and the details sent to the log.
bool AlembicExporter::Export(AlembicStrandExporter::Parameters& settings, bool selectedOnly, int fromFrame, int toFrame,
                             bool renderVersion, bool separateFiles, Interface* ip)
{
    try {
        return ExportUnguarded(settings, selectedOnly, fromFrame, toFrame, renderVersion, separateFiles, ip);
    } catch (const std::exception& e) {
        ReportAssertFailure(AssertManagerInstance(), TAVRIN_SOURCE_LOCATION, "", "Error exporting nodes to Alembic");
        TAVRIN_LOG_ERROR("{}", e.what());
        return false;
    }
}

// Finding no hair in the scene and cancelling the dialog both return TRUE, so neither counts as a
// failed export. With prompts suppressed the dialog is skipped and the members are used as they
// stand, either from construction or from an earlier run.
int AlembicExporter::DoExport(const MCHAR* name, ExpInterface*, Interface* ip, BOOL suppressPrompts, DWORD)
{
    try {
        // Looks at the whole scene whatever the selection mode; an empty selection is caught
        // later, once the export collects its nodes.
        if (CollectSceneHairNodes(ip).empty()) {
            // Without the box a batch export would write nothing and never say why.
            if (!suppressPrompts && !ip->GetQuietMode())
                MessageBoxW(ExchangeDialog::Owner(ip), L"There are no Kavrilon hair objects present inside the scene",
                            L"Kavrilon Alembic Export", MB_OK);
            else
                TAVRIN_LOG_WARNING("There are no Kavrilon hair objects present inside the scene");
            return TRUE;
        }
        accepted = true;
        if (!suppressPrompts) {
            GetResourceTable();
            DialogBoxParamW(ModuleHandle(), MAKEINTRESOURCEW(IDD_ALEMBIC_EXPORT), ExchangeDialog::Owner(ip), AlembicExportDlgProc,
                            reinterpret_cast<LPARAM>(this));
            if (!accepted)
                return TRUE;
        }
        // Set after the dialog and on every run, since an export to separate files leaves the last
        // node's path in the settings.
        settings.filePath = Utf8ToUtf16(name ? name : "");
        return Export(settings, selectedOnly != 0, fromFrame, toFrame, renderVersion, separateFiles, ip) ? TRUE : FALSE;
    } catch (const std::exception& e) {
        ReportAssertFailure(AssertManagerInstance(), TAVRIN_SOURCE_LOCATION, "", "Error exporting nodes to Alembic");
        TAVRIN_LOG_ERROR("{}", e.what());
        return FALSE;
    }
}

const MCHAR* AlembicImporter::Ext(int n) { return n == 0 ? kAlembicExtension : ""; }
const MCHAR* AlembicImporter::AuthorName() { return kAlembicAuthor; }
const MCHAR* AlembicImporter::CopyrightMessage() { return kAlembicCopyright; }
void AlembicImporter::ShowAbout(HWND) { ShowPluginSettings(); }

// Returns 1 only once a node exists in the scene; a failed step or a standard exception gives 0.
// Each check comes before the step that depends on it, so an unreadable archive leaves the scene
// without a new object.
int AlembicImporter::DoImport(const MCHAR* name, ImpInterface*, Interface* ip, BOOL)
{
    try {
        const std::wstring path = Utf8ToUtf16(name ? name : "");
        if (!IsRegularFile(path)) {
            TAVRIN_LOG_ERROR("Cannot import {}: not a regular file", name ? name : "");
            return 0;
        }
        // A node that would show nothing is no success: the archive is read once here to tell.
        Hair probe;
        // The hair read here serves the test alone and is dropped on return; the new object
        // receives the path, not these strands.
        if (!Tavrin::Plugins::Kavrilon::AlembicLoader::CanLoadFromFile(path) ||
            !Tavrin::Plugins::Kavrilon::LoadHairFromAlembicFile(probe, path)) {
            KavrMsgBoxF(L"Cannot import %ls: no hair could be read from it", path.c_str());
            return 0;
        }
        auto* baked = static_cast<BakedHairObject*>(static_cast<Object*>(ip->CreateInstance(GEOMOBJECT_CLASS_ID, BakedHairObjectClassId)));
        if (!TAVRIN_CHECK(baked != nullptr))
            return 0;
        IParamBlock2* block = baked->GetParamBlock(0);
        if (!TAVRIN_CHECK(block != nullptr)) {
            // No node holds the object yet, so it has to be deleted here by hand.
            baked->DeleteThis();
            return 0;
        }
        // Set before the node is created, so the object already has its source when it enters the
        // scene.
        block->SetValue(static_cast<ParamID>(BakedHairObject::Parameter_SourceFilePath1), 0, name);
        if (!ip->CreateObjectNode(baked))
            return 0;
        ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
        return 1;
    } catch (const std::exception& e) {
        TAVRIN_LOG_ERROR("Alembic import of {} failed: {}", name ? name : "", e.what());
        return 0;
    }
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
