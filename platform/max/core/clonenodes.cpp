#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/undo/hold.h"
#include "platform/max/undo/restoreobj.h"
#include "platform/max/values/point3.h"

namespace {

// Undoing a clone takes the node out of the scene and keeps it for a redo; a step that is dropped
// deletes it with the record.
class ClonedNodeRestore : public RestoreObj {
public:
    explicit ClonedNodeRestore(INode* node) : node_(node) {}
    void Restore(int) override
    {
        parent_ = node_->GetParentNode();
        if (parent_)
            held_ = node_->Detach();
    }
    void Redo() override
    {
        if (held_ && parent_)
            parent_->AttachChild(held_.release(), FALSE);
    }
    MSTR Description() override { return MSTR("Clone"); }

private:
    INode* node_;
    INode* parent_ = nullptr;
    std::unique_ptr<INode> held_;
};

bool NameTaken(Interface& core, const std::string& name) { return core.GetINodeByName(name.c_str()) != nullptr; }

// The original's name with its trailing digits counted on: Sphere001 gives Sphere002, Box gives Box001.
std::string UniqueName(Interface& core, const std::string& name)
{
    size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
        --digits;
    const std::string stem = name.substr(0, digits);
    const size_t width = std::max<size_t>(3, name.size() - digits);
    for (unsigned long n = 1;; ++n) {
        std::string number = std::to_string(n);
        if (number.size() < width)
            number.insert(0, width - number.size(), '0');
        if (!NameTaken(core, stem + number))
            return stem + number;
    }
}

ReferenceTarget* ClonedObject(ReferenceTarget* object, CloneType type, Interface& core)
{
    if (!object)
        return nullptr;
    switch (type) {
    case NODE_INSTANCE:
        return object;
    case NODE_REFERENCE:
        return core.CreateDerivedObject(object);
    default:
        return CloneRefHierarchy(object);
    }
}

INode* CloneOne(Interface& core, INode* original, INode* parent, const Point3& offset, CloneType type, bool withChildren,
                Tab<INode*>* sources, Tab<INode*>* targets)
{
    INode* clone = core.CreateNode(UniqueName(core, original->GetName()).c_str(), parent);
    // The original's frame under the same parent, with every key; the offset moves each of them (in
    // the parent's frame: the world's for a node at the top).
    const auto moved = [&](Matrix3 tm) {
        tm.SetTrans(tm.GetTrans() + offset);
        return tm;
    };
    if (original->LocalTMKeys().empty()) {
        clone->SetLocalTM(0, moved(original->GetLocalTM()));
    } else {
        std::map<TimeValue, Matrix3> keys;
        for (const auto& [t, key] : original->LocalTMKeys())
            keys[t] = moved(key);
        clone->SetLocalTMKeys(std::move(keys));
    }
    clone->SetObjectRef(ClonedObject(original->GetObjectRef(), type, core));
    clone->SetWireColor(original->GetWireColor());
    if (sources)
        sources->Append(1, &original);
    if (targets)
        targets->Append(1, &clone);
    if (withChildren)
        for (int i = 0; i < original->NumberOfChildren(); ++i)
            CloneOne(core, original->GetChildNode(i), clone, Point3(0.0f, 0.0f, 0.0f), type, true, sources, targets);
    return clone;
}

}  // namespace

bool Interface::CloneNodes(Tab<INode*>& nodes, const Point3& offset, bool expandHierarchies, CloneType type,
                           Tab<INode*>* resultSource, Tab<INode*>* resultTarget)
{
    if (type == NODE_NONE)
        return false;
    // A node listed under another listed node comes with that one's hierarchy.
    std::set<INode*> listed;
    for (int i = 0; i < nodes.Count(); ++i)
        listed.insert(nodes[i]);
    bool cloned = false;
    for (int i = 0; i < nodes.Count(); ++i) {
        INode* original = nodes[i];
        if (!original || original == GetRootNode())
            continue;
        bool underListed = false;
        if (expandHierarchies)
            for (INode* up = original->GetParentNode(); up && !underListed; up = up->GetParentNode())
                underListed = listed.count(up) > 0;
        if (underListed)
            continue;
        INode* parent = original->GetParentNode() ? original->GetParentNode() : GetRootNode();
        INode* clone = CloneOne(*this, original, parent, offset, type, expandHierarchies, resultSource, resultTarget);
        if (theHold.Holding())
            theHold.Put(new ClonedNodeRestore(clone));
        cloned = true;
    }
    return cloned;
}
