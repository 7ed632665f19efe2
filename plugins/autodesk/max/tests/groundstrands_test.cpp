// The ground strands modifier as the host uses it: made from the plug-in's descriptor, put on a
// guides node over a surface node, evaluated as the surface moves, cloned, undone, saved and loaded.

#include <gtest/gtest.h>

#include <vector>

#include "platform/max/core/animate.h"
#include "platform/max/core/render.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/testing/testmeshes.h"
#include "platform/max/testing/testmodifiers.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/kavrilon/private/bakedguidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/groundstrandsmodifier.h"
#include "plugins/autodesk/max/tests/recordmappingtesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"
#include "plugins/autodeskmaxtypes.h"
#include "standalone/operators/groundguidesparams.h"

namespace {

using namespace strandobjects_testing;
using Kavrilon::GroundStrandsModifier;
using GroundingParameter = GroundStrandsModifier::ParameterId;

// Guides standing on the square (0,0)-(10,10) at z = 0: strand s rooted at (1 + 2s, 1 + s, 0).
class StandingGuides : public GuidesObject {
public:
    // Rebuilds the same strands on each call and ignores the time, the interval and the node. The
    // guides themselves therefore do not move, and motion seen in the results comes from the
    // modifier. Strand 2, for example, is rooted at (5, 3, 0) and its four points rise to z = 3.
    void UpdateGuides(TimeValue, Interval&, INode*) override
    {
        FillStraight(guides, strands, 4, [](int s, int p) { return Vector3(1.0f + 2.0f * s, 1.0f + s, static_cast<float>(p)); });
        guides.SetUsesStrandIds(true);
        std::vector<int32_t> ids;
        // The ids are 100, 107 and 114, so code that confuses an id with a strand's index gives a
        // visible difference.
        for (int s = 0; s < strands; ++s)
            ids.push_back(100 + 7 * s);
        guides.SetStrandIds(0, strands, ids.data());
    }
    // A test that wants another count sets it before the first evaluation.
    int strands = 3;
};

// A surface whose square rises by 2 units per second (keyed offset at 0 and 4800).
struct GroundingScene {
    // Builds two nodes: a square under a moving offset, and guides under the modifier being tested
    // with a counting modifier added after it. The modifier is left without a surface; Attach does
    // that part.
    explicit GroundingScene(PluginSession& session) : core(*session.core)
    {
        auto* square = static_cast<TriObject*>(static_cast<Object*>(core.CreateInstance(GEOMOBJECT_CLASS_ID, triObjectClassID)));
        square->GetMesh() = testing_host::MakeSquareMesh(10.0f);
        IDerivedObject* surfaceStack = core.CreateDerivedObject(square);
        lift = new testing_host::OffsetModifier();
        surfaceStack->AddModifier(lift);
        // Values set while animating become keys. The one at 0 pins the start, so the offset runs
        // from 0 to 2 over 4800 ticks, which is one second. Animating is switched off again so
        // that values set later stay constant.
        AnimateOn();
        lift->pblock->SetValue(testing_host::testmod_amount, 0, 0.0f);
        lift->pblock->SetValue(testing_host::testmod_amount, 4800, 2.0f);
        AnimateOff();
        surface = core.CreateObjectNode(surfaceStack, "Surface");
        guidesObject = new StandingGuides();
        IDerivedObject* stack = core.CreateDerivedObject(guidesObject);
        modifier = NewModifier(core);
        stack->AddModifier(modifier);
        probe = new testing_host::PassThroughModifier();
        stack->AddModifier(probe);
        guides = core.CreateObjectNode(stack, "Guides");
    }
    // Makes a modifier that is on no stack yet. The caller puts it on one or has to delete it.
    static GroundStrandsModifier* NewModifier(Interface& core)
    {
        return static_cast<GroundStrandsModifier*>(
            static_cast<ReferenceTarget*>(core.CreateInstance(OSM_CLASS_ID, Kavrilon::GroundStrandsModifierClassId)));
    }
    IParamBlock2* Block() const { return modifier->GetParamBlock(0); }
    // The surface is set first, because switching "detached" off is the step that attaches the
    // guides and parents their node to that surface.
    void Attach()
    {
        Block()->SetValue(GroundStrandsModifier::Parameter_Surface, 0, surface);
        Block()->SetValue(GroundStrandsModifier::Parameter_DetachRoots, 0, 0);
    }
    // Root (point 0) of every evaluated strand, in the guides' object space.
    std::vector<Vector3> Roots(TimeValue t, INode* node = nullptr)
    {
        // The hair belongs to the evaluation's result, so its points are copied out before
        // anything evaluates again. Reading in object space keeps the node's own transform, and so
        // its parenting, out of the numbers.
        Hair* hair = HairOf((node ? node : guides)->EvalWorldState(t).obj);
        std::vector<Vector3> roots;
        for (int s = 0; s < hair->GetStrandCount(); ++s) {
            Vector3 root;
            hair->GetStrandPoints(s, 0, 1, &root, Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
            roots.push_back(root);
        }
        return roots;
    }

    // The scene struct has no destructor: the nodes live in the core, which has to outlive it, and
    // the raw pointers are good until the core's scene is reset.
    Interface& core;
    testing_host::OffsetModifier* lift = nullptr;
    INode* surface = nullptr;
    StandingGuides* guidesObject = nullptr;
    GroundStrandsModifier* modifier = nullptr;
    // Counts the evaluations of the guides' stack.
    testing_host::PassThroughModifier* probe = nullptr;
    INode* guides = nullptr;
};

TEST(GroundStrandsModifier, PassesThroughUntilAttachedThenFollowsTheSurface)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    GroundingScene scene(session);
    ASSERT_NE(scene.modifier, nullptr);
    MSTR name;
    scene.modifier->GetClassName(name);
    EXPECT_EQ(name, "Kv Ground Strands");
    EXPECT_EQ(scene.modifier->InputType(), Kavrilon::GuidesObjectClassId);
    EXPECT_EQ(scene.Block()->GetInt(GroundStrandsModifier::Parameter_Version), 2) << "new modifiers write version 2";

    // Taken at 4800, where the surface is already up by 2. A modifier that followed it now would
    // give z = 2 instead of 0.
    const std::vector<Vector3> input = scene.Roots(4800);
    ASSERT_EQ(input.size(), 3u);
    EXPECT_EQ(input[1], Vector3(3.0f, 2.0f, 0.0f)) << "roots detached: the input passes";

    // Read before attaching, because that is the frame the block has to remember, and the node
    // gets a new parent in the same step.
    const Matrix3 before = scene.guides->GetObjectTM(0);
    scene.Attach();
    EXPECT_EQ(scene.guides->GetParentNode(), scene.surface) << "attaching parents the guides to the surface";
    EXPECT_EQ(scene.Block()->GetMatrix3(GroundStrandsModifier::Parameter_Otm), before);

    // Grounded at time 0, where the surface is at z = 0: one entry per strand, two directions each.
    std::vector<Vector3> roots = scene.Roots(0);
    IParamBlock2* block = scene.Block();
    EXPECT_EQ(block->Count(GroundStrandsModifier::Parameter_GdataFace), 3);
    EXPECT_EQ(block->Count(GroundStrandsModifier::Parameter_GdataBary), 3);
    EXPECT_EQ(block->Count(GroundStrandsModifier::Parameter_Flip), 3);
    EXPECT_EQ(block->Count(GroundStrandsModifier::Parameter_StrandIds), 3);
    EXPECT_EQ(block->Count(GroundStrandsModifier::Parameter_FirstSegmentDirections), 6);
    // Entry 2 belongs to the strand with id 100 + 2 * 7 = 114.
    EXPECT_EQ(block->GetPoint3(GroundStrandsModifier::Parameter_StrandIds, 0, 2).x, 114.0f) << "ids are kept as points";
    for (size_t s = 0; s < roots.size(); ++s)
        EXPECT_NEAR(roots[s].z(), 0.0f, 1e-4f) << s;

    // One second later the surface has risen by 2: the roots ride on it (the result at 0 was valid
    // at 0 only, also once nothing changes any more).
    scene.Roots(0);
    roots = scene.Roots(4800);
    for (size_t s = 0; s < roots.size(); ++s) {
        EXPECT_NEAR(roots[s].z(), 2.0f, 1e-4f) << s;
        // The surface moves along z alone, so x has to stay where the input had it; a root put on
        // another place of the square would fail here.
        EXPECT_NEAR(roots[s].x(), input[s].x(), 1e-4f) << s;
    }

    // Without positions and rotations the strands keep where the input puts them.
    block->SetValue(GroundStrandsModifier::Parameter_SetStrandPositions, 0, 0);
    block->SetValue(GroundStrandsModifier::Parameter_SetStrandRotations, 0, 0);
    roots = scene.Roots(4800);
    for (size_t s = 0; s < roots.size(); ++s)
        EXPECT_NEAR(roots[s].z(), 0.0f, 1e-4f) << s;
}

TEST(GroundStrandsModifier, TheSurfaceValidatorRefusesItsOwnNodeAndNodesWithoutAMesh)
{
    PluginSession session;
    GroundingScene scene(session);
    // This node has no object, so there is nothing that could convert to a mesh.
    INode* empty = session.core->CreateNode("Empty");
    // A modifier on a mesh node: its own node would convert, so only the own-node rule refuses it.
    auto* square = static_cast<TriObject*>(static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, triObjectClassID)));
    square->GetMesh() = testing_host::MakeSquareMesh(4.0f);
    IDerivedObject* stack = session.core->CreateDerivedObject(square);
    GroundStrandsModifier* onMesh = GroundingScene::NewModifier(*session.core);
    stack->AddModifier(onMesh);
    INode* meshNode = session.core->CreateObjectNode(stack, "MeshWithModifier");
    PB2Value candidate;
    // The same mesh node is accepted for the scene's modifier and refused for the one that sits on
    // it, which separates the own-node rule from the mesh rule.
    const struct {
        GroundStrandsModifier* modifier;
        INode* node;
        BOOL accepted;
    } cases[] = {{scene.modifier, scene.surface, TRUE}, {scene.modifier, scene.guides, FALSE}, {scene.modifier, empty, FALSE},
                 {scene.modifier, meshNode, TRUE},      {onMesh, meshNode, FALSE},             {onMesh, scene.surface, TRUE}};
    for (const auto& c : cases) {
        // The candidate is handed to the validator and not stored, so the order of the cases has
        // no effect.
        candidate.r = c.node;
        EXPECT_EQ(c.modifier->GetParamBlock(0)->Validate(GroundStrandsModifier::Parameter_Surface, candidate), c.accepted)
            << c.node->GetName() << (c.modifier == onMesh ? " for the modifier on the mesh" : "");
    }
}

TEST(GroundStrandsModifier, DetachingEmptiesTheTablesFromVersionTwoAndKeepsThemBefore)
{
    PluginSession session;
    // Version 2 empties the tables on detaching and version 1 keeps them, so the same steps have
    // to end with 0 entries in one round and 3 in the other.
    for (const int version : {2, 1}) {
        SCOPED_TRACE(version);
        GroundingScene scene(session);
        scene.Attach();
        scene.Roots(0);
        ASSERT_EQ(scene.Block()->Count(GroundStrandsModifier::Parameter_GdataFace), 3);
        // The version is changed before detaching, since it decides what detaching does with the
        // tables filled just above.
        scene.Block()->SetValue(GroundStrandsModifier::Parameter_Version, 0, version);
        scene.Block()->SetValue(GroundStrandsModifier::Parameter_DetachRoots, 0, 1);
        // One more evaluation runs with the roots detached, so the counts are taken after the
        // modifier has seen the new state.
        scene.Roots(0);
        EXPECT_EQ(scene.Block()->Count(GroundStrandsModifier::Parameter_GdataFace), version >= 2 ? 0 : 3);
        EXPECT_EQ(scene.Block()->Count(GroundStrandsModifier::Parameter_StrandIds), version >= 2 ? 0 : 3);
        // Empties the core for the next round, which builds nodes of the same names. The pointers
        // in "scene" are dead from here on and go out of use with it.
        session.core->ResetScene();
    }
}

TEST(GroundStrandsModifier, UndoOfAttachingEvaluatesAgainAndRedoLeavesTheNodeWhereItIs)
{
    PluginSession session;
    GroundingScene scene(session);
    // The surface is picked before the hold begins and the stack is cleared after it, so the undo
    // step holds the attaching and nothing else.
    scene.Block()->SetValue(GroundStrandsModifier::Parameter_Surface, 0, scene.surface);
    theHold.ClearStack();
    theHold.Begin();
    scene.Block()->SetValue(GroundStrandsModifier::Parameter_DetachRoots, 0, 0);
    theHold.Accept("attach");
    ASSERT_EQ(scene.guides->GetParentNode(), scene.surface);
    scene.Roots(4800);
    // Nothing asks for an evaluation between this count and the check after the undo, so a higher
    // count can only come from the undo itself.
    const size_t evaluationsBefore = scene.probe->calls.size();

    // Undo puts "detached" back on, and the stack evaluates inside the undo.
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(scene.Block()->GetInt(GroundStrandsModifier::Parameter_DetachRoots), 1);
    EXPECT_GT(scene.probe->calls.size(), evaluationsBefore) << "the undo re-evaluated the stack";

    // Redo turns it off again without moving the node: it is reparented only by the user's change.
    scene.surface->AttachChild(scene.guides, 1);
    session.core->GetRootNode()->AttachChild(scene.guides, 1);
    ASSERT_NE(scene.guides->GetParentNode(), scene.surface);
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(scene.Block()->GetInt(GroundStrandsModifier::Parameter_DetachRoots), 0);
    // The surface would be the parent again if redo ran the same reparenting as a change by the
    // user.
    EXPECT_NE(scene.guides->GetParentNode(), scene.surface);
}

TEST(GroundStrandsModifier, AClonedModifierCopiesTheTablesButAppliesNoneUntilItGrounds)
{
    PluginSession session;
    GroundingScene scene(session);
    scene.Attach();
    scene.Roots(0);
    RemapDir remap;
    // The clone is made from a modifier that has already grounded, so it starts with filled
    // tables. The surface is not set on it below, so the one it follows later came over with the
    // copy.
    auto* clone = static_cast<GroundStrandsModifier*>(static_cast<ReferenceTarget*>(scene.modifier->Clone(remap)));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetParamBlock(0)->Count(GroundStrandsModifier::Parameter_GdataFace), 3);

    auto* other = new StandingGuides();
    IDerivedObject* stack = session.core->CreateDerivedObject(other);
    stack->AddModifier(clone);
    INode* node = session.core->CreateObjectNode(stack, "Copy");
    const std::vector<Vector3> input = scene.Roots(0, node);
    // The times differ on purpose. Copied tables that were applied would lift the roots by 2 at
    // 4800, and the exact comparison with the result at time 0 would fail.
    std::vector<Vector3> roots = scene.Roots(4800, node);
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(roots, input) << "the clone leaves the hair as it is";

    // Ground works on what is open in the modify panel, so the clone is made the edited object for
    // the call and the panel is cleared afterwards.
    session.core->SetCurEditObject(clone);
    // The answer alone proves little, since the function also answers true with nothing open. The
    // heights read after it show that grounding took place.
    EXPECT_TRUE(clone->Ground());
    session.core->SetCurEditObject(nullptr);
    roots = scene.Roots(4800, node);
    for (const Vector3& root : roots)
        EXPECT_NEAR(root.z(), 2.0f, 1e-4f) << "after Ground it follows the surface";
}

TEST(GroundStrandsModifier, GroundAnswersTrueOverTwoNodesOrNone)
{
    PluginSession session;
    GroundingScene scene(session);
    auto* mixin = reinterpret_cast<FPInterface*>(scene.modifier->GetInterface(Kavrilon::GroundStrandsModifierInterfaceId));
    ASSERT_NE(mixin, nullptr);
    FPValue result;
    ASSERT_EQ(mixin->Invoke(FunctionID(0), 0, result), FPS_OK) << "nothing open in the modify panel";
    EXPECT_EQ(result.i, 1);
    // An id that the interface does not publish gives an error code and leaves the other calls
    // unaffected.
    EXPECT_EQ(mixin->Invoke(FunctionID(5), 0, result), FPS_NO_SUCH_FUNCTION);

    // The same modifier on a second node.
    scene.Block()->SetValue(GroundStrandsModifier::Parameter_Surface, 0, scene.surface);
    auto* second = new StandingGuides();
    second->strands = 2;
    IDerivedObject* stack = session.core->CreateDerivedObject(second);
    // One modifier now sits on two stacks and keeps a single block for both, with 3 strands on one
    // node and 2 on the other.
    stack->AddModifier(scene.modifier);
    INode* node = session.core->CreateObjectNode(stack, "Second");
    // Both nodes are evaluated before the call, so the modifier has met the input of each of them.
    scene.Roots(0);
    scene.Roots(0, node);
    session.core->SetCurEditObject(scene.modifier);
    ASSERT_EQ(mixin->Invoke(FunctionID(0), 0, result), FPS_OK);
    EXPECT_EQ(result.i, 1);
    session.core->SetCurEditObject(nullptr);
    // Asks for more than zero instead of a fixed count, because the two nodes sharing the table
    // have different numbers of strands.
    EXPECT_GT(scene.Block()->Count(GroundStrandsModifier::Parameter_GdataFace), 0) << "grounded though roots are detached";
}

TEST(GroundStrandsModifier, AReloadedSceneAppliesItsStoredGroundingWithoutGroundingAgain)
{
    // Only classes a scene file can make again: a plain surface and baked guides.
    PluginSession session;
    auto* square = static_cast<TriObject*>(static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, triObjectClassID)));
    square->GetMesh() = testing_host::MakeSquareMesh(10.0f);
    INode* surface = session.core->CreateObjectNode(square, "Surface");
    auto* baked = static_cast<Kavrilon::BakedGuidesObject*>(
        static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kavrilon::BakedGuidesObjectClassId)));
    // Serves just as a generator: it is filled by a direct call and its strands are assigned to
    // the baked object. It can stay on the stack because no node refers to it.
    StandingGuides standing;
    Interval ignored;
    standing.UpdateGuides(0, ignored, nullptr);
    baked->GetOwnGuides() = standing.GetOwnGuides();
    // An id beyond what a float holds exactly, and roots half a unit above the surface, so that
    // the remembered root offsets shape the strands.
    const int32_t ids[] = {100, 0x7A000123, 114};
    baked->GetOwnGuides().SetStrandIds(0, 3, ids);
    // Three strands of four points each make twelve vertices, strand after strand.
    std::vector<Vector3> lifted(12);
    baked->GetOwnGuides().GetVertices(0, 12, lifted.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    for (Vector3& p : lifted)
        p = p + Vector3(0.0f, 0.0f, 0.5f);
    baked->GetOwnGuides().SetVertices(0, 12, lifted.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    IDerivedObject* stack = session.core->CreateDerivedObject(baked);
    GroundStrandsModifier* modifier = GroundingScene::NewModifier(*session.core);
    stack->AddModifier(modifier);
    INode* node = session.core->CreateObjectNode(stack, "Guides");
    IParamBlock2* block = modifier->GetParamBlock(0);
    block->SetValue(GroundStrandsModifier::Parameter_Surface, 0, surface);
    block->SetValue(GroundStrandsModifier::Parameter_DetachRoots, 0, 0);
    std::vector<Vector3> shaped(12);
    // Evaluates with the grounding as computed, before it is altered below. These points are the
    // reference for strands 1 and 2 after loading.
    HairOf(node->EvalWorldState(0).obj)->GetVertices(0, 12, shaped.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    ASSERT_EQ(block->Count(GroundStrandsModifier::Parameter_GdataFace), 3);
    EXPECT_EQ(block->Count(GroundStrandsModifier::Parameter_InitialRootOffsetsInFaceSpace), 3);
    // A grounding that cannot come from this input: strand 0 remembered on the other face.
    const int face = block->GetInt(GroundStrandsModifier::Parameter_GdataFace, 0, 0);
    block->SetValue(GroundStrandsModifier::Parameter_GdataFace, 0, 1 - face, 0);
    std::vector<Point3> idPoints;
    for (int i = 0; i < 3; ++i)
        idPoints.push_back(block->GetPoint3(GroundStrandsModifier::Parameter_StrandIds, 0, i));
    // Entry 1 belongs to the strand with the large id, whose place after loading shows whether the
    // lookup by id worked.
    const Point3 remembered = block->GetPoint3(GroundStrandsModifier::Parameter_GdataBary, 0, 1);
    std::vector<uint8_t> bytes;
    // The block is saved without another evaluation after the change of face.
    ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    // The reset drops the nodes, so "node", "stack", "modifier" and "block" no longer point at
    // anything usable. The first two are looked up again after loading, and the others get new
    // names.
    session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;

    node = session.core->GetINodeByName("Guides");
    ASSERT_NE(node, nullptr);
    stack = dynamic_cast<IDerivedObject*>(node->GetObjectRef());
    ASSERT_NE(stack, nullptr);
    auto* loaded = static_cast<GroundStrandsModifier*>(stack->GetModifier(0));
    IParamBlock2* loadedBlock = loaded->GetParamBlock(0);
    ASSERT_NE(loadedBlock, nullptr);
    // Compared before the loaded node is evaluated, so these are the values from the file and not
    // ones that an evaluation wrote.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(loadedBlock->GetPoint3(GroundStrandsModifier::Parameter_StrandIds, 0, i), idPoints[static_cast<size_t>(i)])
            << "strand ids survive the scene file";
    Hair* hair = HairOf(node->EvalWorldState(0).obj);
    ASSERT_NE(hair, nullptr);
    ASSERT_EQ(hair->GetStrandCount(), 3);
    // Read after the evaluation, which had the chance to ground again. The altered face is still
    // there, so it did not.
    EXPECT_EQ(loadedBlock->GetInt(GroundStrandsModifier::Parameter_GdataFace, 0, 0), 1 - face) << "nothing grounded afresh";
    Tavrin::Kavrilon::MeshSurfacePosition position;
    // The block holding the altered face is not enough: the hair itself has to report that face,
    // which shows that the table was used.
    ASSERT_TRUE(hair->GetSurfaceDependencies(0, 1, &position));
    EXPECT_EQ(position.faceIndex, 1 - face) << "the stored grounding is applied";
    ASSERT_TRUE(hair->GetSurfaceDependencies(1, 1, &position));
    EXPECT_EQ(position.barycentricCoordinate, Vector3(remembered.x, remembered.y, remembered.z))
        << "the large id still finds its remembered place";
    std::vector<Vector3> reshaped(12);
    hair->GetVertices(0, 12, reshaped.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    // Starts at vertex 4, because vertices 0 to 3 belong to strand 0, which was moved to the other
    // face and cannot keep its shape.
    for (int v = 4; v < 12; ++v)
        EXPECT_NEAR((reshaped[static_cast<size_t>(v)] - shaped[static_cast<size_t>(v)]).Length(), 0.0f, 1e-4f)
            << "strands 1 and 2 are placed as before saving, point " << v;
}

TEST(GroundStrandsModifier, RepickingTheSurfaceExtractsItAgainAndRenderingUsesItsRenderState)
{
    PluginSession session;
    GroundingScene scene(session);
    scene.Attach();
    scene.Roots(0);
    // A reference into the modifier, so the flag and the mesh read through it later show the state
    // of that moment.
    Kavrilon::SurfaceGrounding& grounding = scene.modifier->Grounding();
    EXPECT_TRUE(grounding.surfaceMeshValid);
    EXPECT_EQ(grounding.surfaceMesh.getNumFaces(), 2);

    // A second, bigger surface picked: the cache is dropped and the next evaluation reads it.
    auto* big = static_cast<TriObject*>(static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, triObjectClassID)));
    big->GetMesh() = testing_host::MakeSquareMesh(40.0f);
    INode* other = session.core->CreateObjectNode(big, "Other");
    // Picking marks the cached mesh as invalid at once, but the new one is read at the next
    // evaluation. That is why the flag is checked before Roots and the mesh after it.
    scene.Block()->SetValue(GroundStrandsModifier::Parameter_Surface, 0, other);
    EXPECT_FALSE(grounding.surfaceMeshValid);
    scene.Roots(0);
    // The far corner tells the squares apart: its x is the side length, 40 here and 20 after the
    // change made while rendering.
    EXPECT_EQ(grounding.surfaceMesh.getVert(2).x, 40.0f);

    // While rendering the surface is read at every use.
    RenderSession render(*session.core);
    render.Begin(0);
    EXPECT_TRUE(scene.modifier->IsRendering());
    // The mesh is changed directly and its object announces nothing. The next line makes the
    // guides' stack evaluate again without naming the surface, so the 20 below shows that the
    // surface was read afresh and not taken from the cache.
    big->GetMesh() = testing_host::MakeSquareMesh(20.0f);
    scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    scene.Roots(0);
    EXPECT_EQ(grounding.surfaceMesh.getVert(2).x, 20.0f);
    render.End(0);
    EXPECT_FALSE(scene.modifier->IsRendering());
}

}  // namespace

namespace groundstrands_record_test {

namespace Ops = Tavrin::Plugins::Kavrilon::Standalone::Operators;

// Returns the text of the failed check. If the mapping succeeds, the answer is a text that matches
// no expected failure, so the comparison in the test still fails readably. Exceptions of other
// kinds are let through and end the test.
std::string MappingFailure(recordmapping_testing::RecordMapping& mapping, GroundStrandsModifier& modifier)
{
    try {
        (void)mapping.Map<Ops::GroundGuidesParams>(modifier);
    } catch (const std::logic_error& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

}  // namespace groundstrands_record_test

TEST(GroundStrandsModifier, ItsRecordTakesEveryFieldFromTheBlockAndTheScene)
{
    using namespace groundstrands_record_test;
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    GroundingScene scene(session);
    recordmapping_testing::RecordMapping mapping;
    IParamBlock2* block = scene.Block();

    // A fresh modifier: no surface, roots detached, nothing remembered.
    Ops::GroundGuidesParams fresh = mapping.Map<Ops::GroundGuidesParams>(*scene.modifier);
    // Without a surface the mapping does not fail: the mesh is null, its transform is the
    // identity, and the list of roots is empty.
    EXPECT_EQ(fresh.version, 2);
    EXPECT_TRUE(fresh.distributionMeshOrNull.IsNull());
    EXPECT_EQ(fresh.distributionMeshToWorldTransform, Ops::Matrix3x4::Identity());
    EXPECT_TRUE(fresh.rootsDetached);
    EXPECT_FALSE(fresh.rememberedRootsHasStrandIDAndInitialRootOffsets);
    EXPECT_TRUE(fresh.rememberedRoots.empty());

    scene.Attach();
    scene.Roots(0);
    // Rotations go off while positions stay on, so a mapping that mixed up the two switches would
    // be noticed.
    block->SetValue(GroundStrandsModifier::Parameter_ClosestEnd, 0, 1);
    block->SetValue(GroundStrandsModifier::Parameter_TopoOrient, 0, 1);
    block->SetValue(GroundStrandsModifier::Parameter_SetStrandRotations, 0, 0);
    // An id beyond 2^24 comes back whole.
    block->SetValue(GroundStrandsModifier::Parameter_StrandIds, 0, Kavrilon::GroundingPointOfId(0x7F123457), 1);
    // The guides node moves over time, so its frame tells which time the record took.
    Matrix3 moved = scene.guides->GetNodeTM(0);
    // Row 3 of the matrix is the translation, so the node moves up by 5 and keeps its rotation.
    moved.SetRow(3, moved.GetRow(3) + Point3(0.0f, 0.0f, 5.0f));
    AnimateOn();
    // Setting the unchanged transform at time 0 gives the motion its starting key, so the frames
    // at 0 and 4800 differ.
    scene.guides->SetNodeTM(0, scene.guides->GetNodeTM(0));
    scene.guides->SetNodeTM(4800, moved);
    AnimateOff();
    // The mapping takes no time argument and reads the core's current time, so the time is set
    // around the call and put back right after it.
    session.core->SetTime(4800, FALSE);
    const Ops::GroundGuidesParams params = mapping.Map<Ops::GroundGuidesParams>(*scene.modifier);
    session.core->SetTime(0, FALSE);

    EXPECT_EQ(params.version, 2);
    ASSERT_FALSE(params.distributionMeshOrNull.IsNull());
    ASSERT_NE(params.distributionMeshOrNull.Get(), nullptr);
    EXPECT_EQ(params.distributionMeshOrNull.Get()->getNumFaces(), 2);
    EXPECT_EQ(params.distributionMeshToWorldTransform, Tavrin::Plugins::ToMatrix34(scene.surface->GetObjectTM(4800)))
        << "frames at the current time";
    EXPECT_EQ(params.guidesToWorldTransform, Tavrin::Plugins::ToMatrix34(scene.guides->GetObjectTM(4800)));
    // Without this the check above would prove nothing: a record taken at time 0 has to give a
    // different frame.
    EXPECT_NE(params.guidesToWorldTransform, Tavrin::Plugins::ToMatrix34(scene.guides->GetObjectTM(0)));
    // The original frame comes from the block, where attaching stored it, and not from the node,
    // which has moved since.
    EXPECT_EQ(params.originalGuidesToWorldTransform,
              Tavrin::Plugins::ToMatrix34(block->GetMatrix3(GroundStrandsModifier::Parameter_Otm)));
    EXPECT_TRUE(params.closestEnd);
    EXPECT_TRUE(params.topologyOrientation);
    EXPECT_FALSE(params.rootsDetached);
    EXPECT_TRUE(params.setStrandPositions);
    EXPECT_FALSE(params.setStrandRotations);
    EXPECT_TRUE(params.rememberedRootsHasStrandIDAndInitialRootOffsets);
    ASSERT_EQ(params.rememberedRoots.size(), 3u);
    const std::vector<uint32_t> ids = {100, 0x7F123457, 114};
    for (int j = 0; j < 3; ++j) {
        SCOPED_TRACE(j);
        const Ops::RememberedRootParam& root = params.rememberedRoots[j];
        // Reads at time 0 although the record was taken at 4800; the tables are set without keys,
        // so the time makes no difference to them.
        auto point = [&](ParamID id, int tab) {
            return Tavrin::Plugins::ToVector3(block->GetPoint3(id, 0, tab));
        };
        EXPECT_EQ(root.strandId, ids[j]);
        // The direction table holds two entries per root, the first segment at 2j and the face
        // tangent at 2j + 1. Root 2 therefore uses entries 4 and 5 of the 6.
        EXPECT_EQ(root.firstSegmentDirection, point(GroundStrandsModifier::Parameter_FirstSegmentDirections, 2 * j));
        EXPECT_EQ(root.faceTangent, point(GroundStrandsModifier::Parameter_FirstSegmentDirections, 2 * j + 1));
        EXPECT_EQ(root.flip, block->GetInt(GroundStrandsModifier::Parameter_Flip, 0, j) == 1);
        EXPECT_EQ(root.meshSurfacePosition.faceIndex,
                  static_cast<uint32_t>(block->GetInt(GroundStrandsModifier::Parameter_GdataFace, 0, j)));
        // The table keeps three barycentric coordinates and the record two. The third is left out
        // because it follows from the others: the three add up to 1.
        const Vector3 bary = point(GroundStrandsModifier::Parameter_GdataBary, j);
        EXPECT_EQ(root.meshSurfacePosition.barycentricCoordinate, Ops::Vector2(bary.x(), bary.y()));
        EXPECT_EQ(root.initialRootOffsetInFaceSpace, point(GroundStrandsModifier::Parameter_InitialRootOffsetsInFaceSpace, j));
    }

    // Without ids and offsets the roots carry neither.
    block->ZeroCount(GroundStrandsModifier::Parameter_StrandIds);
    block->ZeroCount(GroundStrandsModifier::Parameter_InitialRootOffsetsInFaceSpace);
    const Ops::GroundGuidesParams plain = mapping.Map<Ops::GroundGuidesParams>(*scene.modifier);
    EXPECT_FALSE(plain.rememberedRootsHasStrandIDAndInitialRootOffsets);
    ASSERT_EQ(plain.rememberedRoots.size(), 3u);
    // The id falls back to 0 when there is no table. The other fields are compared with the
    // earlier record, which is a separate value and did not change with the block.
    EXPECT_EQ(plain.rememberedRoots[2].strandId, 0u);
    EXPECT_EQ(plain.rememberedRoots[2].firstSegmentDirection, params.rememberedRoots[2].firstSegmentDirection);
    EXPECT_EQ(plain.rememberedRoots[2].meshSurfacePosition, params.rememberedRoots[2].meshSurfacePosition);
}

TEST(GroundStrandsModifier, ItsRecordRefusesTablesThatDisagreeAndAModifierOffTheScene)
{
    using namespace groundstrands_record_test;
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    GroundingScene scene(session);
    scene.Attach();
    scene.Roots(0);
    recordmapping_testing::RecordMapping mapping;
    IParamBlock2* block = scene.Block();
    struct Case {
        const char* name;
        ParamID table;
        int count;
        const char* failure;
    };
    // The tables belong to 3 roots. Two ids are too few, 5 directions leave a remainder of 1 when
    // divided into pairs, no ids beside 3 offsets disagree, and 4 faces are one too many. The
    // texts are the failed conditions themselves, so rewording a condition in the mapping changes
    // the expectation here.
    const std::vector<Case> cases = {
        {"a strand id short", GroundStrandsModifier::Parameter_StrandIds, 2, "paramLength / pair.second == valueArrayLength"},
        {"odd direction count", GroundStrandsModifier::Parameter_FirstSegmentDirections, 5, "paramLength % pair.second == 0"},
        {"offsets without ids", GroundStrandsModifier::Parameter_StrandIds, 0,
         "paramLength / pair.second == valueArrayLength"},
        {"a face too many", GroundStrandsModifier::Parameter_GdataFace, 4, "paramLength / pair.second == valueArrayLength"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count is changed inside a hold and cancelled afterwards, which gives back the cut
        // entries as well. Each case thus starts from whole tables and spoils just one of them.
        theHold.Begin();
        block->SetCount(c.table, c.count);
        EXPECT_EQ(MappingFailure(mapping, *scene.modifier), c.failure);
        theHold.Cancel();
        // Makes sure the cancel worked, because a table left short would make the following cases
        // fail for the wrong reason.
        EXPECT_EQ(block->Count(c.table), c.table == GroundStrandsModifier::Parameter_FirstSegmentDirections ? 6 : 3);
    }

    // This modifier is put on no stack, so there is no guides node from which a frame could be
    // taken.
    GroundStrandsModifier* loose = GroundingScene::NewModifier(*session.core);
    EXPECT_EQ(MappingFailure(mapping, *loose), "strandsNode != nullptr");
    // No stack took it over, so the test has to delete it itself.
    loose->DeleteThis();
}
