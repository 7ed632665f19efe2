#pragma once
// The draw-hair render effect: paints the hair of its listed nodes into each finished frame through
// the image-space hair pass, lit by the scene's lights less those it excludes. Scripts fill its two
// lists through the "KavrRender" interface.

#include <vector>

#include "platform/max/fp/interface.h"
#include "platform/max/render/effect.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/maxcurvediagramdata.h"

class INode;
class IParamBlock2;
class ObjLightDesc;
class ParamBlockDesc2;
struct NotifyInfo;

constexpr Class_ID DrawHairEffectClassId(0x1037148F, 0x3CECA343);
constexpr Interface_ID KavrRenderInterfaceId(0x61E00C1E, 0x774E1AB4);

// The scripts' way into a hair effect's hair list and light exclusion list.
class KavrRenderInterface : public FPMixinInterface {
public:
    enum { AddHairId = 0, RemoveHairId = 1, AddLightExclId = 2, RemoveLightExclId = 3 };
    Interface_ID GetMixinID() override { return KavrRenderInterfaceId; }
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
    virtual void AddHair(INode* node) = 0;
    virtual void RemoveHair(INode* node) = 0;
    virtual void AddLightExcl(INode* node) = 0;
    virtual void RemoveLightExcl(INode* node) = 0;
};

class DrawHairEffect : public Effect,
                       public Tavrin::Plugins::Autodesk::Max::Kavrilon::CurveDiagramUser,
                       public KavrRenderInterface {
public:
    using MaxCurveDiagramData = Tavrin::Plugins::Autodesk::Max::Kavrilon::MaxCurveDiagramData;

public:
    static constexpr int ClassRow = 26;
    enum Parameter {
        HairObjects = 0, LightExclude = 1, Radius = 2, ThicknessMap = 3, Thickness = 4, SelfShad = 5,
        MapSize = 6, FiltSize = 7, Coefficient = 9, RecShad = 10, AA = 11, ExpImage = 12, ExpZBuffer = 13,
        ExpMatID = 14, ExpUV = 15, ExpNormal = 16, ExpRealPix = 17, ExpCoverage = 18, ExpBG = 19,
        ExpVelocity = 20, DiagData = 21, OccUse = 22, OccStart = 23, OccEnd = 24,
    };

    DrawHairEffect();
    ~DrawHairEffect() override;
    static ParamBlockDesc2& BlockDescription();

    Class_ID ClassID() override { return DrawHairEffectClassId; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    MSTR GetName() override;
    BaseInterface* GetInterface(Interface_ID id) override;
    using Effect::GetInterface;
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
    EffectParamDlg* CreateParamDialog(IRendParams* ip) override;
    DWORD GBufferChannelsRequired(TimeValue t) override;
    void Apply(TimeValue t, Bitmap* bitmap, RenderGlobalContext* context, CheckAbortCallback* abort) override;

    // Curve-diagram user.
    IParamBlock2* GetParamBlock() override { return pblock; }
    int GetCurveDiagramCount() override { return 1; }
    MaxCurveDiagramData* GetCurveDiagram(int i) override { return i == 0 ? &diameterCurve : nullptr; }

    void AddHair(INode* node) override;
    void RemoveHair(INode* node) override;
    void AddLightExcl(INode* node) override;
    void RemoveLightExcl(INode* node) override;

    // The lights of the render, with the descriptors this effect made for them.
    std::vector<std::pair<INode*, ObjLightDesc*>> collectedLights;
    std::vector<ObjLightDesc*> lightDescs;
    MaxCurveDiagramData diameterCurve;
    IParamBlock2* pblock = nullptr;

private:
    static void NotifyPreRender(void* param, NotifyInfo* info);
    void CollectLights(INode* node, TimeValue t);
    bool IsLightExcluded(INode* node);
    void FreeLights();
    void RunApply(TimeValue t, Bitmap* bitmap, RenderGlobalContext& context);
    bool registered_ = false;
};
