#pragma once
// The deep shadow map shadow type: renders the scene's hair from a perspective light into a map
// of compressed visibility functions and answers how much light reaches a point through them,
// objects shadowing through the host's depth map.

#include <memory>
#include <vector>

#include "platform/max/render/shadow.h"
#include "plugins/autodesk/max/legacy/deepshadowmap.h"

class INode;
class IParamBlock2;
class IParamMap2;
class ParamBlockDesc2;

constexpr Class_ID DeepShadowClassId(0x753631F1, 0x29481199);

class DeepShadow : public ShadowType {
public:
    static constexpr int ClassRow = 30;
    enum Parameter { ObjObj = 0, InclAll = 1, InclHair = 2, MapSize = 3, RayBias = 4, FiltKernel = 5, Coefficient = 6, ErrTol = 7 };

    DeepShadow();
    ~DeepShadow() override;
    static ParamBlockDesc2& BlockDescription();

    Class_ID ClassID() override { return DeepShadowClassId; }
    void GetClassName(MSTR& name, bool localized = true) const override;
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

    ShadowParamDlg* CreateShadowParamDlg(Interface* ip) override;
    ShadowGenerator* CreateShadowGenerator(LightObject* light, ObjLightDesc* lightDesc, ULONG flags) override;
    BOOL SupportStdMapInterface() override { return TRUE; }
    int GetMapSize(TimeValue) override { return 0; }
    float GetMapRange(TimeValue) override { return 0.0f; }
    float GetMapBias(TimeValue) override { return 0.0f; }
    float GetRayBias(TimeValue) override { return 0.0f; }
    BOOL GetAbsMapBias(TimeValue) override { return FALSE; }

    IParamBlock2* pblock = nullptr;
    ShadowParamDlg* dialog = nullptr;
};

// One light's deep shadow map for a render.
class DeepShadowGenerator : public ShadowGenerator {
public:
    DeepShadowGenerator(DeepShadow* owner, LightObject* light, ObjLightDesc* desc);
    int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, Matrix3& lightToWorld, float aspect,
               float fov, float clipDist) override;
    int UpdateViewDepParams(const Matrix3& worldToCam) override;
    void FreeBuffer() override;
    void DeleteThis() override { delete this; }
    float Sample(ShadeContext& sc, Point3& norm, Color& color) override;
    float Sample(ShadeContext& sc, float x, float y, float z, float xslope, float yslope) override;
    BOOL QuickSample(int, int, float) override { return 1; }
    float FiltSample(int, int, float, int) override { return 1.0f; }
    float LineSample(int, int, float, int, int, float) override { return 1.0f; }

    const KvDeepShadowMap& Map() const { return map_; }

    DeepShadow* owner;
    LightObject* light;
    ObjLightDesc* lightDesc;
    Matrix3 lightToWorld, worldToLight, camToLight;
    int objObj = 0, mapSize = 512, filtKernel = 4;
    float rayBias = 2.0f, coefficient = 1.0f, errTol = 0.1f;
    std::vector<INode*> hairNodes;
    std::vector<float> sceneDepth;
    float mapScaleX = 0.0f, mapScaleY = 0.0f;

private:
    void BuildMap(TimeValue t);
    KvDeepShadowMap map_;
    // A parallel light has no perspective map: it is answered unshadowed.
    bool unshadowed_ = false;
    bool warnedClamp_ = false, warnedMemory_ = false, warnedParallel_ = false;
};
