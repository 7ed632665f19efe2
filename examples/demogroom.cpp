#include "examples/demogroom.h"

#include <cmath>

#include "core/definitions/operatordefinitions.h"
#include "core/parametercontainer.h"
#include "hair/curler.h"
#include "nativetools/log.h"
#include "nativetools/systemtools.h"
#include "operators/generators/guidesfrommesh.h"
#include "operators/generators/hairfromguides.h"
#include "operators/generators/meshfromstrands.h"
#include "operators/shaping/clumprun.h"
#include "operators/shaping/frizz.h"
#include "operators/shaping/gravity.h"
#include "operators/tests/generators/objwriter.h"

namespace KavrilonDemo {

using Tavrin::Geometry::Vector3;
using Tavrin::Kavrilon::IHair;
namespace K = Tavrin::Plugins::Kavrilon;

void MakeHeadSurface(float radius, int32_t segments, int32_t rings, Tavrin::Geometry::PolygonMesh& mesh)
{
    // Only the upper three quarters of the sphere carry hair, as a scalp would.
    constexpr double kPi = 3.14159265358979323846;
    const double polarEnd = 0.75 * kPi;
    std::vector<Vector3> vertices;
    std::vector<Vector3> uvs;
    for (int32_t r = 0; r <= rings; ++r) {
        const double polar = polarEnd * r / rings;
        for (int32_t s = 0; s <= segments; ++s) {
            const double azimuth = 2.0 * kPi * s / segments;
            const float x = static_cast<float>(radius * std::sin(polar) * std::cos(azimuth));
            const float y = static_cast<float>(0.85 * radius * std::sin(polar) * std::sin(azimuth));
            const float z = static_cast<float>(radius * std::cos(polar));
            vertices.emplace_back(x, y, z);
            uvs.emplace_back(static_cast<float>(s) / segments, 1.0f - static_cast<float>(r) / rings, 0.0f);
        }
    }
    std::vector<int32_t> counts;
    std::vector<int32_t> indices;
    const int32_t row = segments + 1;
    for (int32_t r = 0; r < rings; ++r) {
        for (int32_t s = 0; s < segments; ++s) {
            const int32_t a = r * row + s, b = a + 1, c = a + row + 1, d = a + row;
            counts.push_back(4);
            // Counter-clockwise seen from outside, so face normals point away from the centre.
            indices.insert(indices.end(), {a, d, c, b});
        }
    }
    mesh.Set(vertices.data(), static_cast<uint32_t>(vertices.size()), counts.data(),
             static_cast<uint32_t>(counts.size()), indices.data(), uvs.data(), static_cast<uint32_t>(uvs.size()),
             indices.data());
}

namespace {

void Record(GroomResult& result, const char* name, bool ok, const IHair& hair, int64_t startMs)
{
    StepReport step;
    step.name = name;
    step.ok = ok;
    step.strands = hair.GetStrandCount();
    step.vertices = hair.GetVertexCount();
    step.bounds = const_cast<IHair&>(hair).GetBoundingBox();
    step.milliseconds = Tavrin::GetElapsedMilliseconds() - startMs;
    result.steps.push_back(step);
    if (ok)
        TAVRIN_LOG_INFO("{}: {} strands, {} points in {} ms", name, step.strands, step.vertices, step.milliseconds);
    else
        TAVRIN_LOG_ERROR("{} failed", name);
}

}  // namespace

void GrowGroom(const GroomSettings& settings, GroomResult& result)
{
    result.steps.clear();
    result.ok = false;
    MakeHeadSurface(5.0f, 48, 24, result.surface);

    int64_t start = Tavrin::GetElapsedMilliseconds();
    Tavrin::Core::ParameterContainer guideParameters(K::GetGuidesFromMeshOperatorDefinition());
    guideParameters.SetValue(guideParameters.GetParameterIndex("count"), settings.guideCount);
    guideParameters.SetValue(guideParameters.GetParameterIndex("length"), settings.guideLength);
    guideParameters.SetValue(guideParameters.GetParameterIndex("pointCount"), settings.guidePoints);
    guideParameters.SetValue(guideParameters.GetParameterIndex("randomSeed"), static_cast<int32_t>(settings.seed));
    bool ok = K::GrowGuidesOnPolygonMesh(result.surface, guideParameters, result.guides);
    Record(result, "guides from surface", ok, result.guides, start);
    if (!ok)
        return;

    start = Tavrin::GetElapsedMilliseconds();
    ok = K::InterpolateHairFromGuides(result.guides, result.surface, settings.hairCount, result.hair);
    Record(result, "hair from guides", ok, result.hair, start);
    if (!ok)
        return;

    start = Tavrin::GetElapsedMilliseconds();
    ok = K::ClumpHair(result.hair, settings.clumpCount, [&](Tavrin::Core::IParameterContainer& clump) {
        clump.SetValue(clump.GetParameterIndex("randomSeed"), static_cast<int32_t>(settings.seed));
    });
    Record(result, "clump", ok, result.hair, start);
    if (!ok)
        return;

    start = Tavrin::GetElapsedMilliseconds();
    K::Frizzer frizz(&result.hair, nullptr);
    frizz.SetValue(frizz.GetParameterIndex("amount"), settings.frizzAmount);
    frizz.SetValue(frizz.GetParameterIndex("randomSeed"), static_cast<int32_t>(settings.seed));
    ok = frizz.Apply();
    Record(result, "frizz", ok, result.hair, start);
    if (!ok)
        return;

    start = Tavrin::GetElapsedMilliseconds();
    Tavrin::Kavrilon::Curler curl;
    curl.magnitude = settings.curlMagnitude;
    curl.phase = 3.0f;
    // The noise adds to the magnitude in absolute units: keep it small against the curl itself.
    curl.noiseAmount = 0.05f;
    curl.Apply(result.hair);
    Record(result, "curl", true, result.hair, start);

    start = Tavrin::GetElapsedMilliseconds();
    K::GravityApplier gravity(result.hair, nullptr);
    gravity.SetForce(settings.gravityForce);
    gravity.SetDirection(Vector3(0.0f, 0.0f, -1.0f));
    ok = gravity.Apply();
    Record(result, "gravity", ok, result.hair, start);
    result.ok = ok;
}

bool WriteStrandTubes(IHair& hair, const std::string& path, uint32_t& vertexCount)
{
    Tavrin::Geometry::PolygonMesh mesh;
    if (!K::MeshFromStrands(hair, K::MeshType_Cylindrical, 6, mesh))
        return false;
    vertexCount = mesh.GetVertexCount();
    return K::Testing::WriteObj(mesh, path);
}

std::vector<float> GetAllPoints(const IHair& hair)
{
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    if (!points.empty())
        hair.GetVertices(0, hair.GetVertexCount(), points.data(), IHair::CoordinateSpace::Object);
    std::vector<float> flat;
    flat.reserve(points.size() * 3);
    for (const Vector3& p : points) {
        flat.push_back(p.x());
        flat.push_back(p.y());
        flat.push_back(p.z());
    }
    return flat;
}

}  // namespace KavrilonDemo
