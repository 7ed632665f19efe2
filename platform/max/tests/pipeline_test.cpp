#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/max/core/animate.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/render.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/spacewarps.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/max/testing/testmodifiers.h"
#include "platform/max/undo/hold.h"

using namespace testing_host;

namespace {

// A sphere node with, bottom up: tessellate (topology), offset (geometry), pass-through.
struct Stack {
    Interface* core = GetCOREInterface();
    INode* node = nullptr;
    SphereObject* sphere = nullptr;
    IDerivedObject* derived = nullptr;
    TessellateModifier* tessellate = nullptr;
    OffsetModifier* offset = nullptr;
    PassThroughModifier* pass = nullptr;

    Stack()
    {
        core->ResetScene();
        sphere = static_cast<SphereObject*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
        sphere->pblock->SetValue(sphere_segs, 0, 8);
        node = core->CreateObjectNode(sphere, "Ball");
        derived = GetOrCreateDerivedObject(node);
        tessellate = static_cast<TessellateModifier*>(core->CreateInstance(OSM_CLASS_ID, kTessellateModClassID));
        offset = static_cast<OffsetModifier*>(core->CreateInstance(OSM_CLASS_ID, kOffsetModClassID));
        pass = static_cast<PassThroughModifier*>(core->CreateInstance(OSM_CLASS_ID, kPassThroughModClassID));
        derived->AddModifier(tessellate);
        derived->AddModifier(offset);
        derived->AddModifier(pass);
        offset->pblock->SetValue(testmod_amount, 0, 2.0f);
    }
    ~Stack() { core->ResetScene(); }

    Mesh& Result(TimeValue t) { return static_cast<TriObject*>(node->EvalWorldState(t).obj)->mesh; }
    size_t Calls() const { return tessellate->calls.size() + offset->calls.size() + pass->calls.size(); }
};

void ExpectSameMesh(const Mesh& a, const Mesh& b)
{
    ASSERT_EQ(a.getNumVerts(), b.getNumVerts());
    ASSERT_EQ(a.getNumFaces(), b.getNumFaces());
    for (int i = 0; i < a.getNumVerts(); ++i)
        EXPECT_EQ(a.verts[static_cast<size_t>(i)], b.verts[static_cast<size_t>(i)]) << i;
    for (int f = 0; f < a.getNumFaces(); ++f)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(a.faces[static_cast<size_t>(f)].v[c], b.faces[static_cast<size_t>(f)].v[c]);
}

TEST(Pipeline, ModifiersRunBottomUpOnCopiesAndLeaveTheBaseAlone)
{
    Stack s;
    EXPECT_EQ(s.derived->GetModifier(0), s.pass);
    EXPECT_EQ(s.derived->GetModifier(2), s.tessellate);
    const Mesh& result = s.Result(0);
    s.sphere->Eval(0);
    const Mesh& base = s.sphere->mesh;
    ASSERT_EQ(result.getNumFaces(), base.getNumFaces() * 3);
    ASSERT_EQ(result.getNumVerts(), base.getNumVerts() + base.getNumFaces());
    // The offset ran after the tessellation (its new centre vertices moved too), on a copy.
    for (int i = 0; i < base.getNumVerts(); ++i)
        EXPECT_FLOAT_EQ(result.verts[static_cast<size_t>(i)].z, base.verts[static_cast<size_t>(i)].z + 2.0f);
    const Face& first = base.faces[0];
    const Point3 centre = (base.verts[first.v[0]] + base.verts[first.v[1]] + base.verts[first.v[2]]) / 3.0f;
    EXPECT_FLOAT_EQ(result.verts[static_cast<size_t>(base.getNumVerts())].z, centre.z + 2.0f);
    // Texture faces followed the new topology.
    EXPECT_EQ(result.getNumMapFaces(1), result.getNumFaces());
    EXPECT_EQ(s.tessellate->calls.size(), 1u);
    EXPECT_EQ(s.offset->calls.size(), 1u);
    EXPECT_EQ(s.pass->calls.size(), 1u);
}

TEST(Pipeline, EvaluationInsideTheValidityIsTheCache)
{
    Stack s;
    Object* first = s.node->EvalWorldState(0).obj;
    const size_t calls = s.Calls();
    const int builds = s.sphere->BuildCount();
    for (TimeValue t : {0, 160, 4800, -3000})
        EXPECT_EQ(s.node->EvalWorldState(t).obj, first);
    EXPECT_EQ(s.Calls(), calls);
    EXPECT_EQ(s.sphere->BuildCount(), builds);
    EXPECT_EQ(s.derived->EvaluationCount(), 1);
    EXPECT_EQ(s.derived->CacheHitCount(), 4);
}

// A render asks for the offset's render density: each density is walked once and kept while the
// host works at the other; an edit, in the viewport or during a render, makes both walk again.
TEST(Pipeline, EachDensityIsEvaluatedOnceWhileNothingChanges)
{
    Stack s;
    s.offset->renderScale = 3.0f;
    s.sphere->Eval(0);
    const float baseZ = s.sphere->mesh.verts[0].z;
    const auto lifted = [&] { return s.Result(0).verts[0].z - baseZ; };
    std::vector<std::pair<TimeValue, bool>> walks;
    SetStackWalkListener([&](IDerivedObject&, TimeValue t, bool render) { walks.emplace_back(t, render); });
    const auto render = [&](TimeValue t, float offset, const char* what) {
        SCOPED_TRACE(what);
        RenderSession session(*s.core);
        session.Begin(t);
        EXPECT_FLOAT_EQ(lifted(), offset);
        // The frame's other passes ask again.
        EXPECT_FLOAT_EQ(lifted(), offset);
        session.End(t);
    };
    EXPECT_FLOAT_EQ(lifted(), 2.0f);
    render(0, 6.0f, "first render");
    EXPECT_FLOAT_EQ(lifted(), 2.0f);
    render(0, 6.0f, "second render");
    EXPECT_FLOAT_EQ(lifted(), 2.0f);
    const std::vector<std::pair<TimeValue, bool>> once{{0, false}, {0, true}};
    EXPECT_EQ(walks, once);

    // An edit in the viewport: both densities walk again.
    walks.clear();
    s.offset->pblock->SetValue(testmod_amount, 0, 5.0f);
    EXPECT_FLOAT_EQ(lifted(), 5.0f);
    render(0, 15.0f, "after a viewport edit");
    EXPECT_FLOAT_EQ(lifted(), 5.0f);
    EXPECT_EQ(walks, once);

    // An edit during a render: the viewport's result set aside is not given back; what the render
    // made after it is.
    walks.clear();
    {
        RenderSession session(*s.core);
        session.Begin(0);
        EXPECT_FLOAT_EQ(lifted(), 15.0f);
        s.offset->pblock->SetValue(testmod_amount, 0, 1.0f);
        EXPECT_FLOAT_EQ(lifted(), 3.0f);
        session.End(0);
    }
    EXPECT_FLOAT_EQ(lifted(), 1.0f);
    render(0, 3.0f, "after an edit during a render");
    const std::vector<std::pair<TimeValue, bool>> edited{{0, true}, {0, false}};
    EXPECT_EQ(walks, edited);

    // A stack whose modifiers do not switch keeps one result for both.
    walks.clear();
    s.offset->renderScale = 0.0f;
    s.offset->pblock->SetValue(testmod_amount, 0, 4.0f);
    EXPECT_FLOAT_EQ(lifted(), 4.0f);
    render(0, 4.0f, "without a switch");
    EXPECT_FLOAT_EQ(lifted(), 4.0f);
    EXPECT_EQ(walks, (std::vector<std::pair<TimeValue, bool>>{{0, false}}));
    SetStackWalkListener(nullptr);
}

TEST(Pipeline, ParameterChangesInvalidateWhatDependsOnThem)
{
    Stack s;
    // The offset is changed from its panel, which keeps its input.
    GetCOREInterface()->SetCurEditObject(s.offset);
    s.Result(0);
    s.pass->inputChanges.clear();
    s.tessellate->inputChanges.clear();
    s.offset->pblock->SetValue(testmod_amount, 0, 5.0f);
    // Only the modifiers above the changed one hear of their input changing.
    EXPECT_EQ(s.pass->inputChanges.size(), 1u);
    EXPECT_TRUE(s.tessellate->inputChanges.empty());
    const Mesh& moved = s.Result(0);
    s.sphere->Eval(0);
    EXPECT_FLOAT_EQ(moved.verts[0].z, s.sphere->mesh.verts[0].z + 5.0f);
    EXPECT_EQ(s.offset->calls.size(), 2u);
    // The geometry it wrote is read by the pass-through above; the tessellation below is kept.
    EXPECT_EQ(s.pass->calls.size(), 2u);
    EXPECT_EQ(s.tessellate->calls.size(), 1u);

    // A change of the base object runs the whole stack again and rebuilds the sphere.
    const int builds = s.sphere->BuildCount();
    s.sphere->pblock->SetValue(sphere_radius, 0, 10.0f);
    s.Result(0);
    EXPECT_EQ(s.sphere->BuildCount(), builds + 1);
    EXPECT_EQ(s.tessellate->calls.size(), 2u);
    EXPECT_EQ(s.offset->calls.size(), 3u);
    EXPECT_EQ(s.pass->inputChanges.size(), 2u);
    GetCOREInterface()->SetCurEditObject(nullptr);
}

TEST(Pipeline, AnimatedKeysNarrowTheValidityOfTheChannelsTheyChange)
{
    Stack s;
    AnimateOn();
    s.offset->pblock->SetValue(testmod_amount, 0, 0.0f);
    s.offset->pblock->SetValue(testmod_amount, 4800, 10.0f);
    AnimateOff();
    ASSERT_TRUE(s.offset->pblock->IsAnimated(testmod_amount));

    const Mesh& mid = s.Result(2400);
    s.sphere->Eval(2400);
    EXPECT_NEAR(mid.verts[0].z, s.sphere->mesh.verts[0].z + 5.0f, 1e-4f);
    // Geometry changes at every tick between the keys; topology does not.
    EXPECT_EQ(s.derived->ChannelValidity(2400, GEOM_CHAN_NUM), Interval(2400, 2400));
    EXPECT_EQ(s.derived->ChannelValidity(2400, TOPO_CHAN_NUM), FOREVER);
    EXPECT_EQ(s.node->EvalWorldState(2400).Validity(2400), Interval(2400, 2400));

    const size_t calls = s.offset->calls.size();
    s.Result(2400);
    EXPECT_EQ(s.offset->calls.size(), calls);
    s.Result(2401);
    EXPECT_EQ(s.offset->calls.size(), calls + 1);
    // After the last key the value holds: valid from that key on.
    s.Result(9600);
    EXPECT_TRUE(s.derived->ChannelValidity(9600, GEOM_CHAN_NUM).InInterval(20000));
}

TEST(Pipeline, LocalValidityOfAModifierLimitsEveryChannelItChanges)
{
    Stack s;
    // The tessellation's own parameter is animated: it never reads it, but its validity says it changes.
    AnimateOn();
    s.tessellate->pblock->SetValue(testmod_amount, 0, 0.0f);
    s.tessellate->pblock->SetValue(testmod_amount, 4800, 1.0f);
    AnimateOff();
    s.Result(1000);
    EXPECT_EQ(s.derived->ChannelValidity(1000, GEOM_CHAN_NUM), Interval(1000, 1000));
    EXPECT_EQ(s.derived->ChannelValidity(1000, TEXMAP_CHAN_NUM), Interval(1000, 1000));
    EXPECT_EQ(s.derived->ChannelValidity(1000, MTL_CHAN_NUM), Interval(1000, 1000)) << "a replaced object changes all";
}

TEST(Pipeline, AModifierOnTheBaseObjectChangesACopy)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    TriObject* base = CreateNewTriObject();
    GenSphere(base->mesh, 8, 1.0f, 1);
    const float top = base->mesh.verts[0].z;
    INode* node = core->CreateObjectNode(base, "Mesh");
    auto* offset = static_cast<OffsetModifier*>(core->CreateInstance(OSM_CLASS_ID, kOffsetModClassID));
    offset->pblock->SetValue(testmod_amount, 0, 1.0f);
    GetOrCreateDerivedObject(node)->AddModifier(offset);
    for (float amount : {1.0f, 3.0f}) {
        offset->pblock->SetValue(testmod_amount, 0, amount);
        ObjectState os = node->EvalWorldState(0);
        ASSERT_NE(os.obj, base);
        EXPECT_FLOAT_EQ(static_cast<TriObject*>(os.obj)->mesh.verts[0].z, top + amount);
        EXPECT_FLOAT_EQ(base->mesh.verts[0].z, top);
    }
    core->ResetScene();
}

TEST(Pipeline, ModEvalReevaluatesInsideTheNotification)
{
    Stack s;
    s.Result(0);
    GetCOREInterface()->SetTime(320, FALSE);
    s.offset->RequestEvaluation();
    EXPECT_EQ(s.offset->evaluationsWhileRequesting, 1);
    EXPECT_EQ(s.offset->calls.back(), 320);
    // The evaluation made there is the cache: asking again runs nothing.
    const size_t calls = s.Calls();
    s.Result(320);
    EXPECT_EQ(s.Calls(), calls);
    GetCOREInterface()->SetTime(0, FALSE);
}

// Evaluating up to a modifier answers what the stack holds after that modifier, counted from the
// top, and the base object past the last.
TEST(Pipeline, EvaluationUpToAModifierAnswersThatStep)
{
    Stack s;
    s.sphere->Eval(0);
    const int baseFaces = s.sphere->mesh.getNumFaces();
    const float baseZ = s.sphere->mesh.verts[0].z;
    struct Row {
        int upTo;
        int faces;
        float shift;
    };
    const Row rows[] = {
        {0, baseFaces * 3, 2.0f},  // the whole stack
        {1, baseFaces * 3, 2.0f},  // after the offset
        {2, baseFaces * 3, 0.0f},  // after the tessellation only
    };
    for (const Row& row : rows) {
        const ObjectState state = s.derived->Eval(0, row.upTo);
        auto* mesh = dynamic_cast<TriObject*>(state.obj);
        ASSERT_NE(mesh, nullptr) << row.upTo;
        EXPECT_EQ(mesh->mesh.getNumFaces(), row.faces) << row.upTo;
        EXPECT_FLOAT_EQ(mesh->mesh.verts[0].z, baseZ + row.shift) << row.upTo;
    }
    for (int past : {3, 7})
        EXPECT_EQ(s.derived->Eval(0, past).obj, s.sphere) << past;
    // Asking for a step leaves the whole result as it was.
    EXPECT_EQ(s.Result(0).getNumFaces(), baseFaces * 3);
    EXPECT_FLOAT_EQ(s.Result(0).verts[0].z, baseZ + 2.0f);
}

TEST(Pipeline, DisabledAndUnfitModifiersArePassedOver)
{
    Stack s;
    s.tessellate->DisableMod();
    s.sphere->Eval(0);
    EXPECT_EQ(s.Result(0).getNumFaces(), s.sphere->mesh.getNumFaces());
    s.tessellate->EnableMod();

    // A shape cannot become a triangle mesh: the offset is skipped, the pass-through still runs.
    Interface* core = GetCOREInterface();
    auto* shape = static_cast<SplineShape*>(core->CreateInstance(SHAPE_CLASS_ID, splineShapeClassID));
    shape->shape.NewSpline()->AddKnot(SplineKnot(KTYPE_CORNER, LTYPE_LINE, Point3(0, 0, 0), Point3(), Point3()));
    INode* node = core->CreateObjectNode(shape, "Curve");
    IDerivedObject* derived = GetOrCreateDerivedObject(node);
    auto* offset = static_cast<OffsetModifier*>(core->CreateInstance(OSM_CLASS_ID, kOffsetModClassID));
    auto* pass = static_cast<PassThroughModifier*>(core->CreateInstance(OSM_CLASS_ID, kPassThroughModClassID));
    derived->AddModifier(offset);
    derived->AddModifier(pass);
    EXPECT_EQ(node->EvalWorldState(0).obj, shape);
    EXPECT_TRUE(offset->calls.empty());
    EXPECT_EQ(pass->calls.size(), 1u);
}

TEST(Pipeline, InputIsConvertedToTheModifiersType)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* poly = static_cast<PolyObject*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, polyObjectClassID));
    const int square[4] = {0, 1, 2, 3};
    for (Point3 p : {Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0)})
        poly->mm.NewVert(p);
    poly->mm.NewFace(0, 4, square);
    INode* node = core->CreateObjectNode(poly, "Quad");
    auto* offset = static_cast<OffsetModifier*>(core->CreateInstance(OSM_CLASS_ID, kOffsetModClassID));
    offset->pblock->SetValue(testmod_amount, 0, 1.0f);
    GetOrCreateDerivedObject(node)->AddModifier(offset);
    auto* tri = dynamic_cast<TriObject*>(node->EvalWorldState(0).obj);
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(tri->mesh.getNumFaces(), 2);
    EXPECT_FLOAT_EQ(tri->mesh.verts[2].z, 1.0f);
    EXPECT_FLOAT_EQ(poly->mm.V(2)->p.z, 0.0f);
    core->ResetScene();
}

TEST(Pipeline, ShallowCopiesFreeOnlyTheChannelsTheyOwn)
{
    TriObject source;
    GenSphere(source.mesh, 8, 1.0f, 1);
    Object* copy = source.MakeShallowCopy(OBJ_CHANNELS);
    EXPECT_EQ(copy->GetChannelLocks(), OBJ_CHANNELS);
    copy->NewAndCopyChannels(GEOM_CHANNEL);
    EXPECT_EQ(copy->GetChannelLocks(), OBJ_CHANNELS & ~GEOM_CHANNEL);
    copy->FreeChannels(OBJ_CHANNELS);
    auto* tri = static_cast<TriObject*>(copy);
    EXPECT_EQ(tri->mesh.getNumVerts(), 0) << "geometry was the copy's own";
    EXPECT_EQ(tri->mesh.getNumFaces(), source.mesh.getNumFaces()) << "topology is borrowed";
    EXPECT_EQ(copy->ChannelValidity(0, GEOM_CHAN_NUM), NEVER);
    EXPECT_EQ(copy->ChannelValidity(0, TOPO_CHAN_NUM), FOREVER);
    EXPECT_EQ(source.mesh.getNumVerts(), 2 + 3 * 8);
    copy->DeleteThis();
}

TEST(Pipeline, CloneEvaluatesToTheSameMesh)
{
    Stack s;
    Mesh original = s.Result(0);
    auto* clone = static_cast<IDerivedObject*>(CloneRefHierarchy(s.derived));
    ASSERT_NE(clone, nullptr);
    ASSERT_EQ(clone->NumModifiers(), 3);
    EXPECT_NE(clone->GetModifier(1), s.offset);
    EXPECT_NE(clone->GetObjRef(), s.sphere);
    INode* node = s.core->CreateObjectNode(clone, "Copy");
    ExpectSameMesh(static_cast<TriObject*>(node->EvalWorldState(0).obj)->mesh, original);
    // The clone's parameters are its own.
    static_cast<OffsetModifier*>(clone->GetModifier(1))->pblock->SetValue(testmod_amount, 0, 7.0f);
    ExpectSameMesh(s.Result(0), original);
}

TEST(Pipeline, SavedAndLoadedStackEvaluatesToTheSameMesh)
{
    Stack s;
    Mesh original = s.Result(0);
    static_cast<TestLocalData*>(s.derived->GetModContext(1)->localData)->evaluations = 41;
    // One context carries a transform, the others none.
    const Matrix3 placed(Point3(0, 2, 0), Point3(-2, 0, 0), Point3(0, 0, 2), Point3(1.5f, -3.0f, 7.0f));
    ASSERT_EQ(s.derived->GetModContext(1)->tm, nullptr);
    s.derived->GetModContext(1)->tm = new Matrix3(placed);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*s.core, bytes), IO_OK);
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*s.core, bytes, error), IO_OK) << error;
    INode* node = s.core->GetINodeByName("Ball");
    ASSERT_NE(node, nullptr);
    auto* derived = dynamic_cast<IDerivedObject*>(node->GetObjectRef());
    ASSERT_NE(derived, nullptr);
    ASSERT_EQ(derived->NumModifiers(), 3);
    auto* local = dynamic_cast<TestLocalData*>(derived->GetModContext(1)->localData);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->evaluations, 41);
    ASSERT_NE(derived->GetModContext(1)->tm, nullptr);
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(derived->GetModContext(1)->tm->GetRow(r), placed.GetRow(r)) << r;
    EXPECT_EQ(derived->GetModContext(0)->tm, nullptr);
    EXPECT_EQ(derived->GetModContext(2)->tm, nullptr);
    ExpectSameMesh(static_cast<TriObject*>(node->EvalWorldState(0).obj)->mesh, original);
}

TEST(Pipeline, ModContextsOfTheEditedModifier)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* offset = static_cast<OffsetModifier*>(core->CreateInstance(OSM_CLASS_ID, kOffsetModClassID));
    std::vector<INode*> nodes;
    for (const char* name : {"A", "B", "C"}) {
        INode* node = core->CreateObjectNode(core->CreateDerivedObject(new BoxObject()), name);
        static_cast<IDerivedObject*>(node->GetObjectRef())->AddModifier(offset);
        nodes.push_back(node);
    }
    core->SetCurEditObject(offset);
    ModContextList list;
    INodeTab found;
    core->GetModContexts(list, found);
    ASSERT_EQ(list.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(found[i], nodes[static_cast<size_t>(i)]);
        EXPECT_EQ(list[i], static_cast<IDerivedObject*>(nodes[static_cast<size_t>(i)]->GetObjectRef())->GetModContext(0));
    }
    core->ResetScene();
}

// The node keeps what its stack evaluated to, as its own object; the modifiers hear of it before and,
// with the result already on the node, after; the stack is gone.
TEST(Pipeline, CollapsingTheStackLeavesItsResultOnTheNode)
{
    Stack s;
    std::vector<std::string> log;
    for (TestModifier* mod : std::initializer_list<TestModifier*>{s.tessellate, s.offset, s.pass})
        mod->collapseLog = &log;
    const Mesh expected = s.Result(0);
    ASSERT_TRUE(s.core->CollapseNode(s.node));
    EXPECT_EQ(log, (std::vector<std::string>{"pre 0", "pre 1", "pre 2", "post 0 on the node", "post 1 on the node",
                                             "post 2 on the node"}));
    Object* object = dynamic_cast<Object*>(s.node->GetObjectRef());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->ClassID(), triObjectClassID);
    ExpectSameMesh(static_cast<TriObject*>(object)->mesh, expected);
    ExpectSameMesh(static_cast<TriObject*>(s.node->EvalWorldState(0).obj)->mesh, expected);
    EXPECT_EQ(dynamic_cast<IDerivedObject*>(s.node->GetObjectRef()), nullptr);

    // Nothing to collapse any more.
    EXPECT_FALSE(s.core->CollapseNode(s.node));
    EXPECT_FALSE(s.core->CollapseNode(nullptr));
    EXPECT_EQ(s.node->GetObjectRef(), object);
}

}  // namespace

// The host's gravity space warp, made by name as a scene makes it: it pulls along its node's -Z with
// its keyed strength, in units per tick squared, and keeps both through a clone and a saved scene.
TEST(Pipeline, TheGravitySpaceWarpPullsAlongItsNodesDownAxis)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    ClassDesc* desc = core->GetDllDir().FindClass(WSM_OBJECT_CLASS_ID, gravityWarpClassID);
    ASSERT_NE(desc, nullptr);
    EXPECT_STREQ(desc->ClassName(), "Gravity");
    auto* warp = static_cast<GravityWarpObject*>(desc->Create(FALSE));
    INode* node = core->CreateNode("Down", nullptr);
    node->SetObjectRef(warp);
    // A quarter turn about x: the node's -Z points along world +y.
    node->SetNodeTM(0, RotateXMatrix(-1.5707963f));
    AnimateOn();
    warp->pblock->SetValue(gravitywarp_strength, 0, 2.0f);
    warp->pblock->SetValue(gravitywarp_strength, 4800, 4.0f);
    AnimateOff();
    const auto forceAt = [](GravityWarpObject* object, INode* at, TimeValue t) {
        ForceField* field = object->GetForceField(at);
        const Point3 f = field->Force(t, Point3(5, 6, 7), Point3(1, 0, 0), 3);
        field->DeleteThis();
        return f / kGravityWarpUnit;
    };
    const Point3 half = forceAt(warp, node, 2400);
    const Point3 nodeDown = -Normalize(node->GetObjectTM(2400).GetRow(2));
    EXPECT_NEAR(std::fabs(nodeDown.y), 1.0f, 1e-5f);
    EXPECT_LT(Length(half - nodeDown * 3.0f), 1e-4f) << "strength 3 half way between its keys, along the node's -Z";
    const Point3 worldDown = forceAt(warp, nullptr, 0);
    EXPECT_NEAR(worldDown.z, -2.0f, 1e-4f) << "without a node: world -Z";

    auto* clone = static_cast<GravityWarpObject*>(CloneRefHierarchy(warp));
    EXPECT_NEAR(forceAt(clone, node, 4800).Length(), 4.0f, 1e-4f);
    clone->DeleteThis();

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*core, bytes), IO_OK);
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*core, bytes, error), IO_OK) << error;
    INode* loaded = core->GetINodeByName("Down");
    ASSERT_NE(loaded, nullptr);
    auto* back = dynamic_cast<GravityWarpObject*>(loaded->GetObjectRef());
    ASSERT_NE(back, nullptr);
    const Point3 again = forceAt(back, loaded, 2400);
    EXPECT_NEAR(again.y, half.y, 1e-4f);
    core->ResetScene();
}

namespace {

// A modifier and local data that say when they go.
struct Doomed {
    bool modifier = false;
    bool data = false;
    bool object = false;
};

class DoomedData : public LocalModData {
public:
    explicit DoomedData(Doomed& doomed) : doomed_(doomed) {}
    ~DoomedData() override { doomed_.data = true; }
    LocalModData* Clone() override { return new DoomedData(doomed_); }

private:
    Doomed& doomed_;
};

class DoomedModifier : public Modifier {
public:
    explicit DoomedModifier(Doomed& doomed) : doomed_(doomed) {}
    ~DoomedModifier() override { doomed_.modifier = true; }
    void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
    ChannelMask ChannelsUsed() override { return 0; }
    ChannelMask ChannelsChanged() override { return 0; }

private:
    Doomed& doomed_;
};

class DoomedObject : public TriObject {
public:
    explicit DoomedObject(Doomed& doomed) : doomed_(doomed) {}
    ~DoomedObject() override { doomed_.object = true; }

private:
    Doomed& doomed_;
};

}  // namespace

// Deleted inside a hold, a modifier keeps its context and local data alive while the undo stack
// holds the step (earlier records point at them): undo puts the same ones back where they were,
// redo takes them off again, and they go with the step; cancelling the hold puts them back.
// Outside a hold they go at once.
TEST(ModifierStack, AModifierDeletedInAHoldLivesWithItsDataUntilItsUndoStepGoes)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    theHold.ClearStack();
    Doomed doomed;
    IDerivedObject* derived = core->CreateDerivedObject(new TriObject());
    core->CreateObjectNode(derived, "Stack");
    auto* below = new PassThroughModifier();
    auto* modifier = new DoomedModifier(doomed);
    auto* data = new DoomedData(doomed);
    derived->AddModifier(below);
    derived->AddModifier(modifier, new ModContext(nullptr, nullptr, data), 0);

    theHold.Begin();
    derived->DeleteModifier(0);
    theHold.Accept("Delete Modifier");
    EXPECT_EQ(derived->NumModifiers(), 1);
    EXPECT_FALSE(doomed.modifier || doomed.data) << "the undo step keeps them";
    ASSERT_TRUE(theHold.Undo());
    ASSERT_EQ(derived->NumModifiers(), 2);
    EXPECT_EQ(derived->GetModifier(0), modifier);
    EXPECT_EQ(derived->GetModContext(0)->localData, data) << "the same context with its data";
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(derived->NumModifiers(), 1);
    EXPECT_EQ(derived->GetModifier(0), below);
    EXPECT_FALSE(doomed.modifier || doomed.data);
    theHold.ClearStack();
    EXPECT_TRUE(doomed.modifier && doomed.data) << "they go with the step";

    Doomed cancelled;
    auto* kept = new DoomedModifier(cancelled);
    derived->AddModifier(kept, new ModContext(nullptr, nullptr, new DoomedData(cancelled)), 0);
    theHold.Begin();
    derived->DeleteModifier(0);
    theHold.Cancel();
    EXPECT_EQ(derived->GetModifier(0), kept);
    EXPECT_FALSE(cancelled.modifier || cancelled.data);
    derived->DeleteModifier(0);
    EXPECT_TRUE(cancelled.modifier && cancelled.data) << "outside a hold at once";
    EXPECT_EQ(theHold.NumUndoSteps(), 0);

    // The node goes outside a hold after a held delete: the step keeps the stack, and its undo
    // puts the modifier back there without harm.
    Doomed orphaned;
    auto* last = new DoomedModifier(orphaned);
    derived->AddModifier(last, new ModContext(nullptr, nullptr, new DoomedData(orphaned)), 0);
    theHold.Begin();
    derived->DeleteModifier(0);
    theHold.Accept("Delete Modifier");
    core->DeleteNode(core->GetINodeByName("Stack"));
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(derived->GetModifier(0), last);
    EXPECT_FALSE(orphaned.modifier || orphaned.data);
    theHold.ClearStack();
    EXPECT_TRUE(orphaned.modifier && orphaned.data) << "and they go with the stack it kept";
    core->ResetScene();
}

// Deleted inside a hold, a node (its object, stack and children) stays alive with the undo step:
// undo links the same node back under its parent, redo unlinks it again.
TEST(ModifierStack, ANodeDeletedInAHoldLivesUntilItsUndoStepGoes)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    theHold.ClearStack();
    Doomed doomed;
    INode* parent = core->CreateNode("Parent");
    INode* node = core->CreateObjectNode(new DoomedObject(doomed), "Doomed");
    parent->AttachChild(node);
    theHold.Begin();
    core->DeleteNode(node);
    theHold.Accept("Delete");
    EXPECT_EQ(core->GetINodeByName("Doomed"), nullptr);
    EXPECT_FALSE(doomed.object);
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(core->GetINodeByName("Doomed"), node);
    EXPECT_EQ(node->GetParentNode(), parent);
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(core->GetINodeByName("Doomed"), nullptr);
    theHold.ClearStack();
    EXPECT_TRUE(doomed.object);

    Doomed atOnce;
    core->DeleteNode(core->CreateObjectNode(new DoomedObject(atOnce), "Doomed"));
    EXPECT_TRUE(atOnce.object) << "outside a hold the node goes at once";
    core->ResetScene();
}
