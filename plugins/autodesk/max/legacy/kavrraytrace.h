#pragma once
// The fast ray-trace hair effect: an atmospheric that, before each frame, hands the hair of its
// listed nodes to a screen tracer and then composites, per camera ray, the hair covering the
// pixel between the ray's two depths.

#include <memory>
#include <vector>

#include "platform/max/render/atmospheric.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/maxcurvediagramdata.h"
#include "plugins/autodesk/max/legacy/drawhaireffect.h"
#include "plugins/autodesk/max/legacy/kvscreentracer.h"

class INode;
class IParamBlock2;
class ObjLightDesc;
class ParamBlockDesc2;
struct NotifyInfo;

constexpr Class_ID KavrRayTraceClassId(0x7D4EAA35, 0x5F69DEFE);

class KavrRayTrace : public Atmospheric,
                     public Tavrin::Plugins::Autodesk::Max::Kavrilon::CurveDiagramUser,
                     public KavrRenderInterface {
public:
    using MaxCurveDiagramData = Tavrin::Plugins::Autodesk::Max::Kavrilon::MaxCurveDiagramData;
    static constexpr int ClassRow = 27;
    enum Parameter {
        HairObjects = 0, LightExclude = 1, ThicknessMap = 3, Radius = 4, LeafSegs = 5, LeafSize = 6,
        MaxDepth = 7, AllocNodes = 8, RoundCorners = 9, RadTest = 10, UseVolAtten = 11, Absorption = 12,
        Scattering = 13, UseClipPlanes = 14, PerPixelSampling = 15, RecShadows = 16, SelfShad = 17,
        MapSize = 18, FiltSize = 19, Coefficient = 21, DiagData = 22, OccUse = 23, OccStart = 24, OccEnd = 25,
    };

    KavrRayTrace();
    ~KavrRayTrace() override;
    static ParamBlockDesc2& BlockDescription();

    Class_ID ClassID() override { return KavrRayTraceClassId; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    MSTR GetName() override;
    BaseInterface* GetInterface(Interface_ID id) override;
    using Atmospheric::GetInterface;
    FPInterfaceDesc* GetDescByID(Interface_ID id) override;

    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override;
    MSTR SubAnimName(int i, bool localized = true) override;
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override;
    IParamBlock2* GetParamBlockByID(BlockID id) override;
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part,
                               RefMessage message, bool propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    IOResult Load(ILoad* load) override;

    int RenderBegin(TimeValue t, ULONG flags = 0) override;
    int RenderEnd(TimeValue t) override;
    AtmosParamDlg* CreateParamDialog(IRendParams* ip) override;
    void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans,
               BOOL isBG = FALSE) override;

    IParamBlock2* GetParamBlock() override { return pblock; }
    int GetCurveDiagramCount() override { return 1; }
    MaxCurveDiagramData* GetCurveDiagram(int i) override { return i == 0 ? &diameterCurve : nullptr; }

    int NumGizmos() override;
    INode* GetGizmo(int i) override;
    void DeleteGizmo(int i) override;
    void AppendGizmo(INode* node) override;
    BOOL OKGizmo(INode* node) override;
    void EditGizmo(INode*) override {}
    void InsertGizmo(int i, INode* node) override;

    void AddHair(INode* node) override;
    void RemoveHair(INode* node) override;
    void AddLightExcl(INode* node) override;
    void RemoveLightExcl(INode* node) override;

    bool Registered() const { return registered_; }
    const KvScreenTracer* Tracer() const { return tracer.get(); }

    std::vector<std::pair<INode*, ObjLightDesc*>> collectedLights;
    std::vector<ObjLightDesc*> lightDescs;
    MaxCurveDiagramData diameterCurve;
    IParamBlock2* pblock = nullptr;
    std::unique_ptr<KvScreenTracer> tracer;

private:
    static void NotifyPreRender(void* param, NotifyInfo* info);
    void PrepareFrame(RenderGlobalContext& context);
    void CollectLights(INode* top, TimeValue t);
    bool IsLightExcluded(INode* node);
    void FreeLights();
    bool registered_ = false;
    // Read once per frame: Shade runs on every render thread and reads only these.
    bool useClipPlanes_ = false;
};
