#pragma once
// Shadow types a light can use in place of its own shadows: the type makes a generator per light
// and render, which the light's descriptor updates per frame and asks in Illuminate how much of the
// light reaches a point. The default shadow buffer renders the frame's meshes' depth from a light.

#include "platform/max/maps/shadecontext.h"
#include "platform/max/refs/reference.h"

class Interface;
class LightObject;
class ObjLightDesc;
class RendContext;

// The shadow panel of a light's modify panel: the rollups a shadow type opened.
class ShadowParamDlg {
public:
    virtual ~ShadowParamDlg() = default;
    virtual void DeleteThis() = 0;
};

class ShadowGenerator {
public:
    virtual ~ShadowGenerator() = default;
    // Per frame, before shading: the light's frame, its aspect, field of view (radians) and the
    // distance it reaches. Answers 0 when the generator cannot shadow this frame.
    virtual int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, Matrix3& lightToWorld,
                       float aspect, float fov, float clipDist) = 0;
    virtual int UpdateViewDepParams(const Matrix3& worldToCam) = 0;
    virtual void FreeBuffer() = 0;
    virtual void DeleteThis() = 0;
    // How much of the light reaches the context's point: 0 dark, 1 lit; a negative answer says the
    // point lies outside what the generator covers (the light stays unshadowed there).
    virtual float Sample(ShadeContext& sc, Point3& norm, Color& color) = 0;
    virtual float Sample(ShadeContext& sc, float x, float y, float z, float xslope, float yslope) = 0;
    virtual BOOL QuickSample(int x, int y, float z) { (void)x, (void)y, (void)z; return TRUE; }
    virtual float FiltSample(int x, int y, float z, int level) { (void)x, (void)y, (void)z, (void)level; return 1.0f; }
    virtual float LineSample(int x1, int y1, float z1, int x2, int y2, float z2)
    {
        (void)x1, (void)y1, (void)z1, (void)x2, (void)y2, (void)z2;
        return 1.0f;
    }
};

class ShadowType : public ReferenceTarget {
public:
    SClass_ID SuperClassID() override { return SHADOW_TYPE_CLASS_ID; }
    virtual ShadowParamDlg* CreateShadowParamDlg(Interface* ip) { (void)ip; return nullptr; }
    virtual ShadowGenerator* CreateShadowGenerator(LightObject* light, ObjLightDesc* lightDesc, ULONG flags) = 0;
    virtual BOOL SupportStdMapInterface() { return FALSE; }
    // The standard shadow-map interface.
    virtual int GetMapSize(TimeValue t) { (void)t; return 512; }
    virtual void SetMapSize(TimeValue t, int size) { (void)t, (void)size; }
    virtual float GetMapRange(TimeValue t) { (void)t; return 0.0f; }
    virtual void SetMapRange(TimeValue t, float range) { (void)t, (void)range; }
    virtual float GetMapBias(TimeValue t) { (void)t; return 0.0f; }
    virtual void SetMapBias(TimeValue t, float bias) { (void)t, (void)bias; }
    virtual float GetRayBias(TimeValue t) { (void)t; return 0.0f; }
    virtual void SetRayBias(TimeValue t, float bias) { (void)t, (void)bias; }
    virtual BOOL GetAbsMapBias(TimeValue t) { (void)t; return FALSE; }
    virtual void SetAbsMapBias(TimeValue t, BOOL on) { (void)t, (void)on; }
};

// Renders the depth of the frame's meshes as a light sees them into an N x N buffer.
//
// The convention: pixel (j, i) is buf[j + N * i]. A perspective map looks down the light's -Z
// with p.x * sx / p.z + N / 2 = j + 0.5 and p.y * sy / p.z + N / 2 = i + 0.5 at its centre, where
// sx = -(1 / tan(fov / 2)) * N / 2 and sy = -sx * aspect (light-space p); a parallel map covers
// fov units across (x = p.x * N / fov + N / 2, y likewise with the aspect). Each value is the
// depth of the nearest mesh along the light's -Z (-p.z, positive in front of the light), and
// 1e30 where no mesh lies within clipDist.
class ShadBufRenderer {
public:
    virtual ~ShadBufRenderer() = default;
    virtual int Render(const RendContext& rc, RenderGlobalContext* rgc, float* buf, BOOL parallel, int size,
                       float fov, float aspect, float clipDist, ObjLightDesc* lightDesc, const Matrix3& worldToLight) = 0;
    virtual void DeleteThis() { delete this; }
};

// Works while a frame renders (the frame's meshes); outside a render every depth is 1e30.
ShadBufRenderer* NewDefaultShadBufRenderer();

constexpr float kShadBufEmpty = 1e30f;
