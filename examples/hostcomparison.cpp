// Grows the groom of the Hair from Guides example scene without the host and compares it with the
// strands a kvmax run of that scene wrote: the stand-in's Sphere builds the mesh, then the guides and
// hair generators run directly on it with the scene's values and the two modifiers' defaults. A
// scene may go on with frizz, curling, clump and gravity steps, which then run directly on the hair
// as new modifiers run them, with the scene's values (gravity with the demo's amount curve).
//
//   kavrilon_hostcompare <scene.json> <strands.kvh>...
//
// Prints counts and bounds of both and the largest point difference; exits 1 when they are not the
// same groom.

#include <jsoncpp/json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "examples/hostfreegroom.h"
#include "hair/curler.h"
#include "hair/curvediagramdata.h"
#include "hair/hair.h"
#include "hair/mapaccess.h"
#include "hair/hostservices.h"
#include "hair/iguides.h"
#include "hair/strandhelpers.h"
#include "nativetools/stringtools.h"
#include "operators/generators/guidesfrommesh.h"
#include "operators/generators/hairfromguides.h"
#include "operators/generators/rootgenerator.h"
#include "operators/shaping/clumper.h"
#include "operators/shaping/frizz.h"
#include "operators/shaping/gravity.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/triobject.h"
#include "plugins/autodeskmaxtypes.h"
#include "plugins/autodesk/max/kavrilon/private/clumpmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/curlingmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/frizzmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"

namespace {

namespace K = Tavrin::Plugins::Kavrilon;
using Tavrin::Examples::SceneSettings;
using Tavrin::Examples::ReadScene;
using Tavrin::Examples::GrowDirectly;
using Tavrin::Geometry::Vector3;
using CoordinateSpace = Tavrin::Kavrilon::IHair::CoordinateSpace;

// The clump step as a new modifier's first evaluation runs it: the block's values under the
// operator's names, its default curves, random clumps made on the hair's distribution mesh.
bool ClumpDirectly(const std::map<std::string, float>& values, K::Hair& hair, std::string& error)
{
    namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
    K::Clumper clumper;
    for (const ParamDef& def : Kv::ClumpModifier::BlockDescription().paramdefs) {
        const std::string name = def.int_name.str();
        const auto value = values.find(name);
        const int32_t index = clumper.GetParameterIndex(name.c_str());
        if (value == values.end() || index < 0)
            continue;
        if (def.type == TYPE_BOOL)
            clumper.SetValue(index, value->second != 0.0f);
        else if (def.type == TYPE_INT)
            clumper.SetValue(index, static_cast<int32_t>(value->second));
        else
            clumper.SetValue(index, value->second);
    }
    K::CurveDiagramData curves[3];
    for (int i = 0; i < 3; ++i) {
        curves[i].SetKnots(Kv::ClumpModifier::DefaultCurveKnots(i), false);
        curves[i].UpdateValueCache();
    }
    clumper.amountCurve_ = &curves[0];
    clumper.twistCurve_ = &curves[1];
    clumper.clumpSizeCurve_ = &curves[2];
    clumper.GenerateClumpsRandomly(hair, static_cast<int32_t>(values.at("clumpCount")), static_cast<int32_t>(values.at("randomSeed")),
                                   nullptr, hair.GetDistributionMesh());
    K::TargetHairContext context;
    if (!clumper.Apply(hair, nullptr, context)) {
        error = "the clump failed";
        return false;
    }
    return true;
}

// The frizz and curling steps as new modifiers run them: their default curves along the strand, the
// current frizz algorithm, no maps or channels, every strand.
bool ShapeDirectly(const SceneSettings& settings, K::Hair& hair, std::string& error)
{
    namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
    for (const SceneSettings::Shaping& step : settings.shaping) {
        const auto& v = step.values;
        if (step.modifier == "Kv Strand Frizz") {
            K::CurveDiagramData curve;
            curve.SetKnots(Kv::FrizzModifier::DefaultAmountKnots(), false);
            curve.UpdateValueCache();
            K::Frizzer frizz(&hair, &curve);
            frizz.SetValue(K::Frizzer::Amount, v.at("amount"));
            frizz.SetValue(K::Frizzer::Scale, v.at("scale"));
            frizz.SetValue(K::Frizzer::OutlierPercent, v.at("outPercent"));
            frizz.SetValue(K::Frizzer::OutlierAmount, v.at("outAmount"));
            frizz.SetValue(K::Frizzer::RandomSeed, static_cast<int32_t>(v.at("seed")));
            frizz.SetValue(K::Frizzer::IsLengthDependent, v.at("isLengthDependent") != 0.0f);
            frizz.SetVersion(Kv::FrizzModifier::CurrentVersion);
            if (!frizz.Apply()) {
                error = "the frizz failed";
                return false;
            }
            continue;
        }
        if (step.modifier == "Kv Strand Gravity") {
            // As the demo pulls its groom: the amount falling from 1 at the root to 0 at the tip,
            // straight down (where a new modifier's gizmo points on a node that is not turned).
            K::CurveDiagramData amountCurve;
            amountCurve.Reset(false);
            K::GravityApplier gravity(hair, &amountCurve);
            gravity.SetForce(v.at("gravForce"));
            gravity.SetRepel(v.at("repel"));
            gravity.SetDirection(Vector3(0.0f, 0.0f, -1.0f));
            if (!gravity.Apply()) {
                error = "the gravity failed";
                return false;
            }
            continue;
        }
        if (step.modifier == "Kv Clump") {
            if (!ClumpDirectly(v, hair, error))
                return false;
            continue;
        }
        K::CurveDiagramData curve;
        curve.SetKnots(Kv::CurlingModifier::DefaultMagnitudeKnots(), false);
        curve.UpdateValueCache();
        Tavrin::Kavrilon::Curler curl;
        curl.magnitudeCurve = &curve;
        // The block counts curly as 0, the curl utility counts the helix as 1.
        curl.waveform = 1 - static_cast<int32_t>(v.at("form"));
        curl.magnitude = v.at("magn");
        curl.phase = v.at("phase");
        curl.phaseOffset = v.at("phaseOff");
        curl.stretch = v.at("stretch");
        curl.noiseScale = v.at("stdScale");
        curl.noiseAmount = v.at("stdAmount");
        curl.isLengthDependent = v.at("lenDep") != 0.0f;
        const K::TriangleMeshAccessHandle& mesh = hair.GetDistributionMesh();
        if (mesh)
            curl.distributionMesh = Tavrin::Kavrilon::MakeITriangleMesh(
                std::shared_ptr<const Tavrin::Plugins::IHostTriangleMesh>(std::shared_ptr<void>(), mesh.get()));
        if (!curl.Apply(hair)) {
            error = "the curling failed";
            return false;
        }
    }
    return true;
}

std::vector<Vector3> ObjectPoints(const Tavrin::Kavrilon::IHair& hair)
{
    std::vector<Vector3> points(static_cast<size_t>(std::max(hair.GetVertexCount(), 0)));
    if (!points.empty())
        hair.GetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Object);
    return points;
}

std::string Summary(const Tavrin::Kavrilon::IHair& hair)
{
    const std::vector<Vector3> points = ObjectPoints(hair);
    Vector3 low(0.0f), high(0.0f);
    for (size_t i = 0; i < points.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            low[k] = i == 0 ? points[i][k] : std::min(low[k], points[i][k]);
            high[k] = i == 0 ? points[i][k] : std::max(high[k], points[i][k]);
        }
    char text[200];
    std::snprintf(text, sizeof(text), "%d strands, %zu points, box (%.3f %.3f %.3f)..(%.3f %.3f %.3f)",
                  hair.GetStrandCount(), points.size(), low.x(), low.y(), low.z(), high.x(), high.y(), high.z());
    return text;
}

std::vector<int32_t> PointCounts(const Tavrin::Kavrilon::IHair& hair)
{
    std::vector<int32_t> counts(static_cast<size_t>(std::max(hair.GetStrandCount(), 0)));
    if (!counts.empty())
        hair.GetStrandPointCounts(0, static_cast<int32_t>(counts.size()), counts.data());
    return counts;
}

std::vector<Tavrin::Kavrilon::MeshSurfacePosition> Roots(const Tavrin::Kavrilon::IHair& hair)
{
    std::vector<Tavrin::Kavrilon::MeshSurfacePosition> roots(static_cast<size_t>(std::max(hair.GetStrandCount(), 0)));
    if (!roots.empty() && !hair.GetSurfaceDependencies(0, static_cast<int32_t>(roots.size()), roots.data()))
        roots.clear();
    return roots;
}

struct Comparison {
    std::string difference;  // empty when the two are the same groom
    float largest = 0.0f;    // the largest distance between two points of the same strand
};

// The same groom: the same strands with the same point counts at the same surface positions, bit
// for bit, and points that differ by rounding only. The host reads the mesh through its own adapter,
// which works out normals in another order, so the strand frames differ in their last bits (a few
// ten-millionths of a unit axis) and the points built on them a little more; a millionth of the
// groom's size is far below what any setting changes.
Comparison Compare(const Tavrin::Kavrilon::IHair& host, const Tavrin::Kavrilon::IHair& direct)
{
    Comparison result;
    if (host.GetStrandCount() != direct.GetStrandCount()) {
        result.difference = std::to_string(host.GetStrandCount()) + " strands against " + std::to_string(direct.GetStrandCount());
        return result;
    }
    if (PointCounts(host) != PointCounts(direct)) {
        result.difference = "the strands' point counts differ";
        return result;
    }
    const auto hostRoots = Roots(host), directRoots = Roots(direct);
    if (hostRoots.size() != directRoots.size())
        result.difference = "only one of them has root positions";
    for (size_t i = 0; result.difference.empty() && i < hostRoots.size(); ++i)
        if (hostRoots[i].faceIndex != directRoots[i].faceIndex ||
            hostRoots[i].barycentricCoordinate != directRoots[i].barycentricCoordinate)
            result.difference = "strand " + std::to_string(i) + " grows from another point of the surface";
    const std::vector<Vector3> a = ObjectPoints(host), b = ObjectPoints(direct);
    Vector3 low(0.0f), high(0.0f);
    size_t worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const float distance = (a[i] - b[i]).Length();
        if (!(distance <= result.largest)) {
            result.largest = distance;
            worst = i;
        }
        for (int k = 0; k < 3; ++k) {
            low[k] = i == 0 ? a[i][k] : std::min(low[k], a[i][k]);
            high[k] = i == 0 ? a[i][k] : std::max(high[k], a[i][k]);
        }
    }
    const float tolerance = 1e-6f * (high - low).Length();
    if (result.difference.empty() && !(result.largest <= tolerance)) {
        char text[160];
        std::snprintf(text, sizeof(text), "point %zu is %g away, more than the rounding allowance of %g", worst,
                      static_cast<double>(result.largest), static_cast<double>(tolerance));
        result.difference = text;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: kavrilon_hostcompare <scene.json> <strands.kvh>...\n");
        return 2;
    }
    SceneSettings settings;
    std::string error;
    if (!ReadScene(argv[1], settings, error)) {
        std::fprintf(stderr, "kavrilon_hostcompare: %s\n", error.c_str());
        return 2;
    }
    K::Hair guides, direct;
    if (!GrowDirectly(settings, guides, direct, error) || !ShapeDirectly(settings, direct, error)) {
        std::printf("  host-free run  FAILED: %s\n", error.c_str());
        return 1;
    }
    std::printf("  host-free run  guides %s\n", Summary(guides).c_str());
    std::printf("  host-free run  hair   %s\n", Summary(direct).c_str());
    bool same = true;
    for (int i = 2; i < argc; ++i) {
        Tavrin::Plugins::Autodesk::Max::Kavrilon::Hair host;
        const std::string name = argv[i];
        const std::string shortName = name.substr(name.find_last_of('/') + 1);
        if (!host.LoadFromFile(Tavrin::ToWideString(name), nullptr)) {
            std::printf("  kvmax strands  %s FAILED: cannot be read\n", shortName.c_str());
            same = false;
            continue;
        }
        const Comparison comparison = Compare(host, direct);
        std::printf("  kvmax strands  %s %s\n", shortName.c_str(), Summary(host).c_str());
        if (comparison.difference.empty())
            std::printf("  compared       the same strands and roots as the host-free run (points within %g)\n",
                        static_cast<double>(comparison.largest));
        else
            std::printf("  compared       DIFFERENT from the host-free run: %s\n", comparison.difference.c_str());
        same = same && comparison.difference.empty();
    }
    return same ? 0 : 1;
}
