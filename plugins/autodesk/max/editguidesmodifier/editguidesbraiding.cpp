// "Braiding Controls": the clump table, presets and generation of the modifier's braid generator,
// its global settings and the two braid curves, each change previewed at once on the selected
// guides. The preview holds no undo step; OK records one "Braid" step, Cancel and closing record
// none.

#include "plugins/autodesk/max/editguidesmodifier/editguidesbraiding.h"

#include <algorithm>
#include <array>
#include <vector>

#include "nativetools/stringtools.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/colormanager.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/controls.h"
#include "platform/win32/gdi.h"
#include "platform/win32/messagebox.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesrollouts.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/modifiers/undoscope.h"
#include "plugins/autodesk/max/services/hostui.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace editguidesbraiding_detail {

// Each spinner's edit box has the id one below its spinner, for example 1067 for Id_ZenithPhase.
// Only two of those edits have a name here; the rest appear as plain numbers in kSpinners.
enum Control : int {
    Id_Generate = 3,
    Id_ClumpCountEdit = 1202,
    Id_ClumpCount = 1203,
    Id_CurrentClumpEdit = 1065,
    Id_CurrentClump = 1066,
    Id_ZenithPhase = 1068,
    Id_Frequency = 1070,
    Id_AzimuthPhase = 1072,
    Id_FrequencyMultiplier = 1078,
    Id_GlobalClumping = 1074,
    Id_GlobalSize = 1076,
    Id_AzimuthScale = 1080,
    Id_AxisRotation = 1082,
    Id_OutputClumpCount = 1205,
    Id_OutputFrequency = 1207,
    Id_CustomCoefficient = 1212,
    Id_BraidDiagram = 1199,
    Id_ClumpingDiagram = 1200,
    Id_Presets = 1201,
    Id_Fishtail = 1208,
    Id_Twist = 1209,
    Id_Custom = 1210,
};

// String table ids. The preset names must stay consecutive, because OpenDialog reads them as
// String_FirstPreset + i, that is 7852 to 7856.
enum Text : int {
    String_ChangeClumpCount = 7850,
    String_BraiderCaption = 7851,
    String_FirstPreset = 7852,  // five names
};

// Limits are held as float for integer spinners too, and OpenDialog casts them back to int. Their
// largest limit, 9999999, lies below 2^24, so the float holds it exactly.
struct SpinnerSetup {
    int spinner, edit;
    bool integer;
    float low, high, initial;
};

// Every spinner with its edit, range and value on opening.
constexpr SpinnerSetup kSpinners[] = {
    {Id_ClumpCount, Id_ClumpCountEdit, true, 1.0f, 9999999.0f, 3.0f},
    {Id_CurrentClump, Id_CurrentClumpEdit, true, 1.0f, 9999999.0f, 1.0f},
    {Id_ZenithPhase, 1067, false, -99999.0f, 99999.0f, 0.0f},
    {Id_Frequency, 1069, false, -99999.0f, 99999.0f, 5.0f},
    {Id_AzimuthPhase, 1071, false, -99999.0f, 99999.0f, 0.0f},
    {Id_FrequencyMultiplier, 1077, false, -99999.0f, 99999.0f, 2.0f},
    {Id_OutputClumpCount, 1204, true, 1.0f, 9999999.0f, 6.0f},
    {Id_OutputFrequency, 1206, false, 0.0f, 9999999.0f, 5.0f},
    {Id_CustomCoefficient, 1211, false, 0.0f, 9999999.0f, 2.0f},
    {Id_GlobalClumping, 1073, false, 0.0f, 9999999.0f, 1.0f},
    {Id_GlobalSize, 1075, false, 0.0f, 9999999.0f, 1.5f},
    {Id_AzimuthScale, 1079, false, 0.0f, 9999999.0f, 0.5f},
    {Id_AxisRotation, 1081, false, -3.14f, 3.14f, 0.0f},
};

// COLORREF puts blue in the high byte and red in the low one (0x00BBGGRR), so 0x0000FF is red and
// 0x00FFFF is yellow.
constexpr COLORREF kBlack = 0x000000;
constexpr COLORREF kGrey = 0x969696;
constexpr COLORREF kLightGrey = 0xC8C8C8;
constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kYellow = 0x00FFFF;
// Samples count both ends: 20 points make 19 line pieces, with t = k / 19 running from 0 to
// exactly 1.
constexpr int kCurveSamples = 20;
constexpr int kClumpSamples = 50;

// The open dialog, or null. OpenDialog sets it and WM_DESTROY clears it; the mouse handlers of
// both diagrams test it before they preview on the guides.
HWND braidingDialog = nullptr;

TimeValue Now()
{
    Interface* core = GetCOREInterface();
    return core ? core->GetTime() : 0;
}


// FALSE keeps the spinner from notifying the dialog. RefreshClumpControls runs inside the handling
// of spinner changes, and a notification from here would enter SpinnerChanged again. A control
// that is not found is skipped.
void ShowValue(HWND dialog, int id, float value)
{
    if (ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, id))) {
        spinner->SetValue(value, FALSE);
        ReleaseISpinner(spinner);
    }
}

// A button that cannot be found reads as unchecked.
bool IsChecked(HWND dialog, int id)
{
    ICustButton* button = GetICustButton(GetDlgItem(dialog, id));
    const bool checked = button && button->IsChecked();
    ReleaseICustButton(button);
    return checked;
}

// The type is set before the state, since a custom button is a push button until told otherwise
// and would not hold a check.
void SetChecked(HWND dialog, int id, bool checked)
{
    if (ICustButton* button = GetICustButton(GetDlgItem(dialog, id))) {
        button->SetType(CBT_CHECK);
        button->SetCheck(checked ? TRUE : FALSE);
        ReleaseICustButton(button);
    }
}

// The clump controls and the generator's settings as the generator now is.
void RefreshClumpControls(EditGuidesModifier& modifier, HWND dialog)
{
    LegacyBraider& braider = modifier.braider;
    const int count = braider.clumps.Count();
    // With an empty table this gives -1 and the next line lifts it to 0. The index is then still
    // not a valid entry, so every access to clumps needs its own test of the count.
    if (braider.currentClump >= count)
        braider.currentClump = count - 1;
    braider.currentClump = std::max(braider.currentClump, 0);
    ShowValue(dialog, Id_ClumpCount, static_cast<float>(count));
    // The index counts from 0 in the generator and from 1 in the dialog; TakeCurrentClump
    // subtracts the 1 again.
    ShowValue(dialog, Id_CurrentClump, static_cast<float>(braider.currentClump + 1));
    // With no clump there is nothing to show, and the four clump spinners keep the values they
    // had.
    if (count > 0) {
        const BraidClump& clump = braider.clumps[braider.currentClump];
        ShowValue(dialog, Id_ZenithPhase, clump.zenithPhase);
        ShowValue(dialog, Id_Frequency, clump.frequency);
        ShowValue(dialog, Id_AzimuthPhase, clump.azimuthPhase);
        ShowValue(dialog, Id_FrequencyMultiplier, clump.frequencyMultiplier);
    }
    ShowValue(dialog, Id_GlobalClumping, braider.globalClumping);
    ShowValue(dialog, Id_GlobalSize, braider.globalSize);
    ShowValue(dialog, Id_AzimuthScale, braider.azimuthScale);
    ShowValue(dialog, Id_AxisRotation, braider.axisRotation);
}

// The current clump follows "Current Clump", kept within the table.
void TakeCurrentClump(EditGuidesModifier& modifier, HWND dialog)
{
    LegacyBraider& braider = modifier.braider;
    // The inner max keeps the upper bound at 0 or more, as std::clamp needs low <= high even for
    // an empty table. With three clumps, typing 9 gives 8, clamped to 2.
    braider.currentClump =
        std::clamp(EditGuidesSpinnerInt(dialog, Id_CurrentClump) - 1, 0, std::max(braider.clumps.Count() - 1, 0));
    // Writes the clamped number back to the spinner (3 in that case) and loads the four values of
    // the clump now current.
    RefreshClumpControls(modifier, dialog);
}

// Raising the count appends copies of the last clump; lowering it drops the clumps past it.
void ResizeClumps(LegacyBraider& braider, int count)
{
    const int had = braider.clumps.Count();
    // A count of zero or less is ignored, so this function cannot empty the table.
    if (count <= 0 || count == had)
        return;
    if (count < had) {
        braider.clumps.SetCount(count);
        return;
    }
    // Taken by value, so it does not depend on the table's storage staying in place through
    // SetCount. Going from 3 to 5 clumps fills entries 3 and 4 with copies of entry 2; an empty
    // table grows with default clumps.
    const BraidClump last = had > 0 ? braider.clumps[had - 1] : BraidClump{};
    braider.clumps.SetCount(count);
    for (int i = had; i < count; ++i)
        braider.clumps[i] = last;
}

// A preview of the dialog's settings. Another edit may have ended the live edit meanwhile (a brush
// release ends it): outside one the braid would be recorded at once, without an undo step.
void PreviewBraid(EditGuidesModifier& modifier)
{
    if (!modifier.IsInteractiveEditOpen())
        modifier.BeginInteractiveEdit(Now());
    modifier.BraidSelectedStrands();
}

// Invalidates without erasing, because Paint covers the whole client area with a filled rectangle;
// erasing first would only flicker.
void RedrawBraidDiagram(HWND dialog)
{
    if (HWND diagram = dialog ? GetDlgItem(dialog, Id_BraidDiagram) : nullptr)
        InvalidateRect(diagram, nullptr, FALSE);
}

void Preview(EditGuidesModifier& modifier, HWND dialog)
{
    RedrawBraidDiagram(dialog);
    PreviewBraid(modifier);
}

// The pens of both diagrams, deleted with the painting.
struct DiagramPens {
    // Members are initialised in the order they are declared, not in the order of the
    // constructor's list. The brush and the pens must therefore stay above oldBrush and oldPen,
    // whose initialisers already select background and black into the context.
    HBRUSH background = CreateSolidBrush(GetColorManager()->GetColor(7));
    HPEN black = CreatePen(PS_SOLID, 1, kBlack);
    HPEN dashedGrey = CreatePen(PS_DASH, 1, kGrey);
    HPEN grey = CreatePen(PS_SOLID, 1, kGrey);
    HPEN dashedLight = CreatePen(PS_DASH, 1, kLightGrey);
    HPEN red = CreatePen(PS_SOLID, 1, kRed);
    HPEN knot = CreatePen(PS_SOLID, 3, kRed);
    HPEN selectedKnot = CreatePen(PS_SOLID, 3, kYellow);
    HDC dc;
    HGDIOBJ oldBrush, oldPen;
    explicit DiagramPens(HDC context) : dc(context), oldBrush(SelectObject(context, background)), oldPen(SelectObject(context, black)) {}
    ~DiagramPens()
    {
        // The old objects go back first: GDI does not delete a pen or brush that is still selected
        // into a device context.
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        for (HGDIOBJ object : {static_cast<HGDIOBJ>(background), static_cast<HGDIOBJ>(black), static_cast<HGDIOBJ>(dashedGrey),
                               static_cast<HGDIOBJ>(grey), static_cast<HGDIOBJ>(dashedLight), static_cast<HGDIOBJ>(red),
                               static_cast<HGDIOBJ>(knot), static_cast<HGDIOBJ>(selectedKnot)})
            DeleteObject(object);
    }
    // A copy would delete the same GDI objects a second time.
    DiagramPens(const DiagramPens&) = delete;
    DiagramPens& operator=(const DiagramPens&) = delete;
};

// Maps 0..1 to a pixel just inside the frame: in a window 200 wide, t = 0 gives 1 and t = 1 gives
// 199, plus the pan. GetMousePoint undoes this with its "- 1" and "* 1.01", so change them
// together.
int PixelX(PixelOffset pan, int w, float t) { return pan.x + static_cast<int>(static_cast<float>(w) * t * 0.99f + 1.0f); }

// Rectangle leaves out its right and bottom edges, so the box itself is two pixels wide. The
// visible size comes from the three-pixel knot pen, which the caller must select first.
void DrawKnot(HDC dc, int x, int y) { Rectangle(dc, x - 1, y - 1, x + 1, y + 1); }

// The dispatch both diagrams share; Helper is the diagram's base of the modifier.
template <class Helper>
LRESULT Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam, MaxCurveDiagramData& (*curveOf)(Helper&))
{
    // OpenDialog stores this pointer after the window exists. Messages that arrive earlier, such
    // as those of its creation, find null and take the default handling.
    auto* helper = reinterpret_cast<Helper*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!helper)
        return DefWindowProcW(window, message, wParam, lParam);
    // Stays 0 when the lambda returns early for a dropped drag.
    LRESULT answer = 0;
    RunHostEntry("Braid diagram", [&] {
        MaxCurveDiagramData& curve = curveOf(*helper);
        // A right press during a drag cancels it. The early return also keeps that press from
        // going on to HandleMessage as an ordinary right click.
        if (message == WM_RBUTTONDOWN && helper->IsDragging()) {
            // The drag is dropped: the knots of its press come back.
            ReleaseCapture();
            curve.RestoreKnots();
            curve.SetSelectedKnot(-1);
            helper->OnLeftButtonUp(window, wParam, lParam);
            // The clumping diagram's OnLeftButtonUp does not preview, so without this call the
            // guides would keep the shape of the dropped drag.
            if (braidingDialog)
                PreviewBraid(helper->Owner());
            return;
        }
        answer = helper->HandleMessage(window, message, wParam, lParam, curve);
    });
    return answer;
}

}  // namespace editguidesbraiding_detail

using namespace editguidesbraiding_detail;

// ---- the braid diagram: clumps and the size curve ----

EditGuidesModifier& KavrBraidDiagramWindowProcHelper::Owner() { return static_cast<EditGuidesModifier&>(*this); }

// The names are easily confused: this diagram edits braidStrandCurve, the size curve, while the
// clumping diagram edits braidCurve.
LRESULT CALLBACK KavrBraidDiagramWindowProcHelper::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Dispatch<KavrBraidDiagramWindowProcHelper>(
        window, message, wParam, lParam,
        [](KavrBraidDiagramWindowProcHelper& helper) -> MaxCurveDiagramData& { return helper.Owner().braidStrandCurve; });
}

// The inverse of the mapping in Paint, with y positive below the centre line. Paint scales values
// by 0.6 of half the height, hence 1.67 here. In a client of 200 x 100, pixel (100, 80) gives
// about (0.5, 1.0), and Paint draws a value of 1 at y = 80.
DiagramPoint KavrBraidDiagramWindowProcHelper::GetMousePoint(HWND window, WPARAM, LPARAM lParam)
{
    const PixelOffset size = ClientSizeOf(window);
    // An empty client area would make the divisions below divide by zero.
    if (size.x <= 0 || size.y <= 0)
        return {};
    const PixelOffset at = ToDiagramPoint(window, lParam);
    const float half = static_cast<float>(size.y) * 0.5f;
    return {(static_cast<float>(at.x) - 1.0f) * 1.01f / static_cast<float>(size.x), (static_cast<float>(at.y) - half) * 1.67f / half};
}

void KavrBraidDiagramWindowProcHelper::OnLeftButtonDown(HWND window, WPARAM wParam, LPARAM lParam)
{
    MaxCurveDiagramData& curve = Owner().braidStrandCurve;
    // Capture keeps the moves and the release coming to this window when the pointer leaves it
    // during the drag.
    SetCapture(window);
    const DiagramPoint p = GetMousePoint(window, wParam, lParam);
    UsePixelPickTolerance(curve, window);
    // The backup comes before the pick, so that dropping the drag in Dispatch also takes back a
    // knot this press may have inserted.
    curve.BackupKnots();
    // The size is drawn mirrored about the centre: above it reads as below.
    curve.SelectOrInsertKnot(p.x, p.y, true, true, true);
    // Lets Dispatch tell a right press that cancels a drag from an ordinary right click.
    dragging_ = true;
    InvalidateRect(window, nullptr, FALSE);
    if (braidingDialog)
        PreviewBraid(Owner());
}

void KavrBraidDiagramWindowProcHelper::OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam)
{
    const DiagramPoint p = GetMousePoint(window, wParam, lParam);
    // The knot picked by the press stays selected until the release, so a move only passes the new
    // position. The two trailing flags are the same as in the pick; keep them equal, or the knot
    // would be picked and moved under different rules.
    Owner().braidStrandCurve.MoveSelectedKnot(p.x, p.y, true, true);
    InvalidateRect(window, nullptr, FALSE);
    if (braidingDialog)
        PreviewBraid(Owner());
}

// Also called by Dispatch to end a cancelled drag. Clearing the selection turns the knot from
// yellow back to red at the next painting.
void KavrBraidDiagramWindowProcHelper::OnLeftButtonUp(HWND window, WPARAM, LPARAM)
{
    ReleaseCapture();
    Owner().braidStrandCurve.SetSelectedKnot(-1);
    dragging_ = false;
    InvalidateRect(window, nullptr, FALSE);
    if (braidingDialog)
        PreviewBraid(Owner());
}

void KavrBraidDiagramWindowProcHelper::OnRightButtonDown(HWND window, WPARAM wParam, LPARAM lParam)
{
    MaxCurveDiagramData& curve = Owner().braidStrandCurve;
    const DiagramPoint p = GetMousePoint(window, wParam, lParam);
    UsePixelPickTolerance(curve, window);
    // The third argument is false here where the left press passes true: a right click is meant
    // for a knot that already exists. A negative result means none was hit, and nothing is
    // deleted.
    if (curve.SelectOrInsertKnot(p.x, p.y, false, true, true) >= 0)
        curve.DeleteSelectedKnot();
    curve.SetSelectedKnot(-1);
    InvalidateRect(window, nullptr, FALSE);
    if (braidingDialog)
        PreviewBraid(Owner());
}

// Draws the clumps with the modifier's own generator, then lays the size curve and its knots over
// them. It therefore changes generator settings for a moment and must put them back.
void KavrBraidDiagramWindowProcHelper::Paint(HWND window, MaxCurveDiagramData*)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    const PixelOffset size = ClientSizeOf(window);
    const int w = size.x, h = size.y;
    const float half = static_cast<float>(h) * 0.5f;
    const PixelOffset pan = panOffset_;
    EditGuidesModifier& modifier = Owner();
    LegacyBraider& braider = modifier.braider;
    {
        // The enclosing block ends the life of the pens before EndPaint, while their destructor
        // can still select the old objects into dc.
        DiagramPens pens(dc);
        // The first drawing call fills the client area with the background brush and frames it in
        // black, replacing the previous picture.
        Rectangle(dc, 0, 0, w, h);

        // Each clump braided about a straight reference strand, at full clumping and size.
        braider.averagedPath.SetCount(kClumpSamples);
        // The reference runs along z from 0 to 1 in steps of 1/49; z later becomes the horizontal
        // axis of the diagram.
        for (int i = 0; i < kClumpSamples; ++i)
            braider.averagedPath[i] = Point3(0.0f, 0.0f, static_cast<float>(i) / (kClumpSamples - 1));
        braider.accumulatedCount = 1;
        // Saved because these are the user's settings. Setting both to 1 keeps the pattern
        // readable whatever they are, for example at a clumping of 0. Do not leave the function
        // between here and the two lines that restore them.
        const float clumping = braider.globalClumping, globalSize = braider.globalSize;
        braider.globalClumping = 1.0f;
        braider.globalSize = 1.0f;
        const int n = braider.clumps.Count();
        std::array<POINT, kClumpSamples> line{};
        // The clumps start evenly spread from -1 to 1: three clumps rest at -1, 0 and 1, two at -1
        // and 1.
        for (int j = 0; j < n; ++j) {
            // A single clump rests on the centre line.
            const float rest = n > 1 ? 2.0f * static_cast<float>(j) / static_cast<float>(n - 1) - 1.0f : 0.0f;
            std::array<Point3, kClumpSamples> points;
            for (int i = 0; i < kClumpSamples; ++i)
                points[static_cast<size_t>(i)] = Point3(rest, 0.0f, static_cast<float>(i) / (kClumpSamples - 1));
            // Braids the points in place; the loop below reads the result from the same array.
            braider.BraidStrand(points.data(), kClumpSamples, j, nullptr);
            for (int i = 0; i < kClumpSamples; ++i) {
                const Point3& p = points[static_cast<size_t>(i)];
                // Depth (y) is dropped: z runs across and x runs down. In a window 100 high, an x
                // of 0 lies at 50 and an x of 1 at 80, the same scale as the size curve, so the
                // two can be compared by eye.
                line[static_cast<size_t>(i)] = POINT{PixelX(pan, w, p.z), pan.y + static_cast<int>(half * p.x * 0.6f + half)};
            }
            SelectObject(dc, j == braider.currentClump ? pens.red : pens.black);
            Polyline(dc, line.data(), kClumpSamples);
        }
        braider.globalClumping = clumping;
        braider.globalSize = globalSize;

        const MaxCurveDiagramData& curve = modifier.braidStrandCurve;
        // The curve is drawn twice, mirrored about the centre line. In a window 100 high, a value
        // of 0.5 appears at 65 and at 35.
        std::array<POINT, kCurveSamples> below{}, above{};
        for (int k = 0; k < kCurveSamples; ++k) {
            const float t = static_cast<float>(k) / (kCurveSamples - 1);
            const float v = curve.Evaluate(t);
            const int x = PixelX(pan, w, t);
            below[static_cast<size_t>(k)] = POINT{x, pan.y + static_cast<int>(v * half * 0.6f + half)};
            above[static_cast<size_t>(k)] = POINT{x, pan.y + static_cast<int>(-v * half * 0.6f + half)};
        }
        SelectObject(dc, pens.dashedGrey);
        Polyline(dc, below.data(), kCurveSamples);
        Polyline(dc, above.data(), kCurveSamples);

        const std::vector<CurveDiagramKnot>& knots = curve.GetKnots();
        // The first and last knots are left out, so a curve with fewer than three knots shows
        // none. The size is cast to int and the 1 is added to k, which avoids unsigned wrap-around
        // on an empty list.
        for (int k = 1; k + 1 < static_cast<int>(knots.size()); ++k) {
            const CurveDiagramKnot& knot = knots[static_cast<size_t>(k)];
            SelectObject(dc, k == curve.GetSelectedKnot() ? pens.selectedKnot : pens.knot);
            const int x = PixelX(pan, w, knot.position);
            // The knot is shown on both mirrored lines, matching the pick, which accepts it on
            // either side of the centre.
            DrawKnot(dc, x, pan.y + static_cast<int>(knot.value * half * 0.6f + half));
            DrawKnot(dc, x, pan.y + static_cast<int>(-knot.value * half * 0.6f + half));
        }
    }
    EndPaint(window, &paint);
}

// ---- the clumping diagram: the clumping curve ----

EditGuidesModifier& KavrBraidStrDiagramWindowProcHelper::Owner() { return static_cast<EditGuidesModifier&>(*this); }

LRESULT CALLBACK KavrBraidStrDiagramWindowProcHelper::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Dispatch<KavrBraidStrDiagramWindowProcHelper>(
        window, message, wParam, lParam,
        [](KavrBraidStrDiagramWindowProcHelper& helper) -> MaxCurveDiagramData& { return helper.Owner().braidCurve; });
}

DiagramPoint KavrBraidStrDiagramWindowProcHelper::GetMousePoint(HWND window, WPARAM, LPARAM lParam)
{
    const PixelOffset size = ClientSizeOf(window);
    if (size.x <= 0 || size.y <= 0)
        return {};
    const PixelOffset at = ToDiagramPoint(window, lParam);
    const float half = static_cast<float>(size.y) * 0.5f;
    return {(static_cast<float>(at.x) - 1.0f) * 1.01f / static_cast<float>(size.x), (static_cast<float>(at.y) - half) * 1.11f / half};
}

namespace editguidesbraiding_detail {

// Clumping edits preview only while the dialog is open, and show in its braid diagram.
void ClumpingEdited(EditGuidesModifier& modifier, HWND window)
{
    // The clumping diagram itself is redrawn even with the dialog closed; only the two steps after
    // the test depend on the dialog.
    InvalidateRect(window, nullptr, FALSE);
    if (!braidingDialog)
        return;
    RedrawBraidDiagram(braidingDialog);
    PreviewBraid(modifier);
}

}  // namespace editguidesbraiding_detail

void KavrBraidStrDiagramWindowProcHelper::OnLeftButtonDown(HWND window, WPARAM wParam, LPARAM lParam)
{
    MaxCurveDiagramData& curve = Owner().braidCurve;
    SetCapture(window);
    const DiagramPoint p = GetMousePoint(window, wParam, lParam);
    UsePixelPickTolerance(curve, window);
    curve.BackupKnots();
    // Negative clumping is kept: it pushes the strands apart.
    curve.SelectOrInsertKnot(p.x, -p.y, true, false, false);
    dragging_ = true;
    ClumpingEdited(Owner(), window);
}

void KavrBraidStrDiagramWindowProcHelper::OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam)
{
    const DiagramPoint p = GetMousePoint(window, wParam, lParam);
    Owner().braidCurve.MoveSelectedKnot(p.x, -p.y, false, false);
    ClumpingEdited(Owner(), window);
}

void KavrBraidStrDiagramWindowProcHelper::OnLeftButtonUp(HWND window, WPARAM, LPARAM)
{
    ReleaseCapture();
    Owner().braidCurve.SetSelectedKnot(-1);
    dragging_ = false;
    // No preview is needed: the press and each move have already previewed the curve, and the
    // release only changes the knot's highlight.
    InvalidateRect(window, nullptr, FALSE);
}

void KavrBraidStrDiagramWindowProcHelper::OnRightButtonDown(HWND window, WPARAM wParam, LPARAM lParam)
{
    MaxCurveDiagramData& curve = Owner().braidCurve;
    const DiagramPoint p = GetMousePoint(window, wParam, lParam);
    UsePixelPickTolerance(curve, window);
    if (curve.SelectOrInsertKnot(p.x, -p.y, false, false, false) >= 0)
        curve.DeleteSelectedKnot();
    curve.SetSelectedKnot(-1);
    ClumpingEdited(Owner(), window);
}

void KavrBraidStrDiagramWindowProcHelper::Paint(HWND window, MaxCurveDiagramData*)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    const PixelOffset size = ClientSizeOf(window);
    const int w = size.x, h = size.y;
    // The line of zero clumping lies at nine tenths of the height, which leaves the last tenth for
    // negative values.
    const float base = 0.9f * static_cast<float>(h);
    const PixelOffset pan = panOffset_;
    const MaxCurveDiagramData& curve = Owner().braidCurve;
    // In a window 100 high, a value of 0 lies at 90, 1 at 9 and -0.1 at 98. The curve, the guide
    // lines and the knots share this mapping, so they stay aligned.
    const auto y = [&](float value) { return pan.y + static_cast<int>(base - value * base * 0.9f); };
    {
        DiagramPens pens(dc);
        Rectangle(dc, 0, 0, w, h);
        std::array<POINT, kCurveSamples> line{};
        for (int k = 0; k < kCurveSamples; ++k) {
            const float t = static_cast<float>(k) / (kCurveSamples - 1);
            line[static_cast<size_t>(k)] = POINT{PixelX(pan, w, t), y(curve.Evaluate(t))};
        }
        SelectObject(dc, pens.grey);
        Polyline(dc, line.data(), kCurveSamples);
        // Guide lines at no clumping and at full clumping.
        SelectObject(dc, pens.dashedLight);
        for (const float value : {0.0f, 1.0f}) {
            MoveToEx(dc, pan.x + 1, y(value), nullptr);
            LineTo(dc, pan.x + static_cast<int>(0.99f * static_cast<float>(w)), y(value));
        }
        const std::vector<CurveDiagramKnot>& knots = curve.GetKnots();
        for (int k = 1; k + 1 < static_cast<int>(knots.size()); ++k) {
            const CurveDiagramKnot& knot = knots[static_cast<size_t>(k)];
            SelectObject(dc, k == curve.GetSelectedKnot() ? pens.selectedKnot : pens.knot);
            DrawKnot(dc, PixelX(pan, w, knot.position), y(knot.value));
        }
    }
    EndPaint(window, &paint);
}

// ---- the dialog ----

namespace editguidesbraiding_detail {

// Gives null when there is no map, no parameter block, or an owner of another class; DlgProc then
// leaves the message unhandled.
EditGuidesModifier* OwnerOf(IParamMap2* map)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    return block ? dynamic_cast<EditGuidesModifier*>(block->GetOwner()) : nullptr;
}

// Binds the diagrams to the modifier, sets up the controls, then replaces the opening values with
// the generator's own and starts the live edit with a first preview.
void OpenDialog(EditGuidesModifier& modifier, HWND dialog)
{
    PositionDialog(dialog);
    braidingDialog = dialog;
    // The cast to the exact base comes first because Dispatch reads the number back as that type.
    // The modifier has several bases at different addresses, so storing the plain modifier pointer
    // could yield a wrong object.
    SetWindowLongPtrW(GetDlgItem(dialog, Id_BraidDiagram), GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(static_cast<KavrBraidDiagramWindowProcHelper*>(&modifier)));
    SetWindowLongPtrW(GetDlgItem(dialog, Id_ClumpingDiagram), GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(static_cast<KavrBraidStrDiagramWindowProcHelper*>(&modifier)));
    for (const SpinnerSetup& setup : kSpinners) {
        ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, setup.spinner));
        if (!spinner)
            continue;
        // The edit is linked and the limits are set before SetValue, so the opening value is shown
        // in the right format and range. The int casts choose the integer overload of SetLimits.
        spinner->LinkToEdit(GetDlgItem(dialog, setup.edit), setup.integer ? EDITTYPE_INT : EDITTYPE_FLOAT);
        if (setup.integer)
            spinner->SetLimits(static_cast<int>(setup.low), static_cast<int>(setup.high), FALSE);
        else
            spinner->SetLimits(setup.low, setup.high, FALSE);
        spinner->SetAutoScale(TRUE);
        // This spinner moves in fixed steps of 0.1; automatic scaling goes off first, as it would
        // choose the step from the current value.
        if (setup.spinner == Id_ZenithPhase) {
            spinner->SetAutoScale(FALSE);
            spinner->SetScale(0.1f);
        }
        // For most spinners this is only a placeholder that RefreshClumpControls overwrites below.
        // The two output spinners and the custom coefficient keep it, as no generator setting is
        // shown in them.
        spinner->SetValue(setup.initial, FALSE);
        ReleaseISpinner(spinner);
    }
    SetChecked(dialog, Id_Fishtail, true);
    SetChecked(dialog, Id_Twist, false);
    SetChecked(dialog, Id_Custom, false);
    // The list is emptied first so that names are not added twice. The position in the list is
    // what Command later hands to SetPreset, so the order of the strings must match the order of
    // the presets. CB_SETCURSEL sends no CBN_SELCHANGE, which is why selecting an entry here loads
    // nothing.
    HWND presets = GetDlgItem(dialog, Id_Presets);
    SendMessageW(presets, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < 5; ++i)
        SendMessageW(presets, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Tavrin::Utf8ToUtf16(GetString(String_FirstPreset + i)).c_str()));
    // Shown, not loaded: the generator keeps the table it has.
    SendMessageW(presets, CB_SETCURSEL, 1, 0);
    RefreshClumpControls(modifier, dialog);
    // The preview holds no undo step: OK records one, everything else drops it.
    modifier.BeginInteractiveEdit(Now());
    // The guides show the braid as soon as the dialog opens, before any control is touched.
    modifier.BraidSelectedStrands();
}

// Asks before resizing, since lowering the count discards the settings of the clumps past it.
void ChangeClumpCount(EditGuidesModifier& modifier, HWND dialog)
{
    LegacyBraider& braider = modifier.braider;
    const int count = EditGuidesSpinnerInt(dialog, Id_ClumpCount);
    // No question is asked when the spinner already agrees with the table.
    if (count != braider.clumps.Count()) {
        Interface* core = GetCOREInterface();
        const std::wstring text = Tavrin::Utf8ToUtf16(GetString(String_ChangeClumpCount));
        const std::wstring caption = Tavrin::Utf8ToUtf16(GetString(String_BraiderCaption));
        if (MessageBoxW(core ? core->GetMAXHWnd() : dialog, text.c_str(), caption.c_str(), MB_OKCANCEL) == IDOK)
            ResizeClumps(braider, count);
    }
    // Runs after either answer. After Cancel it puts the real count back into the spinner; after a
    // cut it pulls the current clump back into the table.
    TakeCurrentClump(modifier, dialog);
}

// Stores the changed spinner in the generator or the current clump, then previews. The preview
// follows for every id, including the output spinners, whose values are read only on Generate.
void SpinnerChanged(EditGuidesModifier& modifier, HWND dialog, int id)
{
    LegacyBraider& braider = modifier.braider;
    const float value = EditGuidesSpinnerFloat(dialog, id);
    // Null when the table is empty; the four clump settings are then ignored instead of written
    // past its end.
    BraidClump* clump = braider.currentClump >= 0 && braider.currentClump < braider.clumps.Count()
                            ? &braider.clumps[braider.currentClump]
                            : nullptr;
    switch (id) {
    case Id_ZenithPhase: if (clump) clump->zenithPhase = value; break;
    case Id_Frequency: if (clump) clump->frequency = value; break;
    case Id_AzimuthPhase: if (clump) clump->azimuthPhase = value; break;
    case Id_FrequencyMultiplier: if (clump) clump->frequencyMultiplier = value; break;
    case Id_GlobalClumping: braider.globalClumping = value; break;
    case Id_GlobalSize: braider.globalSize = value; break;
    case Id_AzimuthScale: braider.azimuthScale = value; break;
    case Id_AxisRotation: braider.axisRotation = value; break;
    // The two integer spinners do not use the float read above; their functions read the control
    // again as an int.
    case Id_ClumpCount: ChangeClumpCount(modifier, dialog); break;
    case Id_CurrentClump: TakeCurrentClump(modifier, dialog); break;
    default: break;
    }
    Preview(modifier, dialog);
}

// The new table may be shorter than the old one, so the refresh brings the current clump back into
// range and shows the new count and values.
void Generated(EditGuidesModifier& modifier, HWND dialog)
{
    Preview(modifier, dialog);
    RefreshClumpControls(modifier, dialog);
}

// Holds no state of its own: the modifier is looked up from the map at every message, so one
// static instance is enough.
class BraidingDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR) override
    {
        EditGuidesModifier* modifier = OwnerOf(map);
        if (!modifier)
            return FALSE;
        switch (message) {
        case WM_INITDIALOG: OpenDialog(*modifier, dialog); return TRUE;
        case WM_DESTROY:
            // OK has recorded its step by now; whatever is still previewed goes.
            modifier->CancelInteractiveEdit();
            modifier->NotifyDisplayChanged(Now());
            // Clears the handle only if it is still this dialog's, so a late destroy cannot wipe
            // out that of a newer one.
            if (braidingDialog == dialog)
                braidingDialog = nullptr;
            return FALSE;
        case CC_SPINNER_CHANGE: SpinnerChanged(*modifier, dialog, LOWORD(wParam)); return TRUE;
        // The change messages have already stored the value, so the release only previews again.
        case CC_SPINNER_BUTTONUP: Preview(*modifier, dialog); return TRUE;
        case WM_COMMAND: return Command(*modifier, dialog, LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
        default: return FALSE;
        }
    }
    // Empty because the object is static and must not be deleted by the host.
    void DeleteThis() override {}

private:
    // Returns whether the id was handled; DlgProc passes that on to the host.
    static bool Command(EditGuidesModifier& modifier, HWND dialog, int id, int notification)
    {
        LegacyBraider& braider = modifier.braider;
        switch (id) {
        // Check buttons do not exclude each other and toggle when clicked. Setting all three makes
        // them act like radio buttons, and a click on the one already checked leaves it checked.
        case Id_Fishtail:
        case Id_Twist:
        case Id_Custom:
            // One generator type at a time.
            for (const int type : {Id_Fishtail, Id_Twist, Id_Custom})
                SetChecked(dialog, type, type == id);
            return true;
        case Id_Generate: {
            // Twist is the fallback when neither Fishtail nor Custom is checked, so a type is
            // passed in any case.
            const int type = IsChecked(dialog, Id_Fishtail) ? LegacyBraider::Fishtail
                             : IsChecked(dialog, Id_Custom) ? LegacyBraider::Custom
                                                            : LegacyBraider::Twist;
            braider.GenerateClumps(EditGuidesSpinnerInt(dialog, Id_OutputClumpCount),
                                   EditGuidesSpinnerFloat(dialog, Id_OutputFrequency), type,
                                   EditGuidesSpinnerFloat(dialog, Id_CustomCoefficient));
            Generated(modifier, dialog);
            return true;
        }
        case Id_Presets:
            // Other notifications of the list, such as its opening or closing, count as handled
            // but must not reload the preset, which would overwrite the user's edits to the
            // clumps.
            if (notification == CBN_SELCHANGE) {
                braider.SetPreset(static_cast<int>(SendMessageW(GetDlgItem(dialog, Id_Presets), CB_GETCURSEL, 0, 0)));
                Generated(modifier, dialog);
            }
            return true;
        // The order matters: the undo scope encloses the whole edit from begin to end, and closes
        // before the dialog does. The cancel in WM_DESTROY then comes after the step is complete.
        case IDOK: {
            // As the angle threshold does: the preview goes, and one step braids anew.
            modifier.CueInteractiveEdit();
            {
                UndoScope undo(GetString(7813));
                modifier.BeginInteractiveEdit(Now());
                modifier.BraidSelectedStrands();
                modifier.EndInteractiveEdit();
            }
            modifier.CloseModelessDialog();
            return true;
        }
        // The preview is dropped before the display is notified, so the redraw shows the guides
        // without it.
        case IDCANCEL:
            modifier.CancelInteractiveEdit();
            modifier.NotifyDisplayChanged(Now());
            modifier.CloseModelessDialog();
            return true;
        default: return false;
        }
    }
};

BraidingDlgProc braidingProc;

}  // namespace editguidesbraiding_detail

// The caller gets a pointer to the shared static object and does not own it.
ParamMap2UserDlgProc* EditGuidesBraidingDialogProc() { return &braidingProc; }

// Null while the dialog is closed.
HWND EditGuidesBraidingDialog() { return braidingDialog; }

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
