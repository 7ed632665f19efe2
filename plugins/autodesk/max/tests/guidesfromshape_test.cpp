// Guides from Shape, object and modifier: the curves gathered from shapes, NURBS sets and objects
// that convert to shapes become guides in gathering order, as the curve generator run directly
// makes them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nativetools/parallel.h"
#include "operators/generators/guidesfromcurves.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/interaction/eventdriver.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/shapes/nurbs.h"
#include "platform/max/testing/testshapes.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfromshapemodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfromshapeobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/maxcurves.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"
#include "plugins/autodeskmaxtypes.h"

namespace guidesfromshape_test {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Kv::GuidesFromShapeModifier;
using Kv::GuidesFromShapeObject;
using strandobjects_testing::PluginSession;
using Tavrin::Geometry::Matrix34;
using Tavrin::Geometry::Vector3;
using testing_host::KnotList;
using CoordinateSpace = Tavrin::Kavrilon::IHair::CoordinateSpace;

// The three shapes differ in direction and in the lengths of their pieces: 10 for the line, 1 and
// 9 for the bend, 4 and 8 for the rise. Guides that come out in the wrong order therefore fail the
// comparisons.
const KnotList kLine = {Point3(0, 0, 0), Point3(10, 0, 0)};
const KnotList kBend = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 9, 0)};
const KnotList kRise = {Point3(2, 2, 0), Point3(2, 2, 4), Point3(2, 2, 12)};
// Straight, with knots unevenly apart: by parameter the points bunch up in the short piece.
const KnotList kUneven = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(10, 0, 0)};

std::vector<std::vector<Vector3>> StrandPoints(const Tavrin::Kavrilon::IHair& hair)
{
    // Returns one vector per strand and not a flat list, so comparing two results checks the
    // number of strands, their order and their point counts together with the positions.
    std::vector<std::vector<Vector3>> strands(static_cast<size_t>(hair.GetStrandCount()));
    for (int32_t s = 0; s < hair.GetStrandCount(); ++s) {
        Tavrin::Kavrilon::StrandTopology topology;
        hair.GetStrandTopologies(s, 1, &topology);
        strands[s].resize(static_cast<size_t>(topology.pointCount));
        // Reads each strand by its own first vertex and count, so strands of different lengths are
        // handled.
        hair.GetVertices(topology.firstVertexIndex, topology.pointCount, strands[s].data(), CoordinateSpace::Object);
    }
    return strands;
}

// The curve generator run directly over curves and transforms gathered by hand.
std::vector<std::vector<Vector3>> DirectGuides(std::vector<Object*> objects, std::vector<Matrix3> placements, int points,
                                               bool normalized)
{
    std::vector<Tavrin::Plugins::MaxCurve> curves;
    // Filled alongside the curves and kept until the generator has run, so that the NURBS sets the
    // curves came from stay alive while they are sampled.
    std::vector<std::shared_ptr<NURBSSet>> sets;
    std::vector<Matrix34> transforms;
    for (size_t i = 0; i < objects.size(); ++i) {
        const size_t before = curves.size();
        Tavrin::Plugins::Autodesk::Max::GetShapeCurves(objects[i], 0, curves, sets);
        // An object may give several curves, and resize fills only the new entries with this
        // object's placement. With two splines and then one NURBS curve, entries 0 and 1 get the
        // first placement and entry 2 the second.
        transforms.resize(curves.size(), Tavrin::Plugins::ToMatrix34(placements[i]));
        // Each object passed in must add at least one curve; otherwise the comparison would be
        // made against fewer guides than the caller meant.
        EXPECT_GT(curves.size(), before);
    }
    // The pointers are taken only once the curve list is complete, since a vector that grows may
    // move its elements and leave earlier pointers dangling.
    std::vector<const Tavrin::Kavrilon::IHostCurve*> pointers;
    for (const auto& c : curves)
        pointers.push_back(&c);
    Kv::Guides guides;
    Tavrin::Plugins::Kavrilon::GuidesFromCurvesGenerator generator(&guides, points);
    // The generator is given the addresses of local lists, so these must stay alive and unchanged
    // until UpdateState has returned.
    generator.SetCurves(&pointers);
    generator.SetCurveTransforms(&transforms);
    generator.SetSampleByLength(normalized);
    EXPECT_TRUE(generator.UpdateState());
    // Copies the points out before the guides object goes out of scope.
    return StrandPoints(guides);
}

GuidesFromShapeObject* NewShapeGuides(Interface* core)
{
    return static_cast<GuidesFromShapeObject*>(
        static_cast<Object*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::GuidesFromShapeObjectClassId)));
}

GuidesFromShapeModifier* NewShapeModifier(Interface* core)
{
    return static_cast<GuidesFromShapeModifier*>(
        static_cast<Modifier*>(core->CreateInstance(OSM_CLASS_ID, Kv::GuidesFromShapeModifierClassId)));
}

Kv::GuidesObject* EvaluatedGuides(INode* node, TimeValue t)
{
    // Gives null both when the evaluation has no object and when the result is of another class,
    // so a caller that expects guides should check before using it. The object belongs to the
    // pipeline and is not for the caller to delete.
    Object* obj = node->EvalWorldState(t).obj;
    return obj && obj->IsSubClassOf(Kv::GuidesObjectClassId) ? static_cast<Kv::GuidesObject*>(obj) : nullptr;
}

// A spline shape that says it is a weave pattern.
// A spline shape that says it is a weave pattern; it converts to an editable spline, so it has curves.
class PatternLookalike : public SplineShape {
public:
    // Only the class id makes this a pattern; the curves beneath are those of an ordinary spline
    // shape. That separates the skipping by class from the skipping of objects that have no
    // curves.
    Class_ID ClassID() override { return Kv::WeavePatternObjectClassId; }
    int CanConvertToType(Class_ID id) override { return id == splineShapeClassID ? TRUE : SplineShape::CanConvertToType(id); }
    Object* ConvertToType(TimeValue t, Class_ID id) override
    {
        if (id != splineShapeClassID)
            return SplineShape::ConvertToType(t, id);
        // Hands out a new plain spline shape with the same curves, not this object, so the result
        // of the conversion no longer reports the pattern's class id.
        auto* copy = new SplineShape();
        copy->shape = shape;
        return copy;
    }
};

void Place(INode* node, const Point3& at)
{
    // Only the translation is set. The tests count on the rest staying identity, so that a
    // placement just shifts the points.
    Matrix3 tm;
    tm.SetTrans(at);
    node->SetNodeTM(0, tm);
}

TEST(GuidesFromShapeObject, OneGuidePerCurveInGatheringOrderAsTheGeneratorMakesThem)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    // One node with two splines shows that guides are counted per curve and not per listed node.
    INode* splines = session.core->CreateObjectNode(testing_host::NewSplineShape({kLine, kUneven}), "Splines");
    INode* nurbs = session.core->CreateObjectNode(testing_host::NewNurbsCurves({kRise}), "Nurbs");
    INode* polyline = session.core->CreateObjectNode(new testing_host::PolylineTestShape({kBend}), "Polyline");
    auto* lookalike = new PatternLookalike();
    lookalike->shape.NewSpline()->AddKnot(SplineKnot(KTYPE_CORNER, LTYPE_CURVE, Point3(0, 0, 0), Point3(), Point3()));
    lookalike->shape.GetSpline(0)->AddKnot(SplineKnot(KTYPE_CORNER, LTYPE_CURVE, Point3(0, 0, 9), Point3(), Point3()));
    // The knots were added straight to the shape, so its selection arrays have to be brought back
    // in step with the number of splines and knots.
    lookalike->shape.UpdateSels();
    INode* pattern = session.core->CreateObjectNode(lookalike, "Pattern");
    std::vector<Tavrin::Plugins::MaxCurve> patternCurves;
    std::vector<std::shared_ptr<NURBSSet>> patternSets;
    Tavrin::Plugins::Autodesk::Max::GetShapeCurves(lookalike, 0, patternCurves, patternSets);
    // Without this check, the missing guide further down could simply mean that the lookalike has
    // no curve to offer.
    ASSERT_EQ(patternCurves.size(), 1u) << "the pattern does have a curve";
    Place(splines, Point3(5, 0, 0));
    Place(nurbs, Point3(0, -3, 1));
    GuidesFromShapeObject* object = NewShapeGuides(session.core);
    ASSERT_NE(object, nullptr);
    INode* own = session.core->CreateObjectNode(object, "Guides");
    // The guides' own node is moved too, so a result left in world space would be wrong by 2 in z.
    Place(own, Point3(0, 0, 2));
    IParamBlock2* block = object->pblock;
    // The pattern stands second in the list, so taking it in would shift the NURBS and polyline
    // guides and break the order as well as the count.
    for (INode* node : {splines, pattern, nurbs, polyline})
        block->Append(GuidesFromShapeObject::Parameter_Shapes, 1, &node);
    block->SetValue(GuidesFromShapeObject::Parameter_PointCount, 0, 7);

    // Brings world space into the space of the guides' node. Row vectors are used, so in the
    // products below the shape's own transform acts first and this inverse second.
    const Matrix3 toLocal = Inverse(own->GetObjectTM(0));
    for (const bool normalized : {false, true}) {
        SCOPED_TRACE(normalized ? "normalized" : "by parameter");
        block->SetValue(GuidesFromShapeObject::Parameter_NormalizedCoordinates, 0, normalized ? 1 : 0);
        auto* shapeObject = static_cast<Object*>(splines->GetObjectRef());
        auto* nurbsObject = static_cast<Object*>(nurbs->GetObjectRef());
        auto* polylineObject = static_cast<Object*>(polyline->GetObjectRef());
        for (const bool parallel : {true, false}) {
            Tavrin::ParallelForEnabled = parallel;
            Kv::GuidesObject* guides = EvaluatedGuides(own, 0);
            ASSERT_NE(guides, nullptr);
            const auto got = StrandPoints(guides->GetOwnGuides());
            // The pattern is left out here, while the other objects keep the order of the
            // parameter list.
            const auto expected = DirectGuides({shapeObject, nurbsObject, polylineObject},
                                               {splines->GetObjectTM(0) * toLocal, nurbs->GetObjectTM(0) * toLocal,
                                                polyline->GetObjectTM(0) * toLocal},
                                               7, normalized);
            ASSERT_EQ(got.size(), 4u) << "two splines, a NURBS curve and a converted shape; the pattern is skipped";
            EXPECT_EQ(got, expected);
            // The first guide runs along its spline, moved by the shape's node into the object's space.
            EXPECT_NEAR((got[0].front() - Vector3(5, 0, -2)).Length(), 0.0f, 1e-4f);
            EXPECT_NEAR((got[0].back() - Vector3(15, 0, -2)).Length(), 0.0f, 1e-4f);
            // Evenly spaced along the uneven spline only with normalized coordinates.
            const std::vector<Vector3>& uneven = got[1];
            // Seven points make six steps over pieces of 1 and 9. By parameter three steps fall on
            // each piece, so the first is about 1/3 and the last about 3, well past the factor of
            // 3 tested. By length each step is 10 / 6, about 1.67.
            const float first = (uneven[1] - uneven[0]).Length();
            const float last = (uneven[6] - uneven[5]).Length();
            if (normalized)
                EXPECT_NEAR(first, last, 0.05f);
            else
                EXPECT_LT(first * 3.0f, last);
        }
        // The switch is global, so it is put back for whatever runs next in the same process.
        Tavrin::ParallelForEnabled = true;
    }
    // Moving a shape node moves its guides.
    Place(splines, Point3(5, 4, 0));
    // Evaluates at the same time as before, so the result is only right if moving the shape's node
    // makes the earlier guides out of date.
    const auto moved = StrandPoints(EvaluatedGuides(own, 0)->GetOwnGuides());
    // (0, 0, 0) moved by (5, 4, 0) and then by -2 in z gives (5, 4, -2).
    EXPECT_NEAR((moved[0].front() - Vector3(5, 4, -2)).Length(), 0.0f, 1e-4f);
}

TEST(GuidesFromShapeObject, TheListTakesEachCurveSourceOnce)
{
    PluginSession session;
    INode* splines = session.core->CreateObjectNode(testing_host::NewSplineShape({kLine}), "Splines");
    INode* nurbs = session.core->CreateObjectNode(testing_host::NewNurbsCurves({kRise}), "Nurbs");
    INode* polyline = session.core->CreateObjectNode(new testing_host::PolylineTestShape({kBend}), "Polyline");
    auto* sphere = static_cast<SphereObject*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
    INode* mesh = session.core->CreateObjectNode(sphere, "Mesh");
    GuidesFromShapeObject* object = NewShapeGuides(session.core);
    session.core->CreateObjectNode(object, "Guides");
    IParamBlock2* block = object->pblock;
    // Puts the spline in the list beforehand, so that the first case below meets a duplicate.
    block->Append(GuidesFromShapeObject::Parameter_Shapes, 1, &splines);
    // The parameter's validator decides which picked nodes may enter the list. It is called
    // directly, so the rules are tested without a pick in a viewport.
    const ParamDef& def = block->GetDesc()->GetParamDef(GuidesFromShapeObject::Parameter_Shapes);
    ASSERT_NE(def.validator, nullptr);
    struct Case {
        // Validating adds nothing to the list, so the cases do not affect one another and the only
        // listed node stays the spline.
        const char* name;
        INode* node;
        bool accepted;
    };
    const Case cases[] = {
        {"a spline already listed", splines, false}, {"a NURBS set", nurbs, true}, {"a shape that converts", polyline, true},
        {"a mesh", mesh, false},                     {"no node", nullptr, false},
    };
    for (const Case& c : cases) {
        PB2Value v;
        v.r = c.node;
        EXPECT_EQ(def.validator->Validate(v, object, GuidesFromShapeObject::Parameter_Shapes, 0) != FALSE, c.accepted) << c.name;
    }
}

TEST(GuidesFromShapeObject, CreatedByClickingANodeEvenAMesh)
{
    PluginSession session;
    auto* sphere = static_cast<SphereObject*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
    // The radius matters for the clicks below: the ball must cover the middle of the view and
    // leave the corner free.
    sphere->pblock->SetValue(sphere_radius, 0, 5.0f);
    INode* mesh = session.core->CreateObjectNode(sphere, "Ball");
    Place(mesh, Point3(0, 0, 0));
    GuidesFromShapeObject* object = NewShapeGuides(session.core);
    ViewExp view;
    view.SetSize(400, 300);
    ViewCamera camera;
    camera.perspective = false;
    // 40 units across 400 pixels is 10 pixels per unit, so the ball of radius 5 reaches 50 pixels
    // from the centre at (200, 150). The click at (5, 5) is 19.5 units to the left of it and
    // misses.
    camera.orthoWidth = 40.0f;
    camera.viewTM = TransMatrix(Point3(0.0f, 0.0f, -100.0f));
    view.SetCamera(camera);
    // A miss must abort the creation and leave the list empty; the count of 1 after the second
    // click confirms that nothing was added here.
    CreationDriver missed(view, *object->GetCreateMouseCallBack());
    EXPECT_EQ(missed.Click(IPoint2(5, 5)), CREATE_ABORT) << "nothing under the cursor";
    CreationDriver driver(view, *object->GetCreateMouseCallBack());
    driver.Move(IPoint2(200, 150));
    EXPECT_EQ(driver.Click(IPoint2(200, 150)), CREATE_STOP);
    ASSERT_EQ(object->pblock->Count(GuidesFromShapeObject::Parameter_Shapes), 1);
    // Unlike the list's validator, creation by click accepts a mesh.
    EXPECT_EQ(object->pblock->GetINode(GuidesFromShapeObject::Parameter_Shapes, 0, 0), mesh);
    // The creation matrix is taken from the clicked node, so the new object is placed where that
    // node stands.
    EXPECT_TRUE(driver.mat == mesh->GetObjectTM(0));
    INode* own = session.core->CreateObjectNode(object, "Guides");
    ASSERT_NE(EvaluatedGuides(own, 0), nullptr);
    // A listed node that has no curves is no error: the object still evaluates to guides, with
    // zero strands.
    EXPECT_EQ(EvaluatedGuides(own, 0)->GetOwnGuides().GetStrandCount(), 0) << "a mesh gives no curves";
}

TEST(GuidesFromShapeObject, ScenesAndClonesKeepTheGuides)
{
    // The saved bytes and the expected points outlive the first session, which ends with the
    // block. The second session therefore has only the bytes to rebuild from.
    std::vector<uint8_t> scene;
    std::vector<std::vector<Vector3>> before;
    {
        PluginSession session;
        INode* splines = session.core->CreateObjectNode(testing_host::NewSplineShape({kLine, kBend}), "Splines");
        GuidesFromShapeObject* object = NewShapeGuides(session.core);
        INode* own = session.core->CreateObjectNode(object, "Guides");
        object->pblock->Append(GuidesFromShapeObject::Parameter_Shapes, 1, &splines);
        before = StrandPoints(EvaluatedGuides(own, 0)->GetOwnGuides());
        ASSERT_EQ(before.size(), 2u);
        RemapDir remap;
        auto* clone = static_cast<GuidesFromShapeObject*>(object->Clone(remap));
        // The clone needs a node of its own to be evaluated. Equal points show that its list still
        // leads to the same splines.
        INode* cloned = session.core->CreateObjectNode(clone, "Clone");
        EXPECT_EQ(StrandPoints(EvaluatedGuides(cloned, 0)->GetOwnGuides()), before);
        ViewExp view;
        // Checks only that something is drawn; what the recorded calls contain is left open.
        EvaluatedGuides(own, 0)->Display(0, own, &view, 0);
        EXPECT_FALSE(view.getGW()->Recording().calls.empty());
        ASSERT_EQ(SaveSceneToBytes(*session.core, scene), IO_OK);
    }
    PluginSession session;
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, scene, error), IO_OK) << error;
    INode* own = session.core->GetINodeByName("Guides");
    ASSERT_NE(own, nullptr);
    // An exact comparison, which also requires the reference from the guides object to the spline
    // node to survive the round trip.
    EXPECT_EQ(StrandPoints(EvaluatedGuides(own, 0)->GetOwnGuides()), before);
}

TEST(GuidesFromShapeModifier, ShapesBelowBecomeGuidesInTheirOwnSpace)
{
    PluginSession session;
    const std::vector<KnotList> three = {kLine, kBend, kRise};
    INode* node = session.core->CreateObjectNode(testing_host::NewSplineShape(three), "Shape");
    // Far from the origin on purpose: if the modifier applied the node's transform, each point
    // would be off by 100 in x.
    Place(node, Point3(100, 0, 0));
    GuidesFromShapeModifier* mod = NewShapeModifier(session.core);
    ASSERT_NE(mod, nullptr);
    GetOrCreateDerivedObject(node)->AddModifier(mod);
    mod->pblock->SetValue(GuidesFromShapeModifier::Parameter_NumSegs, 0, 6);
    // A second copy of the shape outside the scene, so the expected curves come from an object
    // without the modifier above it. It belongs to the test and is deleted after the loop.
    SplineShape* reference = testing_host::NewSplineShape(three);
    for (const bool parallel : {true, false}) {
        Tavrin::ParallelForEnabled = parallel;
        Kv::GuidesObject* guides = EvaluatedGuides(node, 0);
        ASSERT_NE(guides, nullptr);
        const auto got = StrandPoints(guides->GetOwnGuides());
        ASSERT_EQ(got.size(), 3u);
        for (const auto& strand : got)
            EXPECT_EQ(strand.size(), 6u);
        std::vector<Tavrin::Plugins::MaxCurve> curves;
        std::vector<std::shared_ptr<NURBSSet>> sets;
        Tavrin::Plugins::Autodesk::Max::GetShapeCurves(reference, 0, curves, sets);
        std::vector<const Tavrin::Kavrilon::IHostCurve*> pointers;
        for (const auto& c : curves)
            pointers.push_back(&c);
        Kv::Guides direct;
        // No transforms are set and the sampling mode is left as the generator starts with it,
        // because the modifier is expected to work in the shape's own space.
        Tavrin::Plugins::Kavrilon::GuidesFromCurvesGenerator generator(&direct, 6);
        generator.SetCurves(&pointers);
        ASSERT_TRUE(generator.UpdateState());
        EXPECT_EQ(got, StrandPoints(direct)) << "the shape's own space: the node's place is not applied";
    }
    Tavrin::ParallelForEnabled = true;
    reference->DeleteThis();
    // Groom templates see the point count by its operator name.
    EXPECT_EQ(mod->GetParameterIndex("pointCount"), GuidesFromShapeModifier::Parameter_NumSegs);
    // A name the modifier does not publish gives -1, so a caller can tell it apart from a real
    // parameter index.
    EXPECT_EQ(mod->GetParameterIndex("normalizedCoordinates"), -1);
}

TEST(GuidesFromShapeModifier, ValidityFollowsTopologyAndGeometryOnly)
{
    PluginSession session;
    GuidesFromShapeModifier* mod = NewShapeModifier(session.core);
    SplineShape* shape = testing_host::NewSplineShape({kLine});
    shape->SetChannelValidity(GEOM_CHAN_NUM, Interval(0, 160));
    // The material is valid at time 0 alone, while the evaluation below is at 80. If the material
    // counted, the result could not keep the interval 0 to 160.
    shape->SetChannelValidity(MTL_CHAN_NUM, Interval(0, 0));
    ObjectState os(shape);
    ModContext mc;
    mod->ModifyObject(80, mc, &os, nullptr);
    ASSERT_NE(os.obj, shape);
    auto* guides = static_cast<Kv::GuidesObject*>(os.obj);
    // The geometry's interval limits both the geometry and the topology of the guides, as both are
    // derived from the input curves.
    EXPECT_TRUE(guides->ChannelValidity(80, GEOM_CHAN_NUM) == Interval(0, 160));
    EXPECT_TRUE(guides->ChannelValidity(80, TOPO_CHAN_NUM) == Interval(0, 160));
    EXPECT_TRUE(guides->ChannelValidity(80, TEXMAP_CHAN_NUM) == FOREVER) << "the material does not shorten it";
    // The modifier was called directly, so the test owns both the object it made and the input and
    // deletes each one.
    guides->DeleteThis();
    shape->DeleteThis();

    // A mesh gives a guides object without strands.
    auto* sphere = static_cast<SphereObject*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
    INode* node = session.core->CreateObjectNode(sphere, "Mesh");
    GetOrCreateDerivedObject(node)->AddModifier(NewShapeModifier(session.core));
    ASSERT_NE(EvaluatedGuides(node, 0), nullptr);
    EXPECT_EQ(EvaluatedGuides(node, 0)->GetOwnGuides().GetStrandCount(), 0);
}

TEST(GuidesFromShapeModifier, AFailedUpdateKeepsTheInput)
{
    PluginSession session;
    GuidesFromShapeModifier* mod = NewShapeModifier(session.core);
    mod->pblock->SetValue(GuidesFromShapeModifier::Parameter_NumSegs, 0, 9999);
    // More curves of 9999 points than one hair holds.
    std::vector<KnotList> many(214800, kLine);
    SplineShape* shape = testing_host::NewSplineShape(many);
    ObjectState os(shape);
    ModContext mc;
    // An exception must not leave ModifyObject, and the input has to stay in the state so the
    // stack above still has an object to work on.
    EXPECT_NO_THROW(mod->ModifyObject(0, mc, &os, nullptr));
    EXPECT_EQ(os.obj, shape);
    // No object at all: logged, nothing else.
    ObjectState empty;
    EXPECT_NO_THROW(mod->ModifyObject(0, mc, &empty, nullptr));
    EXPECT_EQ(empty.obj, nullptr);
    // The failed call did not take over the shape, so the test still owns it.
    shape->DeleteThis();
    mod->DeleteThis();
}

}  // namespace guidesfromshape_test
