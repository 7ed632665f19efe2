#pragma once
// The accurate ray-trace hair effect: an atmospheric that, before each frame, puts on every listed
// hair node a hair ray tracer over that node's strands (its render data for the frame), and for
// every camera ray the renderer hands it intersects the ray with each node's tracer, shades the
// hits farthest first and composites them into the pixel. The ray-traced hair shadow traces its
// shadow rays through the same render data. Shade runs on every render thread at once: it only
// reads the effect's light table and the nodes' render data.

#include <vector>

#include "platform/max/fp/interface.h"
#include "platform/max/render/atmospheric.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/maxcurvediagramdata.h"
#include "plugins/autodesk/max/legacy/drawhaireffect.h"
#include "plugins/autodesk/max/legacy/kvraytrace.h"

class INode;
class IParamBlock2;
class ObjLightDesc;
class ParamBlockDesc2;
struct NotifyInfo;

constexpr Class_ID KavrRayTraceExClassId(0x027CC9D0, 0x093A47DE);

class KavrRayTraceEx;

// What the effect keeps on a hair node for one frame: the node's tracer and what shades its hits.
// The host has no Standard material, so the hits are shaded by a cheap hair shader of the node's
// wire colour, as the hair rasterizer shades hair without material.
class KavrRayTraceExData : public RenderData {
public:
    explicit KavrRayTraceExData(KavrRayTraceEx* effect);
    ~KavrRayTraceExData() override;
    KavrRayTraceExData(const KavrRayTraceExData&) = delete;
    KavrRayTraceExData& operator=(const KavrRayTraceExData&) = delete;

    KavrRayTraceEx* owner;
    KvRayTraceEx tracer;
};

class KavrRayTraceEx : public Atmospheric,
                       public Tavrin::Plugins::Autodesk::Max::Kavrilon::CurveDiagramUser,
                       public KavrRenderInterface {
public:
    using MaxCurveDiagramData = Tavrin::Plugins::Autodesk::Max::Kavrilon::MaxCurveDiagramData;

    static constexpr int ClassRow = 28;
    enum Parameter {
        HairObjects = 0, LightExclude = 1, ThicknessMap = 2, Radius = 3, DiagData = 4, OccUse = 5, OccStart = 6,
        OccEnd = 7, LeafSegs = 8, LeafSize = 9, MaxDepth = 10, ColNodes = 11, ColInt = 12, NodeTimeout = 13,
    };

    KavrRayTraceEx();
    ~KavrRayTraceEx() override;
    static ParamBlockDesc2& BlockDescription();

    Class_ID ClassID() override { return KavrRayTraceExClassId; }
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
    void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans, BOOL isBG = FALSE) override;

    int NumGizmos() override;
    INode* GetGizmo(int i) override;
    void DeleteGizmo(int i) override;
    void AppendGizmo(INode* node) override;
    BOOL OKGizmo(INode* node) override;
    void EditGizmo(INode*) override {}
    void InsertGizmo(int i, INode* node) override;

    // Curve-diagram user.
    IParamBlock2* GetParamBlock() override { return pblock; }
    int GetCurveDiagramCount() override { return 1; }
    MaxCurveDiagramData* GetCurveDiagram(int i) override { return i == 0 ? &diameterCurve : nullptr; }

    void AddHair(INode* node) override;
    void RemoveHair(INode* node) override;
    void AddLightExcl(INode* node) override;
    void RemoveLightExcl(INode* node) override;

    // This effect's data on the node, or null.
    KavrRayTraceExData* DataOf(INode* node) const;

    // The lights of the render with the renderer's descriptors of them, and the descriptors alone.
    std::vector<std::pair<INode*, ObjLightDesc*>> collectedLights;
    std::vector<LightDesc*> lightDescs;
    MaxCurveDiagramData diameterCurve;
    IParamBlock2* pblock = nullptr;

private:
    static void NotifyPreRender(void* param, NotifyInfo* info);
    void PrepareFrame(RenderGlobalContext& context);
    void FreeNodeData(bool hiddenToo);
    bool registered_ = false;
    // The frame's hair nodes with this effect's data on them, fixed before the frame's rays.
    std::vector<std::pair<INode*, KavrRayTraceExData*>> frameNodes_;
};
