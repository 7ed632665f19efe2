#pragma once
// "Hair Particles": hair that follows the paths of the particles of listed particle systems. Each
// listed system is sampled once (the user's time is put back afterwards) and its paths are kept
// until the system changes shape, leaves the list or "Update" is pressed; moving a system's node
// only carries its strands along.

#include "operators/generators/strandsfromparticles.h"
#include "operators/shaping/rendersettings.h"
#include "platform/max/fp/interface.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/pblock/iparamblock2.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

class ParamBlockDesc2;
struct NotifyInfo;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID HairFromParticlesObjectClassId(0x3063B8CE, 0x6A37E643);
constexpr Interface_ID HairFromParticlesInterfaceId(0x64E15816, 0x06CD7B15);

// The scripting mix-in "HairFromParticlesObject".
class HairFromParticlesFPInterface : public FPMixinInterface {
public:
    FPInterfaceDesc* GetDescByID(Interface_ID id) override;
    Interface_ID GetMixinID() override { return HairFromParticlesInterfaceId; }

    virtual bool AddStripObject(INode* node) = 0;
    virtual bool RemoveStripObject(int index) = 0;
    // Forgets every sampled path, so the next update samples again.
    virtual void ResetParticlePaths() = 0;

protected:
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
    virtual HairFPInterfaceWrapper* ScriptedParticleHair() = 0;
};

class HairFromParticlesObject : public HairObject,
                                public HairFromParticlesFPInterface,
                                public Tavrin::Plugins::Kavrilon::RenderRepresentable {
public:
    enum ParameterId : ParamID {
        Parameter_MeshParticles = 0,
        Parameter_HairsCount = 1,
        Parameter_PointsPerStrand = 2,
        Parameter_StartTime = 3,
        Parameter_EndTime = 4,
    };
    static constexpr int ClassRow = 48;

    // The options rollout's buttons: "Add Multiple" picks particle systems by name, "Update"
    // forgets the sampled paths.
    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    explicit HairFromParticlesObject(bool loading = false);
    ~HairFromParticlesObject() override;

    Class_ID ClassID() override { return HairFromParticlesObjectClassId; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    void InitNodeName(MSTR& name) override { name = "HairFromParticlesObject"; }
    bool IsSubClassOf(Class_ID classID) override;
    void DeleteThis() override { delete this; }

    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
    void SetReference(int i, RefTargetHandle target) override;
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
    MSTR SubAnimName(int i, bool localized = true) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
    IParamBlock2* GetParamBlockByID(BlockID id) override;
    using HairObject::GetInterface;
    BaseInterface* GetInterface(Interface_ID id) override;

    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part, RefMessage message,
                               bool propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    IOResult Load(ILoad* load) override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev);
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next);
    int RenderBegin(TimeValue t, ULONG flags = 0) override;
    int RenderEnd(TimeValue t) override;
    bool SetRenderingScene(bool rendering, bool invalidate) override;

    ObjectState Eval(TimeValue t) override;
    void UpdateHair(TimeValue t) override;
    TimeValue GetUpdateTime() override;
    CreateMouseCallBack* GetCreateMouseCallBack() override;

    // Without strands the object shows its icon.
    int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
    int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
    void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
    void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
    int GetObjectDisplayRequirement() const override;

    bool AddStripObject(INode* node) override;
    bool RemoveStripObject(int index) override;
    void ResetParticlePaths() override;

    // The fixed icon mesh, built once.
    static const Mesh& IconMesh();
    static ParamBlockDesc2& BlockDescription();

    IParamBlock2* pblock = nullptr;
    Tavrin::Plugins::Kavrilon::ParticleStrandsGenerator generator;
    Matrix3 nodeTransform;
    TimeValue renderTime = 0;
    bool updating = false;
    bool adoptEndAge = true;

protected:
    ClassDesc* MixinOwner() override;
    HairFPInterfaceWrapper* ScriptedParticleHair() override { return ScriptedHair(); }

private:
    static void OnRenderFrame(void* param, NotifyInfo* info);
    void SynchronizeParticlePaths(TimeValue t);
    bool HasStrands();
    // The icon's transform: the node's object transform without scale, sized to stay the same on screen.
    Matrix3 IconTransform(TimeValue t, INode* node, ViewExp* vpt);
    void NotifyStrandsChanged(PartID parts);
    void Redraw();
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
