/*
 * Groups the strands of a hair into clusters, as a modifier on the Max stack with a diagram for
 * editing the cluster shape. Evaluate passes the object to the node's Data, whose Apply sets up
 * the viewport or the render clusterer, drops clusters that no longer fit the strand count, runs
 * the clusterer on the hair and stores render clusters in the parameter block. The shape's knots
 * live in shape_ and are copied to and from the block by WriteShapeKnots and ReadShapeKnots, so
 * edits must be written before the block is saved, cloned or mapped. The diagram's window
 * procedure reaches its modifier through the window's user data.
 */
#include "plugins/autodesk/max/kavrilon/private/hairclusteringmodifier.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "hair/ihair.h"
#include "hair/strandhelpers.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/colormanager.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/gdi.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodeskmaxtypes.h"
#include "standalone/host/paramstructmapper.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace hairclustering_detail {

using Shape = Tavrin::Plugins::Kavrilon::ClusterShapeCurve;
using Clusterer = Tavrin::Plugins::Kavrilon::HairClusterer;

// One instance serves the whole class, so it keeps no modifier of its own; DlgProc finds the right
// one through the map's parameter block.
HairClusteringModifier::OpsDlgProc& Procedure()
{
    static HairClusteringModifier::OpsDlgProc procedure;
    return procedure;
}

// Set by BeginEditParams and cleared by EndEditParams, so null means that no rollout is open. The
// pointer is shared by the class, not kept per modifier.
IObjParam*& EditingIp()
{
    static IObjParam* ip = nullptr;
    return ip;
}

// Scales x and y by s and leaves z alone. The diagram follows a point's y, so a knot made with s =
// 0.2 draws a point at y = 1 in to 0.2.
Matrix3 ScaledIdentity(float s)
{
    Matrix3 m;
    m.SetRow(0, Point3(s, 0.0f, 0.0f));
    m.SetRow(1, Point3(0.0f, s, 0.0f));
    m.SetRow(2, Point3(0.0f, 0.0f, 1.0f));
    m.SetRow(3, Point3(0.0f, 0.0f, 0.0f));
    return m;
}

// Data::Apply compares this length with the hair's strand count to tell whether the clusters still
// belong to that hair.
int32_t PerStrandCount(const Clusterer& clusterer) { return static_cast<int32_t>(clusterer.GetStrandClusterIndices().size()); }

// Diagram point (x, y) as pixels, and its mirror image below the middle.
POINT ClustPixel(float x, float y, int w, int h, PixelOffset pan)
{
    // Pixel rows grow downwards, so a positive y lands below the middle, and y = 1 lies a quarter
    // of the height from it. With w = 200, h = 100 and no pan, (0.5, 1) becomes column 200 * 0.5 *
    // 0.99 + 1 = 100 and row 50 * 0.5 + 50 = 75.
    return POINT{pan.x + static_cast<LONG>(static_cast<float>(w) * x * 0.99f + 1.0f),
                 pan.y + static_cast<LONG>(static_cast<float>(h) / 2.0f * y * 0.5f + static_cast<float>(h) / 2.0f)};
}

POINT ClustMirror(float x, float y, int w, int h, PixelOffset pan)
{
    // The column is shared with ClustPixel; the row is measured the other way from the middle, so
    // the point that gave row 75 gives row 25 here.
    const POINT p = ClustPixel(x, y, w, h, pan);
    return POINT{p.x, pan.y + static_cast<LONG>(static_cast<float>(h) / 2.0f - y * static_cast<float>(h) / 2.0f * 0.5f)};
}

}  // namespace hairclustering_detail

namespace hcd = hairclustering_detail;

// ---- the diagram ----

float ClusterShapeDisplacedY(const Tavrin::Plugins::Kavrilon::ClusterShapeCurve& shape, float u, float y)
{
    // Blends what the two knots around u make of the height y, weighted by where u lies between
    // them; the knots must be sorted by position. Before the first knot the blend starts from the
    // identity at 0. With the default knots (0.5 scaled by 0.2, 1.0 scaled by 0.4) and y = 1, u =
    // 0.75 gives half of 0.2 plus half of 0.4 = 0.3, and u = 0.25 gives half of 1 plus half of 0.2
    // = 0.6.
    const auto& knots = shape.knots;
    if (knots.empty())
        return y;
    const int32_t count = static_cast<int32_t>(knots.size());
    int32_t j = 0;
    while (j < count && knots[static_cast<size_t>(j)].position < u)
        ++j;
    // Past the last knot j equals count; the index is held at the last knot and the clamp below
    // makes g 1, so the shape stays constant from there on.
    const int32_t m = std::min(j, count - 1);
    const float end = knots[static_cast<size_t>(m)].position;
    const float start = m > 0 ? knots[static_cast<size_t>(m - 1)].position : 0.0f;
    const float span = end - start;
    // Two knots at one position leave no span to divide by; a weight of 1 then takes the current
    // knot alone.
    const float g = span != 0.0f ? std::clamp((u - start) / span, 0.0f, 1.0f) : 1.0f;
    const Geometry::Matrix34 previous = m > 0 ? knots[static_cast<size_t>(m - 1)].transform : Geometry::Matrix34::Identity();
    const Geometry::Matrix34& current = knots[static_cast<size_t>(m)].transform;
    const Geometry::Vector3 local(0.0f, y, 0.0f);
    const Geometry::Vector3 q = (previous * local) * (1.0f - g) + (current * local) * g;
    return q.y();
}

// The helper pointer is stored in the window's user data when the rollout opens. Messages that
// arrive before that go to the default procedure.
LRESULT CALLBACK KavrClustDiagramWindowProcHelper::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* helper = reinterpret_cast<KavrClustDiagramWindowProcHelper*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!helper)
        return DefWindowProcW(window, message, wParam, lParam);
    RunHostEntry("Cluster shape diagram", [&] {
        // The signed 16-bit casts matter while the mouse is captured: a pointer one pixel left of
        // the window arrives as 0xFFFF and must read as -1, not 65535.
        const PixelOffset at{static_cast<int32_t>(static_cast<int16_t>(LOWORD(lParam))),
                             static_cast<int32_t>(static_cast<int16_t>(HIWORD(lParam)))};
        switch (message) {
        case WM_PAINT:
            helper->Paint(window);
            break;
        case WM_LBUTTONDOWN:
            helper->OnLeftButtonDown(window, wParam, lParam);
            break;
        case WM_LBUTTONUP:
            // A release counts only when the press began in this window, since OnLeftButtonDown is
            // what sets dragging_.
            if (helper->dragging_)
                helper->OnLeftButtonUp(window, wParam, lParam);
            break;
        case WM_RBUTTONDOWN:
            // A right press ends a drag as a release would: the shape keeps no copy to restore.
            if (helper->dragging_)
                helper->OnLeftButtonUp(window, wParam, lParam);
            else
                helper->OnRightButtonDown(window, wParam, lParam);
            break;
        case WM_MBUTTONDOWN:
            helper->panning_ = true;
            // The anchor is the press point less the pan so far, so a new pan goes on from the old
            // one without a jump. With an offset of 10, a press at 50 stores 40, and a move to 55
            // gives an offset of 15.
            helper->panAnchor_ = {at.x - helper->panOffset_.x, at.y - helper->panOffset_.y};
            break;
        case WM_MBUTTONUP:
            helper->panning_ = false;
            break;
        case WM_MOUSEMOVE:
            // Panning goes before dragging: while the middle button is held, the selected knot
            // does not follow the mouse.
            if (helper->panning_) {
                helper->panOffset_ = {at.x - helper->panAnchor_.x, at.y - helper->panAnchor_.y};
                InvalidateRect(window, nullptr, FALSE);
            } else if (helper->dragging_) {
                helper->OnMouseMove(window, wParam, lParam);
            }
            break;
        default:
            break;
        }
    });
    // The result depends on the message alone, not on how its handler ended, so the messages
    // served above return 0 and do not reach the default procedure.
    if (message == WM_PAINT || message == WM_LBUTTONDOWN || message == WM_LBUTTONUP || message == WM_RBUTTONDOWN ||
        message == WM_MBUTTONDOWN || message == WM_MBUTTONUP || message == WM_MOUSEMOVE)
        return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

// Undoes ClustPixel after taking off the pan, up to rounding. In a 200 by 100 window without pan,
// pixel (100, 75) gives x = 99 * 1.01 / 200, about 0.5, and y = 25 * 2 / 50 = 1. A client area
// without width or height gives a default point.
DiagramPoint KavrClustDiagramWindowProcHelper::GetMousePoint(HWND window, WPARAM, LPARAM lParam) const
{
    RECT client{};
    GetClientRect(window, &client);
    const int w = client.right - client.left;
    const int h = client.bottom - client.top;
    if (w <= 0 || h <= 0)
        return {};
    const float mx = static_cast<float>(static_cast<int16_t>(LOWORD(lParam)) - panOffset_.x);
    const float my = static_cast<float>(static_cast<int16_t>(HIWORD(lParam)) - panOffset_.y);
    const float half = static_cast<float>(h / 2);
    return {(mx - 1.0f) * 1.01f / static_cast<float>(w), (my - half) * 2.0f / half};
}

// The capture keeps moves and the release coming when the pointer leaves the window. From here
// until OnLeftButtonUp, dragging_ sends mouse moves to OnMouseMove.
void KavrClustDiagramWindowProcHelper::OnLeftButtonDown(HWND window, WPARAM wParam, LPARAM lParam)
{
    SetCapture(window);
    const DiagramPoint p = GetMousePoint(window, wParam, lParam);
    EditedShape().SelectOrAddKnot(p.x, p.y, true);
    InvalidateRect(window, nullptr, FALSE);
    RefreshDiagramViews();
    dragging_ = true;
}

// Also called for a right press during a drag. Deselecting with -1 turns the yellow marker red
// again, and the views are refreshed whatever the dynamic update setting, so a drag that was held
// back from them shows now.
void KavrClustDiagramWindowProcHelper::OnLeftButtonUp(HWND window, WPARAM, LPARAM)
{
    ReleaseCapture();
    EditedShape().selectedKnot = -1;
    InvalidateRect(window, nullptr, FALSE);
    RefreshDiagramViews();
    dragging_ = false;
}

void KavrClustDiagramWindowProcHelper::OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam)
{
    const DiagramPoint p = GetMousePoint(window, wParam, lParam);
    EditedShape().MoveSelectedKnot(p.x, p.y);
    InvalidateRect(window, nullptr, FALSE);
    // The diagram follows each move, but the scene does so only with dynamic update on, because a
    // refresh notifies the dependents and redraws the views.
    if (DynamicUpdateOn())
        RefreshDiagramViews();
}

void KavrClustDiagramWindowProcHelper::OnRightButtonDown(HWND window, WPARAM wParam, LPARAM lParam)
{
    const DiagramPoint p = GetMousePoint(window, wParam, lParam);
    Tavrin::Plugins::Kavrilon::ClusterShapeCurve& shape = EditedShape();
    // The knots stay sorted: the one at the tip end holds the shape there and is never deleted.
    const int32_t picked = shape.SelectOrAddKnot(p.x, p.y, false);
    // With three knots, a pick of 0 or 1 is deleted and a pick of 2 is kept; a negative pick fails
    // the first test.
    if (picked >= 0 && picked + 1 < static_cast<int32_t>(shape.knots.size()))
        shape.DeleteSelectedKnot();
    shape.selectedKnot = -1;
    InvalidateRect(window, nullptr, FALSE);
}

// Draws the shape as lines through sampled points: the straight stem, two strands that start from
// heights 0.5 and 1, and the mirror images of both. The knots are marked on top, the selected one
// in yellow.
void KavrClustDiagramWindowProcHelper::Paint(HWND window)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client{};
    GetClientRect(window, &client);
    const int w = client.right - client.left;
    const int h = client.bottom - client.top;
    const PixelOffset pan = panOffset_;
    const Tavrin::Plugins::Kavrilon::ClusterShapeCurve& shape = EditedShape();

    HBRUSH background = CreateSolidBrush(GetColorManager()->GetColor(7));
    HBRUSH grey = CreateSolidBrush(RGB(120, 120, 120));
    HPEN black = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HPEN darkGrey = CreatePen(PS_SOLID, 1, RGB(50, 50, 50));
    HPEN red = CreatePen(PS_SOLID, 3, RGB(255, 0, 0));
    HPEN yellow = CreatePen(PS_SOLID, 3, RGB(255, 255, 0));
    HGDIOBJ oldBrush = SelectObject(dc, background);
    HGDIOBJ oldPen = SelectObject(dc, black);
    // The window is invalidated without erasing, so this rectangle over the whole client area
    // wipes the previous picture. The next one frames the diagram at its panned place.
    Rectangle(dc, 0, 0, w, h);
    Rectangle(dc, pan.x, pan.y, pan.x + w, pan.y + h);

    constexpr int kSamples = 20;
    std::array<POINT, kSamples> stem{}, a{}, b{}, aMirror{}, bMirror{};
    for (int k = 0; k < kSamples; ++k) {
        // Dividing by 19 rather than 20 puts the first sample at 0 and the last at exactly 1.
        const float u = static_cast<float>(k) / static_cast<float>(kSamples - 1);
        const float ya = ClusterShapeDisplacedY(shape, u, 0.5f);
        const float yb = ClusterShapeDisplacedY(shape, u, 1.0f);
        const auto at = static_cast<size_t>(k);
        stem[at] = hcd::ClustPixel(u, 0.0f, w, h, pan);
        a[at] = hcd::ClustPixel(u, ya, w, h, pan);
        b[at] = hcd::ClustPixel(u, yb, w, h, pan);
        aMirror[at] = hcd::ClustMirror(u, ya, w, h, pan);
        bMirror[at] = hcd::ClustMirror(u, yb, w, h, pan);
    }
    SelectObject(dc, darkGrey);
    SelectObject(dc, grey);
    for (const auto* line : {&stem, &a, &b, &aMirror, &bMirror})
        Polyline(dc, line->data(), kSamples);

    for (size_t k = 0; k < shape.knots.size(); ++k) {
        const auto& knot = shape.knots[k];
        // The marker uses height 1, as the outer curve does, so it sits on that curve: a knot
        // scaled by 0.4 is marked at y = 0.4.
        const float y = (knot.transform * Geometry::Vector3(0.0f, 1.0f, 0.0f)).y();
        SelectObject(dc, static_cast<int32_t>(k) == shape.selectedKnot ? yellow : red);
        for (const POINT p : {hcd::ClustPixel(knot.position, y, w, h, pan), hcd::ClustMirror(knot.position, y, w, h, pan)})
            Rectangle(dc, p.x - 1, p.y - 1, p.x + 1, p.y + 1);
    }
    // The context gets its own brush and pen back first, since GDI does not delete an object that
    // is still selected into a context.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    for (HGDIOBJ object : {static_cast<HGDIOBJ>(background), static_cast<HGDIOBJ>(grey), static_cast<HGDIOBJ>(black),
                           static_cast<HGDIOBJ>(darkGrey), static_cast<HGDIOBJ>(red), static_cast<HGDIOBJ>(yellow)})
        DeleteObject(object);
    EndPaint(window, &paint);
}

// ---- the block ----

ParamBlockDesc2& HairClusteringModifier::BlockDescription()
{
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        // Runs once, on the first call; later calls return the same description.
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        d->AddMap({0, IDD_CLUSTERING, 141, 4000, &hcd::Procedure()});
        // The tables start empty. The constructor fills the two knot tables of a new modifier, and
        // Data::Apply fills the two cached index tables when a render needs it.
        d->AddParam(Parameter_ClustInd, "clustInd", TYPE_POINT3_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_ClustRange, "clustRange", TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_GlobKnotsPos, "globKnotsPos", TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_GlobKnotsTM, "globKnotsTM", TYPE_MATRIX3_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_UseRenderCache, "useRenderCache", TYPE_BOOL, 0, 563).Default(0).Control(TYPE_CHECKBUTTON, {1118});
        d->AddParam(Parameter_GenCount, "genCount", TYPE_INT, 0, 142)
            .Default(500)
            .Range(3, 999999999)
            .Spinner(EDITTYPE_INT, 1109, 1110, SPIN_AUTOSCALE);
        d->AddParam(Parameter_GenSeed, "genSeed", TYPE_INT, 0, 143)
            .Default(1)
            .Range(1, 999999999)
            .Spinner(EDITTYPE_INT, 1030, 1031, SPIN_AUTOSCALE);
        // The default equals the value that Data::Apply starts from before it reads the block.
        d->AddParam(Parameter_Thresh, "thresh", TYPE_WORLD, 0, 190)
            .Default(999.0f)
            .Range(0.00001f, 1e9f)
            .Spinner(EDITTYPE_UNIVERSE, 1114, 1115, SPIN_AUTOSCALE);
        d->AddParam(Parameter_DynUpdate, "dynUpdate", TYPE_BOOL, 0, 0).Default(1).Control(TYPE_SINGLECHECKBOX, {1112});
        d->AddParam(Parameter_UseUV, "useUV", TYPE_BOOL, 0, 558).Default(0).Control(TYPE_SINGLECHECKBOX, {1117});
        d->AddParam(Parameter_ClustMap, "clustMap", TYPE_TEXMAP, 0, 146).Control(TYPE_TEXMAPBUTTON, {1113});
        d->AddParam(Parameter_ThreshMap, "threshMap", TYPE_TEXMAP, 0, 191).Control(TYPE_TEXMAPBUTTON, {1116});
        d->AddParam(Parameter_CachedClusterIndices, "cachedClusterIndices", TYPE_INT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_CachedStrandClusterIndices, "cachedStrandClusterIndices", TYPE_INT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_StrandGroup, "strandGroup", TYPE_INT, P_ANIMATABLE, 541)
            .Default(0)
            .Range(0, 999)
            .Spinner(EDITTYPE_INT, 1493, 1494, SPIN_AUTOSCALE);
        // No control is named here because OpsDlgProc sets up the channel button and answers its
        // clicks itself.
        d->AddParam(Parameter_ClusteringChannel, "clusteringChannel", TYPE_INT, 0, 765).Default(0);
        return d;
    }();
    return *desc;
}

IObjParam* HairClusteringModifier::EditingInterface() { return hcd::EditingIp(); }

HairClusteringModifier::HairClusteringModifier(bool loading) : CurveStrandModifier(ClassRow, 0, CloneAs::New)
{
    // The description has to exist before the class descriptor is asked to make the parameter
    // blocks from it.
    BlockDescription();
    shape_.distanceThreshold = 1.0f;
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
    // A modifier being loaded gets its knots in OnCurveDiagramsLoaded, so the defaults go only to
    // a new one: scale 0.2 halfway along the strand and 0.4 at its tip. The table sizes are set
    // first, because an entry must exist before it can be given a value.
    if (!loading && parameterBlock) {
        parameterBlock->SetCount(Parameter_GlobKnotsTM, 2);
        parameterBlock->SetCount(Parameter_GlobKnotsPos, 2);
        parameterBlock->SetValue(Parameter_GlobKnotsTM, 0, hcd::ScaledIdentity(0.2f), 0);
        parameterBlock->SetValue(Parameter_GlobKnotsTM, 0, hcd::ScaledIdentity(0.4f), 1);
        parameterBlock->SetValue(Parameter_GlobKnotsPos, 0, 0.5f, 0);
        parameterBlock->SetValue(Parameter_GlobKnotsPos, 0, 1.0f, 1);
        ReadShapeKnots();
    }
}

HairClusteringModifier::~HairClusteringModifier() = default;

const std::map<std::string, int32_t>& HairClusteringModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"clusterCount", Parameter_GenCount},
        {"randomSeed", Parameter_GenSeed},
        {"clusterCurve", Parameter_GlobKnotsPos},
        {"distanceThreshold", Parameter_Thresh},
        {"useUv", Parameter_UseUV},
        {"strandGroup", Parameter_StrandGroup},
    });
    return names;
}

void HairClusteringModifier::GetValue(int32_t, std::vector<float>&) const {}

void HairClusteringModifier::SetValue(int32_t, Span<const float>) {}

// Dependents are notified in any case; the redraw goes through the edit interface and is left out
// when no rollout is open.
void HairClusteringModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    if (IObjParam* ip = hcd::EditingIp())
        ip->RedrawViews(t, REDRAW_NORMAL);
}

// A modifier without a parameter block counts as having dynamic update off.
bool HairClusteringModifier::DynamicUpdateOn() { return parameterBlock && parameterBlock->GetInt(Parameter_DynUpdate, 0) != 0; }

void HairClusteringModifier::RefreshDiagramViews()
{
    Interface* core = GetCOREInterface();
    RefreshViews(core ? core->GetTime() : 0);
}

// ---- knots and remembered clusters ----

void HairClusteringModifier::ReadShapeKnots()
{
    // Replaces the knots in shape_ with those of the block. Diagram edits that WriteShapeKnots has
    // not stored yet are lost here.
    if (!parameterBlock)
        return;
    // The position table alone decides how many knots there are; surplus transforms are ignored.
    const int count = parameterBlock->Count(Parameter_GlobKnotsPos);
    const int transforms = parameterBlock->Count(Parameter_GlobKnotsTM);
    shape_.knots.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto& knot = shape_.knots[static_cast<size_t>(i)];
        knot.position = parameterBlock->GetFloat(Parameter_GlobKnotsPos, 0, i);
        // A block whose transform table is shorter than its positions keeps the remaining knots plain.
        knot.transform = i < transforms ? ToMatrix34(parameterBlock->GetMatrix3(Parameter_GlobKnotsTM, 0, i))
                                        : Geometry::Matrix34::Identity();
        knot.index = i;
    }
}

void HairClusteringModifier::WriteShapeKnots()
{
    if (!parameterBlock)
        return;
    const int n = static_cast<int>(shape_.knots.size());
    // Both tables take the new size before they are filled, which also cuts off old entries: after
    // going from four knots to three, the fourth does not come back on the next read.
    parameterBlock->SetCount(Parameter_GlobKnotsPos, n);
    parameterBlock->SetCount(Parameter_GlobKnotsTM, n);
    for (int i = 0; i < n; ++i) {
        const auto& knot = shape_.knots[static_cast<size_t>(i)];
        parameterBlock->SetValue(Parameter_GlobKnotsPos, 0, knot.position, i);
        parameterBlock->SetValue(Parameter_GlobKnotsTM, 0, ToMatrix3(knot.transform), i);
    }
}

// The two lists describe one clustering and are loaded together. Data::Apply calls this only after
// checking that the stored index count equals the strand count.
void HairClusteringModifier::SetupClustersFromModifier(Tavrin::Plugins::Kavrilon::HairClusterer& clusterer)
{
    std::vector<int32_t> stems;
    std::vector<int32_t> indices;
    GetIntTab(parameterBlock, Parameter_CachedClusterIndices, stems);
    GetIntTab(parameterBlock, Parameter_CachedStrandClusterIndices, indices);
    TAVRIN_LOG_VERBOSE("Loaded {} clusters and {} indices from modifier", stems.size(), indices.size());
    clusterer.SetClusters(stems);
    clusterer.SetStrandClusterIndices(indices);
}

// Writes to the parameter block, so Data::Apply, which runs while the stack evaluates, wraps the
// call in StoreQuietly.
void HairClusteringModifier::ExportClustersToModifier(const Tavrin::Plugins::Kavrilon::HairClusterer& clusterer)
{
    SetIntTab(parameterBlock, Parameter_CachedClusterIndices, clusterer.GetClusters());
    SetIntTab(parameterBlock, Parameter_CachedStrandClusterIndices, clusterer.GetStrandClusterIndices());
    TAVRIN_LOG_VERBOSE("Set {} clusters and {} indices to modifier", clusterer.GetClusters().size(),
                       clusterer.GetStrandClusterIndices().size());
}

std::vector<HairClusteringModifier::Data*> HairClusteringModifier::GetClusteringData() const
{
    std::vector<Data*> list;
    // The cast leaves out null entries and data of other types. The returned pointers are borrowed
    // and must not be deleted by the caller.
    for (LocalModData* local : GetLocalModDataList())
        if (auto* data = dynamic_cast<Data*>(local))
            list.push_back(data);
    return list;
}

// ---- per node ----

HairClusteringModifier::Data::Data() { RegisterNotification(&Data::NotifyPreSave, this, 0x0D); }

// The clusters and flags are copied, so the clone does not start as uninitialized. The owner is
// copied as well and is set anew when Evaluate next runs this data under its modifier.
HairClusteringModifier::Data::Data(const Data& other)
    : LocalModData(other),
      owner_(other.owner_),
      viewport(other.viewport),
      render(other.render),
      cachedRootCount_(other.cachedRootCount_),
      initialized(other.initialized),
      regenerateViewport(other.regenerateViewport),
      clusterMapHolder_(other.clusterMapHolder_),
      thresholdMapHolder_(other.thresholdMapHolder_)
{
    // Registered like a constructed one, or knots edited on a clone's node would not be saved.
    RegisterNotification(&Data::NotifyPreSave, this, 0x0D);
}

// Takes the same function, object and code as the registration, so the host does not call
// NotifyPreSave with a destroyed object.
HairClusteringModifier::Data::~Data() { UnRegisterNotification(&Data::NotifyPreSave, this, 0x0D); }

// Brings the knots edited in the diagram into the block, which is where they are saved from. Each
// Data is registered, so a modifier with several nodes writes the same knots once for each. Data
// that Evaluate has not given an owner stops at the check.
void HairClusteringModifier::Data::NotifyPreSave(void* param, NotifyInfo* info)
{
    RunHostEntry("Hair clustering pre-save", [&] {
        if (!TAVRIN_CHECK(info != nullptr, "arg != nullptr"))
            return;
        auto* data = static_cast<Data*>(param);
        if (!TAVRIN_CHECK(data != nullptr, "data != nullptr"))
            return;
        if (!TAVRIN_CHECK(data->owner_ != nullptr, "data->owner_ != nullptr"))
            return;
        data->owner_->WriteShapeKnots();
    });
}

void HairClusteringModifier::Data::ClearAllClusters()
{
    // Without an owner nothing is cleared, not even the two clusterers. The cached tables of the
    // block are left to HairClusteringModifier::ClearClusters.
    if (!owner_)
        return;
    if (IParamBlock2* block = owner_->GetParamBlock())
        block->ZeroCount(Parameter_ClustInd);
    viewport.ClearClusters();
    render.ClearClusters();
}

// Carries the block's settings to the given clusterer for time t. The reads that take validity
// narrow it to the span in which their values hold, and Apply passes the result on to the object.
void HairClusteringModifier::SetUpClusterer(Data& data, Tavrin::Plugins::Kavrilon::HairClusterer& clusterer, TimeValue t,
                                            Interval& validity)
{
    Texmap* clustMap = ReadTexmap(parameterBlock, Parameter_ClustMap, t, validity);
    Texmap* threshMap = ReadTexmap(parameterBlock, Parameter_ThreshMap, t, validity);
    int useUv = 0;
    parameterBlock->GetValue(Parameter_UseUV, t, useUv, validity);
    // The maps are brought up to time t before the clusterer gets the wrappers through which it
    // samples them.
    UpdateTexmaps(validity, t, clustMap, threshMap);
    clusterer.SetClusterMap(StrandModifierMap(data.clusterMapHolder_, clustMap, false));
    clusterer.SetThresholdMap(StrandModifierMap(data.thresholdMapHolder_, threshMap, false));
    clusterer.SetUseUv(useUv == 1);
    clusterer.clusteringChannel = Tavrin::Kavrilon::UnpackStrandChannel(parameterBlock->GetInt(Parameter_ClusteringChannel, 0));
    // The first arguments are the clusterer's own value numbers: 0 takes the cluster count, 1 the
    // seed and 5 the strand group.
    clusterer.SetValue(0, parameterBlock->GetInt(Parameter_GenCount, 0));
    clusterer.SetValue(1, parameterBlock->GetInt(Parameter_GenSeed, 0));
    clusterer.SetValue(5, parameterBlock->GetInt(Parameter_StrandGroup, 0));
}

// Clusters one node's hair, with separate clusterers for viewport and render so that neither
// overwrites the other's clusters. The order matters: settings and knots are brought in first,
// then outdated clusters are dropped, then the clusterer runs, and only after that is its result
// stored in the block.
void HairClusteringModifier::Data::Apply(TimeValue t, ObjectState* os, HairClusteringModifier* modifier)
{
    // The cast to HairObject below relies on this class ID test; other objects pass through
    // unchanged.
    if (!os || !os->obj || os->obj->ClassID() != StrandModifierHairObjectClassId)
        return;
    Hair* hair = static_cast<HairObject*>(os->obj)->GetHair(true);
    if (!hair)
        return;
    cachedRootCount_ = hair->GetStrandCount();
    const bool rendering = modifier->IsRendering();
    Tavrin::Plugins::Kavrilon::HairClusterer& clusterer = rendering ? render : viewport;
    // On the first run for this node the block's knots replace the shape, and the clusterer in use
    // starts without clusters.
    if (!initialized) {
        modifier->ReadShapeKnots();
        clusterer.ClearStrandClusterIndices();
        clusterer.ClearClusterList();
        initialized = true;
    }
    // Starts from the geometry's own validity and is narrowed by the animated values read below.
    // The last line hands it back to the object, so that a time outside it brings a new
    // evaluation.
    Interval validity = os->obj->ChannelValidity(t, GEOM_CHAN_NUM);
    modifier->SetUpClusterer(*this, clusterer, t, validity);
    IParamBlock2* block = modifier->GetParamBlock();
    float threshold = 999.0f;
    block->GetValue(Parameter_Thresh, t, threshold, validity);
    // The threshold travels with the shape, which the modifier's nodes share, and not with the
    // clusterer.
    modifier->Shape().distanceThreshold = threshold;
    // Too few strands to make clusters of.
    if (cachedRootCount_ < 4)
        return;
    TAVRIN_LOG_VERBOSE("HairClusteringModifier::Apply time:{}, isRendering:{}", t, rendering);
    const bool remember = block->GetInt(Parameter_UseRenderCache, 0) == 1;
    bool renderRegenerated = false;
    if (rendering && remember) {
        const int n = block->Count(Parameter_CachedStrandClusterIndices);
        // Remembered clusters fit only if one index is stored per strand. With 1000 indices stored
        // and 1200 strands now, the render clusters are dropped, made anew and stored again
        // further down.
        if (n != cachedRootCount_) {
            render.ClearClusterList();
            renderRegenerated = true;
            TAVRIN_LOG_VERBOSE("Invalidated render clusters because cachedStrandClusterIndicesCount ({}) != cachedRootCount_ ({})",
                               n, cachedRootCount_);
        } else {
            // The block is read only when the render clusterer holds nothing, so later frames go
            // on with the clusters already loaded.
            if (!render.HasClusters())
                modifier->SetupClustersFromModifier(render);
            TAVRIN_LOG_VERBOSE("Using {} cached render clusters", hcd::PerStrandCount(render));
        }
    }
    // Viewport clusters are renewed on request or when the strand count has changed. The render
    // clusters go with them unless they are remembered; remembered ones stay until the stored
    // count stops matching, for instance after GenerateClusters has emptied the tables.
    if (regenerateViewport || hcd::PerStrandCount(viewport) != cachedRootCount_) {
        const int32_t before = hcd::PerStrandCount(viewport);
        viewport.ClearClusterList();
        if (!remember) {
            render.ClearClusterList();
            renderRegenerated = true;
            TAVRIN_LOG_VERBOSE("Invalidated render clusters");
        }
        if (!rendering)
            TAVRIN_LOG_VERBOSE("Generated viewport clusters {} ({} {})", before, cachedRootCount_, regenerateViewport);
        regenerateViewport = false;
    }
    clusterer.Apply(hair, &modifier->Shape());
    if (renderRegenerated)
        TAVRIN_LOG_VERBOSE("Generated {} render clusters", hcd::PerStrandCount(render));
    // Only a render writes the tables, and only when the stored count differs from the strand
    // count, so rendering further frames of the same hair does not write them again.
    if (rendering && block->Count(Parameter_CachedStrandClusterIndices) != cachedRootCount_) {
        // Written while the stack evaluates: no key, no undo record, no new evaluation.
        modifier->StoreQuietly([&] { modifier->ExportClustersToModifier(render); });
        TAVRIN_LOG_VERBOSE("Stored {} render clusters into modifier", hcd::PerStrandCount(render));
    }
    os->obj->UpdateValidity(GEOM_CHAN_NUM, validity);
}

// The first evaluation on a node creates its Data and leaves it in the context, which keeps it for
// later runs. The owner is set each time, because copied data arrives with the owner of its
// source.
void HairClusteringModifier::Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode*)
{
    auto* data = dynamic_cast<Data*>(mc.localData);
    if (!data) {
        data = new Data();
        mc.localData = data;
    }
    Tavrin::Kavrilon::IHair* hair = GetStrandHair(os);
    if (!TAVRIN_CHECK(hair != nullptr, "hair != nullptr") || !parameterBlock)
        return;
    UpdateChannels(hair);
    data->owner_ = this;
    data->Apply(t, os, this);
}

// ---- changes, scripting, rendering ----

void HairClusteringModifier::OnBlockChanged(ParamID id)
{
    // With dynamic update off, none of the cases below runs.
    if (!parameterBlock || parameterBlock->GetInt(Parameter_DynUpdate, 0) == 0)
        return;
    switch (id) {
    case Parameter_GenCount:
    case Parameter_GenSeed:
    case Parameter_Thresh:
    case Parameter_UseUV:
        // Nothing is rebuilt here; each node's data is asked to renew its viewport clusters the
        // next time it is applied.
        for (Data* data : GetClusteringData())
            data->RequestViewportRegeneration();
        break;
    case Parameter_ClustMap:
    // A changed map only refreshes the views and does not ask for new clusters.
    case Parameter_ThreshMap:
        if (Interface* core = GetCOREInterface())
            RefreshViews(core->GetTime());
        break;
    case Parameter_UseRenderCache:
        GenerateClusters();
        break;
    default:
        break;
    }
}

// Throws away the current clusters and, when clusters are to be remembered, has the stack
// evaluated as if rendering so that the tables are filled at once. It needs the edit interface for
// the current time and does nothing while no rollout is open.
void HairClusteringModifier::GenerateClusters()
{
    IObjParam* ip = hcd::EditingIp();
    if (!ip || !parameterBlock)
        return;
    for (Data* data : GetClusteringData())
        data->RequestViewportRegeneration();
    // Empty tables give a stored count of 0, which Data::Apply sees as a mismatch for a hair of
    // four or more strands, and so it makes and stores new render clusters.
    parameterBlock->ZeroCount(Parameter_CachedClusterIndices);
    parameterBlock->ZeroCount(Parameter_CachedStrandClusterIndices);
    if (parameterBlock->GetInt(Parameter_UseRenderCache, 0) != 1)
        return;
    using Notifier = Tavrin::Plugins::Kavrilon::RenderNotifier;
    const bool wasRendering = Notifier::IsRenderingScene();
    // The destructor puts the previous flag back on every way out, including an exception during
    // the evaluation.
    struct Restore {
        bool flag;
        ~Restore() { Notifier::SetRenderingScene(flag, true); }
    } restore{wasRendering};
    // The flag must be up before the notification goes out, so that the evaluation it brings on
    // takes the render path. The interval covers the current time alone.
    Notifier::SetRenderingScene(true, true);
    const TimeValue now = ip->GetTime();
    NotifyDependents(Interval(now, now), 0x23FF, REFMSG_MOD_EVAL);
}

void HairClusteringModifier::ClearClusters()
{
    if (!hcd::EditingIp() || !parameterBlock)
        return;
    for (Data* data : GetClusteringData())
        data->ClearAllClusters();
    NotifyDependents(FOREVER, PART_TOPO | PART_GEOM, REFMSG_CHANGE);
    // With a stored count of 0, the next render that remembers clusters makes new ones instead of
    // loading those just cleared.
    parameterBlock->SetCount(Parameter_CachedStrandClusterIndices, 0);
}

FPInterfaceDesc* HairClusteringModifierFPInterface::GetDescByID(Interface_ID id)
{
    return PublishedDescriptionOf(TableDescriptor(HairClusteringModifier::ClassRow), id);
}

// Function 0 generates and 1 clears; any other number is refused before anything runs. A call that
// does not complete is reported to the script as FPS_FAIL.
FPStatus HairClusteringModifierFPInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue&, FPParams*)
{
    if (fid != 0 && fid != 1)
        return FPS_NO_SUCH_FUNCTION;
    const bool ran = RunHostEntry("Hair clustering script", [&] {
        if (fid == 0)
            GenerateClusters();
        else
            ClearClusters();
    });
    return ran ? FPS_OK : FPS_FAIL;
}

BaseInterface* HairClusteringModifier::GetInterface(Interface_ID id)
{
    // The static casts first move to the right base inside this object, because reinterpret_cast
    // does not adjust the address; applied to this directly, it could point at another base.
    if (id == HairClusteringModifierInterfaceId)
        return reinterpret_cast<BaseInterface*>(
            static_cast<FPMixinInterface*>(static_cast<HairClusteringModifierFPInterface*>(this)));
    return CurveStrandModifier::GetInterface(id);
}

int HairClusteringModifier::RenderBegin(TimeValue, ULONG)
{
    SetRenderingScene(true, true);
    return 1;
}

int HairClusteringModifier::RenderEnd(TimeValue)
{
    SetRenderingScene(false, true);
    return 1;
}

// Dependents are notified only when the flag really changes. Entering or leaving a render switches
// Data::Apply to the other clusterer, so the geometry has to be evaluated again.
bool HairClusteringModifier::SetRenderingScene(bool rendering, bool invalidate)
{
    const bool changed = RenderRepresentable::SetRenderingScene(rendering, invalidate);
    if (changed && invalidate)
        NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    return changed;
}

ReferenceTarget* HairClusteringModifier::Clone(RemapDir& remap)
{
    // The knots reach the clone through the parameter block: they are written before the base
    // class clones, and the clone then reads them into its own shape. Without the write, the clone
    // would get the knots as last stored and miss newer diagram edits.
    RunHostEntry("Clone", [&] { WriteShapeKnots(); });
    ReferenceTarget* clone = CurveStrandModifier::Clone(remap);
    if (auto* made = dynamic_cast<HairClusteringModifier*>(static_cast<Modifier*>(clone)))
        made->ReadShapeKnots();
    return clone;
}

void HairClusteringModifier::OnCurveDiagramsLoaded()
{
    CurveStrandModifier::OnCurveDiagramsLoaded();
    // The constructor sets no knots when loading, so the shape is filled here from the loaded
    // block.
    ReadShapeKnots();
}

void HairClusteringModifier::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    // Set before the base class opens the rollout, so that code run while it opens already finds
    // the interface.
    hcd::EditingIp() = ip;
    CurveStrandModifier::BeginEditParams(ip, flags, prev);
    RunHostEntry("Hair clustering diagram", [&] {
        IParamMap2* map = parameterBlock ? parameterBlock->GetMap(0) : nullptr;
        HWND rollout = map ? map->GetHWnd() : nullptr;
        // WindowProc reads the stored value back as a KavrClustDiagramWindowProcHelper pointer, so
        // the modifier must be cast to that base before it becomes an integer. A missing map,
        // rollout or diagram control just skips the step.
        if (HWND diagram = rollout ? GetDlgItem(rollout, IDC_DIAGRAM) : nullptr)
            SetWindowLongPtrW(diagram, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(static_cast<KavrClustDiagramWindowProcHelper*>(this)));
    });
}

void HairClusteringModifier::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    CurveStrandModifier::EndEditParams(ip, flags, next);
    // Cleared only after the base class has finished closing, so the interface is available until
    // then.
    hcd::EditingIp() = nullptr;
}

void HairClusteringModifier::MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                                            Tavrin::Plugins::Kavrilon::Standalone::Operators::HairClusteringParams& params)
{
    // The record carries the knots as the diagram shows them.
    WriteShapeKnots();
    mapper.MapInt(params.strandGroup, Parameter_StrandGroup);
    mapper.MapInt(params.clusterCount, Parameter_GenCount);
    mapper.MapInt(params.randomSeed, Parameter_GenSeed);
    mapper.MapBool(params.rememberClusters, Parameter_UseRenderCache);
    // Each knot is built from one entry of both tables; the ids stand in the order in which the
    // function maps them, transform first and then position.
    mapper.MapArray(params.shapeKnots, {static_cast<int16_t>(Parameter_GlobKnotsTM), static_cast<int16_t>(Parameter_GlobKnotsPos)},
                    [](auto& element, Tavrin::Plugins::Kavrilon::Standalone::Operators::ShapeKnotParam& knot) {
                        element.MapMatrix(knot.transform);
                        element.MapFloat(knot.position);
                    });
    mapper.MapBool(params.useUVCoordinates, Parameter_UseUV);
    mapper.MapFloat(params.threshhold, Parameter_Thresh);
    mapper.MapTextureMapWithMapChannel(params.clusterMapOrNull, Parameter_ClustMap, -1);
    mapper.MapChannel(params.clusterChannelOrNull, Parameter_ClusteringChannel);
    mapper.MapTextureMapWithMapChannel(params.threshholdMapOrNull, Parameter_ThreshMap, -1);
    // The remembered clusters are taken as the block stores them, not from the render clusterer of
    // a node.
    mapper.MapIntArray(params.rememberedClusters.clusterIndices, Parameter_CachedClusterIndices);
    mapper.MapIntArray(params.rememberedClusters.strandClusterIndices, Parameter_CachedStrandClusterIndices);
}

// Serves whichever modifier owns the block behind the map; a message without such an owner is left
// unhandled.
INT_PTR HairClusteringModifier::OpsDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam,
                                                    INT_PTR)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    auto* modifier = block ? dynamic_cast<HairClusteringModifier*>(block->GetOwner()) : nullptr;
    if (!modifier)
        return 0;
    RunHostEntry("Hair clustering rollout", [&] {
        if (message == WM_INITDIALOG) {
            SetupChanButton(dialog, IDC_CLUSTERING_CHANNEL, block, Parameter_ClusteringChannel, false);
            // The diagram edits the shape of the modifier whose rollout holds it.
            if (HWND diagram = GetDlgItem(dialog, IDC_DIAGRAM))
                SetWindowLongPtrW(diagram, GWLP_USERDATA,
                                  reinterpret_cast<LONG_PTR>(static_cast<KavrClustDiagramWindowProcHelper*>(modifier)));
        }
        else if (message == WM_COMMAND && LOWORD(wParam) == IDC_CLUSTERING_CHANNEL)
            OnChanButton(dialog, IDC_CLUSTERING_CHANNEL, block, Parameter_ClusteringChannel, 0xFFF, 0);
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
