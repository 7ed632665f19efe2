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

void INode::AttachChild(INode* child, int)
{
    if (!child || child == this)
        return;
    // A node cannot become a child of its own subtree.
    for (INode* up = this; up; up = up->parent_)
        if (up == child)
            return;
    std::unique_ptr<INode> owned = child->Detach();
    if (!owned)
        owned.reset(child);
    owned->parent_ = this;
    children_.push_back(std::move(owned));
}

std::unique_ptr<INode> INode::Detach()
{
    if (!parent_)
        return nullptr;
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
