#pragma once
// What a texture map is evaluated with: the shade context (the point being shaded, its frame and
// texture coordinates, the render's camera), its output, and the lights it can ask about. Every
// query has a plain default here, so a context answers only what it knows.

#include "platform/max/classes/classid.h"
#include "platform/max/values/box3.h"
#include "platform/max/values/color.h"
#include "platform/max/values/interval.h"
#include "platform/max/values/matrix3.h"
#include "platform/max/values/point2.h"
#include "platform/max/values/point3.h"

class INode;
class Object;
class Texmap;
class ShadeContext;
class IRenderElement;

constexpr int SCMODE_NORMAL = 0;
constexpr int SCMODE_SHADOW = 1;

// Coordinate systems of PointTo and the like.
constexpr int REF_CAMERA = 0;
constexpr int REF_WORLD = 1;
constexpr int REF_OBJECT = 2;

class RenderGlobalContext {
public:
    virtual ~RenderGlobalContext() = default;
    Matrix3 camToWorld;
    Matrix3 worldToCam;
    TimeValue time = 0;
    int devWidth = 0;
    int devHeight = 0;
    // The projection of camera space onto device pixels: parallel x * xscale + xc, perspective
    // x * xscale / z + xc (the camera looks down negative z).
    int projType = 0;  // 0 perspective, 1 parallel
    float xc = 0.0f, yc = 0.0f;
    float xscale = 1.0f, yscale = 1.0f;
    float nearRange = 0.0f, farRange = 1e30f;
};

class ShadeOutput {
public:
    ULONG flags = 0;
    Color c;     // colour
    Color t;     // transparency
    float ior = 1.0f;
    int gbufId = 0;
    void Reset(int n = -1)
    {
        (void)n;
        flags = 0;
        c = Color(0.0f, 0.0f, 0.0f);
        t = Color(0.0f, 0.0f, 0.0f);
        ior = 1.0f;
        gbufId = 0;
    }
};

// What a renderer or a plug-in keeps on a node for one render (INode::SetRenderData); the node
// does not own it.
class RenderData {
public:
    virtual ~RenderData() = default;
    virtual void DeleteThis() { delete this; }
};

class LightDesc : public RenderData {
public:
    // The light's colour and direction at the context's point; false when it does not reach it.
    virtual BOOL Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir, float& dotNL,
                            float& diffuseCoef)
    {
        (void)sc, (void)normal, (void)color, (void)dir, (void)dotNL, (void)diffuseCoef;
        return FALSE;
    }
    virtual Point3 LightPosition() { return Point3(0.0f, 0.0f, 0.0f); }
    BOOL affectDiffuse = TRUE;
    BOOL affectSpecular = TRUE;
    BOOL ambientOnly = FALSE;
    DWORD extraFlags = 0;
};

class ShadeContext {
public:
    ShadeContext() { out.Reset(); }
    virtual ~ShadeContext() = default;

    int mode = SCMODE_NORMAL;
    BOOL doMaps = TRUE;
    BOOL filterMaps = TRUE;
    BOOL shadow = TRUE;
    BOOL backFace = FALSE;
    int mtlNum = 0;
    Color ambientLight;
    int nLights = 0;
    int rayLevel = 0;
    int xshadeID = 0;
    RenderGlobalContext* globContext = nullptr;
    ShadeOutput out;

    virtual Class_ID ClassID() { return Class_ID(0, 0); }
    virtual BOOL InMtlEditor() { return FALSE; }
    virtual int Antialias() { return 0; }
    virtual int ProjType() { return 0; }
    virtual LightDesc* Light(int /*n*/) { return nullptr; }
    virtual TimeValue CurTime() { return globContext != nullptr ? globContext->time : 0; }
    virtual int NodeID() { return -1; }
    virtual INode* Node() { return nullptr; }
    virtual Object* GetEvalObject() { return nullptr; }
    virtual Point3 BarycentricCoords() { return Point3(0.0f, 0.0f, 0.0f); }
    virtual int FaceNumber() { return 0; }
    virtual Point3 Normal() { return Point3(0.0f, 0.0f, 1.0f); }
    virtual void SetNormal(Point3 p) { (void)p; }
    virtual Point3 OrigNormal() { return Normal(); }
    virtual Point3 GNormal() { return Normal(); }
    virtual float Curve() { return 0.0f; }
    virtual Point3 V() { return Point3(0.0f, 0.0f, -1.0f); }
    virtual void SetView(Point3 p) { (void)p; }
    virtual Point3 OrigView() { return V(); }
    virtual Point3 ReflectVector() { return V(); }
    virtual Point3 RefractVector(float ior) { (void)ior; return V(); }
    virtual void SetIOR(float ior) { (void)ior; }
    virtual float GetIOR() { return 1.0f; }
    virtual Point3 CamPos() { return Point3(0.0f, 0.0f, 0.0f); }
    virtual Point3 P() { return Point3(0.0f, 0.0f, 0.0f); }
    virtual Point3 DP() { return Point3(0.0f, 0.0f, 0.0f); }
    virtual void DP(Point3& dpdx, Point3& dpdy) { (void)dpdx, (void)dpdy; }
    virtual Point3 PObj() { return P(); }
    virtual Point3 DPObj() { return DP(); }
    virtual Box3 ObjectBox() { return Box3(Point3(0, 0, 0), Point3(1, 1, 1)); }
    virtual Point3 PObjRelBox() { return Point3(0.0f, 0.0f, 0.0f); }
    virtual Point3 DPObjRelBox() { return Point3(0.0f, 0.0f, 0.0f); }
    virtual void ScreenUV(Point2& uv, Point2& duv) { (void)uv, (void)duv; }
    virtual IPoint2 ScreenCoord() { return IPoint2(0, 0); }
    virtual Point2 SurfacePtScreen() { return Point2(0.0f, 0.0f); }
    virtual Point3 UVW(int channel = 1) { (void)channel; return Point3(0.0f, 0.0f, 0.0f); }
    virtual Point3 DUVW(int channel = 1) { (void)channel; return Point3(0.0f, 0.0f, 0.0f); }
    virtual void DPdUVW(Point3 dP[3], int channel = 1) { (void)dP, (void)channel; }
    virtual int BumpBasisVectors(Point3 dP[2], int axis, int channel = 1) { (void)dP, (void)axis, (void)channel; return 0; }
    virtual BOOL IsSuperSampleOn() { return FALSE; }
    virtual BOOL IsTextureSuperSampleOn() { return FALSE; }
    virtual int GetNSuperSample() { return 0; }
    virtual float GetSampleSizeScale() { return 1.0f; }
    virtual Point3 UVWNormal(int channel = 1) { (void)channel; return Point3(0.0f, 0.0f, 1.0f); }
    virtual float RayDiam() { return Length(DP()); }
    virtual float RayConeAngle() { return 0.0f; }
    virtual AColor EvalEnvironMap(Texmap* map, Point3 view);
    virtual void GetBGColor(Color& bgcol, Color& transp, BOOL fogBG = TRUE) { (void)bgcol, (void)transp, (void)fogBG; }
    virtual float CamNearRange() { return 0.0f; }
    virtual float CamFarRange() { return 0.0f; }
    virtual Point3 PointTo(const Point3& p, int toSpace) { (void)toSpace; return p; }
    virtual Point3 PointFrom(const Point3& p, int fromSpace) { (void)fromSpace; return p; }
    virtual Point3 VectorTo(const Point3& p, int toSpace) { (void)toSpace; return p; }
    virtual Point3 VectorFrom(const Point3& p, int fromSpace) { (void)fromSpace; return p; }
    virtual Point3 VectorToNoScale(const Point3& p, int toSpace) { return VectorTo(p, toSpace).Normalize() * Length(p); }
    virtual Point3 VectorFromNoScale(const Point3& p, int fromSpace) { return VectorFrom(p, fromSpace).Normalize() * Length(p); }
    virtual void SetGBufferID(int id) { out.gbufId = id; }
    virtual void* DebugFile() { return nullptr; }
    virtual AColor EvalGlobalEnvironMap(Point3 dir) { (void)dir; return AColor(0.0f, 0.0f, 0.0f, 0.0f); }
    virtual BOOL GetCache(Texmap* map, AColor& c) { (void)map, (void)c; return FALSE; }
    virtual BOOL GetCache(Texmap* map, float& f) { (void)map, (void)f; return FALSE; }
    virtual void PutCache(Texmap* map, const AColor& c) { (void)map, (void)c; }
    virtual void PutCache(Texmap* map, float f) { (void)map, (void)f; }
    virtual void TossCache(Texmap* map) { (void)map; }
    virtual INT_PTR Execute(int cmd, UINT_PTR arg1 = 0, UINT_PTR arg2 = 0, UINT_PTR arg3 = 0)
    {
        (void)cmd, (void)arg1, (void)arg2, (void)arg3;
        return 0;
    }
    virtual int NRenderElements() { return 0; }
    virtual IRenderElement* GetRenderElement(int n) { (void)n; return nullptr; }
    virtual Color DiffuseIllum() { return Color(0.0f, 0.0f, 0.0f); }
};
