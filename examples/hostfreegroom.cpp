/*
 * Reads a scene description into SceneSettings and grows its groom by running the guide and hair
 * generators directly on a sphere's triangle mesh. ReadScene starts from default values, lets the
 * scene override them, and refuses any modifier or parameter the direct run cannot follow.
 * GrowDirectly then builds the mesh through MakeSphereMesh and shares it between guides, roots and
 * hair; the guides come first because the hair is interpolated from them. Shaping steps are only
 * collected here, in stack order, and it is up to the caller to apply them. Failures come back as
 * false with a text in error.
 */
#include "examples/hostfreegroom.h"

#include <jsoncpp/json/json.h>

#include <fstream>
#include <utility>

#include "hair/iguides.h"
#include "operators/generators/guidesfrommesh.h"
#include "operators/generators/hairfromguides.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/triobject.h"
#include "plugins/autodeskmaxtypes.h"
#include "plugins/autodesk/max/kavrilon/private/clumpmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/curlingmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/frizzmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/gravitymodifier.h"

namespace Tavrin::Examples {

// The values a new modifier of the class starts with, by block parameter name.
namespace {

// A name other than the three tested falls through to the curling block, so the class name must be
// checked before the call, as ReadScene does. The keys of the result also decide which parameters
// a scene may set, since ReadSection refuses a name that is not among them.
std::map<std::string, float> ShapingDefaults(const std::string& modifier)
{
    namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
    std::map<std::string, float> values;
    const ParamBlockDesc2& block = modifier == "Kv Strand Frizz"     ? Kv::FrizzModifier::BlockDescription()
                                   : modifier == "Kv Clump"          ? Kv::ClumpModifier::BlockDescription()
                                   : modifier == "Kv Strand Gravity" ? Kv::GravityModifier::BlockDescription()
                                                                     : Kv::CurlingModifier::BlockDescription();
    for (const ParamDef& def : block.paramdefs) {
        // The type tells which member of the default holds the value. Parameters of other types
        // get no entry, so a scene that sets one is refused instead of being silently ignored.
        if (def.type == TYPE_FLOAT || def.type == TYPE_WORLD || def.type == TYPE_PCNT_FRAC || def.type == TYPE_ANGLE)
            values[def.int_name.str()] = def.def.f;
        else if (def.type == TYPE_INT || def.type == TYPE_BOOL)
            values[def.int_name.str()] = static_cast<float>(def.def.i);
    }
    return values;
}

// Overwrites defaults in place and never adds a key, so a misspelt name is an error. Entries read
// before the offending one stay changed, which means that into is not to be used after a false.
bool ReadSection(const Json::Value& parameters, std::map<std::string, float>& into, const std::string& where,
                 std::string& error)
{
    // A section the scene leaves out arrives as null and keeps the defaults.
    if (parameters.isNull())
        return true;
    for (const std::string& name : parameters.getMemberNames()) {
        auto found = into.find(name);
        if (found == into.end() || !parameters[name].isNumeric()) {
            error = where + "." + name + ": the host-independent run does not follow this parameter";
            return false;
        }
        found->second = parameters[name].asFloat();
    }
    return true;
}

}  // namespace

bool ReadScene(const std::string& path, SceneSettings& settings, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    Json::Value scene;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!file || !Json::parseFromStream(builder, file, &scene, &errors)) {
        error = "cannot read " + path;
        return false;
    }
    // Indexing the non-const scene adds what is missing: a file without nodes gets one null node
    // here, which passes the size test below and is refused because its class is not Sphere.
    const Json::Value& node = scene["nodes"][0];
    const Json::Value& modifiers = node["modifiers"];
    if (scene["nodes"].size() != 1 || node["object"]["class"].asString() != "Sphere" || !modifiers.isArray() ||
        modifiers.size() < 2 || modifiers[0]["class"].asString() != "Kv Guides from Surface" ||
        modifiers[1]["class"].asString() != "Kv Hair from Guides") {
        error = path + ": expected one Sphere node with Kv Guides from Surface and Kv Hair from Guides";
        return false;
    }
    // Modifiers 0 and 1 are the two generators checked above, so shaping starts at 2. The name has
    // to pass this test before ShapingDefaults sees it.
    for (Json::ArrayIndex i = 2; i < modifiers.size(); ++i) {
        const std::string name = modifiers[i]["class"].asString();
        if (name != "Kv Strand Frizz" && name != "Kv Strand Curling" && name != "Kv Clump" && name != "Kv Strand Gravity") {
            error = path + ": the host-independent run has no step for '" + name + "'";
            return false;
        }
        SceneSettings::Shaping step{name, ShapingDefaults(name)};
        // A copy, because diagData may have to be taken out and the scene is read through a const
        // reference.
        Json::Value parameters = modifiers[i]["parameters"];
        // The gravity step is the demo's: its amount curve, not the modifier's default, which the
        // scene gives in the curve's own form; the run applies the demo's curve and compares.
        if (name == "Kv Strand Gravity") {
            if (!parameters.isMember("diagData")) {
                error = path + ": the gravity step runs the demo's amount curve, which the scene gives as \"diagData\"";
                return false;
            }
            // ReadSection accepts only numbers under known names, so the curve must be gone before
            // it runs.
            parameters.removeMember("diagData");
        }
        if (!ReadSection(parameters, step.values, name, error))
            return false;
        // Steps are appended without clearing the list, so settings should come in fresh; a second
        // read would keep the first scene's steps.
        settings.shaping.push_back(std::move(step));
    }
    // Without this entry the value is null, which reads as false and selects the whole groom.
    settings.viewport = scene["outputs"]["strands"][0]["viewport"].asBool();
    return ReadSection(node["object"]["parameters"], settings.sphere, "sphere", error) &&
           ReadSection(modifiers[0]["parameters"], settings.guides, "guides from surface", error) &&
           ReadSection(modifiers[1]["parameters"], settings.hair, "hair from guides", error);
}

// The stand-in Sphere's own mesh, with the smoothing-group normals the plug-in reads from a host mesh,
// as a host-free triangle mesh.
std::shared_ptr<K::DistributionTriangleMesh> MakeSphereMesh(const SceneSettings& settings)
{
    // The at() lookups find their keys because SceneSettings starts with them and ReadSection
    // removes none.
    SphereObject sphere;
    sphere.pblock->SetValue(sphere_radius, 0, settings.sphere.at("radius"));
    sphere.pblock->SetValue(sphere_segs, 0, static_cast<int>(settings.sphere.at("segs")));
    auto* tri = static_cast<TriObject*>(sphere.ConvertToType(0, triObjectClassID));
    Mesh& mesh = tri->mesh;
    // The smooth sphere's faces share one smoothing group: one normal per vertex.
    Tavrin::Plugins::SmoothingGroupNormalTable normals;
    Tavrin::Plugins::FillSmoothingGroupNormals(Tavrin::Plugins::MaxTriangleMeshAccess(&mesh, true, 0), normals);
    Tavrin::Plugins::TriangleMesh triangles;
    for (int v = 0; v < mesh.getNumVerts(); ++v) {
        const Point3& p = mesh.getVert(v);
        triangles.vertices.emplace_back(p.x, p.y, p.z);
        triangles.vertexNormals.push_back(normals.Find(static_cast<size_t>(v), ~0u).normal);
    }
    // Three indices per face in one flat list: the corners of face 2 are entries 6, 7 and 8.
    for (const Face& face : mesh.faces)
        for (DWORD v : face.v)
            triangles.faces.push_back(static_cast<int32_t>(v));
    for (int channel = 0; channel < mesh.getNumMaps(); ++channel) {
        Tavrin::Plugins::TriangleMesh::MapChannel map;
        if (mesh.mapSupport(channel)) {
            for (const UVVert& uv : mesh.Map(channel).tv)
                map.vertices.emplace_back(uv.x, uv.y, uv.z);
            for (const TVFace& face : mesh.Map(channel).tf)
                for (DWORD t : face.t)
                    map.faces.push_back(static_cast<int32_t>(t));
        }
        // Pushed even when the channel has no data, so that a channel's number stays its position
        // in the list; channel 1, which the generators ask for, would otherwise slip to 0 if
        // channel 0 were skipped.
        triangles.mapChannels.push_back(std::move(map));
    }
    auto result = std::make_shared<K::DistributionTriangleMesh>(std::move(triangles));
    for (const Face& face : mesh.faces)
        result->materialIds.push_back(face.getMatID() + 1);
    // mesh refers into tri, so tri may go only after the material ids, the last thing read from
    // it.
    tri->DeleteThis();
    return result;
}

// Guides from Surface and Hair from Guides as new modifiers run them, at the output's density: even roots
// (or the scene's "method"),
// guides of 10 points with 20 % length randomness and seed 1, orientation from the first face edge;
// hair with seed 2, bound barycentrically and blended affinely (the legacy interpolation 2), in object
// space, not in UV space.
bool GrowDirectly(const SceneSettings& settings, K::Hair& guides, K::HairBase& hair, std::string& error)
{
    const K::TriangleMeshAccessHandle mesh(MakeSphereMesh(settings));
    guides.SetDistributionMesh(mesh);
    guides.SetTangentFromFirstFaceEdge(true);
    guides.SetUsesPerStrandTransformations(true);
    K::GuidesFromMeshGenerator grower(&guides);
    // Fixed for the guides; the scene's "method" reaches only the hair generator below.
    grower.distributionMethod = 7;
    grower.count = static_cast<uint32_t>(settings.guides.at("count"));
    grower.mappingChannel = 1;
    grower.length = settings.guides.at("guideLength");
    grower.lengthRandomness = 0.2f;
    grower.SetRandomSeed(1);
    grower.pointCount = 10;
    grower.faceId = 2;
    grower.useFaceSelection = true;
    if (!grower.GenRoots() || !grower.UpdateState()) {
        error = "the guides generator failed";
        return false;
    }

    K::HairGuides guidesView(guides);
    K::Hair roots;
    roots.SetDistributionMesh(mesh);
    roots.SetNormalOffsetChannel(1);
    hair.SetDistributionMesh(mesh);
    hair.SetUsesStrandTopology(false);
    hair.SetUsesSurfaceDependency(true);
    hair.SetUsesPerStrandTransformations(true);
    hair.SetNormalOffsetChannel(1);
    hair.SetTangentFromFirstFaceEdge(true);
    hair.SetUsesGuideDependency(true);
    K::HairFromGuidesGenerator generator;
    // The generator is handed the addresses of guidesView and roots, which are declared before it
    // and so outlive it.
    generator.SetInputs(&guidesView, &hair, &roots);
    generator.mappingChannel = 1;
    generator.SetRandomSeed(2);
    generator.faceId = 2;
    generator.distributionMethod = static_cast<int32_t>(settings.hair.at("method"));
    // The first evaluation turns the legacy interpolation (2) into guide area and blend.
    generator.SetOldInterpolationMethod(2);
    generator.circleRadius = 5.0f;
    generator.guideCount_ = 3;
    generator.useFaceSelection = false;
    generator.interpolateLength = true;
    generator.autoParting = false;
    generator.SetValue(K::HairFromGuidesGenerator::ParameterGeneratePerStrandData, true);
    generator.SetValue(K::HairFromGuidesGenerator::ParameterGeneratePerVertexData, false);
    const float dense = settings.hair.at("denseCount");
    generator.count = static_cast<uint32_t>(dense);
    // The count stays the dense one even for the viewport, which only accepts a share of those
    // roots: with the defaults 1000 / 10000 = 0.1.
    generator.rootAcceptanceFraction = settings.viewport ? settings.hair.at("count") / dense : 1.0f;
    generator.SetDistributionMesh(mesh);
    // The modifier goes on whatever GenRoots answers; so does this run.
    generator.GenRoots(false);
    generator.UpdateState();
    hair.SetUsesPerStrandTransformations(true);
    // Neither generator call above is checked, so the strand count alone decides whether the run
    // succeeded.
    if (hair.GetStrandCount() == 0)
        error = "the hair generator made no strands";
    return hair.GetStrandCount() > 0;
}

}  // namespace Tavrin::Examples
