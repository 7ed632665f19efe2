// The Hair from Particles object as the host uses it: made from the plug-in's descriptor, fed test
// particle systems through its list and its script functions, moved, rendered, cloned, saved and
// loaded.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/max/core/render.h"
#include "platform/max/fp/fpvalue.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/testing/testmeshes.h"
#include "platform/max/testing/scriptednodechooser.h"
#include "platform/max/testing/testparticles.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromparticlesobject.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"
#include "plugins/tests/logcapture.h"

namespace hairfromparticles_test {

using namespace strandobjects_testing;
using Kavrilon::HairFromParticlesObject;
using Tavrin::Kavrilon::IHair;
using testing_host::TestParticles;
using P = HairFromParticlesObject::ParameterId;

// Gives the position expected of particle j at an age in ticks, with 4800 ticks to the second. For
// j = 2 at age 3200, s is about 0.667, so x = 2 + 2 * 0.444 = 2.889 and z = 6.667. At age 0 the
// result is (j, 0, 0), which lets a strand's first point identify its particle.
Vector3 ParticleAtAge(int j, int age)
{
    const float s = static_cast<float>(age) / 4800.0f;
    return Vector3(static_cast<float>(j) + 2.0f * s * s, 0.0f, 10.0f * s);
}

// Sets up one hair object on a node named "Hair" and adds particle systems on request. It keeps a
// reference to the session's core, so declare it after the session and do not let it outlive it.
struct ParticleHairScene {
    // inProcess: this program's copy of the plug-in code, whose log the tests can capture.
    explicit ParticleHairScene(PluginSession& session, bool inProcess = false) : core(*session.core)
    {
        // CreateInstance returns an untyped pointer, so it is cast to Object first and then down
        // to the concrete class. Casting straight to the derived class could give a wrong address
        // if Object is not at its start.
        object = inProcess ? new HairFromParticlesObject()
                           : static_cast<HairFromParticlesObject*>(static_cast<Object*>(
                                 core.CreateInstance(GEOMOBJECT_CLASS_ID, Kavrilon::HairFromParticlesObjectClassId)));
        node = core.CreateObjectNode(object, "Hair");
    }
    // Makes a particle system, puts it on a node and adds it to the hair object's list. The order
    // of the calls is the order of the systems vector, which the tests index to read query counts.
    // The check is an EXPECT because a fatal assertion can't be used in a function that returns a
    // value.
    INode* AddSystem(const char* name, int count, TimeValue life = 3200)
    {
        auto* particles = new TestParticles();
        particles->Configure(count, 160, life);
        systems.push_back(particles);
        INode* made = core.CreateObjectNode(particles, name);
        EXPECT_TRUE(object->AddStripObject(made));
        return made;
    }
    // Evaluates through the node, so the result includes the object's update. The tests fetch the
    // hair again after each change instead of holding on to an older pointer.
    Hair* Evaluate(TimeValue t) { return HairOf(node->EvalWorldState(t).obj); }
    IParamBlock2* Block() const { return object->pblock; }

    Interface& core;
    HairFromParticlesObject* object = nullptr;
    INode* node = nullptr;
    std::vector<TestParticles*> systems;
};

// Reads a single point, starting at index 0 of the strand, in object space. That is the particle's
// place at the start age, so it can be compared with ParticleAtAge.
Vector3 FirstPoint(Hair& hair, int strand)
{
    Vector3 p;
    hair.GetStrandPoints(strand, 0, 1, &p, IHair::CoordinateSpace::Object);
    return p;
}

void ExpectNearVector(const Vector3& a, const Vector3& b, float tolerance = 1e-3f)
{
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
    EXPECT_NEAR(a.z(), b.z(), tolerance);
}

// An object with no systems must still evaluate to valid, empty hair and be visible and selectable
// by its icon, so the label and a bounding box are checked as well.
TEST(HairFromParticlesObject, WithoutSystemsItShowsItsIconAndNoStrands)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ParticleHairScene scene(session);
    ASSERT_NE(scene.object, nullptr);
    MSTR name;
    scene.object->GetClassName(name);
    EXPECT_EQ(name, "Kv Hair from Particles");
    EXPECT_EQ(scene.Evaluate(0)->GetStrandCount(), 0);
    EXPECT_EQ(scene.object->GetInterface(Kavrilon::HairObjectInterfaceId), nullptr) << "GetHair is its own";
    EXPECT_NE(scene.object->GetInterface(Kavrilon::HairFromParticlesInterfaceId), nullptr);

    ViewExp view;
    view.getGW()->ClearRecording();
    scene.object->Display(0, scene.node, &view, 0);
    const GraphicsRecording& recording = view.getGW()->Recording();
    EXPECT_EQ(std::count(recording.texts.begin(), recording.texts.end(), "Kv Particles"), 1);
    EXPECT_EQ(HairFromParticlesObject::IconMesh().getNumVerts(), 24);
    EXPECT_EQ(HairFromParticlesObject::IconMesh().getNumFaces(), 20);
    Box3 box;
    scene.object->GetLocalBoundBox(0, scene.node, &view, box);
    EXPECT_FALSE(box.IsEmpty());
    // The icon keeps a ratio of 40 to 24: a box 12 wide would be 20 high. The check holds for any
    // icon size.
    EXPECT_NEAR(box.Max().y - box.Min().y, (box.Max().x - box.Min().x) * 40.0f / 24.0f, 1e-3f) << "the icon's shape";
}

// Sampling has to visit other times to follow the particles, so the scene time is set to 320
// beforehand and must be back at 320 afterwards.
TEST(HairFromParticlesObject, SamplingAdoptsTheEndAgeTakesTheFirstPathsAndPutsTheUsersTimeBack)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ParticleHairScene scene(session);
    scene.AddSystem("Emitter", 10);
    session.core->SetTime(320, FALSE);
    session.core->ClearRedrawRequests();
    Hair* hair = scene.Evaluate(320);
    EXPECT_EQ(session.core->GetTime(), 320);
    EXPECT_EQ(scene.Block()->GetInt(P::Parameter_EndTime), 3200) << "the largest age met while sampling";
    ASSERT_EQ(hair->GetStrandCount(), 10);
    EXPECT_EQ(hair->GetGlobalStrandPointCount(), 10);
    // The strands come in particle order, which is what makes "the first paths" in the rows below
    // well defined.
    for (int s = 0; s < 10; ++s)
        ExpectNearVector(FirstPoint(*hair, s), ParticleAtAge(s, 0));

    struct Row {
        int percent;
        int strands;
    };
    // The percentage applies to the ten paths: 50 gives 5 strands, the first five. The last row
    // goes back to 100 after 0, which shows that a lower percentage does not lose paths.
    for (const Row& row : {Row{50, 5}, Row{0, 0}, Row{100, 10}}) {
        SCOPED_TRACE(row.percent);
        scene.Block()->SetValue(P::Parameter_HairsCount, 0, row.percent);
        hair = scene.Evaluate(320);
        ASSERT_EQ(hair->GetStrandCount(), row.strands);
        for (int s = 0; s < row.strands; ++s)
            ExpectNearVector(FirstPoint(*hair, s), ParticleAtAge(s, 0));
    }
    // A start age not below the end age gives none.
    scene.Block()->SetValue(P::Parameter_StartTime, 0, 3200);
    EXPECT_EQ(scene.Evaluate(320)->GetStrandCount(), 0);
}

// The number of position queries tells a new sampling from reused paths, so the count is taken
// after the first evaluation and compared after the move and after the reset.
TEST(HairFromParticlesObject, AMovedSystemCarriesItsStrandsWithoutSamplingAgainAndUpdateResamples)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ParticleHairScene scene(session);
    INode* emitter = scene.AddSystem("Emitter", 4);
    ASSERT_EQ(scene.Evaluate(0)->GetStrandCount(), 4);
    const int queries = scene.systems[0]->positionQueries;
    ASSERT_GT(queries, 0);

    emitter->SetNodeTM(0, TransMatrix(Point3(0.0f, 5.0f, 0.0f)));
    Hair* hair = scene.Evaluate(0);
    EXPECT_EQ(scene.systems[0]->positionQueries, queries) << "moving is not a change of the system";
    ASSERT_EQ(hair->GetStrandCount(), 4);
    // The move is added to the stored path: strand 2 starts at (2, 0, 0) and is expected at (2, 5,
    // 0).
    ExpectNearVector(FirstPoint(*hair, 2), ParticleAtAge(2, 0) + Vector3(0.0f, 5.0f, 0.0f));

    // "Update" forgets the paths: the next update samples again.
    scene.object->ResetParticlePaths();
    EXPECT_EQ(scene.Evaluate(0)->GetStrandCount(), 4);
    EXPECT_GT(scene.systems[0]->positionQueries, queries);
}

// Edits the list through the published functions, direct calls and a change of several entries at
// once, and checks that the paths held by the generator stay in step with the list. The object is
// made in process because the log capture below sees just this program's copy of the code.
TEST(HairFromParticlesObject, ListEditsFromScriptsAndSeveralEntriesAtOnce)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ParticleHairScene scene(session, true);
    scene.AddSystem("A", 3);
    scene.AddSystem("B", 2);
    scene.AddSystem("C", 1);
    ASSERT_EQ(scene.Evaluate(0)->GetStrandCount(), 6);

    // The published functions, out-of-range indices refused.
    FPInterface* fp = reinterpret_cast<FPInterface*>(scene.object->GetInterface(Kavrilon::HairFromParticlesInterfaceId));
    ASSERT_NE(fp, nullptr);
    // With three systems the valid indices are 0 to 2, so these two lie just outside. The call
    // itself still succeeds; the refusal is told by the returned value of 0.
    for (int index : {-1, 3}) {
        FPValue result;
        FPParams args{FPValue(TYPE_INT, index)};
        ASSERT_EQ(fp->Invoke(L"RemoveStripObject", 0, result, &args), FPS_OK);
        EXPECT_EQ(result.i, 0) << index;
    }
    EXPECT_EQ(scene.Block()->Count(P::Parameter_MeshParticles), 3);
    {
        FPValue result;
        FPParams args{FPValue(session.core->GetINodeByName("A"))};
        ASSERT_EQ(fp->Invoke(L"AddStripObject", 0, result, &args), FPS_OK);
        EXPECT_EQ(result.i, 0) << "already listed";
    }

    // The object's own node is refused, with a warning.
    Tavrin::Testing::LogCapture log;
    EXPECT_FALSE(scene.object->AddStripObject(scene.node));
    EXPECT_FALSE(scene.object->AddStripObject(nullptr));
    EXPECT_EQ(scene.Block()->Count(P::Parameter_MeshParticles), 3);
    EXPECT_TRUE(std::any_of(log.Entries().begin(), log.Entries().end(),
                            [](const auto& e) { return e.level == Tavrin::Log::Warning; }));

    // Two entries deleted in one change: the strands of the one left stay.
    EXPECT_NO_THROW(scene.Block()->Delete(P::Parameter_MeshParticles, 0, 2));
    ASSERT_EQ(scene.Block()->Count(P::Parameter_MeshParticles), 1);
    EXPECT_EQ(scene.Evaluate(0)->GetStrandCount(), 1);
    // Paths of a node that is no longer listed go at the next update, whatever brought them there.
    scene.object->generator.GetSources()[987654].paths = scene.object->generator.GetSources().begin()->second.paths;
    scene.object->UpdateHair(0);
    EXPECT_EQ(scene.object->generator.GetSources().count(987654), 0u);
    EXPECT_EQ(scene.object->GetHair(false)->GetStrandCount(), 1);
    FPValue removed;
    FPParams zero{FPValue(TYPE_INT, 0)};
    ASSERT_EQ(fp->Invoke(L"RemoveStripObject", 0, removed, &zero), FPS_OK);
    EXPECT_EQ(removed.i, 1);
    EXPECT_EQ(scene.Evaluate(0)->GetStrandCount(), 0);
}

// The list's validator and AddStripObject must agree on what may be added. The same node is tried
// before and after it is listed, so the answer is shown to depend on the current list.
TEST(HairFromParticlesObject, OnlyParticleSystemsNotListedYetPassThePick)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ParticleHairScene scene(session);
    INode* listed = scene.AddSystem("Listed", 2);
    auto* other = new TestParticles();
    INode* fresh = session.core->CreateObjectNode(other, "Fresh");
    auto* mesh = static_cast<TriObject*>(static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, triObjectClassID)));
    mesh->GetMesh() = testing_host::MakeSquareMesh(1.0f);
    INode* meshNode = session.core->CreateObjectNode(mesh, "Mesh");
    // What a pick (or the pick dialog's filter) asks of the list's validator.
    auto passes = [&](INode* candidate) {
        PB2Value value;
        value.r = candidate;
        return scene.Block()->Validate(P::Parameter_MeshParticles, value, 0) != FALSE;
    };
    EXPECT_FALSE(passes(listed)) << "already listed";
    EXPECT_FALSE(passes(meshNode)) << "not a particle system";
    EXPECT_FALSE(passes(nullptr));
    EXPECT_TRUE(passes(fresh));
    EXPECT_TRUE(scene.object->AddStripObject(fresh));
    EXPECT_FALSE(passes(fresh));
    EXPECT_FALSE(scene.object->AddStripObject(fresh));
}

// The update time follows the frame being rendered while a render session is open. Outside one it
// has to come from elsewhere, so after End it must no longer be 800.
TEST(HairFromParticlesObject, RenderFramesRegenerateAtTheirTime)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ParticleHairScene scene(session);
    INode* emitter = scene.AddSystem("Emitter", 3);
    // The system moves along y over time; each rendered frame carries the strands with it.
    emitter->SetNodeTM(0, TransMatrix(Point3(0.0f, 0.0f, 0.0f)));
    ASSERT_EQ(scene.Evaluate(0)->GetStrandCount(), 3);
    RenderSession render(*session.core);
    // Beginning the render at 0 sets the update time before any frame is drawn; the frame then
    // moves it to its own time.
    render.Begin(0);
    EXPECT_EQ(scene.object->GetUpdateTime(), 0);
    View view = MakeRenderView(TransMatrix(Point3(0.0f, -100.0f, 0.0f)), 0.8f, 64, 64);
    render.RenderFrame(800, view);
    EXPECT_EQ(scene.object->renderTime, 800);
    EXPECT_EQ(scene.object->GetUpdateTime(), 800) << "while rendering the frame's time";
    render.End(800);
    EXPECT_NE(scene.object->GetUpdateTime(), 800);
}

// Separates two ways of getting the same strands: a clone takes the sampled paths along, while a
// loaded scene has to sample its particle systems again.
TEST(HairFromParticlesObject, AClonesKeepsThePathsAndASavedSceneSamplesAgainToTheSameStrands)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ParticleHairScene scene(session);
    scene.AddSystem("Emitter", 5);
    Hair* hair = scene.Evaluate(0);
    ASSERT_EQ(hair->GetStrandCount(), 5);
    // Keeps all vertices as plain values, since the scene is reset further down and the hair they
    // came from can't be read after that.
    std::vector<Vector3> before(static_cast<size_t>(hair->GetVertexCount()));
    hair->GetVertices(0, hair->GetVertexCount(), before.data(), IHair::CoordinateSpace::Object);
    const int queries = scene.systems[0]->positionQueries;

    RemapDir remap;
    auto* clone = static_cast<HairFromParticlesObject*>(scene.object->Clone(remap));
    ASSERT_NE(clone, nullptr);
    INode* cloneNode = session.core->CreateObjectNode(clone, "Clone");
    Hair* cloned = HairOf(cloneNode->EvalWorldState(0).obj);
    ASSERT_EQ(cloned->GetStrandCount(), 5);
    std::vector<Vector3> copied(before.size());
    cloned->GetVertices(0, cloned->GetVertexCount(), copied.data(), IHair::CoordinateSpace::Object);
    // Exact equality is right here because the clone copies the paths. The loaded hair below is
    // computed anew, so it is compared within a tolerance.
    EXPECT_EQ(copied, before);
    EXPECT_EQ(scene.systems[0]->positionQueries, queries) << "a clone does not sample";

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    // From here on the scene helper's pointers belong to the old scene, so the node is looked up
    // by its name, "Hair".
    session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
    INode* node = session.core->GetINodeByName("Hair");
    ASSERT_NE(node, nullptr);
    Hair* loaded = HairOf(node->EvalWorldState(0).obj);
    ASSERT_EQ(loaded->GetStrandCount(), 5);
    std::vector<Vector3> reloaded(before.size());
    loaded->GetVertices(0, loaded->GetVertexCount(), reloaded.data(), IHair::CoordinateSpace::Object);
    for (size_t i = 0; i < before.size(); ++i)
        ExpectNearVector(reloaded[i], before[i]);
}

// ---- the rollout ----

TEST(HairFromParticlesRollout, AddMultiplePicksUnlistedParticleSystemsAndUpdateResamples)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ParticleHairScene scene(session);
    scene.AddSystem("Listed", 2);
    auto* fresh = new TestParticles();
    // This system is made without AddSystem so that it is in the scene but not in the list, which
    // makes it the one valid candidate.
    fresh->Configure(3, 160, 3200);
    session.core->CreateObjectNode(fresh, "Fresh");
    auto* mesh = static_cast<TriObject*>(static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, triObjectClassID)));
    mesh->GetMesh() = testing_host::MakeSquareMesh(1.0f);
    session.core->CreateObjectNode(mesh, "Mesh");
    ASSERT_EQ(scene.Evaluate(0)->GetStrandCount(), 2);

    IParamBlock2* block = scene.Block();
    // The map has to be open before the rollout helper can find its dialog. The inner block ends
    // the helper's life before the map is closed again.
    block->OpenMap(0);
    {
        rollout_testing::PanelRollout rollout(block, 0, 501);
        ASSERT_NE(rollout.dialog, nullptr);
        ScriptedNodeChooser chooser;
        // The choice names three nodes although the filter should offer just "Fresh". The count of
        // 2 further down shows that the mesh and the listed system did not get in.
        chooser.QueueChoice({"Mesh", "Fresh", "Listed"});
        rollout.Command(1440);
        ASSERT_EQ(chooser.shown.size(), 1u);
        EXPECT_EQ(chooser.shown[0].title, "Add Hair Particle(s)");
        EXPECT_EQ(chooser.shown[0].buttonText, "Add Particle");
        EXPECT_FALSE(chooser.shown[0].singleSelect);
        EXPECT_EQ(chooser.shown[0].offered, std::vector<std::string>{"Fresh"}) << "particle systems not listed yet";
        ASSERT_EQ(block->Count(P::Parameter_MeshParticles), 2);
        EXPECT_EQ(block->GetINode(P::Parameter_MeshParticles, 0, 1), session.core->GetINodeByName("Fresh"));
        // The two strands of the listed system and the three of the new one make five, so the
        // added system is sampled at the next evaluation.
        EXPECT_EQ(scene.Evaluate(0)->GetStrandCount(), 5);

        // Nobody at the dialog: nothing is added.
        rollout.Command(1440);
        EXPECT_EQ(block->Count(P::Parameter_MeshParticles), 2);

        // The strand count is 5 before and after "Update", so it can't show whether sampling took
        // place. The query count can: it stays the same on a plain evaluation and rises after
        // command 1441.
        const int queries = fresh->positionQueries;
        EXPECT_EQ(scene.Evaluate(0)->GetStrandCount(), 5);
        EXPECT_EQ(fresh->positionQueries, queries) << "the paths are kept";
        rollout.Command(1441);
        EXPECT_EQ(scene.Evaluate(0)->GetStrandCount(), 5);
        EXPECT_GT(fresh->positionQueries, queries) << "\"Update\" samples again";
    }
    block->CloseMap(0);
}

}  // namespace hairfromparticles_test
