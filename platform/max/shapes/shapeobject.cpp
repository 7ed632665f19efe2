/*
 * Holds Bezier splines, answers curve queries on them, draws them, and saves and loads the
 * editable kind. Queries and drawing in the base object go through Shape(t), so they work alike
 * for stored splines and for shapes built from parameters. The parametric kind rebuilds its
 * splines in Eval when the cached interval does not cover the time, and a parameter block change
 * empties that interval. Converting it to an editable spline copies the built shape and its
 * validity. A shape owns its splines as raw pointers, and the selection sets have to be resized
 * after splines or knots change.
 */
#include "platform/max/shapes/shapeobject.h"

#include <algorithm>

#include "platform/max/core/hostclassdesc.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/chunkvalues.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"
#include "platform/max/viewport/scenedraw.h"
#include "platform/max/viewport/viewexp.h"

namespace {

constexpr USHORT SPLINE_CHUNK = 0x5401;

void* MakeSplineShape(BOOL) { return new SplineShape(); }

}  // namespace

ClassDesc2* GetSplineShapeDesc()
{
    static HostClassDesc desc("Editable Spline", "SplineShape", SHAPE_CLASS_ID, splineShapeClassID, MakeSplineShape);
    return &desc;
}

BezierShape::BezierShape(const BezierShape& other) { *this = other; }

// Each spline is duplicated because the destructor deletes what the list points to; sharing
// pointers would delete them twice. The self-assignment test must come first, since NewShape would
// destroy the source.
BezierShape& BezierShape::operator=(const BezierShape& other)
{
    if (this == &other)
        return *this;
    NewShape();
    for (const Spline3D* spline : other.splines)
        splines.push_back(new Spline3D(*spline));
    splineCount = static_cast<int>(splines.size());
    vertSel = other.vertSel;
    segSel = other.segSel;
    polySel = other.polySel;
    return *this;
}

BezierShape::~BezierShape() { NewShape(); }

// Deletes the splines but leaves the three selection sets at their old sizes until UpdateSels
// runs.
void BezierShape::NewShape()
{
    for (Spline3D* spline : splines)
        delete spline;
    splines.clear();
    splineCount = 0;
}

// The shape keeps ownership of the spline it returns. With 3 splines, where = 1 inserts before the
// second, while -1 or 7 appends. Splines from the insertion point on move up one index.
Spline3D* BezierShape::NewSpline(int where)
{
    auto* spline = new Spline3D();
    if (where < 0 || where > splineCount)
        where = splineCount;
    splines.insert(splines.begin() + where, spline);
    splineCount = static_cast<int>(splines.size());
    return spline;
}

bool BezierShape::DeleteSpline(int i)
{
    if (i < 0 || i >= splineCount)
        return false;
    delete splines[static_cast<size_t>(i)];
    splines.erase(splines.begin() + i);
    // splineCount repeats the list's size and bounds the index checks and loops, so each change to
    // the list has to refresh it.
    splineCount = static_cast<int>(splines.size());
    return true;
}

// Sizes the selections by knots, segments and splines. Call it after the splines are filled, as
// Load and Eval do, because the counts are taken at this moment.
void BezierShape::UpdateSels()
{
    vertSel.SetSize(GetNumVerts(), 1);
    segSel.SetSize(GetNumSegs(), 1);
    polySel.SetSize(splineCount, 1);
}

void BezierShape::InvalidateGeomCache()
{
    for (Spline3D* spline : splines)
        spline->InvalidateGeomCache();
}

int BezierShape::GetNumVerts() const
{
    int count = 0;
    for (const Spline3D* spline : splines)
        count += spline->KnotCount();
    return count;
}

int BezierShape::GetNumSegs() const
{
    int count = 0;
    for (const Spline3D* spline : splines)
        count += spline->Segments();
    return count;
}

Box3 BezierShape::BuildBoundingBox() const
{
    Box3 box;
    for (const Spline3D* spline : splines)
        for (int k = 0; k < spline->KnotCount(); ++k) {
            // A Bezier segment stays within the hull of its knots and handles, so adding the
            // handles makes the box enclose the curve without sampling it. The box can be larger
            // than the curve.
            box += spline->GetKnotPoint(k);
            box += spline->GetInVec(k);
            box += spline->GetOutVec(k);
        }
    return box;
}

// Like the queries below, this fetches the shape at t first and gives a neutral answer when there
// is no such spline: not closed, the origin, or zero.
BOOL BezierShapeObject::CurveClosed(TimeValue t, int curve)
{
    Spline3D* spline = Shape(t).GetSpline(curve);
    return spline && spline->Closed();
}

Point3 BezierShapeObject::InterpCurve3D(TimeValue t, int curve, float param, int ptype)
{
    Spline3D* spline = Shape(t).GetSpline(curve);
    return spline ? spline->InterpCurve3D(param, ptype) : Point3();
}

Point3 BezierShapeObject::TangentCurve3D(TimeValue t, int curve, float param, int ptype)
{
    Spline3D* spline = Shape(t).GetSpline(curve);
    return spline ? spline->TangentCurve3D(param, ptype) : Point3();
}

float BezierShapeObject::LengthOfCurve(TimeValue t, int curve)
{
    Spline3D* spline = Shape(t).GetSpline(curve);
    return spline ? spline->SplineLength() : 0.0f;
}

int BezierShapeObject::NumberOfPieces(TimeValue t, int curve)
{
    Spline3D* spline = Shape(t).GetSpline(curve);
    return spline ? spline->Segments() : 0;
}

// Here param runs within the one piece, not along the whole curve, and the last argument is
// ignored.
Point3 BezierShapeObject::InterpPiece3D(TimeValue t, int curve, int piece, float param, int)
{
    Spline3D* spline = Shape(t).GetSpline(curve);
    return spline ? spline->InterpBezier3D(piece, param) : Point3();
}

void BezierShapeObject::GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm, BOOL)
{
    box = Shape(t).BuildBoundingBox();
    // An empty box is handed back untransformed, as it has no corners to move.
    if (tm && !box.IsEmpty())
        box = box * *tm;
}

Object* SplineShape::MakeShallowCopy(ChannelMask channels)
{
    auto* copy = new SplineShape();
    copy->ShallowCopy(this, channels);
    return copy;
}

void SplineShape::ShallowCopy(Object* from, ChannelMask channels)
{
    Object::ShallowCopy(from, channels);
    // The mask is not split by channel: any nonzero mask copies the whole shape, splines and
    // selections together, and zero copies none of it. The copy has splines of its own.
    if (auto* other = dynamic_cast<SplineShape*>(from); other && other != this && channels)
        shape = other->shape;
}

int SplineShape::NumPoints()
{
    return shape.GetNumVerts() * 3;
}

// Points run knot by knot: in handle, knot, out handle.
Point3 SplineShape::GetPoint(int i)
{
    // Each spline's points are subtracted until i falls inside one. If the first spline has 2
    // knots, it takes points 0 to 5, so i = 7 becomes 1 in the second spline: the position of its
    // knot 0.
    for (Spline3D* spline : shape.splines) {
        if (i < spline->KnotCount() * 3) {
            const SplineKnot k = spline->GetKnot(i / 3);
            return i % 3 == 0 ? k.InVec() : i % 3 == 1 ? k.Knot() : k.OutVec();
        }
        i -= spline->KnotCount() * 3;
    }
    return Point3();
}

void SplineShape::SetPoint(int i, const Point3& p)
{
    for (Spline3D* spline : shape.splines) {
        if (i < spline->KnotCount() * 3) {
            SplineKnot k = spline->GetKnot(i / 3);
            if (i % 3 == 0)
                k.SetInVec(p);
            else if (i % 3 == 1)
                k.SetKnot(p);
            else
                k.SetOutVec(p);
            // k is a local knot, so the edit reaches the spline only through this call.
            spline->SetKnot(i / 3, k);
            return;
        }
        i -= spline->KnotCount() * 3;
    }
}

// The chunk holds the spline count, then for each spline its knot count, a closed byte and its
// knots. A knot is two 32-bit types followed by position, in handle and out handle. Load depends
// on this exact order and these sizes.
IOResult SplineShape::Save(ISave* save)
{
    save->BeginChunk(SPLINE_CHUNK);
    ULONG written = 0;
    bool ok = true;
    // The write stands before the && so that it still runs after an earlier failure, while ok,
    // once false, stays false.
    auto put = [&](const void* data, size_t n) { ok = save->Write(data, static_cast<ULONG>(n), &written) == IO_OK && ok; };
    const int32_t count = shape.splineCount;
    put(&count, sizeof(count));
    for (Spline3D* spline : shape.splines) {
        const int32_t knots = spline->KnotCount();
        const uint8_t closed = spline->Closed() ? 1 : 0;
        put(&knots, sizeof(knots));
        put(&closed, 1);
        for (int k = 0; k < knots; ++k) {
            const SplineKnot knot = spline->GetKnot(k);
            const int32_t types[2] = {knot.Ktype(), knot.Ltype()};
            const Point3 points[3] = {knot.Knot(), knot.InVec(), knot.OutVec()};
            put(types, sizeof(types));
            put(points, sizeof(points));
        }
    }
    save->EndChunk();
    return ok ? IO_OK : IO_ERROR;
}

IOResult SplineShape::Load(ILoad* load)
{
    IOResult result = IO_OK;
    ULONG read = 0;
    constexpr uint64_t knotBytes = 2 * sizeof(int32_t) + 3 * sizeof(Point3);
    while ((result = load->OpenChunk()) == IO_OK) {
        if (load->CurChunkID() == SPLINE_CHUNK) {
            BezierShape loaded;
            int32_t count = 0;
            // Five bytes is the least a spline can take: its 4-byte knot count and the closed
            // byte.
            if (!ReadChunkCount(*load, count, 5))
                return IO_ERROR;
            for (int32_t s = 0; s < count; ++s) {
                int32_t knots = 0;
                uint8_t closed = 0;
                // The knot count is held against the bytes left before any knot is added. A
                // negative count is refused before the cast, and the product is formed in 64 bits
                // so that a large count cannot wrap to a small one.
                if (load->Read(&knots, sizeof(knots), &read) != IO_OK || load->Read(&closed, 1, &read) != IO_OK ||
                    knots < 0 || uint64_t(knots) * knotBytes > load->CurChunkRemaining())
                    return IO_ERROR;
                Spline3D* spline = loaded.NewSpline();
                spline->SetClosed(closed != 0);
                for (int32_t k = 0; k < knots; ++k) {
                    int32_t types[2] = {0, 0};
                    Point3 points[3];
                    if (load->Read(types, sizeof(types), &read) != IO_OK || load->Read(points, sizeof(points), &read) != IO_OK)
                        return IO_ERROR;
                    spline->AddKnot(SplineKnot(types[0], types[1], points[0], points[1], points[2]));
                }
            }
            // Assigned only once the whole chunk has been read, so a chunk cut short leaves the
            // present splines alone.
            shape = loaded;
            shape.UpdateSels();
        }
        load->CloseChunk();
    }
    return result == IO_END ? IO_OK : IO_ERROR;
}

ReferenceTarget* SplineShape::Clone(RemapDir& remap)
{
    auto* clone = new SplineShape();
    clone->shape = shape;
    BaseClone(this, clone, remap);
    return clone;
}

// The reference is to the cached shape itself, so a later call for another time may rebuild it and
// delete the splines a caller still points to.
BezierShape& SimpleShape::Shape(TimeValue t)
{
    Eval(t);
    return shape;
}

ObjectState SimpleShape::Eval(TimeValue t)
{
    if (!shapeValid_.InInterval(t)) {
        // BuildShape gets an emptied shape and an interval of all time, which it can narrow to the
        // span its result holds for. If it leaves frames 0 to 10, say, later calls within them
        // reuse the splines.
        Interval valid = FOREVER;
        shape.NewShape();
        BuildShape(t, shape, valid);
        shape.UpdateSels();
        shapeValid_ = valid;
    }
    SetChannelValidity(TOPO_CHAN_NUM, shapeValid_);
    SetChannelValidity(GEOM_CHAN_NUM, shapeValid_);
    return ObjectState(this);
}

int SimpleShape::CanConvertToType(Class_ID obtype)
{
    return obtype == splineShapeClassID || Object::CanConvertToType(obtype);
}

Object* SimpleShape::ConvertToType(TimeValue t, Class_ID obtype)
{
    if (obtype != splineShapeClassID)
        return Object::ConvertToType(t, obtype);
    auto* spline = new SplineShape();
    // Shape(t) has to come before the validity calls: it may rebuild the shape, and only then does
    // shapeValid_ describe the splines just copied.
    spline->shape = Shape(t);
    spline->SetChannelValidity(TOPO_CHAN_NUM, shapeValid_);
    spline->SetChannelValidity(GEOM_CHAN_NUM, shapeValid_);
    return spline;
}

RefResult SimpleShape::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&, RefMessage message, bool)
{
    // No time lies in NEVER, so the next Eval rebuilds. The old splines stay in place until then.
    if (hTarget == pblock && message == REFMSG_CHANGE)
        shapeValid_ = NEVER;
    return REF_SUCCEED;
}

int BezierShapeObject::Display(TimeValue t, INode* node, ViewExp* vpt, int)
{
    if (vpt == nullptr)
        return 0;
    // Enough points per segment that curves look smooth at viewport sizes.
    constexpr int kStepsPerSegment = 16;
    GraphicsWindow* gw = vpt->getGW();
    PrepareNodeDrawing(gw, t, node);
    BezierShape& bezier = Shape(t);
    std::vector<Point3> points;
    for (int s = 0; s < bezier.splineCount; ++s) {
        Spline3D* spline = bezier.GetSpline(s);
        if (spline == nullptr || spline->KnotCount() == 0)
            continue;
        points.clear();
        const int segments = spline->Segments();
        // A lone knot has no segment to sample, so its position is the only point.
        if (segments == 0)
            points.push_back(spline->GetKnotPoint(0));
        for (int g = 0; g < segments; ++g)
            for (int i = 0; i < kStepsPerSegment; ++i)
                points.push_back(spline->InterpBezier3D(g, static_cast<float>(i) / kStepsPerSegment));
        // Each segment is sampled from its start up to just before its end, so the next one
        // supplies the shared knot. Three open segments give 48 points plus this last knot; a
        // closed spline leaves it out and has polyline join the ends.
        if (segments > 0 && !spline->Closed())
            points.push_back(spline->GetKnotPoint(spline->KnotCount() - 1));
        gw->polyline(static_cast<int>(points.size()), points.data(), nullptr, spline->Closed() ? TRUE : FALSE, nullptr);
    }
    return 1;
}
