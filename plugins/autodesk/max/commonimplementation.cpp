#include "plugins/autodesk/max/commonimplementation.h"

#include <cmath>

#include "nativetools/assert.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max {

ShadeContext::ShadeContext()
{
    mode = SCMODE_NORMAL;
    doMaps = TRUE;
    filterMaps = TRUE;
    shadow = TRUE;
    backFace = FALSE;
    mtlNum = 2;
    ambientLight = Color(0.0f, 0.0f, 0.0f);
    nLights = 0;
    rayLevel = 0;
    globContext = nullptr;
    out.Reset();
}

LightDesc* ShadeContext::Light(int n)
{
    if (light != nullptr)
        light->currentLight = n;
    return light;
}

::Point3 ShadeContext::ReflectVector() { return 2.0f * (normal % view) * normal - view; }

::Point3 ShadeContext::RefractVector(float)
{
    const float c = normal % view;
    float eta = 1.333f;
    float k = 1.0f - (1.0f - c * c) * 1.7768888f;
    if (c >= 0.0f) {
        eta = 0.7501876f;
        k = 1.0f - (1.0f - c * c) * 0.5627814f;
    }
    if (k < 0.0f)
        return 2.0f * c * normal - view;  // total internal reflection
    const float m = c >= 0.0f ? eta * c - std::sqrt(k) : eta * c + std::sqrt(k);
    return m * normal - eta * view;
}

::Point3 ShadeContext::Convert(const ::Point3& p, int space, bool point, bool to)
{
    if (space != REF_WORLD && space != REF_OBJECT)
        return p;
    if (globContext == nullptr)
        return p;
    auto apply = [point](const ::Point3& v, const ::Matrix3& m) { return point ? v * m : VectorTransform(m, v); };
    if (space == REF_OBJECT && node != nullptr)
        TAVRIN_CHECK(false, "object-space conversions need the node's object transform");
    return apply(p, to ? globContext->camToWorld : ::Inverse(globContext->camToWorld));
}

::Point3 ShadeContext::PointTo(const ::Point3& p, int toSpace) { return Convert(p, toSpace, true, true); }
::Point3 ShadeContext::PointFrom(const ::Point3& p, int fromSpace) { return Convert(p, fromSpace, true, false); }
::Point3 ShadeContext::VectorTo(const ::Point3& p, int toSpace) { return Convert(p, toSpace, false, true); }
::Point3 ShadeContext::VectorFrom(const ::Point3& p, int fromSpace) { return Convert(p, fromSpace, false, false); }

KavrLightDesc::KavrLightDesc()
{
    affectDiffuse = TRUE;
    affectSpecular = TRUE;
    ambientOnly = FALSE;
}

BOOL KavrLightDesc::Illuminate(::ShadeContext& sc, ::Point3& normal, Color& color, ::Point3& dir, float& dotNL,
                               float& diffuseCoef)
{
    LightDesc* current = Current();
    if (current == nullptr)
        return FALSE;
    const BOOL lit = current->Illuminate(sc, normal, color, dir, dotNL, diffuseCoef);
    if (intensityScales != nullptr)
        color = color * intensityScales[currentLight];
    return lit;
}

::Point3 KavrLightDesc::LightPosition()
{
    LightDesc* current = Current();
    return current != nullptr ? current->LightPosition() : ::Point3(0.0f, 0.0f, 0.0f);
}

std::shared_ptr<Tavrin::Kavrilon::IMapSampler> MaxTextureMap::CreateSampler(std::vector<Vector3>&& sampleCoordinates,
                                                                           int32_t inverted)
{
    std::vector<::Point3> points;
    points.reserve(sampleCoordinates.size());
    for (const Vector3& p : sampleCoordinates)
        points.push_back(ToPoint3(p));
    sampleCoordinates.clear();
    return std::make_shared<MaxMapSampler>(*this, inverted != 0, std::move(points));
}

void MaxMapSampler::GetColor(Vector3& out, int32_t sampleIndex, float w) const
{
    const ::Point3& p = points_.at(static_cast<size_t>(sampleIndex));
    out = Plugins::EvaluateTexmapColor(map_.GetTexmap(), Vector3(p.x, p.y, w));
}

float MaxMapSampler::GetValue(int32_t sampleIndex, float w) const
{
    Vector3 color(0.0f, 0.0f, 0.0f);
    GetColor(color, sampleIndex, w);
    const float mean = (color.x() + color.y() + color.z()) / 3.0f;
    return inverted_ ? 1.0f - mean : mean;
}

}  // namespace Tavrin::Plugins::Autodesk::Max

namespace Tavrin::Plugins {

namespace {

void Fill(Autodesk::Max::ShadeContext& sc, const ::Point3& uvw, const ::Point3* position)
{
    sc.uvw = uvw;
    sc.position = position != nullptr ? *position : uvw * 100.0f;
    sc.screenCoordinate = IPoint2(static_cast<int>(uvw.x), static_cast<int>(uvw.y));
}

}  // namespace

float EvaluateTexmapMono(Texmap* map, const ::Point3& uvw, const ::Point3* position)
{
    TAVRIN_CHECK(map != nullptr);
    if (map == nullptr)
        return 0.0f;
    Autodesk::Max::ShadeContext sc;
    Fill(sc, uvw, position);
    return map->EvalMono(sc);
}

Vector3 EvaluateTexmapColor(Texmap* map, const Vector3& uvw)
{
    TAVRIN_CHECK(map != nullptr);
    if (map == nullptr)
        return Vector3(0.0f, 0.0f, 0.0f);
    Autodesk::Max::ShadeContext sc;
    Fill(sc, ToPoint3(uvw), nullptr);
    const AColor c = map->EvalColor(sc);
    return Vector3(c.r, c.g, c.b);
}

void EvaluateTexmapColors(Texmap* map, const Vector3* uvw, int32_t count, Vector3* colors)
{
    for (int32_t i = 0; i < count; ++i)
        colors[i] = EvaluateTexmapColor(map, uvw[i]);
}

}  // namespace Tavrin::Plugins
