// Guides from Particles as the host uses it: made from the plug-in's descriptor, put on the stack of
// a node holding the test particle system, evaluated, saved and loaded, cloned.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/testing/testmeshes.h"
#include "platform/max/testing/testparticles.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfromparticlesmodifier.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"
#include "plugins/tests/logcapture.h"

namespace guidesfromparticles_test {

using namespace strandobjects_testing;
using Kavrilon::GuidesFromParticlesModifier;
using Tavrin::Kavrilon::IHair;
using testing_host::TestParticles;

// Where the test system puts particle j at an age in ticks (see the system's header).
Vector3 TestParticleAt(int j, int age, float spacing = 1.0f)
{
    // Ages are in ticks, 4800 to the second. Particle 3 at age 3200 with the default spacing gives
    // s = 2/3, so x = 3 + 2 * 4/9 = 3.889 and z = 6.667. The quadratic x and linear z bend the
    // path, so a guide's two ends differ in both axes.
    const float s = static_cast<float>(age) / 4800.0f;
    return Vector3(static_cast<float>(j) * spacing + 2.0f * s * s, 0.0f, 10.0f * s);
}

// Builds the stack from the bottom up: particle system, derived object, modifier, node. The struct
// keeps bare pointers and has no destructor, so the objects stay in the session's scene after it
// is gone. The save test relies on this, since it saves once its scene variable has left scope,
// and the row test has to clear the scene itself.
struct ParticleGuidesScene {
    // inProcess: the modifier made from this program's copy of the plug-in code, whose log the tests
    // can capture.
    explicit ParticleGuidesScene(PluginSession& session, int count = 10, TimeValue life = 3200, bool inProcess = false)
        : core(*session.core)
    {
        particles = new TestParticles();
        // The default life equals the end age set below, so each path covers the whole sampled
        // range. A life of 0 stands for particles that never die.
        particles->Configure(count, 160, life);
        stack = core.CreateDerivedObject(particles);
        modifier = inProcess ? new GuidesFromParticlesModifier()
                             : static_cast<GuidesFromParticlesModifier*>(static_cast<ReferenceTarget*>(
                                   core.CreateInstance(OSM_CLASS_ID, Kavrilon::GuidesFromParticlesModifierClassId)));
        stack->AddModifier(modifier);
        node = core.CreateObjectNode(stack, "Particles");
        // Ages 0 to 3200 are the range the tests expect unless they override it. The parameter is
        // set after the modifier is on the stack but before anything is evaluated.
        Block()->SetValue(GuidesFromParticlesModifier::Parameter_EndTime, 0, 3200);
    }
    IParamBlock2* Block() const { return modifier->GetParamBlock(0); }
    Hair* Evaluate(TimeValue t) { return HairOf(node->EvalWorldState(t).obj); }

    Interface& core;
    TestParticles* particles = nullptr;
    IDerivedObject* stack = nullptr;
    GuidesFromParticlesModifier* modifier = nullptr;
    INode* node = nullptr;
};

std::vector<Vector3> StrandPoints(const Hair& hair, int strand)
{
    // The count is asked for first because guides may differ in length, and the buffer must hold
    // exactly the points requested. A strand without points gives an empty vector.
    std::vector<int32_t> counts(1);
    hair.GetStrandPointCounts(strand, 1, counts.data());
    std::vector<Vector3> points(static_cast<size_t>(counts[0]));
    hair.GetStrandPoints(strand, 0, counts[0], points.data(), IHair::CoordinateSpace::Object);
    return points;
}

void ExpectNearPoint(const Vector3& a, const Vector3& b, float tolerance = 1e-3f)
{
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
    EXPECT_NEAR(a.z(), b.z(), tolerance);
}

TEST(GuidesFromParticlesModifier, EveryPathBecomesAGuideInTheNodesSpaceAndTheUsersTimeComesBack)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ParticleGuidesScene scene(session);
    ASSERT_NE(scene.modifier, nullptr);
    MSTR name;
    scene.modifier->GetClassName(name);
    EXPECT_EQ(name, "Kv Guides From Particles");
    // Moving the node off the origin makes world space and node space differ. With the node at the
    // origin, a missing conversion would go unnoticed.
    scene.node->SetNodeTM(0, TransMatrix(Point3(5.0f, 0.0f, 0.0f)));
    session.core->SetTime(480, FALSE);
    // Drops whatever the setup queued, so any request found after the evaluation comes from the
    // sampling itself.
    session.core->ClearRedrawRequests();

    // The evaluation time, 800, differs from the user's time, 480, so a sampler that left the
    // clock at either the evaluation time or a sampled age would show in the next check.
    Hair* guides = scene.Evaluate(800);
    ASSERT_NE(guides, nullptr);
    EXPECT_EQ(session.core->GetTime(), 480) << "sampling puts the user's time back";
    EXPECT_TRUE(session.core->RedrawRequests().empty()) << "sampling never redraws";
    ASSERT_EQ(guides->GetStrandCount(), 10);
    // The test sets no point count, so 10 is the value the modifier starts with.
    EXPECT_EQ(guides->GetGlobalStrandPointCount(), 10);
    EXPECT_TRUE(guides->UsesStrandTopology());
    EXPECT_TRUE(guides->UsesPerStrandTransformations());
    EXPECT_TRUE(guides->HasSurfaceDependency());
    EXPECT_EQ(guides->GetStrandChannelCount(IHair::StrandDataType::PerStrand), 1);
    EXPECT_EQ(guides->GetStrandChannelCount(IHair::StrandDataType::PerVertex), 1);
    for (int s = 0; s < 10; ++s) {
        SCOPED_TRACE(s);
        Tavrin::Kavrilon::StrandTopology topology;
        guides->GetStrandTopologies(s, 1, &topology);
        // Strands lie back to back in the vertex array: strand 3 starts at vertex 30 and ends at
        // 39.
        EXPECT_EQ(topology.firstVertexIndex, s * 10);
        EXPECT_EQ(topology.pointCount, 10);
        Tavrin::Kavrilon::MeshSurfacePosition position;
        guides->GetSurfaceDependencies(s, 1, &position);
        // The guides do carry surface dependencies, but there is no surface to grow from, so each
        // root holds face 0 with zero barycentric coordinates.
        EXPECT_EQ(position.faceIndex, 0);
        EXPECT_EQ(position.barycentricCoordinate, Vector3(0.0f));
        // Starts at a value the channel must not hold, so a read that leaves it untouched fails
        // the check below.
        float rootData = -1.0f;
        guides->GetStrandChannelData(IHair::StrandDataType::PerStrand, 0, s, 1, &rootData);
        EXPECT_EQ(rootData, 0.0f);
        Tavrin::Geometry::Matrix34 transform;
        guides->GetStrandToObjectTransforms(s, 1, &transform);
        // The points are already in the object's space, so the per-strand transforms must add
        // nothing to them.
        EXPECT_EQ(transform, Tavrin::Geometry::Matrix34::Identity());
        // Ages 0 to 3200 in the node's space (the node stands at x = 5).
        const std::vector<Vector3> points = StrandPoints(*guides, s);
        ASSERT_EQ(points.size(), 10u);
        // For particle 0 the root is at x = 0 - 5 = -5, and its last point at x = 0.889 - 5 =
        // -4.111 with z = 6.667.
        ExpectNearPoint(points.front(), TestParticleAt(s, 0) - Vector3(5.0f, 0.0f, 0.0f));
        ExpectNearPoint(points.back(), TestParticleAt(s, 3200) - Vector3(5.0f, 0.0f, 0.0f));
    }
}

TEST(GuidesFromParticlesModifier, CountsAndAgeRanges)
{
    struct Row {
        const char* name;
        // A percentage of the paths and not a number of guides: 50 of 10 paths gives 5 strands, 30
        // gives 3.
        int hairsCount;
        int pointsPerStrand;
        int startTime;
        int endTime;
        bool extension;
        int strands;
    };
    // The last three rows leave no usable age range. Equal start and end ages span nothing, a
    // start above the end is reversed, and 5 ticks cannot hold 10 points at different whole ticks.
    // Each must give zero strands and not a failure.
    const Row rows[] = {
        {"every path", 100, 10, 0, 3200, true, 10},
        {"half: the first five", 50, 10, 0, 3200, true, 5},
        {"none", 0, 10, 0, 3200, true, 0},
        {"counted through the legacy table", 30, 4, 0, 3200, false, 3},
        {"start age at the end age", 100, 10, 3200, 3200, true, 0},
        {"start age above the end age", 100, 10, 3300, 3200, true, 0},
        {"fewer ticks than points", 100, 10, 0, 5, true, 0},
    };
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ParticleGuidesScene scene(session);
        // Switches the test system's extension on or off before the first evaluation, so that the
        // modifier has to count the paths by the other route when it is off.
        scene.particles->pblock->SetValue(testing_host::particles_extension, 0, row.extension ? 1 : 0);
        IParamBlock2* block = scene.Block();
        block->SetValue(GuidesFromParticlesModifier::Parameter_HairsCount, 0, row.hairsCount);
        block->SetValue(GuidesFromParticlesModifier::Parameter_PointsPerStrand, 0, row.pointsPerStrand);
        block->SetValue(GuidesFromParticlesModifier::Parameter_StartTime, 0, row.startTime);
        block->SetValue(GuidesFromParticlesModifier::Parameter_EndTime, 0, row.endTime);
        Hair* guides = scene.Evaluate(0);
        // Even the rows with no strands must yield a hair object; an empty result is not a null
        // one.
        ASSERT_NE(guides, nullptr);
        ASSERT_EQ(guides->GetStrandCount(), row.strands);
        for (int s = 0; s < row.strands; ++s) {
            const std::vector<Vector3> points = StrandPoints(*guides, s);
            ASSERT_EQ(static_cast<int>(points.size()), row.pointsPerStrand);
            // The root is the particle's place at the start age. The rows that have strands start
            // at age 0, so this is the place of birth.
            ExpectNearPoint(points.front(), TestParticleAt(s, row.startTime));
        }
        // The rows share one session, so each must leave it empty for the next. The pointers in
        // the scene variable are not to be used after this call.
        session.core->ResetScene();
    }
}

TEST(GuidesFromParticlesModifier, ParticlesThatNeverDieStopAtTheBoundWithAWarning)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    // Must come before the evaluation, because the search for a particle's death is bounded by the
    // end of the animation.
    session.core->SetAnimRange(Interval(0, 1600));
    // Life 0 makes the particles immortal, and the in-process modifier writes to the log that the
    // capture below can read.
    ParticleGuidesScene scene(session, 4, 0, true);
    Tavrin::Testing::LogCapture log;
    Hair* guides = scene.Evaluate(0);
    ASSERT_NE(guides, nullptr);
    EXPECT_EQ(guides->GetStrandCount(), 4);
    const bool warned = std::any_of(log.Entries().begin(), log.Entries().end(),
                                    [](const auto& e) { return e.level == Tavrin::Log::Warning; });
    EXPECT_TRUE(warned);
    // The end of the animation plus the end age, frame by frame: 1600 + 3200 ticks at 160 per frame.
    EXPECT_EQ(scene.particles->ageQueries, 4 * (4800 / 160 + 1));
    // Particle 0 lived to the bound, so its guide ends where it was at age 3200.
    const std::vector<Vector3> points = StrandPoints(*guides, 0);
    ExpectNearPoint(points.back(), TestParticleAt(0, 3200));
    session.core->SetAnimRange(Interval(0, 16000));
}

TEST(GuidesFromParticlesModifier, AMeshPassesThroughAndAReentrantEvaluationChangesNothing)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    auto* mesh = static_cast<TriObject*>(static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, triObjectClassID)));
    mesh->GetMesh() = testing_host::MakeSquareMesh(10.0f);
    IDerivedObject* stack = session.core->CreateDerivedObject(mesh);
    auto* modifier = static_cast<GuidesFromParticlesModifier*>(
        static_cast<ReferenceTarget*>(session.core->CreateInstance(OSM_CLASS_ID, Kavrilon::GuidesFromParticlesModifierClassId)));
    stack->AddModifier(modifier);
    INode* node = session.core->CreateObjectNode(stack, "Mesh");
    EXPECT_EQ(node->EvalWorldState(0).obj->ClassID(), triObjectClassID);

    // The same modifier later works on a particle system.
    auto* particles = new TestParticles();
    particles->Configure(3, 160, 3200);
    // Calls the modifier directly, with no node, and so takes over the pipeline's part: the state
    // points at the input, and a replaced pointer means a new object was made.
    ObjectState state(particles);
    ModContext context;
    modifier->ModifyObject(0, context, &state, nullptr);
    ASSERT_NE(state.obj, particles);
    EXPECT_EQ(HairOf(state.obj)->GetStrandCount(), 3);
    // Only the new guides object is deleted here. The particle system is still needed below and is
    // deleted at the end.
    state.obj->DeleteThis();

    // While an evaluation runs, another one leaves its object state alone.
    modifier->busy = true;
    ObjectState again(particles);
    modifier->ModifyObject(0, context, &again, nullptr);
    EXPECT_EQ(again.obj, particles);
    // The flag belongs to the outer evaluation, so the inner call must leave it set when it
    // returns early.
    EXPECT_TRUE(modifier->busy);
    modifier->busy = false;
    particles->DeleteThis();
}

TEST(GuidesFromParticlesModifier, ASavedSceneAndACloneGiveTheSameGuides)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    // Declared outside the block, as the points must outlast the scene they were read from.
    std::vector<std::vector<Vector3>> before;
    {
        ParticleGuidesScene scene(session, 6);
        scene.Block()->SetValue(GuidesFromParticlesModifier::Parameter_HairsCount, 0, 50);
        scene.Block()->SetValue(GuidesFromParticlesModifier::Parameter_PointsPerStrand, 0, 5);
        Hair* guides = scene.Evaluate(0);
        // Half of 6 paths gives 3 strands. Count and point count are set to values other than the
        // defaults, so a load that lost the parameters would not match.
        ASSERT_EQ(guides->GetStrandCount(), 3);
        for (int s = 0; s < 3; ++s)
            before.push_back(StrandPoints(*guides, s));

        RemapDir remap;
        auto* clone = static_cast<GuidesFromParticlesModifier*>(scene.modifier->Clone(remap));
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(clone->GetParamBlock(0)->GetInt(GuidesFromParticlesModifier::Parameter_HairsCount), 50);
        // The clone was never put on a stack or in the scene, so the test has to delete it.
        clone->DeleteThis();
    }
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    // Empties the scene so that the node found by name below can only come from the loaded bytes.
    session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
    INode* node = session.core->GetINodeByName("Particles");
    ASSERT_NE(node, nullptr);
    Hair* loaded = HairOf(node->EvalWorldState(0).obj);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->GetStrandCount(), 3);
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ(StrandPoints(*loaded, s), before[static_cast<size_t>(s)]);
}

}  // namespace guidesfromparticles_test
