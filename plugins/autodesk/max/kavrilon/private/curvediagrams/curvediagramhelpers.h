#pragma once
// The mouse editing and painting of diagram controls. One helper belongs to each diagram; it is
// bound to the diagram's user on the first message a control showing the diagram receives.

#include <cstdint>
#include <memory>

#include "platform/win32/windef.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/maxcurvediagramdata.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class CurveDiagramUser;

struct DiagramPoint {
    float x = 0.0f;
    float y = 0.0f;
};

struct PixelOffset {
    int32_t x = 0;
    int32_t y = 0;
};

class CurveDiagramsWindowProcHelper {
public:
    virtual ~CurveDiagramsWindowProcHelper();
    // Picks or inserts a knot and starts a drag.
    virtual void OnLeftButtonDown(HWND window, WPARAM wParam, LPARAM lParam);
    virtual void OnLeftButtonUp(HWND window, WPARAM wParam, LPARAM lParam);
    virtual void Paint(HWND window, MaxCurveDiagramData* diagram) = 0;
    virtual void OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam) = 0;
    // Deletes the knot under the cursor.
    virtual void OnRightButtonDown(HWND window, WPARAM wParam, LPARAM lParam);
    // x over [0, 1] across the control, y 0 on the centre line and 5 at the edges, downwards.
    virtual DiagramPoint GetMousePoint(HWND window, WPARAM wParam, LPARAM lParam);

    // The diagram window procedure's dispatch, bound being the diagram the control shows.
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, MaxCurveDiagramData& bound);

    CurveDiagramUser* GetUser() const { return curveDiagramUser_; }
    bool IsDragging() const { return dragging_; }
    bool IsPanning() const { return panning_; }
    PixelOffset GetPanOffset() const { return panOffset_; }
    int32_t GetDiagramIndex() const { return diagramIndex_; }

protected:
    // The user's diagram this helper edits; null without a user.
    MaxCurveDiagramData* EditedDiagram() const;
    // The mouse position minus the pan offset, in client pixels.
    PixelOffset ToDiagramPoint(HWND window, LPARAM lParam) const;
    // The client rectangle's width and height; (0, 0) when the window has none.
    static PixelOffset ClientSizeOf(HWND window);
    // About six pixels in diagram x; a control without width keeps the diagram's own tolerance.
    static void UsePixelPickTolerance(MaxCurveDiagramData& diagram, HWND window);

    CurveDiagramUser* curveDiagramUser_ = nullptr;
    bool dragging_ = false;
    bool panning_ = false;
    PixelOffset panAnchor_;
    PixelOffset panOffset_;
    int32_t diagramIndex_ = 0;
    bool clampNegatives_ = true;

private:
    void Bind(MaxCurveDiagramData& bound);
};

// The symmetric band of the thickness and simple kinds, sampled at the kind's own positions.
class ThicknessDiagramWindowProcHelper : public CurveDiagramsWindowProcHelper {
public:
    void Paint(HWND window, MaxCurveDiagramData* diagram) override;
    void OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam) override;
};

class KavrSimpleDiagramWindowProcHelper : public CurveDiagramsWindowProcHelper {
public:
    void Paint(HWND window, MaxCurveDiagramData* diagram) override;
    void OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam) override;
};

// The helper a kind is painted and edited by; null for None and for the kinds whose painting
// belongs to the classes that own them and has not been built yet.
std::unique_ptr<CurveDiagramsWindowProcHelper> CreateDiagramHelper(DiagramKind kind);

// (0, 0) for a diagram without a helper.
PixelOffset GetDiagramPanOffset(const MaxCurveDiagramData& diagram);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
