#include "platform/max/interaction/modboxmodes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/nodewalk.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/modifier.h"
#include "platform/max/undo/hold.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"

namespace {

constexpr float kDegree = 3.14159265f / 180.0f;

// The mean of the centres an object reports.
class CentreCollector : public SubObjAxisCallback {
public:
    void Center(Point3 c, int) override
    {
        sum_ += c;
        ++count_;
    }
    void TM(Matrix3, int) override {}
    bool Mean(Point3& centre) const
    {
        if (count_ == 0)
            return false;
        centre = sum_ / static_cast<float>(count_);
        return true;
    }

private:
    Point3 sum_;
    int count_ = 0;
};

// The first transform an object reports for its selection.
class FirstAxisCollector : public SubObjAxisCallback {
public:
    void Center(Point3, int) override {}
    void TM(Matrix3 tm, int) override
    {
        if (!found) {
            first = tm;
            found = true;
        }
    }
    Matrix3 first;
    bool found = false;
};

// Where the object sits in the scene: directly under a node or on a node's stack.
bool FindApplication(INode* top, BaseObject* object, INode*& found, ModContext*& mc)
{
    const auto appliedAt = [&](INode* node) {
        ReferenceTarget* ref = node->GetObjectRef();
        if (ref == object) {
            found = node;
            return true;
        }
        if (auto* derived = dynamic_cast<IDerivedObject*>(ref)) {
            if (derived->GetObjRef() == object) {
                found = node;
                return true;
            }
            for (int i = 0; i < derived->NumModifiers(); ++i)
                if (derived->GetModifier(i) == object) {
                    found = node;
                    mc = derived->GetModContext(i);
                    return true;
                }
        }
        return false;
    };
    return appliedAt(top) || !VisitNodesBelow(top, NodeOrder::ParentsFirst, [&](INode* node) { return !appliedAt(node); });
}

// The world point under the window point on the plane through centre facing the viewer.
Point3 OnViewPlane(const ViewExp& view, IPoint2 m, const Point3& centre)
{
    Ray ray;
    view.MapScreenToWorldRay(static_cast<float>(m.x), static_cast<float>(m.y), ray);
    const Point3 normal = VectorTransform(Inverse(view.GetAffineTM()), Point3(0.0f, 0.0f, 1.0f)).Normalize();
    const float along = ray.dir % normal;
    if (std::fabs(along) < 1e-6f)
        return centre;
    return ray.p + ray.dir * (((centre - ray.p) % normal) / along);
}

float ScaleStep(int pixels) { return std::max(0.01f, 1.0f + 0.01f * static_cast<float>(pixels)); }

}  // namespace

void ModBoxCMode::ExitMode() {}

bool ModBoxCMode::FirstPart(TimeValue t, Matrix3& partm, INode*& node, ModContext*& mc) const
{
    node = nullptr;
    mc = nullptr;
    if (!FindApplication(ip_->GetRootNode(), object_, node, mc))
        return false;
    partm = node->GetObjectTM(t);
    if (mc != nullptr && mc->tm != nullptr)
        partm = Inverse(*mc->tm) * partm;
    return true;
}

int SelectModBoxCMode::proc(HWND, int msg, int point, int flags, IPoint2 m)
{
    if (msg != MOUSE_POINT || point != 0)
        return TRUE;
    const TimeValue t = ip_->GetTime();
    ViewExp& view = ip_->GetActiveViewExp();
    Matrix3 partm;
    INode* node = nullptr;
    ModContext* mc = nullptr;
    if (!FirstPart(t, partm, node, mc))
        return FALSE;
    view.ClearSubObjHitList();
    if (auto* mod = dynamic_cast<Modifier*>(object_))
        mod->HitTest(t, node, POINT_RGN, FALSE, 0, &m, &view, mc);
    else if (auto* obj = dynamic_cast<Object*>(object_))
        obj->HitTest(t, node, POINT_RGN, FALSE, 0, &m, &view, mc);
    HitRecord* hit = view.GetSubObjHitList().ClosestHit();
    const bool add = (flags & MOUSE_CTRL) != 0;
    const bool remove = (flags & MOUSE_ALT) != 0;
    theHold.Begin();
    if (hit == nullptr) {
        if (!add && !remove)
            object_->ClearSelection(ip_->GetSubObjectLevel());
    } else {
        if (!add && !remove)
            object_->ClearSelection(ip_->GetSubObjectLevel());
        object_->SelectSubComponent(hit, remove ? FALSE : TRUE, FALSE, FALSE);
    }
    theHold.Accept("Select");
    view.ClearSubObjHitList();
    ip_->RedrawViews(t);
    return FALSE;
}

void TransformModBoxCMode::ExitMode()
{
    if (dragging_)
        Cancel(ip_->GetTime());
}

void TransformModBoxCMode::Cancel(TimeValue t)
{
    dragging_ = false;
    object_->TransformCancel(t);
    theHold.Cancel();
    ip_->RedrawViews(t);
}

int TransformModBoxCMode::proc(HWND, int msg, int point, int, IPoint2 m)
{
    const TimeValue t = ip_->GetTime();
    ViewExp& view = ip_->GetActiveViewExp();
    switch (msg) {
    case MOUSE_POINT:
        if (point == 0) {
            INode* node = nullptr;
            ModContext* mc = nullptr;
            if (!FirstPart(t, partm_, node, mc))
                return FALSE;
            CentreCollector centres;
            object_->GetSubObjectCenters(&centres, t, node, mc);
            Point3 centre;
            if (!centres.Mean(centre))
                centre = partm_.GetTrans();
            axis_ = TransMatrix(centre);
            // Local axes: the selection's own frame, kept unscaled so a step is in world units.
            if (ip_->GetRefCoordSys() == COORDS_LOCAL) {
                FirstAxisCollector frames;
                object_->GetSubObjectTMs(&frames, t, node, mc);
                if (frames.found) {
                    Matrix3 frame = frames.first;
                    frame.Orthogonalize();
                    frame.NoScale();
                    frame.SetTrans(frames.first.GetTrans());
                    axis_ = frame;
                }
            }
            theHold.Begin();
            object_->TransformStart(t);
            object_->TransformHoldingStart(t);
            dragging_ = true;
            start_ = m;
            last_ = m;
            return TRUE;
        }
        if (!dragging_)
            return FALSE;
        if (m != last_) {
            theHold.Restore();
            Apply(t, view, partm_, axis_, start_, m);
        }
        dragging_ = false;
        object_->TransformHoldingFinish(t);
        object_->TransformFinish(t);
        theHold.Accept(UndoName());
        ip_->RedrawViews(t);
        return FALSE;
    case MOUSE_MOVE:
        if (dragging_ && m != last_) {
            theHold.Restore();
            Apply(t, view, partm_, axis_, start_, m);
            last_ = m;
            ip_->RedrawViews(t, REDRAW_INTERACTIVE);
        }
        return TRUE;
    case MOUSE_ABORT:
        if (dragging_)
            Cancel(t);
        return FALSE;
    default:
        return TRUE;
    }
}

void MoveModBoxCMode::Apply(TimeValue t, ViewExp& view, Matrix3& partm, Matrix3& axis, IPoint2 from, IPoint2 to)
{
    const Point3 centre = axis.GetTrans();
    Point3 delta = VectorTransform(Inverse(axis), OnViewPlane(view, to, centre) - OnViewPlane(view, from, centre));
    object_->Move(t, partm, axis, delta, FALSE);
}

void RotateModBoxCMode::Apply(TimeValue t, ViewExp& view, Matrix3& partm, Matrix3& axis, IPoint2 from, IPoint2 to)
{
    const Point3 towardsEye = VectorTransform(Inverse(view.GetAffineTM()), Point3(0.0f, 0.0f, 1.0f)).Normalize();
    Quat q = Quat::FromAngleAxis(VectorTransform(Inverse(axis), towardsEye), static_cast<float>(from.y - to.y) * kDegree);
    object_->Rotate(t, partm, axis, q, FALSE);
}

void UScaleModBoxCMode::Apply(TimeValue t, ViewExp&, Matrix3& partm, Matrix3& axis, IPoint2 from, IPoint2 to)
{
    const float f = ScaleStep(from.y - to.y);
    Point3 scale(f, f, f);
    object_->Scale(t, partm, axis, scale, FALSE);
}

void NUScaleModBoxCMode::Apply(TimeValue t, ViewExp&, Matrix3& partm, Matrix3& axis, IPoint2 from, IPoint2 to)
{
    Point3 scale(ScaleStep(to.x - from.x), ScaleStep(from.y - to.y), 1.0f);
    object_->Scale(t, partm, axis, scale, FALSE);
}

void SquashModBoxCMode::Apply(TimeValue t, ViewExp&, Matrix3& partm, Matrix3& axis, IPoint2 from, IPoint2 to)
{
    const float f = ScaleStep(from.y - to.y);
    const float other = 1.0f / std::sqrt(f);
    Point3 scale(other, other, f);
    object_->Scale(t, partm, axis, scale, FALSE);
}
