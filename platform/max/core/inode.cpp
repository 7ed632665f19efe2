#include "platform/max/core/inode.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/max/classes/classid.h"
#include "platform/max/core/animate.h"

namespace {
ULONG nextHandle = 1;
}  // namespace

INode::INode() : handle_(nextHandle++) {}

void INode::SetHandle(ULONG handle)
{
    handle_ = handle;
    nextHandle = std::max(nextHandle, handle + 1);
}

void INode::Freeze(bool frozen)
{
    frozen_ = frozen;
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_NODE_DISPLAY_CHANGED);
}

void INode::SetWireColor(DWORD rgb)
{
    wireColor_ = rgb;
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_NODE_DISPLAY_CHANGED);
}

INode::~INode()
{
    // Children first, while this node still exists for them: deepest level first and without
    // recursion, so a long parent chain cannot exhaust the stack.
    std::vector<INode*> order{this};
    for (size_t i = 0; i < order.size(); ++i)
        for (const auto& child : order[i]->children_)
            order.push_back(child.get());
    for (auto at = order.rbegin(); at != order.rend(); ++at)
        (*at)->children_.clear();
}

void INode::SetName(const MCHAR* name)
{
    name_ = name;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_NODE_NAMECHANGE);
}

INode* INode::GetChildNode(int i) const
{
    return i >= 0 && i < NumberOfChildren() ? children_[static_cast<size_t>(i)].get() : nullptr;
}

void INode::AttachChild(INode* child, int keepTM)
{
    if (!child || child == this)
        return;
    // A node cannot become a child of its own subtree (a node without children has none, which
    // keeps building a deep chain linear).
    if (!child->children_.empty())
        for (INode* up = this; up; up = up->parent_)
            if (up == child)
                return;
    // Unlinked, the child's frame and keys are in world space.
    std::unique_ptr<INode> owned = child->Detach();
    if (!owned)
        owned.reset(child);
    owned->parent_ = this;
    children_.push_back(std::move(owned));
    // Keeping the world transform: the child's frame is re-expressed under its new parent.
    if (keepTM) {
        for (auto& [t, key] : child->localKeys_)
            key = key * Inverse(GetNodeTM(t));
        child->local_ = child->local_ * Inverse(GetNodeTM(0));
        child->NotifyDependents(FOREVER, PART_TM, REFMSG_CHANGE);
    }
}

std::unique_ptr<INode> INode::Detach()
{
    if (!parent_)
        return nullptr;
    // Unlinked nodes keep their place in the world, at every key too.
    for (auto& [t, key] : localKeys_)
        key = key * parent_->GetNodeTM(t);
    local_ = local_ * parent_->GetNodeTM(0);
    // Searched from the end: a node just made and linked elsewhere is its parent's last child.
    auto& siblings = parent_->children_;
    auto at = std::find_if(siblings.rbegin(), siblings.rend(), [this](const auto& c) { return c.get() == this; });
    std::unique_ptr<INode> owned = std::move(*at);
    siblings.erase(std::next(at).base());
    parent_ = nullptr;
    return owned;
}

void INode::SetUserPropString(const MCHAR* key, const MCHAR* value)
{
    for (auto& [k, v] : userProps_)
        if (k == key) {
            v = value;
            return;
        }
    userProps_.emplace_back(key, value);
}

bool INode::GetUserPropString(const MCHAR* key, MSTR& value) const
{
    for (const auto& [k, v] : userProps_)
        if (k == key) {
            value = v;
            return true;
        }
    return false;
}

SClass_ID INode::SuperClassID() { return BASENODE_CLASS_ID; }
Class_ID INode::ClassID() { return Class_ID(1, 0); }

ObjectState INode::EvalWorldState(TimeValue t, BOOL evalHidden)
{
    if (hidden_ && !evalHidden)
        return ObjectState();
    auto* object = dynamic_cast<Object*>(object_);
    return object ? object->Eval(t) : ObjectState();
}

Matrix3 INode::GetParentTM(TimeValue t) { return parent_ ? parent_->GetNodeTM(t) : Matrix3(); }

Matrix3 INode::GetNodeTM(TimeValue t, Interval* valid)
{
    if (!parent_)
        return GetLocalTM(t, valid);
    // Composed from the top down without recursion (a parent chain may be very long), in the order
    // local * (parent * (grandparent * ...)) so the rounding is that of the nested product.
    std::vector<const INode*> chain;
    for (const INode* up = this; up; up = up->parent_)
        chain.push_back(up);
    Matrix3 tm = chain.back()->GetLocalTM(t, valid);
    for (size_t i = chain.size() - 1; i-- > 0;)
        tm = chain[i]->GetLocalTM(t, valid) * tm;
    return tm;
}

void INode::SetNodeTM(TimeValue t, const Matrix3& tm)
{
    SetLocalTM(t, parent_ ? tm * Inverse(parent_->GetNodeTM(t)) : tm);
}

namespace {

// A frame as position, rotation and per-axis scale (rows' lengths); shear is not kept.
struct Frame {
    Point3 position;
    Quat rotation;
    Point3 scale;
};

Frame Decompose(const Matrix3& m)
{
    Frame f;
    f.position = m.GetTrans();
    Point3 rows[3];
    float lengths[3];
    for (int r = 0; r < 3; ++r) {
        lengths[r] = m.GetRow(r).Length();
        rows[r] = lengths[r] > 0.0f ? m.GetRow(r) / lengths[r] : Point3();
    }
    f.scale = Point3(lengths[0], lengths[1], lengths[2]);
    // A mirrored frame keeps its mirror in the scale, so the rotation stays proper.
    if (((rows[0] ^ rows[1]) % rows[2]) < 0.0f) {
        f.scale.z = -f.scale.z;
        rows[2] = rows[2] * -1.0f;
    }
    f.rotation = Quat(Matrix3(rows[0], rows[1], rows[2], Point3()));
    return f;
}

Matrix3 Interpolate(const Matrix3& from, const Matrix3& to, float s)
{
    const Frame a = Decompose(from);
    const Frame b = Decompose(to);
    Matrix3 rotation;
    Slerp(a.rotation, b.rotation, s).MakeMatrix(rotation);
    const Point3 scale = a.scale + (b.scale - a.scale) * s;
    Matrix3 m = ScaleMatrix(scale) * rotation;
    m.SetTrans(a.position + (b.position - a.position) * s);
    return m;
}

}  // namespace

Matrix3 INode::GetLocalTM(TimeValue t, Interval* valid) const
{
    if (localKeys_.empty()) {
        if (valid)
            *valid &= FOREVER;
        return local_;
    }
    const auto after = localKeys_.upper_bound(t);
    if (after == localKeys_.begin()) {
        if (valid)
            *valid &= Interval(TIME_NegInfinity, after->first);
        return after->second;
    }
    const auto at = std::prev(after);
    if (after == localKeys_.end()) {
        if (valid)
            *valid &= Interval(at->first, TIME_PosInfinity);
        return at->second;
    }
    if (valid)
        *valid &= Interval(t, t);
    if (at->first == t)
        return at->second;
    const float s = static_cast<float>(t - at->first) / static_cast<float>(after->first - at->first);
    return Interpolate(at->second, after->second, s);
}

void INode::SetLocalTM(TimeValue t, const Matrix3& tm)
{
    if (!localKeys_.empty() || Animating())
        localKeys_[t] = tm;
    else
        local_ = tm;
    NotifyDependents(FOREVER, PART_TM, REFMSG_CHANGE);
}

void INode::SetLocalTMKeys(std::map<TimeValue, Matrix3> keys)
{
    localKeys_ = std::move(keys);
    NotifyDependents(FOREVER, PART_TM, REFMSG_CHANGE);
}

Matrix3 INode::GetObjectOffsetTM() const
{
    // Scale about its own axis, then rotation, then the offset position (row vectors: left first).
    Matrix3 axis;
    offsetScale_.q.MakeMatrix(axis);
    Matrix3 scale = Inverse(axis) * ScaleMatrix(offsetScale_.s) * axis;
    Matrix3 rotation;
    offsetRot_.MakeMatrix(rotation);
    return scale * rotation * TransMatrix(offsetPos_);
}

Matrix3 INode::GetObjectTM(TimeValue t, Interval* valid) { return GetObjectOffsetTM() * GetNodeTM(t, valid); }

void INode::SetObjOffsetPos(const Point3& p)
{
    offsetPos_ = p;
    NotifyDependents(FOREVER, PART_TM, REFMSG_CHANGE);
}

void INode::SetObjOffsetRot(const Quat& q)
{
    offsetRot_ = q;
    NotifyDependents(FOREVER, PART_TM, REFMSG_CHANGE);
}

void INode::SetObjOffsetScale(const ScaleValue& s)
{
    offsetScale_ = s;
    NotifyDependents(FOREVER, PART_TM, REFMSG_CHANGE);
}
