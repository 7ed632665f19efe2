#pragma once
// The hair shadow types of the standard lights. "Kv Hair Shadow" draws the included hair, seen
// from the light, into a depth and a transmittance map and filters them with a Gaussian kernel;
// "Kv Raytraced Shadows" traces a shadow ray through the hair the accurate ray-trace effect has
// prepared for the frame. Both may add the scene objects' own depth-map shadows.

#include <vector>

#include "platform/max/render/shadow.h"

class INode;
class IParamBlock2;
class IParamMap2;
class ParamBlockDesc2;

constexpr Class_ID KavrShadowClassId(0x4AC1D2B2, 0x203E9C0E);
constexpr Class_ID KavrRTShadowClassId(0x33640C4E, 0x27CF4841);

// The largest shadow map side the types build; a larger "mapSize" is clamped with a warning.
constexpr int kHairShadowLargestMap = 16384;

class KavrShadowTypeBase : public ShadowType {
public:
    enum Parameter { ObjObj = 0, InclAll = 1, InclHair = 2, MapSize = 3, RayBias = 4, FiltKernel = 5, Coefficient = 6 };

    ~KavrShadowTypeBase() override;
    virtual ParamBlockDesc2& Description() = 0;
    virtual int ClassRow() const = 0;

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
    void GetClassName(MSTR& name, bool localized = true) const override;

    ShadowParamDlg* CreateShadowParamDlg(Interface* ip) override;
    BOOL SupportStdMapInterface() override { return TRUE; }
    int GetMapSize(TimeValue t) override;
    float GetMapRange(TimeValue) override { return 0.0f; }
    float GetMapBias(TimeValue) override { return 0.0f; }
    float GetRayBias(TimeValue) override { return 0.0f; }
    BOOL GetAbsMapBias(TimeValue) override { return FALSE; }

    // The settings a generator copies at creation, at the host's current time, and its hair nodes.
    struct Settings {
        bool objObj = false;
        int mapSize = 512;
        int filtKernel = 4;
        float rayBias = 0.02f;
        float coefficient = 1.0f;
        std::vector<INode*> hairNodes;
    };
    Settings ReadSettings();

    IParamBlock2* pblock = nullptr;
    // The open parameter dialog, cleared by either side when the other goes.
    class KavrShadowDlg* dialog = nullptr;

protected:
    KavrShadowTypeBase() = default;
    void MakeBlock();
};

class KavrShadow : public KavrShadowTypeBase {
public:
    static constexpr int Row = 29;
    KavrShadow();
    static ParamBlockDesc2& BlockDescription();
    ParamBlockDesc2& Description() override { return BlockDescription(); }
    int ClassRow() const override { return Row; }
    Class_ID ClassID() override { return KavrShadowClassId; }
    ShadowGenerator* CreateShadowGenerator(LightObject* light, ObjLightDesc* lightDesc, ULONG flags) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
};

class KavrRTShadow : public KavrShadowTypeBase {
public:
    static constexpr int Row = 31;
    KavrRTShadow();
    static ParamBlockDesc2& BlockDescription();
    ParamBlockDesc2& Description() override { return BlockDescription(); }
    int ClassRow() const override { return Row; }
    Class_ID ClassID() override { return KavrRTShadowClassId; }
    ShadowGenerator* CreateShadowGenerator(LightObject* light, ObjLightDesc* lightDesc, ULONG flags) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
};

// What both generators share: the light's frames, the copied settings, the object depth map.
class KavrShadowGenBase : public ShadowGenerator {
public:
    KavrShadowGenBase(KavrShadowTypeBase* type, LightObject* light, ObjLightDesc* desc, KavrShadowTypeBase::Settings settings);
    int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, Matrix3& lightToWorld, float aspect, float fov,
               float clipDist) override;
    int UpdateViewDepParams(const Matrix3& worldToCam) override;
    void FreeBuffer() override {}
    void DeleteThis() override { delete this; }
    float Sample(ShadeContext& sc, Point3& norm, Color& color) override;
    float Sample(ShadeContext& sc, float x, float y, float z, float xslope, float yslope) override = 0;
    BOOL QuickSample(int, int, float) override { return 1; }
    float FiltSample(int, int, float, int) override { return 1.0f; }
    float LineSample(int, int, float, int, int, float) override { return 1.0f; }

    // The Gaussian mean over the window of pixels around (x, y) of lit(index).
    template <class Lit>
    float Filtered(float x, float y, const Lit& lit) const;

    KavrShadowTypeBase* type;
    LightObject* light;
    ObjLightDesc* lightDesc;
    Matrix3 lightToWorld, worldToLight, camToLight;
    Point3 lightInCamera;
    bool objObj;
    int mapSize;
    float halfSize;
    float rayBias;
    int filtKernel;
    float coefficient;
    float sx = 0.0f, sy = 0.0f;
    std::vector<INode*> hairNodes;
    std::vector<float> objectDepth;
    // The maps could not be had this frame: every point is answered unshadowed.
    bool failed = false;
    bool warned = false;

protected:
    // Sizes every map to N x N; false (and one report) when the memory is not there.
    virtual bool SizeMaps(size_t cells);
    virtual void BuildHairMaps(TimeValue t) { (void)t; }
};

class KavrShadowGen : public KavrShadowGenBase {
public:
    using KavrShadowGenBase::KavrShadowGenBase;
    using KavrShadowGenBase::Sample;
    float Sample(ShadeContext& sc, float x, float y, float z, float xslope, float yslope) override;

    std::vector<float> hairDepth;
    std::vector<float> hairTransmittance;

protected:
    bool SizeMaps(size_t cells) override;
    void BuildHairMaps(TimeValue t) override;
};

class KavrRTShadowGen : public KavrShadowGenBase {
public:
    using KavrShadowGenBase::KavrShadowGenBase;
    using KavrShadowGenBase::Sample;
    float Sample(ShadeContext& sc, float x, float y, float z, float xslope, float yslope) override;
};
