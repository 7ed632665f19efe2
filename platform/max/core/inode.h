#pragma once
// A scene node, as far as this host has them: a name, a handle, a place in the tree under the root,
// an object reference, selection and user properties.

#include <memory>
#include <string>
#include <vector>

#include "platform/max/refs/reference.h"

class Object;

class INode : public ReferenceTarget {
public:
    INode();
    ~INode() override;

    const MCHAR* GetName() const { return name_.data(); }
    void SetName(const MCHAR* name);
    ULONG GetHandle() const { return handle_; }

    INode* GetParentNode() const { return parent_; }
    bool IsRootNode() const { return parent_ == nullptr; }
    int NumberOfChildren() const { return static_cast<int>(children_.size()); }
    INode* GetChildNode(int i) const;
    // Moves child (with its subtree) under this node; the tree owns its nodes.
    void AttachChild(INode* child, int keepTM = 1);
    // Unlinks this node from its parent and gives the caller ownership.
    std::unique_ptr<INode> Detach();

    ReferenceTarget* GetObjectRef() { return object_; }
    void SetObjectRef(ReferenceTarget* object) { ReplaceReference(0, object); }

    bool Selected() const { return selected_; }
    void SetSelected(bool selected) { selected_ = selected; }
    bool IsHidden() const { return hidden_; }
    void Hide(bool hidden) { hidden_ = hidden; }

    void SetUserPropString(const MCHAR* key, const MCHAR* value);
    bool GetUserPropString(const MCHAR* key, MSTR& value) const;

    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? object_ : nullptr; }
    void SetReference(int i, RefTargetHandle target) override
    {
        if (i == 0)
            object_ = target;
    }
    SClass_ID SuperClassID() override;
    Class_ID ClassID() override;

private:
    MSTR name_;
    ULONG handle_;
    INode* parent_ = nullptr;
    std::vector<std::unique_ptr<INode>> children_;
    ReferenceTarget* object_ = nullptr;
    bool selected_ = false;
    bool hidden_ = false;
    std::vector<std::pair<MSTR, MSTR>> userProps_;
};
