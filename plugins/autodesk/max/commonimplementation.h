#pragma once
// Texture maps evaluated outside a render: a light shade context that answers every query from a
// few stored values, the functions that fill one and call the map, the host side of the core's map
// interfaces, and the light descriptor the legacy renderer hands through the same context.

#include <memory>
#include <vector>

#include "hair/mapaccess.h"
#include "platform/max/maps/shadecontext.h"
#include "platform/max/maps/texmap.h"

namespace Tavrin::Plugins::Autodesk::Max {

class KavrLightDesc;

class ShadeContext : public ::ShadeContext {
public:
    static constexpr Class_ID kClassID{0x5D703F7A, 0x475C5765};

    ShadeContext();

    float scale = 1.0f;
    float boxSize = 1.0f;
    int32_t nodeId = -1;
    float curve = 0.0f;
    ::Point3 uvw{0.0f, 0.0f, 0.0f};
    ::Point3 duvw{0.001f, 0.001f, 0.001f};
    ::Point3 normal{0.0f, 0.0f, 1.0f};
    ::Point3 view{0.0f, 0.0f, -1.0f};
    ::Point3 position{0.0f, 0.0f, 0.0f};
    ::Point3 dp{0.001f, 0.001f, 0.001f};
    IPoint2 screenCoordinate{0, 0};
    INode* node = nullptr;
    int32_t inMaterialEditor = 0;
    int32_t faceNumber = 0;
    ::Point3 barycentric{0.0f, 0.0f, 0.0f};
    KavrLightDesc* light = nullptr;
    // How deep shaders of the legacy renderer have nested this context.
    int32_t depth = 0;

    Class_ID ClassID() override { return kClassID; }
    BOOL InMtlEditor() override { return inMaterialEditor; }
    int Antialias() override { return 0; }
    int ProjType() override { return 0; }
    LightDesc* Light(int n) override;
    int NodeID() override { return nodeId; }
    INode* Node() override { return node; }
    Object* GetEvalObject() override { return nullptr; }
    ::Point3 BarycentricCoords() override { return barycentric; }
    int FaceNumber() override { return faceNumber; }
    ::Point3 Normal() override { return normal; }
    void SetNormal(::Point3 p) override { normal = p; }
    ::Point3 OrigNormal() override { return normal; }
    ::Point3 GNormal() override { return ::Point3(0.0f, 0.0f, 0.0f); }
    float Curve() override { return curve; }
    ::Point3 V() override { return view; }
    void SetView(::Point3 p) override { view = p; }
    ::Point3 OrigView() override { return view; }
    ::Point3 ReflectVector() override;
    // Always with the index 1.333; the argument is not used.
    ::Point3 RefractVector(float ior) override;
    void SetIOR(float) override {}
    float GetIOR() override { return 1.0f; }
    ::Point3 CamPos() override { return ::Point3(0.0f, 0.0f, 0.0f); }
    ::Point3 P() override { return position; }
    ::Point3 DP() override { return dp; }
    void DP(::Point3&, ::Point3&) override {}
    ::Point3 PObj() override { return position; }
    ::Point3 DPObj() override { return dp; }
    Box3 ObjectBox() override { return Box3(::Point3(0, 0, 0), ::Point3(boxSize, boxSize, boxSize)); }
    ::Point3 PObjRelBox() override { return ::Point3(0.0f, 0.0f, 0.0f); }
    ::Point3 DPObjRelBox() override { return ::Point3(0.0f, 0.0f, 0.0f); }
    void ScreenUV(Point2&, Point2&) override {}
    IPoint2 ScreenCoord() override { return screenCoordinate; }
    Point2 SurfacePtScreen() override { return Point2(0.0f, 0.0f); }
    ::Point3 UVW(int) override { return uvw; }
    ::Point3 DUVW(int) override { return duvw; }
    void DPdUVW(::Point3[3], int) override {}
    int BumpBasisVectors(::Point3[2], int, int) override { return 0; }
    BOOL IsSuperSampleOn() override { return FALSE; }
    BOOL IsTextureSuperSampleOn() override { return FALSE; }
    int GetNSuperSample() override { return 0; }
    float GetSampleSizeScale() override { return 1.0f; }
    ::Point3 UVWNormal(int) override { return ::Point3(0.0f, 0.0f, 1.0f); }
    float RayDiam() override { return Length(DP()); }
    float RayConeAngle() override { return 0.0f; }
    void GetBGColor(Color&, Color&, BOOL) override {}
    float CamNearRange() override { return 0.0f; }
    float CamFarRange() override { return 0.0f; }
    ::Point3 PointTo(const ::Point3& p, int toSpace) override;
    ::Point3 PointFrom(const ::Point3& p, int fromSpace) override;
    ::Point3 VectorTo(const ::Point3& p, int toSpace) override;
    ::Point3 VectorFrom(const ::Point3& p, int fromSpace) override;
    void* DebugFile() override { return nullptr; }
    AColor EvalGlobalEnvironMap(::Point3) override { return AColor(0.0f, 0.0f, 0.0f, 0.0f); }
    Color DiffuseIllum() override { return Color(1.0f, 1.0f, 1.0f); }

private:
    ::Point3 Convert(const ::Point3& p, int space, bool point, bool to);
};

class KavrLightDesc : public LightDesc {
public:
    KavrLightDesc();

    int32_t currentLight = 0;
    LightDesc** lights = nullptr;   // not owned
    float* intensityScales = nullptr;  // optional, one per light

    // The current light's answer, its colour scaled when scales are given; false without a light.
    BOOL Illuminate(::ShadeContext& sc, ::Point3& normal, Color& color, ::Point3& dir, float& dotNL,
                    float& diffuseCoef) override;
    ::Point3 LightPosition() override;

private:
    LightDesc* Current() const { return lights != nullptr ? lights[currentLight] : nullptr; }
};

// The core's map interfaces over a host map (not owned).
class MaxTextureMap final : public Tavrin::Kavrilon::ITextureMap {
public:
    explicit MaxTextureMap(Texmap* map) : map_(map) {}
    std::shared_ptr<Tavrin::Kavrilon::IMapSampler> CreateSampler(std::vector<Vector3>&& sampleCoordinates,
                                                                 int32_t inverted) override;
    Texmap* GetTexmap() const { return map_; }

private:
    Texmap* map_;
};

class MaxMapSampler final : public Tavrin::Kavrilon::IMapSampler {
public:
    MaxMapSampler(MaxTextureMap& map, bool inverted, std::vector<::Point3> points)
        : map_(map), inverted_(inverted), points_(std::move(points))
    {
    }
    float GetValue(int32_t sampleIndex, float w) const override;
    void GetColor(Vector3& out, int32_t sampleIndex, float w) const override;
    Tavrin::Kavrilon::ITextureMap& GetTextureMap() const override { return map_; }

private:
    MaxTextureMap& map_;
    bool inverted_;
    std::vector<::Point3> points_;
};

}  // namespace Tavrin::Plugins::Autodesk::Max

namespace Tavrin::Plugins {

// Each on a fresh context: uvw as given, the position given or uvw x 100, the screen coordinate the
// integer parts of u and v.
float EvaluateTexmapMono(Texmap* map, const ::Point3& uvw, const ::Point3* position);
Vector3 EvaluateTexmapColor(Texmap* map, const Vector3& uvw);
void EvaluateTexmapColors(Texmap* map, const Vector3* uvw, int32_t count, Vector3* colors);

// What the core's map samplers use in place of a map in this host.
inline float GetDefaultTextureValue() { return 0.0f; }
inline Vector3 GetZeroColor() { return Vector3(0.0f, 0.0f, 0.0f); }

}  // namespace Tavrin::Plugins
