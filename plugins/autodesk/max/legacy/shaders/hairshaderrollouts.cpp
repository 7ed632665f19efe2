/*
 * Runs the three shader rollouts of the material editor from one base class. CreateParamDialog
 * picks the subclass by class id, attaches shader and material, then creates the page with the
 * rollout pointer as its init parameter. DialogProc keeps that pointer in the window and forwards
 * messages to PanelProc, which binds the controls and writes edits to the shader, or to the
 * material for opacity. LoadDialog goes the other way, from shader to controls. Both directions
 * need swatches, spinners and mapButtons to run parallel to the layout's lists, because the
 * subclasses' accessors are called with those positions.
 */
#include "plugins/autodesk/max/legacy/shaders/hairshaderrollouts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/max/customui/colormanager.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/customui/rollupwindow.h"
#include "platform/max/mtledit/imtlparams.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/render/stdmat.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/gdi.h"
#include "platform/win32/messagequeue.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/legacy/shaders/hairshaderdialogs.h"
#include "plugins/autodesk/max/legacy/shaders/hairshaders.h"
#include "plugins/autodesk/max/services/pluginmodule.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;

namespace {

constexpr int kParameterChangeString = 34;

// A vertical line from one row to another, both drawn: LineTo leaves out its end, so the line runs
// one pixel beyond it in the direction of travel.
void VerticalLine(HDC dc, int x, int from, int to)
{
    MoveToEx(dc, x, from, nullptr);
    // From 40 to 10 the target is 9, so 10 is still drawn; equal rows step down by one and give a
    // single pixel.
    LineTo(dc, x, to + (to >= from ? 1 : -1));
}

// Returns null when the page lacks the control, and later loops skip null entries. Opacity is
// edited as a whole percent, so it alone gets an integer edit and integer limits, and PanelProc
// reads it back with GetIVal. The zero set at the end only holds the place until LoadDialog brings
// the real value.
ISpinnerControl* SetupSpinner(HWND dialog, const HairRolloutSpinner& s)
{
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, s.spinner));
    if (!spinner)
        return nullptr;
    if (s.param == kOpacitySpinner) {
        spinner->LinkToEdit(GetDlgItem(dialog, s.edit), EDITTYPE_INT);
        spinner->SetLimits(static_cast<int>(s.low), static_cast<int>(s.high), FALSE);
    } else {
        spinner->LinkToEdit(GetDlgItem(dialog, s.edit), EDITTYPE_FLOAT);
        spinner->SetLimits(s.low, s.high, FALSE);
    }
    spinner->SetScale(s.scale);
    spinner->SetAutoScale(s.autoScale ? TRUE : FALSE);
    spinner->SetValue(0.0f, FALSE);
    return spinner;
}

}  // namespace

// ---- the shared rollout ----

KavrHairShaderDlg::KavrHairShaderDlg(const HairRolloutLayout& layout, HWND editor, IMtlParams* params)
    : hwMtlEdit(editor), imp(params), dadMgr(this), layout_(layout)
{
    // The slots exist before any window does, so they can be indexed by layout position from the
    // start; null means there is no control yet.
    swatches.assign(layout.swatches.size(), nullptr);
    spinners.assign(layout.spinners.size(), nullptr);
    mapButtons.assign(layout.mapButtons.size(), nullptr);
}

KavrHairShaderDlg::~KavrHairShaderDlg()
{
    // Puts back the palette that WM_INITDIALOG replaced, which needs the window handle and so
    // comes before hRollup is cleared.
    if (hRollup) {
        HDC dc = GetDC(hRollup);
        GetGPort()->RestorePalette(dc, hOldPal);
        ReleaseDC(hRollup, dc);
    }
    // Breaks the link made by SetThings, so that the shader is not left pointing at a deleted
    // rollout.
    if (pShader)
        pShader->SetParamDlg(nullptr, 0);
    for (ICustButton*& button : mapButtons) {
        ReleaseICustButton(button);
        button = nullptr;
    }
    for (ISpinnerControl*& spinner : spinners) {
        ReleaseISpinner(spinner);
        spinner = nullptr;
    }
    for (IColorSwatch*& swatch : swatches) {
        ReleaseIColorSwatch(swatch);
        swatch = nullptr;
    }
    // The page can still get messages after this object is gone. With its user data cleared,
    // DialogProc and HiliteProc find null and return early instead of using a dangling pointer.
    if (hRollup)
        SetWindowLongPtrW(hRollup, GWLP_USERDATA, 0);
    if (hwHilite)
        SetWindowLongPtrW(hwHilite, GWLP_USERDATA, 0);
    hRollup = nullptr;
    hwHilite = nullptr;
}

Class_ID KavrHairShaderDlg::ClassID() { return pShader ? pShader->ClassID() : Class_ID(0, 0); }

// Anything but a StdMat2 leaves pMtl null, and the opacity and map button updates then do nothing.
void KavrHairShaderDlg::SetThing(ReferenceTarget* thing) { pMtl = dynamic_cast<StdMat2*>(thing); }

ReferenceTarget* KavrHairShaderDlg::GetThing() { return pMtl; }

void KavrHairShaderDlg::SetThings(StdMat2* material, Shader* shader)
{
    // A shader of another kind becomes null here, after which loading and drawing return early.
    pShader = dynamic_cast<KavrHairShader*>(shader);
    if (pShader)
        pShader->SetParamDlg(this, 0);
    pMtl = material;
}

Shader* KavrHairShaderDlg::GetShader() { return pShader; }

void KavrHairShaderDlg::SetTime(TimeValue t)
{
    // While t lies inside the shader's validity interval its values still hold, so only the time
    // is noted and the controls are left alone.
    if (pShader && !pShader->ivalid.InInterval(t)) {
        Interval validity = FOREVER;
        pShader->Update(t, validity);
        // The block is read at curTime: it must be the new time before the controls load.
        curTime = t;
        LoadDialog(TRUE);
    }
    curTime = t;
}

void KavrHairShaderDlg::ReloadDialog()
{
    if (!pShader || !imp)
        return;
    // Update comes before LoadDialog because the colour and specular getters used there take no
    // time argument, so they cannot be asked for a particular time.
    Interval validity = FOREVER;
    pShader->Update(imp->GetTime(), validity);
    LoadDialog(FALSE);
}

// The parameter id is ignored: a change to one parameter reloads the whole page.
void KavrHairShaderDlg::UpdateDialog(ParamID) { ReloadDialog(); }

// Gives the map channel of a button window. The result is -1 both when there is no page and when
// the window is not a map button, so test it before using it as a channel.
int KavrHairShaderDlg::FindSubTexFromHWND(HWND window)
{
    if (!hRollup || !window)
        return -1;
    for (const HairRolloutMapButton& button : layout_.mapButtons)
        if (GetDlgItem(hRollup, button.id) == window)
            return button.channel;
    return -1;
}

bool KavrHairShaderDlg::HasKey(ParamID param) const
{
    if (!pShader || !pShader->pblock)
        return false;
    const std::vector<TimeValue> keys = pShader->pblock->KeyTimes(param);
    // Only a key at exactly curTime counts; a key one tick away gives no brackets.
    return std::find(keys.begin(), keys.end(), curTime) != keys.end();
}

// Position 1 in the cheap and translucent layouts, and -1 for the expensive one, which has no
// opacity spinner.
int KavrHairShaderDlg::OpacityIndex() const
{
    for (size_t i = 0; i < layout_.spinners.size(); ++i)
        if (layout_.spinners[i].param == kOpacitySpinner)
            return static_cast<int>(i);
    return -1;
}

// Passing FALSE to SetValue and SetColor keeps the controls from sending change messages, which
// would come back through PanelProc as if the user had made an edit. Opacity is skipped in the
// loop because it belongs to the material, not to the shader's block. The early return also
// protects the subclasses' SpinnerValue, which uses pShader without a check.
void KavrHairShaderDlg::LoadDialog(int)
{
    if (!pShader || !hRollup)
        return;
    for (size_t i = 0; i < spinners.size(); ++i) {
        if (!spinners[i] || layout_.spinners[i].param == kOpacitySpinner)
            continue;
        spinners[i]->SetValue(SpinnerValue(static_cast<int>(i)), FALSE);
        spinners[i]->SetKeyBrackets(HasKey(layout_.spinners[i].param) ? TRUE : FALSE);
    }
    UpdateOpacity();
    UpdateColSwatches();
    UpdateHilite();
}

void KavrHairShaderDlg::UpdateOpacity()
{
    const int index = OpacityIndex();
    if (index < 0 || !spinners[static_cast<size_t>(index)] || !pMtl)
        return;
    // The material stores opacity as a fraction: 0.37 shows as 37, and PanelProc divides by 100 on
    // the way back.
    ISpinnerControl* spinner = spinners[static_cast<size_t>(index)];
    // Rounded half away from zero, as the percent is shown.
    spinner->SetValue(static_cast<int>(std::lround(pMtl->GetOpacity(curTime) * 100.0f)), FALSE);
    spinner->SetKeyBrackets(pMtl->KeyAtTimeByID(std2_opacity, curTime));
}

void KavrHairShaderDlg::UpdateColSwatches()
{
    for (size_t i = 0; i < swatches.size(); ++i) {
        if (!swatches[i])
            continue;
        swatches[i]->SetKeyBrackets(HasKey(layout_.swatches[i].param) ? TRUE : FALSE);
        swatches[i]->SetColor(SwatchColour(static_cast<int>(i)), FALSE);
    }
}

void KavrHairShaderDlg::UpdateMapButtons()
{
    if (!pMtl)
        return;
    for (size_t i = 0; i < mapButtons.size(); ++i) {
        if (!mapButtons[i])
            continue;
        const int channel = layout_.mapButtons[i].channel;
        // The clamp folds states outside 0 to 2 onto the nearest caption: blank for 0, "m" for 1
        // and "M" for 2.
        const int state = std::clamp(pMtl->GetMapState(channel), 0, 2);
        SetWindowTextW(GetDlgItem(hRollup, layout_.mapButtons[i].id), state == 0 ? L" " : state == 1 ? L"m" : L"M");
        mapButtons[i]->SetTooltip(TRUE, pMtl->GetMapName(channel).data());
    }
}

// Draws at once instead of waiting for a paint message, so the curve follows a spinner while it is
// dragged.
void KavrHairShaderDlg::UpdateHilite()
{
    if (!hwHilite || !pShader)
        return;
    HDC dc = GetDC(hwHilite);
    RECT rect;
    GetClientRect(hwHilite, &rect);
    DrawHilite(dc, rect, pShader);
    ReleaseDC(hwHilite, dc);
}

void KavrHairShaderDlg::DrawHilite(HDC dc, const RECT& rect, Shader* shader)
{
    if (!dc || !shader)
        return;
    IColorManager* colours = GetColorManager();
    HPEN curvePen = CreatePen(PS_SOLID, 0, colours->GetColor(6));
    HPEN abovePen = CreatePen(PS_SOLID, 0, colours->GetColor(7));
    HGDIOBJ whitePen = GetStockObject(WHITE_PEN);

    // A client area of 121 by 62 at the origin gives w = 60, h = 60, a base row y0 of 60, a centre
    // column of 60 and a top row y1 of 2. If w comes out as 0 the loop never runs, so the division
    // by 2 * w below is not reached.
    const int w = (std::abs(static_cast<int>(rect.right - rect.left)) - 1) / 2;
    const int h = std::abs(static_cast<int>(rect.bottom - rect.top)) - 2;
    const int y0 = rect.top + h;
    const int cx = rect.left + w;
    const int y1 = rect.top + 2;
    int previous = 0;
    for (int i = 0; i < w; ++i) {
        const int xr = cx + i, xl = cx - i;
        // Samples the curve from 0 to just under 0.5 and mirrors each sample about the centre
        // column.
        const float u = shader->EvalHiliteCurve(static_cast<float>(i) / static_cast<float>(2 * w));
        // In the example above u = 0.5 gives 60 - 29 = 31 and u = 1 gives 60 - 58 = 2, the top
        // row. Larger values are held at the top, and the limit of 2 keeps the product small
        // before it becomes an integer.
        const int y = std::max(y1, y0 - static_cast<int>(std::trunc(std::min(2.0f, u) * static_cast<float>(h - 2))));
        SelectObject(dc, curvePen);
        VerticalLine(dc, xr, y0, y);
        VerticalLine(dc, xl, y0, y);
        // Fills the rest of the column with the second pen. Together the two lines repaint the
        // column from base to top, so an older curve is covered without erasing first.
        if (y1 < y - 1) {
            SelectObject(dc, abovePen);
            VerticalLine(dc, xr, y1, y - 1);
            VerticalLine(dc, xl, y1, y - 1);
        }
        // Joins this height to the last one, drawn on the column before, so that a steep curve
        // shows no gaps. The first column has nothing to join to.
        if (i > 0) {
            SelectObject(dc, whitePen);
            VerticalLine(dc, xr - 1, y - 1, previous);
            VerticalLine(dc, xl + 1, y - 1, previous);
        }
        previous = y;
    }
    // GDI does not delete a pen that is selected into a device context, so a stock pen is selected
    // before the two are deleted.
    SelectObject(dc, whitePen);
    DeleteObject(curvePen);
    DeleteObject(abovePen);
    WhiteRect3D(dc, rect, TRUE);
}

INT_PTR KavrHairShaderDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    KavrHairShaderDlg* rollout = nullptr;
    if (message == WM_INITDIALOG) {
        rollout = reinterpret_cast<KavrHairShaderDlg*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
    } else {
        // Messages that arrive before WM_INITDIALOG find no pointer here and return FALSE, which
        // leaves them to the default handling.
        rollout = reinterpret_cast<KavrHairShaderDlg*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    }
    if (!rollout)
        return FALSE;
    rollout->isActive = 1;
    const INT_PTR result = rollout->PanelProc(window, message, wParam, lParam);
    rollout->isActive = 0;
    return result;
}

LRESULT KavrHairShaderDlg::HiliteProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The rollout is looked up through the parent page, not through the graph window's own user
    // data. This procedure takes the place of the static control's own, so other messages end in
    // DefWindowProcW.
    auto* rollout = reinterpret_cast<KavrHairShaderDlg*>(GetWindowLongPtrW(GetParent(window), GWLP_USERDATA));
    if (!rollout)
        return 0;
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        if (paint.rcPaint.right > paint.rcPaint.left && paint.rcPaint.bottom > paint.rcPaint.top) {
            RECT rect;
            GetClientRect(window, &rect);
            DrawHilite(dc, rect, rollout->pShader);
        }
        EndPaint(window, &paint);
    }
    // For WM_PAINT too: BeginPaint has already validated the region, so the default procedure
    // finds nothing left to paint.
    return DefWindowProcW(window, message, wParam, lParam);
}

INT_PTR KavrHairShaderDlg::PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    const int id = LOWORD(wParam);
    const int high = HIWORD(wParam);
    switch (message) {
    case WM_INITDIALOG: {
        HDC dc = GetDC(window);
        hOldPal = GetGPort()->PlugPalette(dc);
        ReleaseDC(window, dc);
        for (size_t i = 0; i < layout_.swatches.size(); ++i)
            swatches[i] = GetIColorSwatch(GetDlgItem(window, layout_.swatches[i].id),
                                          ToColorRef(SwatchColour(static_cast<int>(i))),
                                          GetString(layout_.swatches[i].titleString));
        hwHilite = GetDlgItem(window, layout_.graphId);
        if (hwHilite)
            SetWindowLongPtrW(hwHilite, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&KavrHairShaderDlg::HiliteProc));
        for (size_t i = 0; i < layout_.spinners.size(); ++i)
            spinners[i] = SetupSpinner(window, layout_.spinners[i]);
        for (size_t i = 0; i < layout_.mapButtons.size(); ++i) {
            mapButtons[i] = GetICustButton(GetDlgItem(window, layout_.mapButtons[i].id));
            if (mapButtons[i]) {
                mapButtons[i]->SetRightClickNotify(TRUE);
                mapButtons[i]->SetDADMgr(&dadMgr);
            }
        }
        LoadDialog(TRUE);
        return FALSE;
    }
    case WM_PAINT:
        // The first paint does a full load. LoadDialog returns early while hRollup is null, and
        // CreateParamDialog assigns hRollup only after the page has been created, which is later
        // than WM_INITDIALOG.
        if (!valid) {
            valid = 1;
            ReloadDialog();
        }
        return FALSE;
    case WM_COMMAND:
        for (const HairRolloutMapButton& button : layout_.mapButtons)
            if (button.id == id) {
                // Posted rather than sent, so the editor acts after this handler has returned. The
                // material is cast to ReferenceTarget* before it becomes an LPARAM, and the
                // receiver must cast back to that same type.
                PostMessageW(hwMtlEdit, MTLEDIT_MAP_BUTTON, static_cast<WPARAM>(button.channel),
                             reinterpret_cast<LPARAM>(static_cast<ReferenceTarget*>(pMtl)));
                UpdateMapButtons();
                break;
            }
        return FALSE;
    case CC_SPINNER_CHANGE: {
        size_t index = 0;
        while (index < layout_.spinners.size() && layout_.spinners[index].spinner != id)
            ++index;
        if (index == layout_.spinners.size() || !spinners[index])
            return FALSE;
        // A drag has already opened a hold on button-down. A value typed into the edit has not, so
        // it is opened here and closed by WM_CUSTEDIT_ENTER.
        if (!theHold.Holding())
            theHold.Begin();
        if (layout_.spinners[index].param == kOpacitySpinner) {
            if (pMtl)
                pMtl->SetOpacity(static_cast<float>(spinners[index]->GetIVal()) / 100.0f, curTime);
        } else {
            SetSpinnerValue(static_cast<int>(index), spinners[index]->GetFVal(), curTime);
            UpdateHilite();
        }
        if (imp)
            imp->MtlChanged();
        return FALSE;
    }
    case CC_SPINNER_BUTTONDOWN:
    case CC_COLOR_BUTTONDOWN:
        theHold.Begin();
        return FALSE;
    case CC_SPINNER_BUTTONUP:
    case WM_CUSTEDIT_ENTER:
        // A zero high word on button-up marks an abandoned drag, and Cancel rolls its changes
        // back. Enter in an edit box carries no such flag and is always accepted.
        if (high == 0 && message != WM_CUSTEDIT_ENTER)
            theHold.Cancel();
        else
            theHold.Accept(GetString(kParameterChangeString));
        if (imp)
            imp->MtlChanged();
        return FALSE;
    case CC_COLOR_CHANGE: {
        size_t index = 0;
        while (index < layout_.swatches.size() && layout_.swatches[index].id != id)
            ++index;
        // An id that matches no swatch is treated as the first one.
        if (index == layout_.swatches.size())
            index = 0;
        if (index >= swatches.size() || !swatches[index])
            return FALSE;
        // A nonzero high word marks a finished change, which gets its own undo record, opened here
        // and accepted below. With zero the drag is still going on: the hold from button-down
        // stays open until CC_COLOR_BUTTONUP, and the method returns before the editor is
        // notified.
        if (high != 0)
            theHold.Begin();
        SetSwatchColour(static_cast<int>(index), swatches[index]->GetAColor(), curTime);
        UpdateHilite();
        if (high == 0)
            return FALSE;
        theHold.Accept(GetString(kParameterChangeString));
        if (imp)
            imp->MtlChanged();
        return FALSE;
    }
    case CC_COLOR_SEL:
    case CC_COLOR_DROP:
        for (size_t i = 0; i < layout_.swatches.size(); ++i)
            if (layout_.swatches[i].id == id && swatches[i])
                swatches[i]->EditThis(FALSE);
        return FALSE;
    case CC_COLOR_BUTTONUP:
        if (high == 0)
            theHold.Cancel();
        else
            theHold.Accept(GetString(kParameterChangeString));
        return FALSE;
    default:
        return FALSE;
    }
}

// ---- the three rollouts ----

const HairRolloutLayout& KavrCheapDlg::Description()
{
    // Built on the first call and shared afterwards. Positions matter: SwatchColour and
    // SpinnerValue are called with them, so spinner 0 is the power, 1 opacity and 2 the level.
    // Reordering rows without the accessors would edit the wrong parameter. A spinner row reads
    // edit id, spinner id, parameter, low, high, step and auto-scale.
    static const HairRolloutLayout layout{
        Kv::IDD_KAVR_CHEAP,
        39,
        1062,
        {{1456, 29, KavrCylinderShader::Diffuse}, {1457, 151, KavrCylinderShader::Specular}, {1458, 153, KavrCylinderShader::Ambient}},
        {{1807, 1808, KavrCylinderShader::SpecPower, 0.0f, 1.0f, 0.01f, false},
         {220, 330, kOpacitySpinner, 0.0f, 100.0f, 1.0f, false},
         {1810, 1811, KavrCheap::SpecLevel, 0.0f, 1e8f, 0.1f, true}},
        {{1814, 0}, {1815, 1}, {1816, 2}, {1809, 3}, {1038, 4}, {1812, 5}},
    };
    return layout;
}

const HairRolloutLayout& KavrTranslucentDlg::Description()
{
    // Reflection and Transmission take positions 2 and 3 and the level moves to 4, as the switches
    // in SpinnerValue and SetSpinnerValue expect. Map channels 0 to 4 serve the same controls as
    // on the cheap page, but 5 is Reflection here and the level's map is 7.
    static const HairRolloutLayout layout{
        Kv::IDD_KAVR_TRANSLUCENT,
        178,
        1119,
        {{1113, 29, KavrCylinderShader::Diffuse}, {1114, 151, KavrCylinderShader::Specular}, {1115, 153, KavrCylinderShader::Ambient}},
        {{1120, 1121, KavrCylinderShader::SpecPower, 0.0f, 1.0f, 0.01f, false},
         {1123, 1124, kOpacitySpinner, 0.0f, 100.0f, 1.0f, false},
         {1810, 1811, KavrTranslucent::Reflection, 0.0f, 1.0f, 0.01f, false},
         {221, 331, KavrTranslucent::Transmission, 0.0f, 1.0f, 0.01f, false},
         {1126, 1127, KavrTranslucent::SpecLevel, 0.0f, 1e8f, 0.1f, true}},
        {{1116, 0}, {1117, 1}, {1118, 2}, {1122, 3}, {1125, 4}, {1812, 5}, {1039, 6}, {1128, 7}},
    };
    return layout;
}

const HairRolloutLayout& KavrExpensiveDlg::Description()
{
    static const HairRolloutLayout layout = [] {
        HairRolloutLayout made{Kv::IDD_KAVR_EXPENSIVE,
                               159,
                               1134,
                               {{1128, 160, KavrExpensive::HairColor}, {1126, 153, KavrExpensive::Ambient}},
                               {},
                               {{1129, 0}, {1127, 1}}};
        // One spinner per scattering parameter, its limits the parameter's range.
        const ParamBlockDesc2& block = KavrExpensive::BlockDescription();
        // For i = 4 the ids are 1821 and 1822, the Eccentricity row of the dialog table. The
        // spinner's position equals i, which lets the accessors pass their index straight on as
        // the scattering parameter's number.
        for (int i = 0; i < KavrExpensive::kScatteringCount; ++i) {
            const ParamID param = static_cast<ParamID>(KavrExpensive::FirstScattering + i);
            // Without a definition both limits become 0, which pins the spinner to zero.
            const ParamDef* def = block.GetParamDefByID(param);
            made.spinners.push_back({1813 + 2 * i, 1814 + 2 * i, param, def ? def->range_low.f : 0.0f,
                                     def ? def->range_high.f : 0.0f, 0.1f, true});
        }
        return made;
    }();
    return layout;
}

// Description is called before the base class is constructed, so it has to stay static and use no
// member of the object.
KavrCheapDlg::KavrCheapDlg(HWND editor, IMtlParams* params) : KavrHairShaderDlg(Description(), editor, params) {}
KavrTranslucentDlg::KavrTranslucentDlg(HWND editor, IMtlParams* params) : KavrHairShaderDlg(Description(), editor, params) {}
KavrExpensiveDlg::KavrExpensiveDlg(HWND editor, IMtlParams* params) : KavrHairShaderDlg(Description(), editor, params) {}

namespace {

// Index order follows the swatch lists of the cheap and translucent layouts: diffuse, specular,
// ambient. The null check matters because WM_INITDIALOG asks for colours without testing the
// shader.
Color CylinderColour(KavrHairShader* shader, int index)
{
    if (!shader)
        return Color();
    switch (index) {
    case 0:
        return shader->GetDiffuseClr(0, FALSE);
    case 1:
        return shader->GetSpecularClr(0, FALSE);
    default:
        return shader->GetAmbientClr(0, FALSE);
    }
}

void SetCylinderColour(KavrHairShader* shader, int index, const Color& c, TimeValue t)
{
    if (!shader)
        return;
    if (index == 0)
        shader->SetDiffuseClr(c, t);
    else if (index == 1)
        shader->SetSpecularClr(c, t);
    else
        shader->SetAmbientClr(c, t);
}

}  // namespace

Color KavrCheapDlg::SwatchColour(int index) { return CylinderColour(pShader, index); }
void KavrCheapDlg::SetSwatchColour(int index, const Color& c, TimeValue t) { SetCylinderColour(pShader, index, c, t); }

float KavrCheapDlg::SpinnerValue(int index)
{
    // The cast relies on CreateParamDialog pairing this rollout with a KavrCheap. Index 1,
    // opacity, does not get here, since LoadDialog and PanelProc deal with it first; anything but
    // 0 therefore means the level.
    auto* shader = static_cast<KavrCheap*>(pShader);
    return index == 0 ? shader->GetSpecPower() : shader->GetSpecularLevel(0, FALSE);
}

void KavrCheapDlg::SetSpinnerValue(int index, float value, TimeValue t)
{
    auto* shader = static_cast<KavrCheap*>(pShader);
    if (index == 0)
        shader->SetSpecPower(value, t);
    else
        shader->SetSpecularLevel(value, t);
}

Color KavrTranslucentDlg::SwatchColour(int index) { return CylinderColour(pShader, index); }
void KavrTranslucentDlg::SetSwatchColour(int index, const Color& c, TimeValue t) { SetCylinderColour(pShader, index, c, t); }

float KavrTranslucentDlg::SpinnerValue(int index)
{
    auto* shader = static_cast<KavrTranslucent*>(pShader);
    // Reflection and transmission are read at curTime, while the power and level getters take no
    // time. The default case stands for position 4.
    switch (index) {
    case 0:
        return shader->GetSpecPower();
    case 2:
        return shader->GetReflection(curTime);
    case 3:
        return shader->GetTransmission(curTime);
    default:
        return shader->GetSpecularLevel(0, FALSE);
    }
}

void KavrTranslucentDlg::SetSpinnerValue(int index, float value, TimeValue t)
{
    auto* shader = static_cast<KavrTranslucent*>(pShader);
    switch (index) {
    case 0:
        shader->SetSpecPower(value, t);
        break;
    case 2:
        shader->SetReflection(value, t);
        break;
    case 3:
        shader->SetTransmission(value, t);
        break;
    default:
        shader->SetSpecularLevel(value, t);
        break;
    }
}

Color KavrExpensiveDlg::SwatchColour(int index)
{
    if (!pShader)
        return Color();
    // The hair colour is read through the diffuse getter but written through SetHairColor.
    return index == 0 ? pShader->GetDiffuseClr(0, FALSE) : pShader->GetAmbientClr(0, FALSE);
}

void KavrExpensiveDlg::SetSwatchColour(int index, const Color& c, TimeValue t)
{
    auto* shader = static_cast<KavrExpensive*>(pShader);
    if (index == 0)
        shader->SetHairColor(c, t);
    else
        shader->SetAmbientClr(c, t);
}

float KavrExpensiveDlg::SpinnerValue(int index) { return static_cast<KavrExpensive*>(pShader)->GetScatteringParam(index, curTime); }

void KavrExpensiveDlg::SetSpinnerValue(int index, float value, TimeValue t)
{
    static_cast<KavrExpensive*>(pShader)->SetScatteringParam(index, value, t);
}

// ---- the shaders' side ----

ShaderParamDlg* KavrHairShader::CreateParamDialog(HWND oldPanel, HWND editorWindow, IMtlParams* params, StdMat2* material,
                                                  int rollupOpen, int)
{
    if (!params)
        return nullptr;
    Interval scratch = FOREVER;
    // Brings the shader up to the editor's time before the new page reads its colours.
    Update(params->GetTime(), scratch);
    KavrHairShaderDlg* rollout = nullptr;
    if (ClassID() == KavrCheapClassId)
        rollout = new KavrCheapDlg(editorWindow, params);
    else if (ClassID() == KavrTranslucentClassId)
        rollout = new KavrTranslucentDlg(editorWindow, params);
    else
        rollout = new KavrExpensiveDlg(editorWindow, params);
    // Has to come before the page is created: WM_INITDIALOG arrives inside AddRollupPage or
    // ReplaceRollupPage, and its handler already reads colours through pShader.
    rollout->SetThings(material, this);
    rollout->curTime = params->GetTime();
    const HairRolloutLayout& layout = rollout->Layout();
    const DWORD flags = rollupOpen ? 0 : APPENDROLL_CLOSED;
    // Made from a KavrHairShaderDlg pointer, the exact type DialogProc casts back to. Passing a
    // subclass pointer instead would rest on both having the same address.
    const LPARAM param = reinterpret_cast<LPARAM>(rollout);
    HWND page = oldPanel ? params->ReplaceRollupPage(oldPanel, Kv::ModuleHandle(), MAKEINTRESOURCEW(layout.templateId),
                                                     &KavrHairShaderDlg::DialogProc, GetString(layout.titleString), param,
                                                     flags, ROLLUP_CAT_STANDARD)
                         : params->AddRollupPage(Kv::ModuleHandle(), MAKEINTRESOURCEW(layout.templateId),
                                                 &KavrHairShaderDlg::DialogProc, GetString(layout.titleString), param,
                                                 flags, ROLLUP_CAT_STANDARD);
    if (!page) {
        // No template: no rollout rather than one without controls.
        rollout->DeleteThis();
        return nullptr;
    }
    rollout->hRollup = page;
    return rollout;
}
