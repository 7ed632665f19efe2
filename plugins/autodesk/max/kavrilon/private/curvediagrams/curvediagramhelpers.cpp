#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramhelpers.h"

#include <algorithm>
#include <vector>

#include "nativetools/assert.h"
#include "platform/max/customui/colormanager.h"
#include "platform/win32/gdi.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/dynamicsdiagramhelper.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/kavrcombdiagramwindowprochelper.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/kavrstrclustdiagramwindowprochelper.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/kavrgravitydiagramwindowprochelper.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/lengthdiagramhelper.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {

struct ClientSize {
    int w = 0;
    int h = 0;
};

ClientSize GetClientSize(HWND window)
{
    RECT rect;
    if (!GetClientRect(window, &rect))
        return {};
    return {static_cast<int>(rect.right - rect.left), static_cast<int>(rect.bottom - rect.top)};
}

PixelOffset MousePosition(LPARAM lParam) { return {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

// About six pixels in diagram x; a control without width keeps the diagram's own tolerance.
void SetPixelPickTolerance(MaxCurveDiagramData& diagram, HWND window)
{
    const ClientSize size = GetClientSize(window);
    if (size.w > 0)
        diagram.SetPickTolerance(6.0f / static_cast<float>(size.w));
}

// The band both kinds paint: n samples at xOf(t), the knots over it.
template <class XOf>
void PaintBand(HDC dc, const ClientSize& size, PixelOffset pan, MaxCurveDiagramData& diagram, int n, XOf xOf)
{
    const int w = size.w;
    const int h = size.h;
    HBRUSH background = CreateSolidBrush(GetColorManager()->GetColor(7));
    HBRUSH fill = CreateSolidBrush(0x787878);
    HPEN black = CreatePen(PS_SOLID, 1, 0x000000);
    HPEN outline = CreatePen(PS_SOLID, 1, 0x323232);
    HPEN red = CreatePen(PS_SOLID, 3, 0x0000FF);
    HPEN yellow = CreatePen(PS_SOLID, 3, 0x00FFFF);

    HGDIOBJ oldBrush = SelectObject(dc, background);
    HGDIOBJ oldPen = SelectObject(dc, black);
    Rectangle(dc, 0, 0, w, h);
    Rectangle(dc, pan.x, pan.y, w + pan.x, h + pan.y);

    const float half = static_cast<float>(h) * 0.5f;
    std::vector<POINT> band(static_cast<size_t>(2 * n));
    for (int i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n - 1);
        const float g = diagram.Evaluate(t) * half * 0.2f;
        const LONG x = xOf(t);
        band[i] = POINT{x, pan.y + static_cast<LONG>(half + g)};
        band[2 * n - 1 - i] = POINT{x, pan.y + static_cast<LONG>(half - g)};
    }
    SelectObject(dc, fill);
    SelectObject(dc, outline);
    Polygon(dc, band.data(), static_cast<int>(band.size()));

    const std::vector<CurveDiagramKnot>& knots = diagram.GetKnots();
    for (int k = 1; k + 1 < static_cast<int>(knots.size()); ++k) {
        const int x = pan.x + static_cast<int>(static_cast<float>(w) * knots[k].position * 0.99f + 1.0f);
        const float offset = half * knots[k].value * 0.2f;
        SelectObject(dc, k == diagram.GetSelectedKnot() ? yellow : red);
        for (const int y : {pan.y + static_cast<int>(half + offset), pan.y + static_cast<int>(half - offset)})
            Rectangle(dc, x - 1, y - 1, x + 1, y + 1);
    }

    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    for (HGDIOBJ object : {static_cast<HGDIOBJ>(background), static_cast<HGDIOBJ>(fill), static_cast<HGDIOBJ>(black),
                           static_cast<HGDIOBJ>(outline), static_cast<HGDIOBJ>(red), static_cast<HGDIOBJ>(yellow)})
        DeleteObject(object);
}

// Moves the selected knot of the kinds that edit the whole control height.
void MoveKnotWithinControl(CurveDiagramsWindowProcHelper& helper, MaxCurveDiagramData* diagram, HWND window,
                           WPARAM wParam, LPARAM lParam)
{
    const int y = GET_Y_LPARAM(lParam);
    if (!diagram || y < 0 || y >= GetClientSize(window).h)
        return;
    const DiagramPoint point = helper.GetMousePoint(window, wParam, lParam);
    diagram->MoveSelectedKnot(point.x, point.y, true, true);
    InvalidateRect(window, nullptr, FALSE);
    if (helper.GetUser())
        helper.GetUser()->OnCurveEdited();
}

}  // namespace

CurveDiagramsWindowProcHelper::~CurveDiagramsWindowProcHelper() = default;

PixelOffset CurveDiagramsWindowProcHelper::ToDiagramPoint(HWND, LPARAM lParam) const
{
    const PixelOffset mouse = MousePosition(lParam);
    return {mouse.x - panOffset_.x, mouse.y - panOffset_.y};
}

PixelOffset CurveDiagramsWindowProcHelper::ClientSizeOf(HWND window)
{
    const ClientSize size = GetClientSize(window);
    return {size.w, size.h};
}

void CurveDiagramsWindowProcHelper::UsePixelPickTolerance(MaxCurveDiagramData& diagram, HWND window)
{
    SetPixelPickTolerance(diagram, window);
}

MaxCurveDiagramData* CurveDiagramsWindowProcHelper::EditedDiagram() const
{
    return curveDiagramUser_ ? curveDiagramUser_->GetCurveDiagram(diagramIndex_) : nullptr;
}

DiagramPoint CurveDiagramsWindowProcHelper::GetMousePoint(HWND window, WPARAM, LPARAM lParam)
{
    const ClientSize size = GetClientSize(window);
    if (size.w <= 0 || size.h <= 0)
        return {};
    const float mx = static_cast<float>(GET_X_LPARAM(lParam) - panOffset_.x);
    const float my = static_cast<float>(GET_Y_LPARAM(lParam) - panOffset_.y);
    const float half = static_cast<float>(size.h) * 0.5f;
    return {(mx - 1.0f) * 1.01f / static_cast<float>(size.w), (my - half) * 5.0f / half};
}

void CurveDiagramsWindowProcHelper::OnLeftButtonDown(HWND window, WPARAM wParam, LPARAM lParam)
{
    if (!TAVRIN_CHECK(curveDiagramUser_ != nullptr))
        return;
    SetCapture(window);
    const DiagramPoint point = GetMousePoint(window, wParam, lParam);
    curveDiagramUser_->BeginCurveEdit(diagramIndex_);
    if (MaxCurveDiagramData* diagram = EditedDiagram()) {
        SetPixelPickTolerance(*diagram, window);
        diagram->BackupKnots();
        diagram->SelectOrInsertKnot(point.x, point.y, true, true, true);
    }
    InvalidateRect(window, nullptr, FALSE);
    dragging_ = true;
}

void CurveDiagramsWindowProcHelper::OnLeftButtonUp(HWND window, WPARAM, LPARAM)
{
    if (!TAVRIN_CHECK(curveDiagramUser_ != nullptr))
        return;
    ReleaseCapture();
    if (MaxCurveDiagramData* diagram = EditedDiagram())
        diagram->SetSelectedKnot(-1);
    InvalidateRect(window, nullptr, FALSE);
    curveDiagramUser_->EndCurveEdit(true);
    dragging_ = false;
}

void CurveDiagramsWindowProcHelper::OnRightButtonDown(HWND window, WPARAM wParam, LPARAM lParam)
{
    if (!TAVRIN_CHECK(curveDiagramUser_ != nullptr))
        return;
    const DiagramPoint point = GetMousePoint(window, wParam, lParam);
    curveDiagramUser_->BeginCurveEdit(diagramIndex_);
    if (MaxCurveDiagramData* diagram = EditedDiagram()) {
        SetPixelPickTolerance(*diagram, window);
        if (diagram->SelectOrInsertKnot(point.x, point.y, false, clampNegatives_, true) >= 0)
            diagram->DeleteSelectedKnot();
    }
    InvalidateRect(window, nullptr, FALSE);
    curveDiagramUser_->EndCurveEdit(true);
}

void CurveDiagramsWindowProcHelper::Bind(MaxCurveDiagramData& bound)
{
    if (curveDiagramUser_)
        return;
    curveDiagramUser_ = dynamic_cast<CurveDiagramUser*>(bound.GetListener());
    diagramIndex_ = 0;
    if (curveDiagramUser_ && curveDiagramUser_->GetCurveDiagramCount() >= 2) {
        for (int i = 0; i < curveDiagramUser_->GetCurveDiagramCount(); ++i)
            if (curveDiagramUser_->GetCurveDiagram(i) == &bound)
                diagramIndex_ = i;
    }
}

LRESULT CurveDiagramsWindowProcHelper::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                                     MaxCurveDiagramData& bound)
{
    Bind(bound);
    switch (message) {
    case WM_PAINT:
        Paint(window, curveDiagramUser_ ? curveDiagramUser_->GetCurveDiagram(diagramIndex_) : nullptr);
        return 0;
    case WM_CREATE:
    case WM_DESTROY:
    case WM_SIZE:
        return 0;
    case WM_MOUSEMOVE:
        if (panning_) {
            const PixelOffset mouse = MousePosition(lParam);
            panOffset_.x += mouse.x - panAnchor_.x;
            panOffset_.y += mouse.y - panAnchor_.y;
            panAnchor_ = mouse;
            InvalidateRect(window, nullptr, FALSE);
        }
        if (dragging_)
            OnMouseMove(window, wParam, lParam);
        return 0;
    case WM_LBUTTONDOWN:
        OnLeftButtonDown(window, wParam, lParam);
        return 0;
    case WM_LBUTTONUP:
        OnLeftButtonUp(window, wParam, lParam);
        return 0;
    case WM_RBUTTONDOWN:
        if (dragging_) {
            ReleaseCapture();
            if (MaxCurveDiagramData* diagram = EditedDiagram()) {
                diagram->RestoreKnots();
                // The block holds the dragged knots until it is told; a save would bring them back.
                diagram->SetKnots(diagram->GetKnots(), true);
                diagram->SetSelectedKnot(-1);
            }
            InvalidateRect(window, nullptr, FALSE);
        } else {
            OnRightButtonDown(window, wParam, lParam);
        }
        return 0;
    case WM_MBUTTONDOWN:
        SetCapture(window);
        panAnchor_ = MousePosition(lParam);
        panning_ = true;
        return 0;
    case WM_MBUTTONUP:
        panning_ = false;
        panAnchor_ = {};
        ReleaseCapture();
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

void ThicknessDiagramWindowProcHelper::Paint(HWND window, MaxCurveDiagramData* diagram)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    const ClientSize size = GetClientSize(window);
    const int n = size.w / 8;
    if (diagram && n >= 2) {
        const PixelOffset pan = panOffset_;
        PaintBand(dc, size, pan, *diagram, n, [&](float t) {
            return pan.x + static_cast<LONG>(static_cast<float>(size.w - 2) * t + 1.0f);
        });
    }
    EndPaint(window, &paint);
}

void ThicknessDiagramWindowProcHelper::OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam)
{
    MoveKnotWithinControl(*this, EditedDiagram(), window, wParam, lParam);
}

void KavrSimpleDiagramWindowProcHelper::Paint(HWND window, MaxCurveDiagramData* diagram)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    if (diagram) {
        const ClientSize size = GetClientSize(window);
        const PixelOffset pan = panOffset_;
        PaintBand(dc, size, pan, *diagram, 20, [&](float t) {
            return pan.x + static_cast<LONG>(static_cast<float>(size.w) * t * 0.99f + 1.0f);
        });
    }
    EndPaint(window, &paint);
}

void KavrSimpleDiagramWindowProcHelper::OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam)
{
    MoveKnotWithinControl(*this, EditedDiagram(), window, wParam, lParam);
}

std::unique_ptr<CurveDiagramsWindowProcHelper> CreateDiagramHelper(DiagramKind kind)
{
    switch (kind) {
    case DiagramKind::Thickness:
        return std::make_unique<ThicknessDiagramWindowProcHelper>();
    case DiagramKind::Simple:
        return std::make_unique<KavrSimpleDiagramWindowProcHelper>();
    case DiagramKind::Comb:
        return std::make_unique<KavrCombDiagramWindowProcHelper>();
    case DiagramKind::CGG:
        return std::make_unique<KavrCGGDiagramWindowProcHelper>();
    case DiagramKind::Dynamics:
        return std::make_unique<DynamicsDiagramWindowProcHelper>();
    case DiagramKind::StrClust:
        return std::make_unique<KavrStrClustDiagramWindowProcHelper>();
    case DiagramKind::Gravity:
        return std::make_unique<KavrGravityDiagramWindowProcHelper>();
    default:
        return nullptr;
    }
}

PixelOffset GetDiagramPanOffset(const MaxCurveDiagramData& diagram)
{
    return diagram.GetHelper() ? diagram.GetHelper()->GetPanOffset() : PixelOffset{};
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
