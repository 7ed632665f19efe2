#pragma once
// A scene node: a name, a handle, a place in the tree under the root, a transform relative to its
// parent, an object offset, an object reference (0) and a material (1), display and render state,
// and user properties. World state is the evaluation of its object at a time.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/max/pipeline/object.h"
#include "platform/max/refs/reference.h"
#include "platform/max/values/quat.h"

class Object;
class Mtl;
class RenderData;

// Vertex-colour display modes.
constexpr int nvpDispVertColor = 0;
constexpr int nvpDispIllum = 1;
constexpr int nvpDispAlpha = 2;
constexpr int nvpDispMapChannel = 3;

class INode : public ReferenceTarget {
public:
    INode();
    ~INode() override;

    const MCHAR* GetName() const { return name_.data(); }
    void SetName(const MCHAR* name);
    ULONG GetHandle() const { return handle_; }
    // A scene load gives a node back the handle it was saved with; later nodes get higher ones.
    void SetHandle(ULONG handle);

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
    // The object the pipeline ends in at t (hidden nodes answer an empty state unless asked).
    ObjectState EvalWorldState(TimeValue t, BOOL evalHidden = TRUE);

    // Transforms. The node transform is the node's frame in world space (its parent's frame times
    // its own); the object transform adds the object offset in front of it.
    Matrix3 GetNodeTM(TimeValue t, Interval* valid = nullptr);
    void SetNodeTM(TimeValue t, const Matrix3& tm);
    Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr);
    Matrix3 GetObjTMAfterWSM(TimeValue t, Interval* valid = nullptr) { return GetObjectTM(t, valid); }
    Matrix3 GetParentTM(TimeValue t);
    // The node's own frame relative to its parent. Once it has keys (a set in animate mode makes
    // one; later sets change or add keys at their time) it interpolates between them: positions
    // and scales linearly, rotations along the shorter arc; it holds the first and last key
    // outside them. Validity narrows to the instant between keys.
    const Matrix3& GetLocalTM() const { return local_; }
    Matrix3 GetLocalTM(TimeValue t, Interval* valid = nullptr) const;
    void SetLocalTM(const Matrix3& tm) { SetLocalTM(0, tm); }
    void SetLocalTM(TimeValue t, const Matrix3& tm);
    bool IsTMAnimated() const { return !localKeys_.empty(); }
    const std::map<TimeValue, Matrix3>& LocalTMKeys() const { return localKeys_; }
    void SetLocalTMKeys(std::map<TimeValue, Matrix3> keys);
    Point3 GetObjOffsetPos() const { return offsetPos_; }
    void SetObjOffsetPos(const Point3& p);
    Quat GetObjOffsetRot() const { return offsetRot_; }
    void SetObjOffsetRot(const Quat& q);
    ScaleValue GetObjOffsetScale() const { return offsetScale_; }
    void SetObjOffsetScale(const ScaleValue& s);
    Matrix3 GetObjectOffsetTM() const;

    bool Selected() const { return selected_; }
    void SetSelected(bool selected) { selected_ = selected; }
    bool IsHidden(DWORD = 0, BOOL = FALSE) const { return hidden_; }
    void Hide(bool hidden) { hidden_ = hidden; }
    // Hidden as the viewports show it; the renderer asks the same (there are no layers).
    BOOL IsNodeHidden(BOOL forRenderer = FALSE) const { (void)forRenderer; return hidden_ ? TRUE : FALSE; }
    // What the render keeps on the node (a light's descriptor, a plug-in's per-render data); the
    // node neither owns nor deletes it.
    RenderData* GetRenderData() const { return renderData_; }
    void SetRenderData(RenderData* data) { renderData_ = data; }
    bool IsFrozen() const { return frozen_; }
    void Freeze(bool frozen);
    // A node depends on target when its pipeline or material refers to it.
    bool Dependent(ReferenceTarget* target) { return DependsOn(target); }

    DWORD GetWireColor() const { return wireColor_; }
    void SetWireColor(DWORD rgb);
    Mtl* GetMtl() { return reinterpret_cast<Mtl*>(material_); }
    ReferenceTarget* GetMtlRef() { return material_; }
    void SetMtl(ReferenceTarget* material) { ReplaceReference(1, material); }

    // Render flags.
    bool Renderable() const { return renderable_; }
    void SetRenderable(bool on) { renderable_ = on; }
    bool CastShadows() const { return castShadows_; }
    void SetCastShadows(bool on) { castShadows_ = on; }
    bool RcvShadows() const { return receiveShadows_; }
    void SetRcvShadows(bool on) { receiveShadows_ = on; }
    bool GetPrimaryVisibility() const { return primaryVisibility_; }
    void SetPrimaryVisibility(bool on) { primaryVisibility_ = on; }
    bool GetSecondaryVisibility() const { return secondaryVisibility_; }
    void SetSecondaryVisibility(bool on) { secondaryVisibility_ = on; }
    float GetVisibility(TimeValue) const { return visibility_; }
    void SetVisibility(TimeValue, float v) { visibility_ = v; }

    // Vertex-colour display: on/off, the mode (nvpDisp*), and the map channel shown.
    bool GetCVertMode() const { return vertexColors_; }
    void SetCVertMode(bool on) { vertexColors_ = on; }
    int GetVertexColorType() const { return vertexColorType_; }
    void SetVertexColorType(int type) { vertexColorType_ = type; }
    int GetVertexColorMapChannel() const { return vertexColorChannel_; }
    void SetVertexColorMapChannel(int channel) { vertexColorChannel_ = channel; }
    bool GetShadeCVerts() const { return shadeVertexColors_; }
    void SetShadeCVerts(bool on) { shadeVertexColors_ = on; }

    // Nodes handed out by the host as temporaries (lists of contexts) are released through this.
    void DisposeTemporary() {}

    void SetUserPropString(const MCHAR* key, const MCHAR* value);
    bool GetUserPropString(const MCHAR* key, MSTR& value) const;
    // Every property, in the order set.
    const std::vector<std::pair<MSTR, MSTR>>& UserProperties() const { return userProps_; }

    int NumRefs() override { return 2; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? object_ : i == 1 ? material_ : nullptr; }
    void SetReference(int i, RefTargetHandle target) override
    {
        if (i == 0)
            object_ = target;
        else if (i == 1)
            material_ = target;
    }
    SClass_ID SuperClassID() override;
    Class_ID ClassID() override;

private:
    MSTR name_;
    ULONG handle_;
    INode* parent_ = nullptr;
    std::vector<std::unique_ptr<INode>> children_;
    ReferenceTarget* object_ = nullptr;
    ReferenceTarget* material_ = nullptr;
    RenderData* renderData_ = nullptr;
    Matrix3 local_;
    std::map<TimeValue, Matrix3> localKeys_;
    Point3 offsetPos_;
    Quat offsetRot_;
    ScaleValue offsetScale_;
    DWORD wireColor_ = 0x00E0E0E0;
    float visibility_ = 1.0f;
    int vertexColorType_ = nvpDispVertColor;
    int vertexColorChannel_ = 0;
    bool selected_ = false;
    bool hidden_ = false;
    bool frozen_ = false;
    bool renderable_ = true;
    bool castShadows_ = true;
    bool receiveShadows_ = true;
    bool primaryVisibility_ = true;
    bool secondaryVisibility_ = true;
    bool vertexColors_ = false;
    bool shadeVertexColors_ = false;
    std::vector<std::pair<MSTR, MSTR>> userProps_;
};
