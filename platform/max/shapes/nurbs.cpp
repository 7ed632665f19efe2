/*
 * Evaluates, draws, copies, saves and loads sets of NURBS curves. Drawing samples each curve
 * through its parameter range and Evaluate, which for control-vertex curves both rest on one
 * validity check made before knots are indexed. Saving writes one chunk per curve, and loading
 * reads the same fields in the same order into a separate set that replaces the object's own at
 * the end. Sets own their curves through unique pointers, so copying a set, cloning the object or
 * handing curves to a caller duplicates each curve. Times are passed along, but positions and
 * weights are stored without animation.
 */
#include "platform/max/shapes/nurbs.h"

#include <algorithm>
#include <cmath>

#include "platform/max/core/hostclassdesc.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/chunkvalues.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"
#include "platform/max/viewport/scenedraw.h"
#include "platform/max/viewport/viewexp.h"

namespace {

// A homogeneous point: the position times the weight, and the weight.
struct Weighted {
    double x = 0.0, y = 0.0, z = 0.0, w = 0.0;
};

Weighted Lerp(const Weighted& a, const Weighted& b, double s)
{
    return {a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s, a.w + (b.w - a.w) * s};
}

// Blends between p1 and p2, with p0 and p3 shaping the slopes. At s = 0 only p1 * 2 is left and is
// halved to p1; at s = 1 the terms in p0, p1 and p3 cancel and leave p2, so neighbouring pieces
// meet.
Point3 CatmullRom(const Point3& p0, const Point3& p1, const Point3& p2, const Point3& p3, float s)
{
    const float s2 = s * s;
    const float s3 = s2 * s;
    return (p1 * 2.0f + (p2 - p0) * s + (p0 * 2.0f - p1 * 5.0f + p2 * 4.0f - p3) * s2 +
            (p1 * 3.0f - p0 - p2 * 3.0f + p3) * s3) * 0.5f;
}

}  // namespace

// PointAt indexes knots and divides by weights without checks of its own, so this must pass first.
// Four CVs of order 4 need 8 knots; with 0 0 0 0 1 1 1 1 the last test compares knots_[3] = 0 with
// knots_[4] = 1 and passes. Equal values there would leave no parameter range to evaluate.
bool NURBSCVCurve::WellFormed() const
{
    const size_t n = cvs_.size();
    if (order_ < 1 || n < static_cast<size_t>(order_) || knots_.size() != n + static_cast<size_t>(order_))
        return false;
    if (!std::is_sorted(knots_.begin(), knots_.end()))
        return false;
    // A zero or negative weight has no point.
    return std::all_of(cvs_.begin(), cvs_.end(), [](const NURBSControlVertex& cv) { return cv.GetWeight(0) > 0.0; }) &&
           knots_[static_cast<size_t>(order_ - 1)] < knots_[n];
}

void NURBSCVCurve::GetParameterRange(TimeValue, double& uMin, double& uMax) const
{
    if (!WellFormed()) {
        uMin = uMax = 0.0;
        return;
    }
    // The curve is defined only where a full set of order_ CVs has influence, so an open knot
    // vector loses its outer spans: order 3 with 4 CVs and knots 0 to 6 gives the range 2 to 4.
    uMin = knots_[static_cast<size_t>(order_ - 1)];
    uMax = knots_[cvs_.size()];
}

// Needs a well-formed curve and a u already clamped to the parameter range; Evaluate sees to both.
Point3 NURBSCVCurve::PointAt(double u) const
{
    // De Boor's algorithm on homogeneous points over the span holding u.
    const int p = order_ - 1;
    const int n = static_cast<int>(cvs_.size());
    int span = p;
    // Stopping at n - 1 keeps u equal to the range's upper end in the last span instead of running
    // past the CVs. With knots 0 0 0 1 2 2 2, order 3 and 4 CVs, u = 1 moves span from 2 to 3, and
    // u = 2 stays at 3.
    while (span < n - 1 && u >= knots_[static_cast<size_t>(span + 1)])
        ++span;
    std::vector<Weighted> d(static_cast<size_t>(p + 1));
    for (int j = 0; j <= p; ++j) {
        const NURBSControlVertex& cv = cvs_[static_cast<size_t>(span - p + j)];
        const Point3 q = cv.GetPosition(0);
        const double w = cv.GetWeight(0);
        // Weighting the position first lets plain linear blends give the rational curve once the
        // sum is divided by w at the end.
        d[static_cast<size_t>(j)] = {q.x * w, q.y * w, q.z * w, w};
    }
    // Each round blends neighbours and leaves one valid point fewer, until d[p] is the result. j
    // runs downward because d[j] needs d[j - 1] from the previous round; going upward would read a
    // value already overwritten.
    for (int r = 1; r <= p; ++r)
        for (int j = p; j >= r; --j) {
            const double lo = knots_[static_cast<size_t>(span - p + j)];
            const double hi = knots_[static_cast<size_t>(span + 1 + j - r)];
            // Repeated knots can make the interval empty; alpha 0 then avoids a division by zero.
            const double alpha = hi > lo ? (u - lo) / (hi - lo) : 0.0;
            d[static_cast<size_t>(j)] = Lerp(d[static_cast<size_t>(j - 1)], d[static_cast<size_t>(j)], alpha);
        }
    const Weighted& e = d[static_cast<size_t>(p)];
    return Point3(static_cast<float>(e.x / e.w), static_cast<float>(e.y / e.w), static_cast<float>(e.z / e.w));
}

BOOL NURBSCVCurve::Evaluate(TimeValue t, double u, Point3& point, Point3& tangent) const
{
    point = tangent = Point3();
    if (!WellFormed())
        return FALSE;
    double lo = 0.0;
    double hi = 0.0;
    GetParameterRange(t, lo, hi);
    u = std::clamp(u, lo, hi);
    point = PointAt(u);
    // A central difference is enough for the tangent's direction.
    const double h = 1e-4 * (hi - lo);
    // At an end of the range the difference becomes one-sided, so dividing by b - a rather than 2
    // * h keeps the scale right. For the range 0 to 1 and u = 0, a is 0 and b is 0.0001.
    const double a = std::max(lo, u - h);
    const double b = std::min(hi, u + h);
    tangent = (PointAt(b) - PointAt(a)) / static_cast<float>(b - a);
    return TRUE;
}

BOOL NURBSPointCurve::Evaluate(TimeValue, double u, Point3& point, Point3& tangent) const
{
    point = tangent = Point3();
    const int n = GetNumPts();
    if (n == 0)
        return FALSE;
    // One point is a valid curve of no extent: it succeeds with a zero tangent. Returning here
    // also keeps n - 2 below from going negative.
    if (n == 1) {
        point = points_[0];
        return TRUE;
    }
    // With 4 points, u = 0.5 scales to 1.5, which is piece 1 at s = 0.5. At u = 1 the scaled value
    // is 3, but the piece is held at 2 and s becomes 1, which lands on the last point.
    const double scaled = std::clamp(u, 0.0, 1.0) * (n - 1);
    const int piece = std::min(n - 2, static_cast<int>(std::floor(scaled)));
    const float s = static_cast<float>(scaled - piece);
    auto at = [&](int i) { return points_[static_cast<size_t>(std::clamp(i, 0, n - 1))]; };
    // The ends repeat their point, so the curve starts and ends on them.
    const Point3 p0 = at(piece - 1), p1 = at(piece), p2 = at(piece + 1), p3 = at(piece + 2);
    point = CatmullRom(p0, p1, p2, p3, s);
    const float h = 1e-3f;
    // The difference is taken in s, which runs n - 1 times as fast as u, so the factor n - 1 turns
    // it into a derivative by u. The divisor is the step really used, which is halved at the ends
    // of a piece.
    tangent = (CatmullRom(p0, p1, p2, p3, std::min(1.0f, s + h)) - CatmullRom(p0, p1, p2, p3, std::max(0.0f, s - h))) *
              static_cast<float>(n - 1) / (std::min(1.0f, s + h) - std::max(0.0f, s - h));
    return TRUE;
}

NURBSSet::NURBSSet(const NURBSSet& other)
{
    for (const auto& object : other.objects_)
        objects_.push_back(object->Copy());
}

NURBSSet& NURBSSet::operator=(const NURBSSet& other)
{
    if (this != &other) {
        // The copy is finished before objects_ changes, so an exception while copying leaves this
        // set as it was.
        NURBSSet copy(other);
        objects_ = std::move(copy.objects_);
    }
    return *this;
}

int NURBSSet::AppendObject(std::unique_ptr<NURBSObject> object)
{
    objects_.push_back(std::move(object));
    return GetNumObjects() - 1;
}

int NURBSSetObject::Display(TimeValue t, INode* node, ViewExp* vpt, int)
{
    if (vpt == nullptr)
        return 0;
    constexpr int kSamples = 64;
    GraphicsWindow* gw = vpt->getGW();
    PrepareNodeDrawing(gw, t, node);
    std::vector<Point3> points;
    for (int i = 0; i < set.GetNumObjects(); ++i) {
        const auto* curve = dynamic_cast<const NURBSCurve*>(set.GetNURBSObject(i));
        double lo = 0.0;
        double hi = 0.0;
        if (curve == nullptr)
            continue;
        // A malformed curve answers 0 to 0 here and then fails every Evaluate, so its point list
        // stays empty and nothing is drawn. Good curves give 65 points, both ends included.
        curve->GetParameterRange(t, lo, hi);
        points.clear();
        for (int s = 0; s <= kSamples; ++s) {
            Point3 p;
            Point3 tangent;
            if (curve->Evaluate(t, lo + (hi - lo) * s / kSamples, p, tangent))
                points.push_back(p);
        }
        if (!points.empty())
            gw->polyline(static_cast<int>(points.size()), points.data(), nullptr, FALSE, nullptr);
    }
    return 1;
}

ReferenceTarget* NURBSSetObject::Clone(RemapDir& remap)
{
    auto* copy = new NURBSSetObject();
    copy->set = set;
    BaseClone(this, copy, remap);
    return copy;
}

namespace {

constexpr USHORT NURBS_CV_CURVE_CHUNK = 0x5501;
constexpr USHORT NURBS_POINT_CURVE_CHUNK = 0x5502;

// Reads the fields in the order Save puts them: order, knot count, knots, CV count, then position
// and weight per CV. Order, knot sequence and weights are not checked here; a curve that breaks
// those rules loads, and Evaluate answers FALSE for it.
std::unique_ptr<NURBSCVCurve> LoadCVCurve(ILoad* load)
{
    auto curve = std::make_unique<NURBSCVCurve>();
    int32_t order = 0;
    int32_t count = 0;
    if (!ReadChunkValue(*load, order) || !ReadChunkCount(*load, count, sizeof(double)))
        return nullptr;
    curve->SetOrder(order);
    curve->SetNumKnots(count);
    for (int32_t i = 0; i < count; ++i) {
        double knot = 0.0;
        if (!ReadChunkValue(*load, knot))
            return nullptr;
        curve->SetKnot(i, knot);
    }
    if (!ReadChunkCount(*load, count, sizeof(Point3) + sizeof(double)))
        return nullptr;
    curve->SetNumCVs(count);
    for (int32_t i = 0; i < count; ++i) {
        Point3 p;
        double w = 1.0;
        if (!ReadChunkValue(*load, p) || !ReadChunkValue(*load, w))
            return nullptr;
        curve->GetCV(i)->SetPosition(0, p);
        curve->GetCV(i)->SetWeight(0, w);
    }
    return curve;
}

std::unique_ptr<NURBSPointCurve> LoadPointCurve(ILoad* load)
{
    auto curve = std::make_unique<NURBSPointCurve>();
    int32_t count = 0;
    if (!ReadChunkCount(*load, count, sizeof(Point3)))
        return nullptr;
    curve->SetNumPts(count);
    for (int32_t i = 0; i < count; ++i) {
        Point3 p;
        if (!ReadChunkValue(*load, p))
            return nullptr;
        curve->SetPoint(i, p);
    }
    return curve;
}

}  // namespace

IOResult NURBSSetObject::Save(ISave* save)
{
    ChunkValueWriter out(*save);
    // An object that is neither curve type gets no chunk, so the indices of later objects shift
    // down after a reload.
    for (int i = 0; i < set.GetNumObjects(); ++i) {
        NURBSObject* object = set.GetNURBSObject(i);
        if (auto* cv = dynamic_cast<NURBSCVCurve*>(object)) {
            save->BeginChunk(NURBS_CV_CURVE_CHUNK);
            out.Put(int32_t(cv->GetOrder()));
            out.Put(int32_t(cv->GetNumKnots()));
            for (int k = 0; k < cv->GetNumKnots(); ++k)
                out.Put(cv->GetKnot(k));
            out.Put(int32_t(cv->GetNumCVs()));
            for (int c = 0; c < cv->GetNumCVs(); ++c) {
                out.Put(cv->GetCV(c)->GetPosition(0));
                out.Put(cv->GetCV(c)->GetWeight(0));
            }
            save->EndChunk();
        } else if (auto* points = dynamic_cast<NURBSPointCurve*>(object)) {
            save->BeginChunk(NURBS_POINT_CURVE_CHUNK);
            out.Put(int32_t(points->GetNumPts()));
            for (int p = 0; p < points->GetNumPts(); ++p)
                out.Put(points->GetPoint(p));
            save->EndChunk();
        }
    }
    return out.ok ? IO_OK : IO_ERROR;
}

IOResult NURBSSetObject::Load(ILoad* load)
{
    // Read into a new set, so a refused file leaves this one as it was.
    NURBSSet loaded;
    IOResult result = IO_OK;
    while ((result = load->OpenChunk()) == IO_OK) {
        std::unique_ptr<NURBSObject> object;
        if (load->CurChunkID() == NURBS_CV_CURVE_CHUNK) {
            if (!(object = LoadCVCurve(load)))
                return IO_ERROR;
        } else if (load->CurChunkID() == NURBS_POINT_CURVE_CHUNK) {
            if (!(object = LoadPointCurve(load)))
                return IO_ERROR;
        }
        if (object)
            loaded.AppendObject(std::move(object));
        // A chunk with an unknown ID reaches this point with no object and is passed over without
        // failing the load.
        load->CloseChunk();
    }
    if (result != IO_END)
        return IO_ERROR;
    set = std::move(loaded);
    return IO_OK;
}

ClassDesc2* GetNURBSSetObjectDesc()
{
    static HostClassDesc desc("NURBS Surface", "NURBSSurf", GEOMOBJECT_CLASS_ID, EDITABLE_SURF_CLASS_ID,
                              [](BOOL) -> void* { return new NURBSSetObject(); }, "", 0);
    return &desc;
}

// Appends to what the caller's set already holds. The copies belong to that set, so they stay
// valid when the evaluated object changes or goes away.
BOOL GetNURBSSet(Object* object, TimeValue t, NURBSSet& set, BOOL)
{
    if (object == nullptr)
        return FALSE;
    auto* nurbs = dynamic_cast<NURBSSetObject*>(object->Eval(t).obj);
    if (nurbs == nullptr)
        return FALSE;
    for (int i = 0; i < nurbs->set.GetNumObjects(); ++i)
        set.AppendObject(nurbs->set.GetNURBSObject(i)->Copy());
    return TRUE;
}
