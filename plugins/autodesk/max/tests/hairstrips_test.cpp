// Hair Strips as the host uses it: made from the loaded plug-in's descriptor over strip meshes built
// here, its selection parameters, overrides and their undo, strip nodes removed and merged, render
// and viewport counts, strip orientations and the volume curves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "geometry/native/polygonmesh.h"
#include "platform/max/core/notify.h"
#include "platform/max/core/render.h"
#include "platform/max/interaction/eventdriver.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/undo/hold.h"
#include "platform/max/values/bitarray.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/kavrilon/private/hairfrommeshstripsobject.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"
#include "plugins/autodesk/max/tests/hairstripstesting.h"
#include "plugins/autodeskmaxtypes.h"

namespace hairstrips_test {

using namespace hairstrips_testing;

// The block is read before anything is set on it, so these are the descriptor's own defaults.
// Later tests count on them: 100 hairs at a view percentage of 0.1 are their 10 viewport strands
// per strip.
TEST(HairStrips, MadeFromItsDescriptorWithItsDefaultsAndPlacedByTwoClicks)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    StripsScene scene(session);
    MSTR name;
    scene.object->GetClassName(name);
    EXPECT_EQ(name, "Kv Hair from Mesh Strips");
    MSTR nodeName;
    scene.object->InitNodeName(nodeName);
    EXPECT_EQ(nodeName, "HairFromMeshStripsObject");
    IParamBlock2* b = scene.Block();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetInt(P::Parameter_HairsPerStrip), 100);
    EXPECT_EQ(b->GetInt(P::Parameter_PointsPerStrand), 10);
    EXPECT_EQ(b->GetInt(P::Parameter_DistributionMethod), 1);
    EXPECT_EQ(b->GetInt(P::Parameter_RandomSeed), 1);
    EXPECT_FLOAT_EQ(b->GetFloat(P::Parameter_ViewPercentage), 0.1f);
    EXPECT_EQ(b->GetInt(P::Parameter_InheritUvsFromStrips), 1);
    EXPECT_EQ(b->GetInt(P::Parameter_UseMaterialIdsAsStrandGroups), 0);
    EXPECT_EQ(b->Count(P::Parameter_VolumeAlongDiag), 10) << "the default curve's five knots are in the block";
    EXPECT_NE(scene.object->GetInterface(Kavrilon::HairFromMeshStripsInterfaceId), nullptr);
    EXPECT_TRUE(scene.object->IsSubClassOf(Kavrilon::HairObjectClassId));

    ViewExp view;
    CreationDriver creation(view, *scene.object->GetCreateMouseCallBack());
    EXPECT_EQ(creation.Press(IPoint2(320, 240)), CREATE_CONTINUE);
    EXPECT_EQ(creation.Move(IPoint2(330, 250)), CREATE_CONTINUE) << "the second point follows the mouse";
    EXPECT_EQ(creation.Release(IPoint2(330, 250)), CREATE_STOP);
    EXPECT_NE(creation.mat.GetTrans(), Point3(0.0f, 0.0f, 0.0f)) << "the object sits where the mouse let go";
}

// The object's hair is compared with that of a second generator given the same inputs by hand:
// strip nodes, time, the hair node's matrix, view fraction and volume. A difference therefore lies
// in how the object passes its parameters on. One strip node and the hair node are both moved off
// the origin, since with identity matrices a transform left out or applied twice would not show.
TEST(HairStrips, ItsHairIsTheGeneratorsOnTheSameStripsAtEveryTime)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    StripsScene scene(session);
    INode* a = scene.AddStrips("CardsA", 2, 4, 0.0f);
    INode* b = scene.AddStrips("CardsB", 3, 3, 30.0f);
    a->SetNodeTM(0, TransMatrix(Point3(5.0f, 0.0f, 0.0f)));
    scene.node->SetNodeTM(0, TransMatrix(Point3(0.0f, 0.0f, 2.0f)));
    scene.Block()->SetValue(P::Parameter_Volume, 0, 1.5f);
    for (TimeValue t : {0, 800}) {
        Hair* hair = scene.Evaluate(t);
        ASSERT_EQ(hair->GetStrandCount(), 5 * 10) << "a tenth of 100 hairs per strip in the viewport";
        Tavrin::Plugins::Kavrilon::HairFromMeshStripsGenerator direct;
        Hair expected;
        RunDirectly(direct, {a, b}, t, scene.node->GetNodeTM(t), 0.1f, 1.5f, expected);
        EXPECT_EQ(ObjectPoints(*hair), ObjectPoints(expected)) << "time " << t;
    }
}

// A read answers from an override map or from the global parameter, and a write goes to one of
// them by selectionLevel. At level 1 a write touches the entries of the selected strips; at level
// 0 it sets the global parameter and clears the map. Hair count, method and volume are put through
// the same rules in turn.
TEST(HairStrips, SelectionParametersReadTheFirstOverrideAndWriteByLevelInOneUndoStep)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    StripsScene scene(session);
    scene.AddStrips("Cards", 3, 2, 0.0f);
    scene.Evaluate(0);
    auto& gen = scene.object->generator;
    ASSERT_EQ(gen.GetStripBoundaries().size(), 3u);
    const uint64_t id1 = gen.GetStripBoundaries()[1].stripId, id2 = gen.GetStripBoundaries()[2].stripId;
    IParamBlock2* b = scene.Block();

    // Strips level, strips 0 and 1 selected, only strip 1 with an override: it answers.
    scene.object->selectionLevel = 1;
    gen.stripSelection = {true, true, false};
    // Strip 2 has an override too but is not selected, so its 9 must not come back. Strip 0 is
    // selected without one and must be passed over, not answered with the global 100.
    gen.hairCountOverrides = {{id1, 7u}, {id2, 9u}};
    EXPECT_EQ(b->GetInt(P::Parameter_HairsPerStripSelected), 7);
    gen.stripSelection = {false, false, false};
    EXPECT_EQ(b->GetInt(P::Parameter_HairsPerStripSelected), 100) << "no selected strip: the global value";

    // A write with nothing selected changes no map but is still one step.
    const int steps = theHold.NumUndoSteps();
    b->SetValue(P::Parameter_HairsPerStripSelected, 0, 3);
    EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
    EXPECT_EQ(theHold.UndoName(), "Change hair settings");
    EXPECT_EQ(gen.hairCountOverrides, (Kavrilon::HairFromMeshStripsObject::CountOverrides{{id1, 7u}, {id2, 9u}}));

    // Selected strips get the value; the global one stays.
    gen.stripSelection = {true, false, true};
    // Strip 0 gains an entry, strip 2's 9 is replaced by 5, and strip 1 keeps its 7 because it is
    // not selected.
    b->SetValue(P::Parameter_HairsPerStripSelected, 0, 5);
    EXPECT_EQ(gen.hairCountOverrides,
              (Kavrilon::HairFromMeshStripsObject::CountOverrides{{gen.GetStripBoundaries()[0].stripId, 5u}, {id1, 7u}, {id2, 5u}}));
    EXPECT_EQ(b->GetInt(P::Parameter_HairsPerStrip), 100);

    // The object level sets the global value and empties the map; one undo brings both back.
    scene.object->selectionLevel = 0;
    const auto before = gen.hairCountOverrides;
    b->SetValue(P::Parameter_HairsPerStripSelected, 0, 40);
    EXPECT_EQ(b->GetInt(P::Parameter_HairsPerStrip), 40);
    EXPECT_TRUE(gen.hairCountOverrides.empty());
    // The parameter and the map are separate stores, so one Undo that restores both shows that the
    // write recorded them in a single step.
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(gen.hairCountOverrides, before);
    EXPECT_EQ(b->GetInt(P::Parameter_HairsPerStrip), 100);
    ASSERT_TRUE(theHold.Redo());
    EXPECT_TRUE(gen.hairCountOverrides.empty());
    EXPECT_EQ(b->GetInt(P::Parameter_HairsPerStrip), 40);

    // The volume and the method behave alike; a method outside 0 to 2 is stored as 0.
    struct Case {
        int level;
        int method;
        int stored;
    };
    // The order matters. The first two cases leave an override on strip 1, first 2, then 0 for the
    // out-of-range 7, so the third has an entry to clear when it writes at level 0, where -3
    // becomes 0 in the global parameter. The selection is set at level 0 too and must have no
    // effect there.
    for (const Case& c : {Case{1, 2, 2}, Case{1, 7, 0}, Case{0, -3, 0}, Case{0, 2, 2}}) {
        scene.object->selectionLevel = c.level;
        gen.stripSelection = {false, true, false};
        b->SetValue(P::Parameter_DistributionMethodSelected, 0, c.method);
        if (c.level == 1) {
            ASSERT_EQ(gen.distributionMethodOverrides.count(id1), 1u) << c.method;
            EXPECT_EQ(gen.distributionMethodOverrides.at(id1), c.stored) << c.method;
        } else {
            EXPECT_TRUE(gen.distributionMethodOverrides.empty()) << c.method;
            EXPECT_EQ(b->GetInt(P::Parameter_DistributionMethod), c.stored) << c.method;
        }
    }
    scene.object->selectionLevel = 1;
    b->SetValue(P::Parameter_VolumeSelected, 0, 2.5f);
    // Strip 1 is still the selected one, from the loop. The map is read with at() because
    // operator[] would insert a missing entry and so change the map under test.
    EXPECT_FLOAT_EQ(gen.volumeOverrides.at(id1), 2.5f);
    EXPECT_FLOAT_EQ(b->GetFloat(P::Parameter_VolumeSelected), 2.5f);
    scene.object->selectionLevel = 0;
    b->SetValue(P::Parameter_VolumeSelected, 0, 1.0f);
    EXPECT_TRUE(gen.volumeOverrides.empty());
    EXPECT_FLOAT_EQ(b->GetFloat(P::Parameter_Volume), 1.0f);
    ASSERT_TRUE(theHold.Undo());
    EXPECT_FLOAT_EQ(gen.volumeOverrides.at(id1), 2.5f);
    EXPECT_FLOAT_EQ(b->GetFloat(P::Parameter_Volume), 0.0f);
}

TEST(HairStrips, OverridesChangeTheStripsTheyName)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    StripsScene scene(session);
    scene.AddStrips("Cards", 3, 2, 0.0f);
    scene.Evaluate(0);
    auto& gen = scene.object->generator;
    const uint64_t id1 = gen.GetStripBoundaries()[1].stripId;
    scene.object->selectionLevel = 1;
    gen.stripSelection = {false, true, false};
    // Only strip 1 is selected, so it grows 300 × 0.1 = 30 strands while its neighbours keep 100 ×
    // 0.1 = 10.
    scene.Block()->SetValue(P::Parameter_HairsPerStripSelected, 0, 300);
    EXPECT_EQ(scene.Evaluate(0)->GetStrandCount(), 10 + 30 + 10);
    // The count override of 300 is still in the map, but this method takes its count from the root
    // edge. That edge has two vertices, so the strip gets two strands and the view fraction does
    // not reduce them.
    scene.Block()->SetValue(P::Parameter_DistributionMethodSelected, 0, 0);
    EXPECT_EQ(gen.distributionMethodOverrides.at(id1), 0);
    EXPECT_EQ(scene.Evaluate(0)->GetStrandCount(), 10 + 2 + 10) << "per vertex: one strand per root vertex";
}

// The root entries are one flat list with an entry per strip, in node order, so removing a node
// means cutting out its run. A to D have 1, 2, 3 and 1 strips, with runs starting at 0, 1, 3 and
// 6; the unequal lengths make a cut of the wrong place or size visible.
TEST(HairStrips, RemovingStripNodesDropsExactlyTheirRootEntries)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    StripsScene scene(session);
    scene.AddStrips("A", 1, 2, 0.0f);
    scene.AddStrips("B", 2, 2, 20.0f);
    scene.AddStrips("C", 3, 2, 40.0f);
    scene.AddStrips("D", 1, 2, 60.0f);
    scene.Evaluate(0);
    IParamBlock2* b = scene.Block();
    ASSERT_EQ(b->Count(P::Parameter_RootBoundaryIndices), 7);
    // Mark each strip's entry by its node so the survivors can be told apart.
    const std::vector<int32_t> marked = {10, 20, 21, 30, 31, 32, 40};
    // The tens digit stands for the node and the units digit for the strip within it: 21 is B's
    // second strip. These are labels, read back before the next evaluation.
    for (int i = 0; i < 7; ++i)
        b->SetValue(P::Parameter_RootBoundaryIndices, 0, marked[static_cast<size_t>(i)], i);
    // Index 3 is C's first strip, after A's one and B's two. Its override must outlive the removal
    // of B and later that of C itself.
    const uint64_t keptOverride = scene.object->generator.GetStripBoundaries()[3].stripId;
    scene.object->generator.volumeOverrides[keptOverride] = 4.0f;

    b->Delete(P::Parameter_MeshStripObjects, 1, 1);
    EXPECT_EQ(RootEntries(b), (std::vector<int32_t>{10, 30, 31, 32, 40}));
    // Several entries at once (a script or a multiple delete) are no assertion any more.
    scene.object->generator.GetStripBoundaries();
    scene.Evaluate(0);
    // The evaluation may have replaced the entries, so the labels are written again before the
    // next removal.
    for (int i = 0; i < 5; ++i)
        b->SetValue(P::Parameter_RootBoundaryIndices, 0, std::vector<int32_t>{10, 30, 31, 32, 40}[static_cast<size_t>(i)], i);
    // The list is now A, C, D. Deleting two from position 0 takes out A's one entry and C's three
    // in a single call and leaves D's 40.
    b->Delete(P::Parameter_MeshStripObjects, 0, 2);
    EXPECT_EQ(RootEntries(b), (std::vector<int32_t>{40}));
    EXPECT_EQ(scene.object->generator.volumeOverrides.count(keptOverride), 1u) << "overrides are kept by id";
    EXPECT_EQ(scene.Evaluate(0)->GetStrandCount(), 10);
}

// A strip's id depends on the node that carries it, so the merged object cannot use the keys it
// was saved with and has to translate its maps to the new ids. Without that, the copy's second
// strip would fall back to 100 hairs and show 10 strands instead of 4.
TEST(HairStrips, AMergeRekeysTheOverridesToTheMergedNodes)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    StripsScene scene(session);
    scene.AddStrips("Cards", 2, 2, 0.0f);
    scene.Evaluate(0);
    auto& gen = scene.object->generator;
    const uint64_t id1 = gen.GetStripBoundaries()[1].stripId;
    gen.hairCountOverrides[id1] = 40;
    gen.volumeCurveOverrides[id1] = {{0.0f, 1.0f, 0, 1}, {1.0f, 0.0f, 0, 1}};
    ASSERT_EQ(scene.Evaluate(0)->GetStrandCount(), 10 + 4);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    std::string error;
    ASSERT_EQ(MergeSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
    INode* merged = nullptr;
    for (int i = 0; i < session.core->GetRootNode()->NumberOfChildren(); ++i) {
        INode* child = session.core->GetRootNode()->GetChildNode(i);
        if (std::string(child->GetName()) == "Strips" && child != scene.node)
            merged = child;
    }
    ASSERT_NE(merged, nullptr);
    auto* copy = static_cast<Kavrilon::HairFromMeshStripsObject*>(static_cast<Object*>(merged->GetObjectRef()));
    EXPECT_EQ(HairOf(merged->EvalWorldState(0).obj)->GetStrandCount(), 10 + 4) << "the override reaches the merged strip";
    const uint64_t mergedId = copy->generator.GetStripBoundaries()[1].stripId;
    EXPECT_NE(mergedId, id1);
    EXPECT_EQ(copy->generator.hairCountOverrides, (Kavrilon::HairFromMeshStripsObject::CountOverrides{{mergedId, 40u}}));
    EXPECT_EQ(copy->generator.volumeCurveOverrides.count(mergedId), 1u);
    EXPECT_EQ(gen.hairCountOverrides.count(id1), 1u) << "the object already in the scene keeps its keys";
}

// Outside a render the view percentage of 0.1 applies, so 2 strips of 100 hairs show 20 strands;
// between Begin and End all 200 are made. Per vertex gives 2 strips × 2 root vertices = 4 in both,
// since it uses neither the count nor the fraction. Each case ends its render session and so
// leaves the viewport state to the next.
TEST(HairStrips, RenderingShowsEveryHairAndEachNewFrameRegenerates)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    StripsScene scene(session);
    INode* cards = scene.AddStrips("Cards", 2, 3, 0.0f);
    cards->SetNodeTM(800, TransMatrix(Point3(0.0f, 0.0f, 10.0f)));
    struct Case {
        int method;
        int viewport, render;
    };
    for (const Case& c : {Case{1, 20, 200}, Case{2, 20, 200}, Case{0, 4, 4}}) {
        scene.Block()->SetValue(P::Parameter_DistributionMethod, 0, c.method);
        Hair* hair = scene.Evaluate(0);
        EXPECT_EQ(hair->GetStrandCount(), c.viewport) << "method " << c.method;
        const std::vector<Vector3> viewportPoints = ObjectPoints(*hair);
        RenderSession render(*session.core);
        render.Begin(0);
        EXPECT_EQ(scene.Evaluate(0)->GetStrandCount(), c.render) << "method " << c.method;
        if (c.method == 0) {
            EXPECT_EQ(ObjectPoints(*scene.Evaluate(0)), viewportPoints) << "per vertex is the same in both";
        }
        // The renderer's pre-evaluation of the frame already made changes nothing; a new frame
        // time regenerates for that time.
        TimeValue frame = 0;
        BroadcastNotification(NOTIFY_RENDER_PREEVAL, &frame);
        EXPECT_TRUE(scene.object->generator.IsUpToDate()) << "method " << c.method;
        frame = 800;
        BroadcastNotification(NOTIFY_RENDER_PREEVAL, &frame);
        EXPECT_EQ(scene.object->renderTime, 800);
        EXPECT_EQ(scene.object->GetUpdateTime(), 800);
        // The hair is taken from the object with no scene evaluation since the notification, so
        // the height of 10, set on the node at time 800, shows that the notification itself
        // regenerated it. A call to Evaluate here would hide a missing regeneration.
        EXPECT_NEAR(FirstRoot(*HairOf(scene.object)).z(), 10.0f, 1e-3f) << "the frame's strips";
        render.End(800);
        EXPECT_EQ(scene.Evaluate(0)->GetStrandCount(), c.viewport) << "back to the viewport fraction";
    }
}

// Method 0 moves a strip's root to the next side and method 1 to the opposite one. The two
// rotations are undone before the flip, so that both ways start from the same roots and their
// entries can be compared directly.
TEST(HairStrips, RotateTwiceIsFlipOnceAndOneUndoPutsTheRootsBack)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    StripsScene scene(session);
    scene.AddStrips("Cards", 2, 3, 0.0f);
    const std::vector<Vector3> original = ObjectPoints(*scene.Evaluate(0));
    IParamBlock2* b = scene.Block();
    const std::vector<int32_t> first = RootEntries(b);
    ASSERT_EQ(first.size(), 2u);

    // The outer hold joins both calls into one undo step. Without it each rotation would be a step
    // of its own, as the flip below is, and one Undo would only return to the state after the
    // first.
    theHold.Begin();
    scene.object->RotateStripOrientations(0);
    scene.object->RotateStripOrientations(0);
    theHold.Accept("twice");
    const std::vector<int32_t> twice = RootEntries(b);
    const std::vector<Vector3> rotatedPoints = ObjectPoints(*scene.Evaluate(0));
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(RootEntries(b), first);
    scene.object->RotateStripOrientations(1);
    EXPECT_EQ(theHold.UndoName(), "Rotate strips");
    EXPECT_EQ(RootEntries(b), twice) << "two steps of Rotate are one Flip on a four-sided strip";
    EXPECT_EQ(ObjectPoints(*scene.Evaluate(0)), rotatedPoints);
    EXPECT_NE(rotatedPoints, original) << "the strands run the other way";
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(RootEntries(b), first);
    EXPECT_EQ(ObjectPoints(*scene.Evaluate(0)), original) << "the strips are found again with their old roots";

    // At the Strips level only the selected strips turn.
    scene.object->selectionLevel = 1;
    scene.object->generator.stripSelection = {false, true};
    scene.object->RotateStripOrientations(1);
    const std::vector<int32_t> one = RootEntries(b);
    EXPECT_EQ(one[0], first[0]);
    EXPECT_NE(one[1], first[1]);
    scene.object->RotateStripOrientations(42);
    EXPECT_EQ(RootEntries(b), one) << "an unknown method changes nothing";
}

// Curves are held in three places: globalVolumeDiagram for the object, volumeCurveOverrides for
// single strips, and volumeDiagram, which the rollout shows. An edit goes to the first two by
// level, as with the selection parameters, and one undo has to restore both.
TEST(HairStrips, CurveEditsAtBothLevelsAreOneUndoStepForBothCurves)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    StripsScene scene(session);
    scene.AddStrips("Cards", 3, 2, 0.0f);
    scene.Evaluate(0);
    auto* object = scene.object;
    auto& gen = object->generator;
    const Knots globalBefore = object->globalVolumeDiagram.GetKnots();
    const Knots edited = {{0.0f, 0.2f, 0, 1}, {1.0f, 0.9f, 0, 1}};
    const Knots other = {{0.0f, 1.0f, 0, 1}, {1.0f, 1.0f, 0, 1}};

    // Strips level: two selected strips take the curve, the global curve stays.
    object->selectionLevel = 1;
    gen.stripSelection = {true, false, true};
    EditCurve(*object, edited);
    EXPECT_EQ(theHold.UndoName(), "Kavrilon curve edit");
    EXPECT_EQ(gen.volumeCurveOverrides.size(), 2u);
    EXPECT_EQ(KnotTuples(gen.volumeCurveOverrides.at(gen.GetStripBoundaries()[2].stripId)), KnotTuples(edited));
    EXPECT_EQ(KnotTuples(object->globalVolumeDiagram.GetKnots()), KnotTuples(globalBefore));
    const auto overrides = gen.volumeCurveOverrides;

    // The object level: the global curve changes and every override goes; one undo restores both.
    object->selectionLevel = 0;
    EditCurve(*object, other);
    EXPECT_TRUE(gen.volumeCurveOverrides.empty());
    EXPECT_EQ(KnotTuples(object->globalVolumeDiagram.GetKnots()), KnotTuples(other));
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(KnotMapTuples(gen.volumeCurveOverrides), KnotMapTuples(overrides));
    EXPECT_EQ(KnotTuples(object->globalVolumeDiagram.GetKnots()), KnotTuples(globalBefore));
    ASSERT_TRUE(theHold.Redo());
    EXPECT_TRUE(gen.volumeCurveOverrides.empty());
    EXPECT_EQ(KnotTuples(object->globalVolumeDiagram.GetKnots()), KnotTuples(other));

    // The rollout's curve shows the first selected strip's curve at the Strips level.
    ASSERT_TRUE(theHold.Undo());
    // The undo has put back the overrides of strips 0 and 2, which the checks need: strip 2 has a
    // curve of its own to show, while strip 1 has none and must show the global one.
    object->selectionLevel = 1;
    gen.stripSelection = {false, false, true};
    object->CopyVolumeDiagramToUI();
    EXPECT_EQ(KnotTuples(object->volumeDiagram.GetKnots()), KnotTuples(edited));
    gen.stripSelection = {false, true, false};
    object->CopyVolumeDiagramToUI();
    EXPECT_EQ(KnotTuples(object->volumeDiagram.GetKnots()), KnotTuples(globalBefore));
}

// The mesh is edited in place, so each edit is followed by NotifyDependents with the parts that
// changed; without it the next evaluation could return the old hair.
TEST(HairStrips, CountChangesOfAStripMeshRebuildTheStripsAndMovesOnlyTheStrands)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    StripsScene scene(session);
    INode* cards = scene.AddStrips("Cards", 1, 2, 0.0f);
    scene.Evaluate(0);
    auto* poly = static_cast<PolyObject*>(static_cast<Object*>(cards->GetObjectRef()));
    // Moving vertices keeps the strips.
    const Vector3 tipBefore = ObjectPoints(*HairOf(scene.object)).back();
    poly->mm.P(5).z += 3.0f;
    poly->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    Hair* moved = scene.Evaluate(0);
    ASSERT_EQ(scene.object->generator.GetStrips().size(), 1u);
    EXPECT_EQ(scene.object->generator.GetStrips()[0].rows.size(), 3u);
    EXPECT_NE(ObjectPoints(*moved).back(), tipBefore) << "the strands follow the moved vertices";
    // A longer strip: found again, with more strand points along it.
    Kavrilon::HairFromMeshStripsObject::Generator& gen = scene.object->generator;
    // Four segments replace two, so the row count must go from 3 to 5, one more than the segments.
    // Strips kept from before would still have 3 rows.
    FillStripMesh(poly->mm, 1, 4, 0.0f);
    poly->NotifyDependents(FOREVER, PART_TOPO | PART_GEOM, REFMSG_CHANGE);
    scene.Evaluate(0);
    ASSERT_EQ(gen.GetStrips().size(), 1u);
    EXPECT_EQ(gen.GetStrips()[0].rows.size(), 5u);
}

}  // namespace hairstrips_test
