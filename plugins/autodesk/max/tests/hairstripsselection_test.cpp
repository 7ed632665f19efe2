// Hair Strips at the "Strips" level and from scripts: the published functions by id, the selection
// moves, script selections, the icon, the strips drawn in their colours and hit by index.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/max/fp/fpvalue.h"
#include "platform/max/interaction/eventdriver.h"
#include "platform/max/interaction/modboxmodes.h"
#include "platform/max/undo/hold.h"
#include "platform/max/values/bitarray.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitrecords.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/tests/hairstripstesting.h"

namespace hairstripsselection_test {

using namespace hairstrips_testing;

std::vector<bool> Bits(std::initializer_list<int> set, size_t n)
{
    std::vector<bool> bits(n, false);
    for (int i : set)
        bits[static_cast<size_t>(i)] = true;
    return bits;
}

FPStatus Call(P& object, FunctionID id, FPParams* params, FPValue& result)
{
    auto* mixin = static_cast<FPMixinInterface*>(static_cast<Kavrilon::HairFromMeshStripsFPInterface*>(&object));
    return mixin->Invoke(id, 0, result, params);
}

TEST(HairStripsScripting, PublishedFunctionsByIdWithTheirArguments)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    StripsScene scene(session);
    INode* cards = scene.AddStrips("Cards", 2, 2, 0.0f);
    INode* light = session.core->CreateNode("Light");
    FPValue result;

    FPParams again{FPValue(cards)};
    EXPECT_EQ(Call(*scene.object, 0, &again, result), FPS_OK);
    EXPECT_EQ(result.i, 0) << "a listed node is refused";
    FPParams lightNode{FPValue(light)};
    EXPECT_EQ(Call(*scene.object, 0, &lightNode, result), FPS_OK);
    EXPECT_EQ(result.i, 1) << "the script path does not check the object type";
    FPParams own{FPValue(scene.node)};
    EXPECT_EQ(Call(*scene.object, 0, &own, result), FPS_OK);
    EXPECT_EQ(result.i, 0) << "the object's own node would evaluate itself";
    FPParams none{FPValue(static_cast<INode*>(nullptr))};
    EXPECT_EQ(Call(*scene.object, 0, &none, result), FPS_OK);
    EXPECT_EQ(result.i, 0);
    IParamBlock2* b = scene.Block();
    EXPECT_EQ(b->Count(P::Parameter_MeshStripObjects), 2);

    for (const auto& [index, removed] : std::vector<std::pair<int, int>>{{2, 0}, {-1, 0}, {1, 1}}) {
        FPParams at{FPValue(TYPE_INT, index)};
        EXPECT_EQ(Call(*scene.object, 1, &at, result), FPS_OK);
        EXPECT_EQ(result.i, removed) << index;
    }
    EXPECT_EQ(b->Count(P::Parameter_MeshStripObjects), 1);

    EXPECT_EQ(Call(*scene.object, 2, nullptr, result), FPS_OK);
    EXPECT_EQ(result.type, TYPE_INTERFACE);
    EXPECT_NE(result.fpi, nullptr);
    EXPECT_EQ(HairOf(scene.object)->GetStrandCount(), 20) << "GetHair brings the hair up to date";
    EXPECT_EQ(Call(*scene.object, 3, nullptr, result), FPS_OK);
    EXPECT_TRUE(scene.object->generator.GetStrips().empty()) << "InvalidateMeshStrips drops the strips";
    EXPECT_EQ(Call(*scene.object, 8, nullptr, result), FPS_NO_SUCH_FUNCTION);
    for (FunctionID id : {0, 1, 4, 5}) {
        FPParams empty;
        EXPECT_THROW(Call(*scene.object, id, &empty, result), std::out_of_range) << id;
    }
}

TEST(HairStripsScripting, SelectionMovesWrapAndScriptSelectionsFitTheStrips)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    StripsScene scene(session);
    scene.AddStrips("Cards", 6, 1, 0.0f);
    scene.Evaluate(0);
    auto& bits = scene.object->generator.stripSelection;
    ASSERT_EQ(bits.size(), 6u);

    scene.object->selectionLevel = 0;
    bits = Bits({2}, 6);
    scene.object->SelectNext();
    EXPECT_EQ(bits, Bits({2}, 6)) << "nothing moves at the object level";

    scene.object->selectionLevel = 1;
    struct Case {
        std::vector<bool> before;
        bool next;
        std::vector<bool> after;
    };
    const Case cases[] = {
        {Bits({2, 5}, 6), true, Bits({3}, 6)},
        {Bits({0}, 6), false, Bits({5}, 6)},
        {Bits({5}, 6), true, Bits({0}, 6)},
        {Bits({}, 6), true, Bits({0}, 6)},
        {Bits({}, 6), false, Bits({0}, 6)},
    };
    for (const Case& c : cases) {
        bits = c.before;
        const int steps = theHold.NumUndoSteps();
        c.next ? scene.object->SelectNext() : scene.object->SelectPrevious();
        EXPECT_EQ(bits, c.after);
        EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
        EXPECT_EQ(theHold.UndoName(), "Change selection");
    }
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(bits, Bits({}, 6)) << "a move is undone";

    BitArray longer(9);
    longer.Set(1);
    longer.Set(7);
    scene.object->SelectStrips(longer);
    EXPECT_EQ(bits, Bits({1}, 6)) << "only the first bits count";
    BitArray shorter(2);
    shorter.Set(0);
    bits = Bits({0, 3, 4}, 6);
    const int steps = theHold.NumUndoSteps();
    FPValue result;
    FPParams params{FPValue(shorter)};
    EXPECT_EQ(Call(*scene.object, 5, &params, result), FPS_OK);
    EXPECT_EQ(bits, Bits({0}, 6)) << "the strips past the bit array are deselected";
    EXPECT_EQ(theHold.NumUndoSteps(), steps) << "script selections are no undo step";
}

TEST(HairStripsScripting, TwoStripsStillMoveByOneBackwards)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    StripsScene scene(session);
    scene.AddStrips("Cards", 2, 1, 0.0f);
    scene.Evaluate(0);
    scene.object->selectionLevel = 1;
    scene.object->generator.stripSelection = Bits({0}, 2);
    scene.object->SelectPrevious();
    EXPECT_EQ(scene.object->generator.stripSelection, Bits({1}, 2));
}

TEST(HairStripsViewport, WithoutHairTheIconIsDrawnHitAndBounded)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    StripsScene scene(session);
    const Mesh& icon = P::IconMesh();
    ASSERT_EQ(icon.getNumVerts(), 8);
    ASSERT_EQ(icon.getNumFaces(), 4);
    ViewExp view;
    GraphicsWindow* gw = view.getGW();
    gw->ClearRecording();
    scene.node->SetWireColor(0x0000FF00);
    scene.object->Display(0, scene.node, &view, 0);
    const GraphicsRecording& recording = gw->Recording();
    ASSERT_EQ(std::count(recording.texts.begin(), recording.texts.end(), "Kv Hair Strips"), 1);
    bool wireColoured = false;
    for (const DrawCall& call : recording.calls)
        if (call.kind == DrawCall::Polyline || call.kind == DrawCall::Polygon) {
            wireColoured = wireColoured || call.lineColor == Point3(0.0f, 1.0f, 0.0f);
            EXPECT_NE(call.rndLimits & GW_WIREFRAME, 0u);
        }
    EXPECT_TRUE(wireColoured) << "the icon in the node's wire colour";
    gw->ClearRecording();
    session.core->SelectNode(scene.node);
    scene.node->SetSelected(true);
    scene.object->Display(0, scene.node, &view, 0);
    for (const DrawCall& call : gw->Recording().calls)
        if (call.kind == DrawCall::Polyline) {
            EXPECT_EQ(call.lineColor, GetUIColor(COLOR_SELECTION));
        }

    Box3 world, local;
    scene.object->GetWorldBoundBox(0, scene.node, &view, world);
    scene.object->GetLocalBoundBox(0, scene.node, &view, local);
    ASSERT_FALSE(world.IsEmpty());
    EXPECT_NEAR((world.Max() - world.Min()).x, (local.Max() - local.Min()).x, 1e-3f);
    EXPECT_NEAR((world.Max() - world.Min()).x, (world.Max() - world.Min()).y, 1e-3f) << "a 40 by 40 icon";
    EXPECT_TRUE(scene.object->HasViewDependentBoundingBox());

    // The icon's centre line is empty (the gap between its strips); a strip is hit.
    Point3 screen;
    ASSERT_TRUE(gw->ProjectObject(Point3(0.0f, 11.0f, 0.0f) * scene.object->GetIconTransform(0, scene.node, &view), screen));
    gw->setTransform(Matrix3());
    IPoint2 at(static_cast<int>(screen.x), static_cast<int>(screen.y));
    EXPECT_EQ(scene.object->HitTest(0, scene.node, POINT_RGN, 0, 0, &at, &view), 1);
    IPoint2 far(1, 1);
    EXPECT_EQ(scene.object->HitTest(0, scene.node, POINT_RGN, 0, 0, &far, &view), 0);

    scene.AddStrips("Cards", 1, 2, 0.0f);
    gw->ClearRecording();
    scene.object->Display(0, scene.node, &view, 0);
    EXPECT_EQ(std::count(gw->Recording().texts.begin(), gw->Recording().texts.end(), "Kv Hair Strips"), 0)
        << "with hair the icon goes";
    scene.object->GetWorldBoundBox(0, scene.node, &view, world);
    EXPECT_NEAR(world.Max().z, 10.0f, 1e-3f) << "the hair's box: strips 10 high";
}

TEST(HairStripsViewport, StripsLevelDrawsColouredStripsWithArrowsAndHitsThemByIndex)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    StripsScene scene(session);
    scene.AddStrips("Cards", 3, 2, 0.0f);
    scene.Evaluate(0);
    scene.object->selectionLevel = 1;
    scene.object->generator.stripSelection = Bits({1}, 3);
    ViewExp view;
    GraphicsWindow* gw = view.getGW();
    gw->ClearRecording();
    scene.object->Display(0, scene.node, &view, 0);
    const Point3 yellow(1.0f, 1.0f, 0.0f), cyan(0.0f, 1.0f, 1.0f), darkCyan(0.0f, 0.1f, 0.1f);
    int yellowLines = 0, cyanLines = 0, darkLines = 0, arrows = 0;
    for (const DrawCall& call : gw->Recording().calls) {
        if (call.kind != DrawCall::Polyline)
            continue;
        yellowLines += call.lineColor == yellow;
        cyanLines += call.lineColor == cyan;
        darkLines += call.lineColor == darkCyan;
        arrows += call.count == 3 && !call.closed;
    }
    EXPECT_EQ(yellowLines, 3) << "root edge, centre line and arrow of the selected strip";
    EXPECT_EQ(cyanLines, 4) << "centre lines and arrows of the other two";
    EXPECT_EQ(darkLines, 2) << "their root edges";
    EXPECT_EQ(arrows, 3);
    // The arrow's apex is the centre line's tip.
    const auto& strip = scene.object->generator.GetStrips()[0];
    bool apexAtTip = false;
    const GraphicsRecording& recording = gw->Recording();
    for (const DrawCall& call : recording.calls)
        if (call.kind == DrawCall::Polyline && call.count == 3) {
            const Point3 apex = recording.Points(call)[1];
            apexAtTip = apexAtTip || Length(apex - Tavrin::Plugins::ToPoint3(strip.centreLine.back())) < 1e-3f;
        }
    EXPECT_TRUE(apexAtTip);

    // A click on strip 2's centre line hits strip 2, filtered by the selection flags.
    const Point3 mid = Tavrin::Plugins::ToPoint3(scene.object->generator.GetStrips()[2].centreLine[4]);
    Point3 screen;
    gw->setTransform(scene.node->GetObjectTM(0));
    ASSERT_TRUE(gw->ProjectObject(mid, screen));
    IPoint2 at(static_cast<int>(screen.x + 0.5f), static_cast<int>(screen.y + 0.5f));
    struct Case {
        int flags;
        int hits;
    };
    for (const Case& c : {Case{0, 1}, Case{HIT_SELONLY, 0}, Case{HIT_UNSELONLY, 1}}) {
        view.ClearSubObjHitList();
        EXPECT_EQ(scene.object->HitTest(0, scene.node, POINT_RGN, 0, c.flags, &at, &view, nullptr), c.hits) << c.flags;
        if (c.hits) {
            ASSERT_NE(view.GetSubObjHitList().ClosestHit(), nullptr);
            EXPECT_EQ(view.GetSubObjHitList().ClosestHit()->hitInfo, 2u);
        }
    }
    scene.object->generator.stripSelection = Bits({2}, 3);
    view.ClearSubObjHitList();
    EXPECT_EQ(scene.object->HitTest(0, scene.node, POINT_RGN, 0, HIT_SELONLY, &at, &view, nullptr), 1);
}

TEST(HairStripsViewport, TheSelectModePicksStripsAsOneUndoStep)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    StripsScene scene(session);
    scene.AddStrips("Cards", 2, 2, 0.0f);
    session.core->SetCurEditObject(scene.object);
    session.core->SetSubObjectLevel(1);
    EXPECT_EQ(scene.object->selectionLevel, 1);
    ASSERT_NE(session.core->GetTransformModes().select, nullptr);
    EXPECT_EQ(session.core->GetTransformModes().move, nullptr) << "strips are selected, not moved";
    ASSERT_NE(scene.object->GetSubObjType(-1), nullptr);
    EXPECT_STREQ(scene.object->GetSubObjType(0)->GetName(), "Strips");
    scene.Evaluate(0);
    ViewExp& view = session.core->GetActiveViewExp();
    const Point3 mid = Tavrin::Plugins::ToPoint3(scene.object->generator.GetStrips()[1].centreLine[4]);
    Point3 screen;
    view.getGW()->setTransform(scene.node->GetObjectTM(0));
    ASSERT_TRUE(view.getGW()->ProjectObject(mid, screen));
    session.core->PushCommandMode(session.core->GetTransformModes().select);
    CommandModeDriver mouse;
    mouse.Click(IPoint2(static_cast<int>(screen.x + 0.5f), static_cast<int>(screen.y + 0.5f)));
    EXPECT_EQ(scene.object->generator.stripSelection, Bits({1}, 2));
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(scene.object->generator.stripSelection, Bits({}, 2));
    session.core->PopCommandMode();
    session.core->SetSubObjectLevel(0);
    EXPECT_EQ(scene.object->GetSubObjType(-1), nullptr);
    session.core->SetCurEditObject(nullptr);
}

}  // namespace hairstripsselection_test
