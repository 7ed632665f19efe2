// Viewport drawing and hit testing of strands, for plain hair and for guides.

#include <algorithm>
#include <exception>
#include <unordered_set>
#include <vector>

#include "nativetools/random.h"
#include "operators/generators/randomrealarray.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitrecords.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {

// Bounds the stack buffers of DrawStrand. Pieces start 31 points apart, so the end of one is drawn
// again as the start of the next and the line has no gap: 63 points make the pieces 0 to 31 and 31
// to 62.
constexpr int32_t DrawPiece = 32;     // points per piece of DrawStrand, overlapping by one
constexpr int32_t DisplayPiece = 31;  // points per piece of DisplayStrands

// The count and the read come as member pointers, so one routine serves the selected, hidden and
// frozen ids. A failed read gives an empty list, which the callers treat as no strand being in
// that state.
std::vector<int32_t> IdList(const IHair& hair, int32_t (IHair::*count)() const,
                            bool (IHair::*get)(int32_t, int32_t, int32_t*) const)
{
    std::vector<int32_t> ids(static_cast<size_t>((hair.*count)()));
    if (!ids.empty() && !(hair.*get)(0, static_cast<int32_t>(ids.size()), ids.data()))
        ids.clear();
    return ids;
}

// A snapshot taken at construction; later changes to the hair don't reach it. The sets hold ids
// while the drawing loops run over indices, so a lookup has to go through ids[index] first.
struct StrandSets {
    std::unordered_set<int32_t> selected, hidden, frozen;
    std::vector<int32_t> ids;  // per strand: its id, or its index without ids

    explicit StrandSets(const Hair& hair)
    {
        for (int32_t id : IdList(hair, &IHair::GetSelectedStrandIdCount, &IHair::GetSelectedStrandIds))
            selected.insert(id);
        for (int32_t id : IdList(hair, &IHair::GetHiddenStrandIdCount, &IHair::GetHiddenStrandIds))
            hidden.insert(id);
        for (int32_t id : IdList(hair, &IHair::GetFrozenStrandIdCount, &IHair::GetFrozenStrandIds))
            frozen.insert(id);
        const int32_t n = hair.GetStrandCount();
        ids.resize(static_cast<size_t>(n));
        // The indices go in first, as the value that stands when the hair has no ids: three
        // strands without ids get 0, 1, 2.
        for (int32_t i = 0; i < n; ++i)
            ids[static_cast<size_t>(i)] = i;
        if (hair.HasStrandIds() && n > 0)
            hair.GetStrandIds(0, n, ids.data());
    }
};

// Returns an empty vector for a strand without points or when a read fails, so loops over the
// result simply draw nothing.
std::vector<Point3> ObjectPoints(const Hair& hair, int32_t strand)
{
    int32_t count = 0;
    if (!hair.GetStrandPointCounts(strand, 1, &count) || count <= 0)
        return {};
    std::vector<Vector3> points(static_cast<size_t>(count));
    if (!hair.GetStrandPointsAsValidated(strand, 0, count, points.data()))
        return {};
    std::vector<Point3> out(points.size());
    std::transform(points.begin(), points.end(), out.begin(), [](const Vector3& v) { return ToPoint3(v); });
    return out;
}

// A drawing reads the points through the strands' frames and leaves the hair as it found it. The
// frames are validated only where the points are stored in strand space already, since validating
// stores them there first.
void ValidateFramesLeavingPoints(Hair& hair)
{
    if (hair.GetCoordinateSpace() == IHair::CoordinateSpace::Strand)
        hair.UpdateStrandTransformationsIfNeeded();
}

// Tangents along a piece: from each point's predecessor, the first towards its successor.
void Tangents(const Point3* points, int32_t n, Point3* out)
{
    // Reads points[1] even for the first point, so n must be at least 2; both callers make sure of
    // that. A point shared by two pieces gets a tangent from its predecessor in the first and
    // towards its successor in the second.
    for (int32_t j = 0; j < n; ++j)
        out[j] = j == 0 ? Normalize(points[1] - points[0]) : Normalize(points[j] - points[j - 1]);
}

// 30 values in chunks of three, shared by every guides container: group colours repeat after ten.
const Tavrin::Plugins::Kavrilon::RandomRealArray& GroupColors()
{
    // Filled once, on the first call. The key is fixed, so a group keeps its colour from one
    // redraw to the next.
    static const Tavrin::Plugins::Kavrilon::RandomRealArray table = [] {
        Tavrin::Plugins::Kavrilon::RandomRealArray t;
        t.Reset(RandomKey(4, 0, 0, 1), 10, 3);
        return t;
    }();
    return table;
}

}  // namespace

Point3 GroupColor(int32_t group)
{
    // Has to come before the remainder: in C++ a negative group % 10 is zero or negative and would
    // be no valid row. Groups 3 and 13 both read row 3.
    if (group < 0)
        return Point3(0.0f, 0.0f, 0.0f);
    const auto& table = GroupColors();
    return Point3(table.GetNumber(group % 10, 0), table.GetNumber(group % 10, 1), table.GetNumber(group % 10, 2));
}

// Compares the z axis of the strand's frame, turned by the object transform, with the z axis of
// the camera. cameraTransform is the inverse of the view matrix, which callers invert once before
// their loop. Hair without per-strand frames uses the identity, so all its strands face along the
// object's z axis.
bool Hair::IsStrandBackFacing(int32_t strand, const Matrix3& objectTransform, const Matrix3& cameraTransform)
{
    // The frame as stored: validating it here would store the points in strand space.
    Matrix34 frame = Matrix34::Identity();
    if (UsesPerStrandTransformations() && !GetStrandToObjectTransforms(strand, 1, &frame))
        frame = Matrix34::Identity();
    const Point3 z = objectTransform.VectorTransform(Point3(frame[6], frame[7], frame[8]));
    // A 3ds Max camera looks down its negative z axis, so row 2 points back at the viewer and a
    // positive product means the strand faces it. A strand exactly edge-on gives 0 and counts as
    // back facing.
    return DotProd(z, cameraTransform.GetRow(2)) <= 0.0f;
}

// The result tells only of hits: true when hitTesting is set and the window holds a hit code,
// false for a finished drawing, a strand of fewer than two points or a failed read. The hit code
// is not cleared here, so one left from an earlier strand makes this one return true after its
// first piece.
bool Hair::DrawStrand(int32_t strand, GraphicsWindow& window, bool hitTesting, bool normals)
{
    // A standard exception ends this strand alone; the caller's loop goes on with the next and
    // still reaches the lines that restore the window's state.
    try {
        int32_t count = 0;
        if (!vertices_ || !GetStrandPointCounts(strand, 1, &count) || count < 2)
            return false;
        Vector3 piece[DrawPiece];
        Point3 points[DrawPiece];
        Point3 pieceNormals[DrawPiece + 1];
        // A last piece of one point would only repeat the previous piece's end.
        for (int32_t o = 0; o < count - 1; o += DrawPiece - 1) {
            const int32_t n = std::min(count - o, DrawPiece);
            if (!GetStrandPointsAsValidated(strand, o, n, piece))
                return false;
            for (int32_t j = 0; j < n; ++j)
                points[j] = ToPoint3(piece[j]);
            if (normals) {
                Tangents(points, n, pieceNormals);
                window.polylineN(n, points, pieceNormals, 0, nullptr);
            } else {
                window.polyline(n, points, nullptr, 0, nullptr);
            }
            if (hitTesting && window.checkHitCode())
                return true;
        }
        return false;
    } catch (const std::exception&) {
        mprintf(L"Kavrilon: Error with strand display\n");
        return false;
    }
}

void Hair::DisplayStrands(GraphicsWindow& window, const Matrix3* viewMatrix)
{
    if (GetLegacyDisplayFlagB() || !vertices_)
        return;
    const Matrix3 transform = window.getTransform();
    Matrix3 inverseTransform = transform;
    inverseTransform.Invert();
    Point3 view(0.0f, 0.0f, 0.0f);
    if (viewMatrix) {
        Matrix3 inverseView = *viewMatrix;
        inverseView.Invert();
        // The direction the camera looks in, brought into object space because the points and
        // tangents are there too. Its length doesn't matter, as the normals made from it are
        // normalized.
        view = inverseTransform.VectorTransform(-inverseView.GetRow(2));
    }
    const int32_t strands = GetStrandCount();
    Vector3 piece[DisplayPiece];
    Point3 points[DisplayPiece];
    Point3 normals[DisplayPiece];
    for (int32_t s = 0; s < strands; ++s) {
        const int32_t count = StrandPointCount(s);
        if (count < 2)
            continue;
        window.setTransform(transform);
        for (int32_t o = 0; o < count; o += DisplayPiece) {
            const int32_t n = std::min(count - o, DisplayPiece);
            if (n < 2 || !GetStrandPointsAsValidated(s, o, n, piece))
                break;
            for (int32_t j = 0; j < n; ++j)
                points[j] = ToPoint3(piece[j]);
            Tangents(points, n, normals);
            // Turns each tangent into the normal that is perpendicular to the strand and leans
            // most towards the viewer. With view (0, 0, -1) and tangent (1, 0, 0) the inner
            // product is (0, -1, 0) and the outer one (0, 0, 1), back at the camera. Without a
            // view matrix the tangents themselves are passed as normals.
            if (viewMatrix)
                for (int32_t j = 0; j < n; ++j)
                    normals[j] = Normalize(CrossProd(CrossProd(view, normals[j]), normals[j]));
            window.polylineN(n, points, normals, 0, nullptr);
        }
    }
}

bool Hair::HitTestStrands(GraphicsWindow& window, const HitRegion& region, bool abortOnFirstHit)
{
    if (GetLegacyDisplayFlagB())
        return false;
    // Kept so that the window gets its own limits back after the loop. In between, GW_PICK makes
    // drawing calls test against the region instead of showing anything, and lighting is switched
    // off.
    const DWORD limits = window.getRndLimits();
    window.setRndLimits((limits & ~GW_ILLUM) | GW_PICK);
    window.setHitRegion(&region);
    // Must precede the first strand, since the code adds up over drawing calls and an old hit
    // would be reported as one on this hair.
    window.clearHitCode();
    window.setTransform(window.getTransform());
    const int32_t strands = GetStrandCount();
    for (int32_t s = 0; s < strands; ++s)
        if (DrawStrand(s, window, true, false) && abortOnFirstHit)
            break;
    window.setRndLimits(limits);
    return window.checkHitCode() != FALSE;
}

// Records each hit strand by its index, not its id, and returns how many were added. Unlike
// HitTestStrands it leaves the render limits alone, so the window has to be in pick mode before
// the call.
int32_t Hair::HitTestEditableStrands(GraphicsWindow& window, const HitRegion& region, int32_t flags,
                                     SubObjHitList& hits, const Matrix3* viewMatrix)
{
    constexpr int32_t SkipBackFacing = 0x8000000;
    window.setHitRegion(&region);
    window.clearHitCode();
    const Matrix3 transform = window.getTransform();
    Matrix3 inverseView;
    // Filled only when there is a view matrix; the back-facing test in the loop checks viewMatrix
    // again before using it.
    if (viewMatrix) {
        inverseView = *viewMatrix;
        inverseView.Invert();
    }
    const StrandSets sets(*this);
    // The editing modifiers' own guides, whose tools work on points stored in object space.
    SetCoordinateSpace(CoordinateSpace::Object);
    window.setTransform(transform);
    int32_t added = 0;
    for (int32_t s = 0; s < static_cast<int32_t>(sets.ids.size()); ++s) {
        const int32_t id = sets.ids[static_cast<size_t>(s)];
        if (sets.hidden.count(id) || sets.frozen.count(id))
            continue;
        if ((flags & SkipBackFacing) && viewMatrix && IsStrandBackFacing(s, transform, inverseView))
            continue;
        // Of the strand's points only the root is tested here. The marker and the line below share
        // one hit code, so a strand hit by both is still recorded once.
        if (flags & SUBHIT_VERTS) {
            Vector3 root;
            if (GetStrandPointsAsValidated(s, 0, 1, &root)) {
                const Point3 p = ToPoint3(root);
                window.marker(&p, CIRCLE_MRKR);
            }
        }
        if (flags & SUBHIT_FACES)
            DrawStrand(s, window, true, false);
        if (window.checkHitCode()) {
            const bool selected = sets.selected.count(id) != 0;
            // A strand is dropped when it fails either filter, so with both flags set none passes.
            // Abort-on-hit looks only at recorded strands: a selected-only search goes on past an
            // unselected hit.
            if (!((flags & SUBHIT_SELONLY) && !selected) && !((flags & SUBHIT_UNSELONLY) && selected)) {
                hits.AddHit(window.getHitDistance(), s);
                ++added;
                if (flags & SUBHIT_ABORTONHIT)
                    break;
            }
            // Also runs for a hit the filters dropped; otherwise the code would carry over and the
            // next strand would count as hit. The distance is read before this.
            window.clearHitCode();
        }
    }
    return added;
}

// ---- guides ----

void Guides::DisplayStrands(GraphicsWindow& window, const Matrix3* viewMatrix)
{
    const Matrix3 transform = window.getTransform();
    // A copy, because the window's material is replaced just below and has to be put back at the
    // end. The self-illuminated white keeps shading from changing the line colours.
    const Material kept = *window.getMaterial();
    Material lines;
    lines.Kd = Color(1.0f, 1.0f, 1.0f);
    lines.selfIllum = 1.0f;
    window.setMaterial(lines);
    Matrix3 inverseView;
    if (viewMatrix) {
        inverseView = *viewMatrix;
        inverseView.Invert();
    }
    // Has to come before the loop, as IsStrandBackFacing reads the frames as stored and doesn't
    // validate them.
    ValidateFramesLeavingPoints(*this);
    const StrandSets sets(*this);
    const int32_t n = static_cast<int32_t>(sets.ids.size());
    std::vector<int32_t> groups;
    if (displayMode != 0 && showStrandGroups && HasStrandGroups()) {
        groups.assign(static_cast<size_t>(n), 0);
        GetStrandGroups(0, n, groups.data());
    }
    window.setTransform(transform);

    // Each segment of the strand as its own two-point polyline, coloured per segment.
    auto drawSegments = [&](int32_t strand, auto colorOf) {
        // Segment j runs from point j - 1 to point j and is coloured for its end point, so four
        // points ask for colours 1, 2 and 3 and the root's own value is not shown.
        const std::vector<Point3> points = ObjectPoints(*this, strand);
        for (size_t j = 1; j < points.size(); ++j) {
            window.setColor(LINE_COLOR, colorOf(static_cast<int32_t>(j), static_cast<int32_t>(points.size())));
            window.polyline(2, &points[j - 1], nullptr, 0, nullptr);
        }
    };

    for (int32_t i = 0; i < n; ++i) {
        const int32_t id = sets.ids[static_cast<size_t>(i)];
        if (sets.hidden.count(id))
            continue;
        if (GetLegacyDisplayFlagC() && viewMatrix && IsStrandBackFacing(i, transform, inverseView))
            continue;
        const bool selected = sets.selected.count(id) != 0;
        const bool frozen = sets.frozen.count(id) != 0;
        const float w = GetRootData(0, i);
        bool drawWeights = true;
        // The first matching branch wins: mode 0 sets no line colour, then channels come before
        // strand groups, those before the root value fraction, and the selection colours are last.
        if (displayMode == 0) {
            DrawStrand(i, window, false, false);
        } else if (displayFlags & DisplayChannels) {
            const int32_t channels = channelDisplayType == 0 ? RootDataCount() : VertexDataCount();
            // The requested channels that exist: with 6 channels, 3 requested from channel 4 leave
            // k = 2. It is zero or negative when the first one lies past the end.
            const int32_t k = std::min(channelDisplayCount, channels - channelDisplayFirst);
            const int32_t components = channelDisplayCount < 2 ? 1 : 3;
            auto colorFrom = [&](auto valueOf) {
                // Without a channel to show, the strand keeps the caller's colour.
                if (k <= 0)
                    return window.getColor(LINE_COLOR);
                // Missing components repeat the last one read: with k = 2 the values 0.2 and 0.7
                // give (0.2, 0.7, 0.7). Since k is at least 1 here, j = 0 takes a value and c[j -
                // 1] stays inside the array.
                float c[3] = {0.0f, 0.0f, 0.0f};
                for (int32_t j = 0; j < components; ++j)
                    c[j] = j < k ? valueOf(channelDisplayFirst + j) : c[j - 1];
                // A single value shows as grey when positive; a negative one keeps only its blue
                // part above zero, as -0.5 gives (-0.5, -0.5, 0.5).
                return components == 1 ? Point3(c[0], c[0], std::abs(c[0])) : Point3(c[0], c[1], c[2]);
            };
            if (channelDisplayType == 0) {
                window.setColor(LINE_COLOR, colorFrom([&](int32_t channel) { return GetRootData(channel, i); }));
                DrawStrand(i, window, false, false);
            } else {
                drawSegments(i, [&](int32_t j, int32_t) {
                    return colorFrom([&](int32_t channel) { return GetVertexData(channel, i, j); });
                });
            }
        } else if (showStrandGroups) {
            // An empty list means the groups weren't loaded, as for hair without any; the strands
            // then count as group 0 and are blue unless selected.
            const int32_t group = groups.empty() ? 0 : groups[static_cast<size_t>(i)];
            window.setColor(LINE_COLOR, selected     ? Point3(1.0f, 0.0f, 0.0f)
                                        : group == 0 ? Point3(0.0f, 0.0f, 1.0f)
                                                     : GroupColor(group));
            drawWeights = DrawStrand(i, window, false, false);
        } else if ((displayFlags & DisplayRootValueFraction) && channelDisplayType == 0) {
            const float v = GetRootData(channelDisplayFirst, i);
            drawSegments(i, [&](int32_t j, int32_t p) {
                // Segment j ends at the fraction j / (p - 1) of the strand's points. With 5 points
                // and v = 0.5, segments 1 and 2 end at 0.25 and 0.5 and are white, 3 and 4 black.
                // A segment needs two points, so p - 1 is never zero.
                const float s = 1.0f / static_cast<float>(p - 1);
                if (static_cast<float>(j) * s <= v)
                    return selected ? Point3(1.0f, 0.0f, 0.0f) : Point3(1.0f, 1.0f, 1.0f);
                return selected ? Point3(0.0f, 0.0f, 1.0f) : Point3(0.0f, 0.0f, 0.0f);
            });
        } else {
            // The root weight shifts a selected strand from yellow at 0 to red at 1; 0.25 gives
            // (1, 0.75, 0). With neither flag set the line colour is left as it is.
            if (displayFlags & DisplaySelectionBlue)
                window.setColor(LINE_COLOR, selected ? Point3(1.0f, 1.0f - w, 0.0f) : Point3(0.0f, 0.0f, 1.0f));
            else if (displayFlags & DisplaySelectionWhite)
                window.setColor(LINE_COLOR, selected ? Point3(1.0f, 1.0f - w, 0.0f) : Point3(1.0f, 1.0f, 1.0f));
            // Set last so that dark green replaces the selection colour on a frozen strand.
            if (frozen)
                window.setColor(LINE_COLOR, Point3(0.0f, 0.2f, 0.0f));
            DrawStrand(i, window, false, false);
        }
        if (drawWeights && (displayFlags & DisplayVertexWeights) && GetVertexArray()) {
            const std::vector<Point3> points = ObjectPoints(*this, i);
            for (size_t j = 0; j < points.size(); ++j) {
                // Vertex channel 0 runs from blue at 0 to red at 1; 0.25 gives (0.25, 0, 0.75).
                const float u = GetVertexData(0, i, static_cast<int32_t>(j));
                window.setColor(LINE_COLOR, Point3(u, 0.0f, 1.0f - u));
                window.marker(&points[j], POINT_MRKR);
            }
        }
    }
    window.setMaterial(kept);
}

bool Guides::HitTestStrands(GraphicsWindow& window, const HitRegion& region, bool abortOnFirstHit)
{
    const DWORD limits = window.getRndLimits();
    window.setRndLimits((limits & ~GW_ILLUM) | GW_PICK);
    window.setHitRegion(&region);
    window.clearHitCode();
    window.setTransform(window.getTransform());
    ValidateFramesLeavingPoints(*this);
    const StrandSets sets(*this);
    for (int32_t i = 0; i < static_cast<int32_t>(sets.ids.size()); ++i) {
        // Only hidden strands are passed over; a frozen one still counts as a hit, unlike in
        // HitTestEditableStrands.
        if (sets.hidden.count(sets.ids[static_cast<size_t>(i)]))
            continue;
        Vector3 root;
        if (GetStrandPointsAsValidated(i, 0, 1, &root)) {
            const Point3 p = ToPoint3(root);
            window.marker(&p, CIRCLE_MRKR);
        }
        // A hit on the root marker has already set the code, so DrawStrand returns true after its
        // first piece. For a strand of one point it returns false and the loop goes on, but the
        // check at the end still reports the marker's hit.
        if (DrawStrand(i, window, true, false) && abortOnFirstHit)
            break;
    }
    window.setRndLimits(limits);
    return window.checkHitCode() != FALSE;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
