#pragma once
// Scene lights as a renderer sees them: light objects on nodes, the per-render descriptors they make
// (updated per frame, then told the frame's camera), and a node's view for shadow maps.

#include "platform/max/maps/shadecontext.h"
#include "platform/max/pipeline/object.h"

class ClassDesc;
class INode;
class ShadowGenerator;
class ShadowType;

// What a renderer tells a light descriptor about the render.
class RendContext {
public:
    virtual ~RendContext() = default;
    virtual int Progress(int done, int total) const { (void)done, (void)total; return 1; }
    virtual Color GlobalLightLevel() const { return Color(1.0f, 1.0f, 1.0f); }
};

constexpr int OMNI_LGT = 0;
constexpr int SPOT_LGT = 1;
constexpr int DIRECT_LGT = 2;

constexpr Class_ID OmniLightClassId(0x1011, 0);
constexpr Class_ID DirLightClassId(0x1013, 0);
constexpr Class_ID SpotLightClassId(0x1012, 0);
constexpr Class_ID SkyLightClassId(0x7BF61478, 0x522E4705);

struct LightState {
    int type = OMNI_LGT;
    Color color = Color(1.0f, 1.0f, 1.0f);
    float intens = 1.0f;
    BOOL on = TRUE;
    BOOL shadow = FALSE;
    // A spot light's cones, full angles in degrees: full light inside the hotspot, none outside
    // the falloff, linear between.
    float hotsize = 43.0f;
    float fallsize = 45.0f;
    Matrix3 tm;  // light to world
};

// A light's descriptor for one render. Positions and directions are in camera space once
// UpdateViewDepParams has run.
class ObjLightDesc : public LightDesc {
public:
    explicit ObjLightDesc(INode* node) : inode(node) {}
    ~ObjLightDesc() override;
    ObjLightDesc(const ObjLightDesc&) = delete;
    ObjLightDesc& operator=(const ObjLightDesc&) = delete;
    // With shadows asked for and a shadow type on the light, the first update makes the light's
    // shadow generator, and every update updates it for the frame.
    virtual int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* context, BOOL shadows,
                       BOOL shadowGeomChanged);
    virtual int UpdateViewDepParams(const Matrix3& worldToCam);
    virtual void DeleteThis() { delete this; }
    Point3 LightPosition() override { return lightPos; }
    BOOL Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir, float& dotNL, float& diffuseCoef) override;

    // The generator's answer at the context's point: 1 without a generator or outside its map.
    float ShadowFactor(ShadeContext& sc, Point3& normal);

    INode* inode;
    ShadowGenerator* shadowGen = nullptr;
    LightState ls;
    BOOL castsShadows = FALSE;
    Matrix3 lightToCam;
    Point3 lightPos;
    Point3 lightDir;  // towards the light, for a directional one
};

class LightObject : public Object {
public:
    SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
    virtual ObjLightDesc* CreateLightDesc(INode* node, BOOL forceShadowBuf = FALSE) = 0;
    virtual void SetUseLight(int on) = 0;
    virtual BOOL GetUseLight() = 0;
    virtual void SetShadow(int on) = 0;
    virtual int GetShadow() = 0;
    // The state at t, the node's transform aside.
    virtual LightState EvalLightState(TimeValue t) = 0;
    // The light's shadow type, or none for the light's own shadows (which this host does not draw).
    virtual ShadowType* GetShadowGenerator() { return nullptr; }
    virtual void SetShadowGenerator(ShadowType* type) { (void)type; }
};

// The host's omni, spot and directional lights; a spot or directional light shines down its -Z.
// The shadow type is the light's reference 0.
class GenLight : public LightObject {
public:
    explicit GenLight(int type) : type_(type) {}
    ~GenLight() override;
    Class_ID ClassID() override
    {
        return type_ == DIRECT_LGT ? DirLightClassId : type_ == SPOT_LGT ? SpotLightClassId : OmniLightClassId;
    }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    ShadowType* GetShadowGenerator() override { return shadowType_; }
    void SetShadowGenerator(ShadowType* type) override;
    void SetHotspot(float degrees) { hotsize_ = degrees; }
    void SetFallsize(float degrees) { fallsize_ = degrees; }
    ObjLightDesc* CreateLightDesc(INode* node, BOOL forceShadowBuf = FALSE) override;
    void SetUseLight(int on) override { on_ = on ? TRUE : FALSE; }
    BOOL GetUseLight() override { return on_; }
    void SetShadow(int on) override { shadow_ = on ? TRUE : FALSE; }
    int GetShadow() override { return shadow_; }
    LightState EvalLightState(TimeValue t) override;
    void SetRGBColor(const Color& c) { colour_ = c; }
    void SetIntensity(float v) { intensity_ = v; }
    // Kind, switches, colour, multiplier and cones in one chunk (the shadow type is a reference).
    IOResult Save(ISave* save) override;
    IOResult Load(ILoad* load) override;

private:
    int type_;
    BOOL on_ = TRUE;
    BOOL shadow_ = FALSE;
    Color colour_ = Color(1.0f, 1.0f, 1.0f);
    float intensity_ = 1.0f;
    float hotsize_ = 43.0f;
    float fallsize_ = 45.0f;
    ShadowType* shadowType_ = nullptr;
};

// The descriptors a scene file makes the host's lights with: omni, spot, directional, Skylight.
ClassDesc* GetLightClassDesc(int type);
ClassDesc* GetSkyLightClassDesc();

// How much of a spot light's cones reach a direction at angleDegrees off its axis.
float SpotConeFactor(const LightState& state, float angleDegrees);

// The host's Skylight: a light renderers other than the scanline one leave out.
class SkyLight : public LightObject {
public:
    Class_ID ClassID() override { return SkyLightClassId; }
    ObjLightDesc* CreateLightDesc(INode* node, BOOL forceShadowBuf = FALSE) override;
    void SetUseLight(int on) override { on_ = on ? TRUE : FALSE; }
    BOOL GetUseLight() override { return on_; }
    void SetShadow(int) override {}
    int GetShadow() override { return FALSE; }
    LightState EvalLightState(TimeValue t) override;

private:
    BOOL on_ = TRUE;
};

// What a shadow map sees from a node: projection 0 perspective, 1 parallel; the world-to-view
// transform, zoom (parallel) and field of view (radians).
struct ViewParams {
    Matrix3 affineTM;
    int projType = 0;
    float hither = 0.1f;
    float yon = 1e30f;
    float zoom = 1.0f;
    float fov = 1.5707964f;
};

// The view of a light (or any node) at t: omni lights see a quarter turn, spot lights their
// falloff cone, directional ones a parallel view over their falloff's radius.
BOOL GetViewParamsFromNode(INode* node, ViewParams& params, TimeValue t);
