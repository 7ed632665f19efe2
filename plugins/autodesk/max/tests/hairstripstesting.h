#pragma once
// Hair Strips scenes for tests: a session of the loaded plug-in, the object on a node, and strip
// meshes built here: polygon objects of separate one-quad-wide ribbons standing along +Z, their
// root edges along X at z = 0, one ribbon every 10 units along Y.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "geometry/native/polygonmesh.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/mnmesh.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/triobject.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairfrommeshstripsobject.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"
#include "plugins/autodeskmaxtypes.h"

namespace hairstrips_testing {

using namespace strandobjects_testing;
using P = Kavrilon::HairFromMeshStripsObject;
using Knots = Kavrilon::HairFromMeshStripsObject::Knots;
using Tavrin::Kavrilon::IHair;

// ribbons strips of quads quads each, with texture coordinates on channel 1.
inline void FillStripMesh(MNMesh& mm, int ribbons, int quads, float offset)
{
    mm.ClearAndFree();
    mm.SetMapNum(2);
    mm.InitMap(1);
    for (int r = 0; r < ribbons; ++r)
        for (int row = 0; row <= quads; ++row)
            for (int column = 0; column < 2; ++column)
                mm.NewVert(Point3(static_cast<float>(column) * 4.0f, offset + 10.0f * static_cast<float>(r),
                                  5.0f * static_cast<float>(row)));
    for (int r = 0; r < ribbons; ++r)
        for (int row = 0; row < quads; ++row) {
            const int a = r * 2 * (quads + 1) + row * 2;
            const int corners[4] = {a, a + 1, a + 3, a + 2};
            mm.NewFace(0, 4, corners);
        }
    MNMap* map = mm.M(1);
    map->setNumVerts(mm.numv);
    map->setNumFaces(mm.numf);
    for (int v = 0; v < mm.numv; ++v)
        map->V(v) = Point3(mm.P(v).x / 4.0f, mm.P(v).z / (5.0f * static_cast<float>(quads)), 0.0f);
    for (int f = 0; f < mm.numf; ++f) {
        map->F(f)->deg = 4;
        map->F(f)->tv.resize(4);
        for (int c = 0; c < 4; ++c)
            map->F(f)->tv[static_cast<size_t>(c)] = mm.F(f)->vtx[static_cast<size_t>(c)];
    }
    mm.FillInMesh();
}

struct StripsScene {
    explicit StripsScene(PluginSession& session) : core(*session.core)
    {
        object = static_cast<P*>(static_cast<Object*>(core.CreateInstance(GEOMOBJECT_CLASS_ID, Kavrilon::HairFromMeshStripsObjectClassId)));
        node = core.CreateObjectNode(object, "Strips");
    }
    INode* AddStrips(const char* name, int ribbons, int quads, float offset)
    {
        auto* poly = new PolyObject();
        FillStripMesh(poly->mm, ribbons, quads, offset);
        INode* made = core.CreateObjectNode(poly, name);
        EXPECT_TRUE(object->AddStripObject(made));
        return made;
    }
    Hair* Evaluate(TimeValue t) { return HairOf(node->EvalWorldState(t).obj); }
    IParamBlock2* Block() const { return object->GetParamBlock(0); }

    Interface& core;
    P* object = nullptr;
    INode* node = nullptr;
};

inline std::vector<Vector3> ObjectPoints(Hair& hair)
{
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    if (!points.empty())
        hair.GetVertices(0, hair.GetVertexCount(), points.data(), IHair::CoordinateSpace::Object);
    return points;
}

inline Vector3 FirstRoot(Hair& hair)
{
    Vector3 p;
    hair.GetStrandPoints(0, 0, 1, &p, IHair::CoordinateSpace::Object);
    return p;
}

inline std::vector<int32_t> RootEntries(IParamBlock2* block)
{
    std::vector<int32_t> entries;
    for (int i = 0; i < block->Count(P::Parameter_RootBoundaryIndices); ++i)
        entries.push_back(block->GetInt(P::Parameter_RootBoundaryIndices, 0, i));
    return entries;
}

// The generator alone over the nodes' polygon meshes with the object's default settings.
inline void RunDirectly(Tavrin::Plugins::Kavrilon::HairFromMeshStripsGenerator& generator, const std::vector<INode*>& nodes,
                        TimeValue t, const Matrix3& hairTransform, float fraction, float volume, Hair& out,
                        const Tavrin::Kavrilon::IFunction<float, float>* curve = nullptr)
{
    using G = Tavrin::Plugins::Kavrilon::HairFromMeshStripsGenerator;
    std::vector<std::unique_ptr<Tavrin::Geometry::PolygonMesh>> meshes;
    for (INode* node : nodes) {
        auto* poly = static_cast<PolyObject*>(static_cast<Object*>(node->GetObjectRef()));
        auto mesh = std::make_unique<Tavrin::Geometry::PolygonMesh>();
        Tavrin::Plugins::ConvertFromMNMesh(poly->mm, *mesh, true, true, true, true);
        generator.stripMeshes.push_back({mesh.get(), static_cast<uint32_t>(node->GetHandle()), Tavrin::Plugins::ToMatrix34(node->GetObjectTM(t))});
        meshes.push_back(std::move(mesh));
    }
    generator.SetValue(G::Parameter_InheritTextureCoordinatesFromStrips, true);
    generator.SetValue(G::Parameter_Distribution, 1);
    generator.SetValue(G::Parameter_HairsPerStrip, 100);
    generator.SetValue(G::Parameter_Volume, volume);
    generator.SetValue(G::Parameter_VolumeNormalBias, 0.0f);
    generator.SetValue(G::Parameter_PointsPerStrand, 10);
    generator.SetValue(G::Parameter_RandomSeed, 1);
    generator.SetHairCountFactor(fraction);
    static Kavrilon::MaxCurveDiagramData defaultCurve;
    defaultCurve.SetKnots(P::DefaultVolumeCurve(), false);
    defaultCurve.UpdateValueCache();
    generator.volumeCurve = curve ? curve : &defaultCurve;
    generator.GenerateHair(out, Tavrin::Plugins::ToMatrix34(hairTransform));
    generator.stripMeshes.clear();
}

// Knots as (position, value, interpolation) tuples, comparable (diagrams number their knots).
inline std::vector<std::tuple<float, float, int32_t>> KnotTuples(const Knots& knots)
{
    std::vector<std::tuple<float, float, int32_t>> out;
    for (const auto& k : knots)
        out.emplace_back(k.position, k.value, k.interpolation);
    return out;
}

inline std::map<uint64_t, std::vector<std::tuple<float, float, int32_t>>> KnotMapTuples(const P::CurveOverrides& map)
{
    std::map<uint64_t, std::vector<std::tuple<float, float, int32_t>>> out;
    for (const auto& [key, knots] : map)
        out[key] = KnotTuples(knots);
    return out;
}

// A mouse edit of the object's curve: begin, the new knots, end.
inline void EditCurve(P& object, const Knots& knots)
{
    object.BeginCurveEdit(0);
    object.volumeDiagram.SetKnots(knots, false);
    object.OnCurveEdited();
    object.EndCurveEdit(true);
}

}  // namespace hairstrips_testing
