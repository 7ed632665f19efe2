#include "platform/max/core/inode.h"

#include <algorithm>

#include "platform/max/classes/classid.h"

namespace {
ULONG nextHandle = 1;
}  // namespace

INode::INode() : handle_(nextHandle++) {}

INode::~INode()
{
    // Children first, while this node still exists for them.
    children_.clear();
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
    // A node cannot become a child of its own subtree.
    for (INode* up = this; up; up = up->parent_)
        if (up == child)
            return;
    const Matrix3 world = child->GetNodeTM(0);
    std::unique_ptr<INode> owned = child->Detach();
    if (!owned)
        owned.reset(child);
    owned->parent_ = this;
    children_.push_back(std::move(owned));
    // Keeping the world transform: the child's frame is re-expressed under its new parent.
    if (keepTM)
        child->SetNodeTM(0, world);
}

std::unique_ptr<INode> INode::Detach()
{
    if (!parent_)
        return nullptr;
    // Unlinked nodes keep their place in the world.
    local_ = GetNodeTM(0);
    auto& siblings = parent_->children_;
    auto at = std::find_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; });
    std::unique_ptr<INode> owned = std::move(*at);
    siblings.erase(at);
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
    if (valid)
        *valid &= FOREVER;
    return parent_ ? local_ * parent_->GetNodeTM(t) : local_;
}

void INode::SetNodeTM(TimeValue t, const Matrix3& tm)
{
    SetLocalTM(parent_ ? tm * Inverse(parent_->GetNodeTM(t)) : tm);
}

void INode::SetLocalTM(const Matrix3& tm)
{
    local_ = tm;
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
