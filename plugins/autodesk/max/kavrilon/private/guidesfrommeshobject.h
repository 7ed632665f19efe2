/*
 * Declares a scene object that grows guides on another node's surface, the interface through which
 * that node is set, and the pick filter for choosing it. All settings sit in one parameter block,
 * which is also the object's sole reference and sub-animatable. The shared mesh-guides base has no
 * block of its own: it reaches this one, the parameter IDs and the generator settings through
 * overrides implemented here. The mesh copies are members, so they outlast a single evaluation.
 */
#pragma once
// "Guides": guides grown on a picked surface node, outside that node's modifier stack. Every
// evaluation copies the surface node's mesh and rebuilds the object's own guides on it, with the
// roots kept as the modifier keeps them.

#include "platform/max/interaction/mouse.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/viewport/picknode.h"
#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshbase.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"

class IParamBlock2;
class ParamBlockDesc2;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// 3ds Max writes this pair into scene files and looks the class up by it on load, so changing
// either half would leave saved objects without their class.
constexpr Class_ID GuidesFromMeshObjectClassId(0x5B8F6267, 0x391B5B7A);

// Lets code hand over a surface node without knowing the concrete object class.
class IDistributionSurfaceSettable {
public:
    virtual void SetDistributionSurface(INode* node) = 0;

protected:
    // Protected and non-virtual, so nobody can delete an object through this interface; its
    // lifetime is managed through the object's Max base classes.
    ~IDistributionSurfaceSettable() = default;
};

// Nodes guides can grow on: those evaluating to an object that converts to a triangle mesh, a
// patch or an editable NURBS surface.
class KavrMGuideGenObjPickNodeCallback : public PickNodeCallback {
public:
    BOOL Filter(INode* node) override;
};

class GuidesFromMeshObject : public GuidesObject,
                             public KavrChanUser,
                             public GuidesFromMeshBase,
                             public IDistributionSurfaceSettable {
public:
    // Parameter blocks are saved by ID, so a number must not be reused or changed once scenes hold
    // it. New parameters take the next free number, which is why related entries, such as the
    // displacement ones at 16, 17, 19 and 30, are not adjacent.
    enum ParameterId : ParamID {
        Parameter_DistrSurf = 0,
        Parameter_ConvTime = 1,
        Parameter_Method = 2,
        // An ordinary parameter with ID 3, not the number of entries in the enum.
        Parameter_Count = 3,
        Parameter_UseMatId = 4,
        Parameter_MatId = 5,
        Parameter_UseSubSel = 6,
        Parameter_GuideLength = 7,
        Parameter_RandSeed = 8,
        Parameter_NumSegs = 9,
        Parameter_Randomness = 10,
        Parameter_DistrMap = 11,
        Parameter_TopoOrient = 12,
        Parameter_DistrChan = 13,
        Parameter_UniformRandomness = 14,
        Parameter_UvChannel = 15,
        Parameter_DisplacementMap = 16,
        Parameter_DisplacementOffset = 17,
        Parameter_DistrMapInvert = 18,
        Parameter_DisplacementMapInvert = 19,
        Parameter_RememberPositions = 20,
        Parameter_CachedFaceIndices = 21,
        Parameter_CachedBarycentricCoordinates = 22,
        Parameter_DetachRoots = 23,
        Parameter_DetachedRootPositions = 24,
        Parameter_DetachedRootDirections = 25,
        Parameter_CachedRootRotations = 26,
        Parameter_CachedStrandIds = 27,
        Parameter_ForceSequentialStrandIds = 28,
        Parameter_Version = 29,
        Parameter_DisplacementMapMinimumValue = 30,
        Parameter_GlobalSegmentOrientations = 31,
    };
    static constexpr int ClassRow = 38;

    explicit GuidesFromMeshObject(bool loading = false);
    ~GuidesFromMeshObject() override;

    Class_ID ClassID() override { return GuidesFromMeshObjectClassId; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    void InitNodeName(MSTR& name) override;
    bool IsSubClassOf(Class_ID classID) override;
    // Max frees plug-in objects through this call so that the module that allocated them also
    // releases them. Instances must therefore come from new.
    void DeleteThis() override { delete this; }

    // The count, GetReference, SubAnim and GetParamBlock have to agree: one slot, index 0, holding
    // the parameter block. A second reference would need all of them extended, as Max walks them
    // by index.
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
    void SetReference(int i, RefTargetHandle target) override;
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
    MSTR SubAnimName(int i, bool localized = true) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
    // Looks up by the block's ID rather than by its index, unlike GetParamBlock.
    IParamBlock2* GetParamBlockByID(BlockID id) override;
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part, RefMessage message,
                               bool propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    IOResult Load(ILoad* load) override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev);
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next);
    int RenderBegin(TimeValue t, ULONG flags = 0) override;
    int RenderEnd(TimeValue t) override;

    ObjectState Eval(TimeValue t) override;
    CreateMouseCallBack* GetCreateMouseCallBack() override;

    void UpdateDistributionMesh(TimeValue t);
    // Declaring this overload hides the functions of the same name in GuidesObject, so the using
    // declaration below brings them back into scope.
    void UpdateGuides(TimeValue t, Interval& validity);
    using GuidesObject::UpdateGuides;

    // The roots' owner part.
    IParamBlock2* GetOwnerParamBlock() override { return pblock; }
    const RootCacheParameterIds& GetParameterIds() override;
    void SetGeneratorParameters(TimeValue t, Tavrin::Plugins::Kavrilon::GuidesFromMeshGenerator& generator,
                                Guides& target, Interval& validity) override;

    // Channels of the surface mesh.
    int NumChans(int kind) override;
    // Returns a bare pointer, so the text has to live in storage that outlasts the call.
    const wchar_t* GetChanName(int kind, int index) override;
    void RefreshViews(TimeValue) override {}

    void SetDistributionSurface(INode* node) override;

    static ParamBlockDesc2& BlockDescription();

    // Null until a block is assigned. The getters above then return null even for index 0,
    // although the counts still say 1.
    IParamBlock2* pblock = nullptr;
    Mesh surfaceMesh;
    Mesh previousSurfaceMesh;
    bool isRendering = false;

protected:
    ClassDesc* MixinOwner() override;

private:
    // Kept for the generator while it runs.
    std::unique_ptr<HostTextureMap> distributionMap_;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
