/*
 * Resolves strand ids and indices, reads per-strand data with fallbacks, and picks strands by
 * their position on the screen. A HairSelectionStatus copies the id of each strand and the
 * selected, hidden and frozen id sets once, so later queries by index are lookups that don't go
 * back to the hair. Both screen selections build such a snapshot, switch the hair to object space,
 * drop strands by status and facing, then project points to pixels and append the hits to the
 * caller's list. The snapshot doesn't follow later changes to the hair, so it has to be rebuilt
 * after one.
 */
#include "hair/hairhelpers.h"

#include <algorithm>
#include <functional>
#include <set>

#include "geometry/native/geometry.h"
#include "nativetools/assert.h"

namespace Tavrin::Kavrilon {

using Plugins::Kavrilon::TriangleMeshAccessHandle;

// Falls back to the index both when the hair has no ids and when the read fails, so the result
// alone doesn't tell which of the two it is.
int32_t GetStrandIdOrIndex(const IHair& hair, int32_t strandIndex)
{
    int32_t id = 0;
    if (hair.HasStrandIds() && hair.GetStrandIds(strandIndex, 1, &id))
        return id;
    return strandIndex;
}

// Without ids a strand's index serves as its id: first 5 and count 3 write 5, 6, 7. That path
// doesn't check the range against the strand count.
bool GetStrandIdsOrIndices(const IHair& hair, int32_t first, int32_t count, int32_t* out)
{
    if (hair.HasStrandIds())
        return hair.GetStrandIds(first, count, out);
    for (int32_t i = 0; i < count; ++i)
        out[i] = first + i;
    return true;
}

void GetAllStrandIds(const IHair& hair, std::vector<int32_t>& ids)
{
    // A negative strand count is treated as zero, since the cast to size_t would otherwise ask for
    // a huge vector.
    ids.resize(static_cast<size_t>(std::max(hair.GetStrandCount(), 0)));
    GetStrandIdsOrIndices(hair, 0, static_cast<int32_t>(ids.size()), ids.data());
}

int32_t GetStrandIndexFromId(const IHair& hair, int32_t id)
{
    // With no ids the id already is the index, and it is returned without a range check.
    if (!hair.HasStrandIds())
        return id;
    int32_t index = -1;
    if (!hair.GetStrandIndices(&id, 1, &index))
        return -1;
    return index;
}

bool GetStrandIndicesFromIds(const IHair& hair, const int32_t* ids, int32_t count, int32_t* out)
{
    if (hair.HasStrandIds())
        return hair.GetStrandIndices(ids, count, out);
    std::copy_n(ids, std::max(count, 0), out);
    return true;
}

Matrix34 GetStrandToObjectTransform(const IHair& hair, int32_t strandIndex)
{
    Matrix34 transform;
    if (!hair.GetStrandToObjectTransforms(strandIndex, 1, &transform))
        return Matrix34::Identity();
    return transform;
}

int32_t GetStrandPointCount(const IHair& hair, int32_t strandIndex)
{
    int32_t count = 0;
    if (!hair.GetStrandPointCounts(strandIndex, 1, &count))
        return -1;
    return count;
}

void GetPerStrandTextureCoordinates(const IHair& hair, std::vector<Vector3>& coordinates, int32_t channel)
{
    const int32_t n = std::max(hair.GetStrandCount(), 0);
    coordinates.resize(static_cast<size_t>(n));
    hair.GetTextureCoordinates(channel, 0, n, coordinates.data(), IHair::StrandDataType::PerStrand);
}

// A failed read doesn't stop the caller: an unreadable transform gives the Z axis of the identity,
// and unreadable points leave the zero vector. The zero vector has a dot product of 0 with the
// view axis, so the facing test in the point selection keeps such a strand.
Vector3 GetStrandRootDirection(const IHair& hair, const Matrix33& rotation, int32_t strandIndex)
{
    Vector3 direction(0.0f);
    if (hair.UsesPerStrandTransformations()) {
        direction = GetStrandToObjectTransform(hair, strandIndex).ZAxis();
    } else {
        Vector3 points[2];
        if (hair.GetStrandPoints(strandIndex, 0, 2, points, IHair::CoordinateSpace::Object))
            direction = points[1] - points[0];
    }
    return rotation * direction;
}

Vector3 BarycentricInterpolateMapChannel(const TriangleMeshAccessHandle& mesh, int32_t face,
                                         const Vector3& barycentricCoordinate, int32_t mappingChannel)
{
    Vector3 result(0.0f);
    for (int corner = 0; corner < 3; ++corner) {
        // A mapping channel has its own index for each face corner, so the mesh's vertex indices
        // can't be used here. The weights are applied as given: 0.5, 0.25, 0.25 blends half of
        // corner 0 with a quarter of each other corner.
        const int32_t index = Plugins::GetFaceTextureCoordinateIndex(mesh, mappingChannel, face, corner);
        result += Plugins::GetTextureCoordinate(mesh, mappingChannel, index) * barycentricCoordinate[corner];
    }
    return result;
}

// ---- selection status ----

namespace {
// Shared by the three loaders below, which differ only in the getter they pass. The set is cleared
// first, so a count of zero or a failed read leaves it empty and never holding ids from an earlier
// load.
void LoadIdSet(std::unordered_set<int32_t>& ids, int32_t count, const std::function<bool(int32_t*, int32_t)>& get)
{
    ids.clear();
    if (count <= 0)
        return;
    std::vector<int32_t> values(static_cast<size_t>(count));
    if (get(values.data(), count))
        ids.insert(values.begin(), values.end());
}
}  // namespace

void LoadSelectedStrandIdSet(const IHair& hair, std::unordered_set<int32_t>& ids)
{
    LoadIdSet(ids, hair.GetSelectedStrandIdCount(),
              [&](int32_t* out, int32_t n) { return hair.GetSelectedStrandIds(0, n, out); });
}

void LoadHiddenStrandIdSet(const IHair& hair, std::unordered_set<int32_t>& ids)
{
    LoadIdSet(ids, hair.GetHiddenStrandIdCount(), [&](int32_t* out, int32_t n) { return hair.GetHiddenStrandIds(0, n, out); });
}

void LoadFrozenStrandIdSet(const IHair& hair, std::unordered_set<int32_t>& ids)
{
    LoadIdSet(ids, hair.GetFrozenStrandIdCount(), [&](int32_t* out, int32_t n) { return hair.GetFrozenStrandIds(0, n, out); });
}

// A set that isn't loaded stays empty, so IsStrandHidden or IsStrandFrozen then answers false for
// each valid index. Pass true for any status that will be queried.
HairSelectionStatus::HairSelectionStatus(const IHair& hair, bool loadHidden, bool loadFrozen)
{
    GetAllStrandIds(hair, strandIds_);
    LoadSelectedStrandIdSet(hair, selectedIds_);
    if (loadHidden)
        LoadHiddenStrandIdSet(hair, hiddenIds_);
    if (loadFrozen)
        LoadFrozenStrandIdSet(hair, frozenIds_);
}

int32_t HairSelectionStatus::GetStrandId(int32_t strandIndex) const
{
    // The status queries all translate their index here, so they share this check. It must precede
    // the cast, which would turn a negative index into a huge one.
    TAVRIN_CHECK_RANGE(strandIndex >= 0 && strandIndex < int(strandIds_.size()));
    return strandIds_[static_cast<size_t>(strandIndex)];
}

// ---- screen ----

bool ProjectToScreen(const Vector3& point, const Matrix44& m, int32_t width, int32_t height, Vector2& out)
{
    float r[4];
    for (int j = 0; j < 4; ++j)
        r[j] = ((point.x() * m(0, j) + point.y() * m(1, j)) + point.z() * m(2, j)) + m(3, j);
    // Written as a negated comparison so that a NaN w is rejected too. It also keeps the divisions
    // below away from zero.
    if (!(r[3] > 1e-6f))
        return false;
    // Maps -1..1 after the divide to 0..width and 0..height, with no flip of y. For example x/w =
    // 0.5 at width 800 gives (0.5 + 1) * 0.5 * 800 = 600. Points outside the screen are not
    // clipped, so results may be negative or exceed the size.
    out = Vector2((r[0] / r[3] + 1.0f) * 0.5f * static_cast<float>(width),
                  (r[1] / r[3] + 1.0f) * 0.5f * static_cast<float>(height));
    return true;
}

bool ProjectVertexToScreen(const Plugins::IView3d& view, const Vector3& point, Vector2& out)
{
    const Vector3 eye = Geometry::Inverse(view.GetViewTransform()) * point;
    return ProjectToScreen(eye, view.GetProjectionMatrix(), view.GetWidth(), view.GetHeight(), out);
}

namespace {

// Hidden and frozen strands are skipped whatever selectedOnly says, so the status must have been
// built with both sets loaded.
bool SkipStrand(const HairSelectionStatus& status, int32_t strand, bool selectedOnly)
{
    return status.IsStrandHidden(strand) || status.IsStrandFrozen(strand) ||
           (selectedOnly && !status.IsStrandSelected(strand));
}

float Cross2(const Vector2& a, const Vector2& b) { return a.x() * b.y() - a.y() * b.x(); }

// Solves p0 + t * d1 = q0 + u * d2 with cross products; the segments meet when t and u both lie in
// 0..1, ends included. For (0,0)-(4,0) and (1,-1)-(1,1), w is 8, t is 2 / 8 = 0.25 and u is 4 / 8
// = 0.5, so they meet.
bool SegmentsMeet(const Vector2& p0, const Vector2& p1, const Vector2& q0, const Vector2& q1)
{
    const Vector2 d1 = p1 - p0;
    const Vector2 d2 = q1 - q0;
    const Vector2 offset = q0 - p0;
    const float w = Cross2(d1, d2);
    const float numeratorP = Cross2(offset, d2);
    const float numeratorQ = Cross2(offset, d1);
    if (w == 0.0f)
        return numeratorP == 0.0f && numeratorQ == 0.0f;
    const float t = numeratorP / w;
    const float u = numeratorQ / w;
    return t >= 0.0f && t <= 1.0f && u >= 0.0f && u <= 1.0f;
}

}  // namespace

// Appends to indices without clearing it, in ascending strand order. The hair stays in object
// space afterwards.
void SelectStrandsByScreenPoints(IHair& hair, const Vector2& centre, int32_t screenWidth, int32_t screenHeight,
                                 const Matrix44& projection, const Matrix34& view, const Matrix34& object,
                                 ScreenSelectionShape shape, float size, float height, bool includeRoot,
                                 bool allPoints, bool cullBackFacing, bool selectedOnly, std::vector<int32_t>& indices)
{
    const HairSelectionStatus status(hair, true, true);
    hair.SetCoordinateSpace(IHair::CoordinateSpace::Object);
    // Takes object space points straight to eye space, so each point needs one transform before
    // the projection.
    const Matrix34 toEye = Geometry::Inverse(view) * object;
    const Matrix33 rotation(object);
    const Vector3& viewZ = view.ZAxis();
    std::vector<Vector3> points;
    const int32_t strandCount = hair.GetStrandCount();
    for (int32_t s = 0; s < strandCount; ++s) {
        if (SkipStrand(status, s, selectedOnly))
            continue;
        // A strand is culled when its root direction points against the view's Z axis; one exactly
        // perpendicular to it is kept.
        if (cullBackFacing && Geometry::Dot(GetStrandRootDirection(hair, rotation, s), viewZ) < 0.0f)
            continue;
        const int32_t pointCount = GetStrandPointCount(hair, s);
        if (pointCount <= 0)
            continue;
        points.resize(static_cast<size_t>(pointCount));
        if (!hair.GetStrandPoints(s, 0, pointCount, points.data(), IHair::CoordinateSpace::Object))
            continue;
        // Without allPoints the end is at most 1, which limits the test to the root.
        const int32_t end = allPoints ? pointCount : std::min(pointCount, 1);
        for (int32_t i = includeRoot ? 0 : 1; i < end; ++i) {
            Vector2 screen;
            if (!ProjectToScreen(toEye * points[static_cast<size_t>(i)], projection, screenWidth, screenHeight, screen))
                continue;
            bool inside;
            if (shape == ScreenSelectionShape::Circle) {
                // Here size is the radius, and comparing squares avoids a square root. The height
                // parameter plays no part for a circle.
                inside = size * size >= (screen - centre).LengthSquared();
            } else {
                // Here size and height are full extents around the centre, edges included: centre
                // x 100 with size 40 accepts 80 to 120.
                inside = screen.x() >= centre.x() - size / 2.0f && screen.x() <= centre.x() + size / 2.0f &&
                         screen.y() >= centre.y() - height / 2.0f && screen.y() <= centre.y() + height / 2.0f;
            }
            if (inside) {
                indices.push_back(s);
                // One hit is enough; going on would append the same strand again for its other
                // points.
                break;
            }
        }
    }
}

// Like the point selection, it appends to indices and leaves the hair in object space. Strands
// with fewer than two points have no segment to test and are skipped.
void SelectStrandsByScreenSegments(IHair& hair, const Vector2& a, const Vector2& b, int32_t screenWidth,
                                   int32_t screenHeight, const Matrix44& projection, const Matrix34& view,
                                   const Matrix34& object, bool cullBackFacing, bool selectedOnly,
                                   std::vector<int32_t>& indices)
{
    const HairSelectionStatus status(hair, true, true);
    hair.SetCoordinateSpace(IHair::CoordinateSpace::Object);
    const Matrix34 toEye = Geometry::Inverse(view) * object;
    const Vector3& viewZ = view.ZAxis();
    std::vector<Vector3> points;
    const int32_t strandCount = hair.GetStrandCount();
    for (int32_t s = 0; s < strandCount; ++s) {
        if (SkipStrand(status, s, selectedOnly))
            continue;
        const int32_t pointCount = GetStrandPointCount(hair, s);
        if (pointCount < 2)
            continue;
        points.resize(static_cast<size_t>(pointCount));
        if (!hair.GetStrandPoints(s, 0, pointCount, points.data(), IHair::CoordinateSpace::Object))
            continue;
        // Uses the first segment from the points already read, even with per-strand
        // transformations, unlike GetStrandRootDirection. The points must therefore be loaded
        // before this test.
        if (cullBackFacing && Geometry::Dot(Geometry::TransformVector(object, points[1] - points[0]), viewZ) < 0.0f)
            continue;
        Vector2 previous;
        // Remembers whether the previous point could be projected, as previous holds no usable
        // position otherwise. A segment with either end at or behind the eye is not tested.
        bool hasPrevious = ProjectToScreen(toEye * points[0], projection, screenWidth, screenHeight, previous);
        for (int32_t i = 1; i < pointCount; ++i) {
            Vector2 current;
            const bool visible = ProjectToScreen(toEye * points[static_cast<size_t>(i)], projection, screenWidth, screenHeight, current);
            if (visible && hasPrevious && SegmentsMeet(previous, current, a, b)) {
                indices.push_back(s);
                break;
            }
            // Carries the point over even when it failed to project; hasPrevious then keeps it out
            // of the next test, and testing resumes once two neighbouring points are visible.
            previous = current;
            hasPrevious = visible;
        }
    }
}

std::wstring GetUniqueStrandChannelName(const IHair& hair, IHair::StrandDataType type, const wchar_t* baseName)
{
    const std::wstring base = baseName != nullptr ? baseName : L"";
    const int32_t count = hair.GetStrandChannelCount(type);
    if (count <= 0)
        return base;
    std::vector<StrandChannelName> names(static_cast<size_t>(count));
    std::set<std::wstring> used;
    if (hair.GetStrandChannelNames(type, 0, count, names.data()))
        for (const StrandChannelName& name : names)
            used.insert(std::wstring(name.View()));
    std::wstring candidate = base;
    // The counter is always added to the base, not to the last candidate. With "Width" and
    // "Width1" taken, the result is "Width2". The loop ends because the set of used names is
    // finite.
    for (int32_t counter = 1; used.count(candidate) != 0; ++counter)
        candidate = base + std::to_wstring(counter);
    return candidate;
}

void SampleCurveAtTransforms(const std::vector<const IHostCurve*>& curves, const std::vector<Matrix34>& transforms,
                             int32_t count, Geometry::IPolylineMesh& polylines)
{
    std::vector<Vector3> vertices;
    std::vector<int32_t> starts;
    // Curves and transforms are paired by position, and the surplus of the longer list is ignored.
    const size_t n = std::min(curves.size(), transforms.size());
    for (size_t c = 0; c < n; ++c) {
        // Records where this curve's points begin in the shared vertex list, so it must come
        // before they are added. Three curves with count 5 give starts 0, 5, 10.
        starts.push_back(static_cast<int32_t>(vertices.size()));
        for (int32_t i = 0; i < count; ++i) {
            // Spreads the samples evenly with both ends included: count 5 gives 0, 0.25, 0.5,
            // 0.75, 1. A single sample is taken at 0, as count - 1 would divide by zero.
            const float t = count > 1 ? static_cast<float>(i) / static_cast<float>(count - 1) : 0.0f;
            vertices.push_back(transforms[c] * curves[c]->Evaluate(t, true));
        }
    }
    polylines.Set(std::move(vertices), std::move(starts));
}

}  // namespace Tavrin::Kavrilon
