#pragma once
// mental ray hair: a scene object standing in for another node's hair, and the geometry shader map
// it hands to mental ray. The map fills one block of flat arrays per translation and hands mental
// ray the block's address; the object moves its own node to the origin around a render so that the
// world-space strands land where they are.

#include <cstdint>
#include <vector>

#include "platform/max/maps/texmap.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/pipeline/object.h"
#include "platform/max/values/matrix3.h"
#include "platform/mentalray/mentalray.h"

class IParamBlock2;
class Interface;
using IObjParam = Interface;
struct NotifyInfo;
class ParamBlockDesc2;
class Mesh;

namespace MentalRay {

constexpr Class_ID MentalRayObjectClassId(0x49B046A3, 0x378039FB);
constexpr Class_ID MentalRayShaderClassId(0x7DD840C1, 0x43446EB5);

// What the shader instance reads: 48 bytes of 64-bit process memory.
struct HairDataBlock {
    int32_t strandCount = 0;
    int32_t vertexCount = 0;
    const int32_t* pointCounts = nullptr;
    const Point3* rootCoordinates = nullptr;
    const float* widthFactors = nullptr;
    const Point3* positions = nullptr;
    const Point3* motionVectors = nullptr;
};
static_assert(sizeof(HairDataBlock) == 48);
static_assert(sizeof(Point3) == 12);

class MentalRayObject;

class MentalRayShader : public Texmap, public imrShaderTranslation {
public:
    explicit MentalRayShader(bool loading = false);
    ~MentalRayShader() override;
    static ParamBlockDesc2& BlockDescription();

    Class_ID ClassID() override { return MentalRayShaderClassId; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    BaseInterface* GetInterface(Interface_ID id) override;

    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? reinterpret_cast<RefTargetHandle>(pblock) : nullptr; }
    void SetReference(int i, RefTargetHandle target) override;
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override;
    MSTR SubAnimName(int i, bool localized = true) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
    IParamBlock2* GetParamBlockByID(BlockID id) override { return id == 0 ? pblock : nullptr; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    IOResult Save(ISave*) override { return IO_OK; }
    IOResult Load(ILoad*) override { return IO_OK; }
    ReferenceTarget* Clone(RemapDir& remap) override;

    void Update(TimeValue t, Interval& valid) override;
    void Reset() override;
    Interval Validity(TimeValue t) override;
    AColor EvalColor(ShadeContext&) override { return AColor(0.0f, 0.6f, 0.0f, 1.0f); }
    float EvalMono(ShadeContext& sc) override;
    Point3 EvalNormalPerturb(ShadeContext&) override { return Point3(0.0f, 0.0f, 0.0f); }
    void DeleteThis() override { delete this; }

    // ---- mental ray translation ----
    imrShader* GetMRShader(imrShaderCreation& shaderCreation) override;
    void ReleaseMRShader() override;
    bool NeedsAutomaticParamBlock2Translation() override { return false; }
    void TranslateParameters(imrTranslation& translation, imrShader* shader, TimeValue t, Interval& valid) override;
    void GetAdditionalReferenceDependencies(std::vector<ReferenceTarget*>&) override {}

    void SetOwner(MentalRayObject* owner) { owner_ = owner; }
    MentalRayObject* Owner() const { return owner_; }
    // Recomputes the block from the arrays.
    void UpdateHairDataBlock();
    const HairDataBlock& DataBlock() const { return block_; }
    const std::vector<int32_t>& PointCounts() const { return pointCounts_; }

    IParamBlock2* pblock = nullptr;
    Matrix3 hairTM;
    Matrix3 nextFrameTM;
    Mtl* hairMat = nullptr;
    int32_t approx = 1, degree = 2, maxDepth = 24, maxSize = 5, moBlur = 0;

private:
    // The source hair's validity at t, narrowing valid.
    void NarrowBySource(TimeValue t, Interval& valid);

    MentalRayObject* owner_ = nullptr;
    std::vector<int32_t> pointCounts_;
    std::vector<Point3> rootCoordinates_;
    std::vector<float> widthFactors_;
    std::vector<Point3> positions_;
    std::vector<Point3> motionVectors_;
    HairDataBlock block_;
};

class MentalRayObject : public GeomObject, public imrGeomShaderTranslation {
public:
    enum Param : ParamID {
        Shader = 0,
        Hair,
        Approx,
        Degree,
        MaxDepth,
        MaxSize,
        MoBlur,
        UnhideWhenRendering,
    };

    // Refuses the held node and the object's own node; takes a node whose object converts to strands.
    class ObjectValidator : public PBValidator {
    public:
        BOOL Validate(PB2Value& v) override;
        BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) override;
    };

    explicit MentalRayObject(bool loading = false);
    ~MentalRayObject() override;
    static ParamBlockDesc2& BlockDescription();
    static Mesh& IconMesh();

    Class_ID ClassID() override { return MentalRayObjectClassId; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    MSTR GetObjectName();
    BaseInterface* GetInterface(Interface_ID id) override;
    void* GetInterface(ULONG id) override { return GeomObject::GetInterface(id); }

    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int) override { return pblock; }
    IParamBlock2* GetParamBlockByID(BlockID) override { return pblock; }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? reinterpret_cast<RefTargetHandle>(pblock) : nullptr; }
    void SetReference(int i, RefTargetHandle target) override;
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override;
    MSTR SubAnimName(int i, bool localized = true) override;
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    ReferenceTarget* Clone(RemapDir& remap) override;
    void DeleteThis() override { delete this; }

    int RenderBegin(TimeValue t, ULONG flags = 0) override;
    int RenderEnd(TimeValue t) override;
    // What RenderBegin changed and the next RenderEnd or post-render puts back.
    void RestoreAfterRender(TimeValue t);

    int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
    int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
    void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
    void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
    void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE) override;
    CreateMouseCallBack* GetCreateMouseCallBack() override;
    ObjectState Eval(TimeValue) override { return ObjectState(this); }
    Interval ObjectValidity(TimeValue t) override;
    Mesh* GetRenderMesh(TimeValue t, INode* node, View& view, BOOL& needDelete) override;
    IOResult Save(ISave*) override { return IO_OK; }
    IOResult Load(ILoad*) override { return IO_OK; }

    // ---- mental ray geometry shader ----
    Texmap* GetGeomShader() override;
    Point3 GetScale() override { return Point3(1.0f, 1.0f, 1.0f); }

    Matrix3 savedNodeTM;
    bool editing = false;
    IParamBlock2* pblock = nullptr;
    // The node RenderBegin moved, until it is put back.
    INode* movedNode = nullptr;
};

// Unhides, before a render, every hidden node of this class that asks for it, and remembers them so
// that the end of the render hides them again.
void UnhideMentalRayNodes(void* param, NotifyInfo* info);
// The row 42 descriptor's IsPublic: follows the host's mental ray extensions setting.
int MentalRayObjectIsPublic(ClassDesc* descriptor);
// Binds to the shader map's descriptor what mental ray asks of the class: a geometry shader, for
// the mental ray renderer only.
void AddShaderDescriptorInterfaces(ClassDesc& descriptor);

}  // namespace MentalRay
