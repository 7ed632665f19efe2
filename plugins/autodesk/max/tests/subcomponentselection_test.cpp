// The host's pick of sub-objects by hit records, on Hair Strips at the "Strips" level and on the
// Weaver at its face and edge levels: select, deselect, invert, the first record or all of them,
// records past the elements ignored, and each pick undone and redone as one step.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/max/undo/hold.h"
#include "platform/max/values/bitarray.h"
#include "platform/max/viewport/hitrecords.h"
#include "plugins/autodesk/max/tests/hairstripstesting.h"
#include "plugins/autodesk/max/tests/weavertesting.h"

namespace subcomponentselection_test {

using namespace hairstrips_testing;
using weaver_testing::WeaverObject;

// One class at one level, edited in the panel, with the first elements' bits read and written.
struct Picking {
    std::string name;
    std::function<void(HitRecord*, BOOL, BOOL, BOOL)> select;
    std::function<std::vector<bool>()> bits;
    std::function<void(const std::vector<bool>&)> set;
};

std::vector<bool> Bits(std::initializer_list<int> set, size_t n)
{
    std::vector<bool> bits(n, false);
    for (int i : set)
        bits[static_cast<size_t>(i)] = true;
    return bits;
}

std::vector<bool> Head(std::vector<bool> bits, size_t n)
{
    bits.resize(n);
    return bits;
}

constexpr size_t kElements = 4;

void CheckPicks(Picking& target, size_t total)
{
    struct Case {
        const char* name;
        std::vector<ULONG> hits;
        BOOL selected, all, invert;
        std::vector<bool> before, after;
    };
    const Case cases[] = {
        {"one hit selects", {2}, TRUE, FALSE, FALSE, Bits({0}, kElements), Bits({0, 2}, kElements)},
        {"without all only the first record", {1, 3}, TRUE, FALSE, FALSE, Bits({}, kElements), Bits({1}, kElements)},
        {"with all every record", {1, 3}, TRUE, TRUE, FALSE, Bits({}, kElements), Bits({1, 3}, kElements)},
        {"deselect", {0, 2}, FALSE, TRUE, FALSE, Bits({0, 1, 2}, kElements), Bits({1}, kElements)},
        {"invert flips each hit", {0, 3}, TRUE, TRUE, TRUE, Bits({0}, kElements), Bits({3}, kElements)},
        {"a record past the elements is ignored", {100000, 1}, TRUE, TRUE, FALSE, Bits({}, kElements), Bits({1}, kElements)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(target.name + ": " + c.name);
        std::vector<bool> before = c.before;
        before.resize(total, false);
        target.set(before);
        HitLog log;
        for (ULONG hit : c.hits)
            log.LogHit(nullptr, nullptr, 0, hit);
        theHold.Begin();
        target.select(log.First(), c.selected, c.all, c.invert);
        theHold.Accept("pick");
        EXPECT_EQ(Head(target.bits(), kElements), c.after);
        EXPECT_EQ(target.bits().size(), total);
        ASSERT_TRUE(theHold.Undo());
        EXPECT_EQ(Head(target.bits(), kElements), c.before) << "one undo step";
        ASSERT_TRUE(theHold.Redo());
        EXPECT_EQ(Head(target.bits(), kElements), c.after);
    }
}

TEST(SubComponentSelection, HairStripsPicksStripsByHitRecordsAsOneUndoStep)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    StripsScene scene(session);
    scene.AddStrips("Cards", static_cast<int>(kElements), 2, 0.0f);
    scene.Evaluate(0);
    P& object = *scene.object;
    HitLog one;
    one.LogHit(nullptr, nullptr, 0, 1);
    object.SelectSubComponent(one.First(), TRUE, FALSE, FALSE);
    EXPECT_EQ(object.generator.stripSelection, Bits({}, kElements)) << "the panel is closed";
    object.BeginEditParams(session.core, 0, nullptr);
    object.SelectSubComponent(one.First(), TRUE, FALSE, FALSE);
    EXPECT_EQ(object.generator.stripSelection, Bits({}, kElements)) << "the object level picks no strips";
    object.SetSelectionLevel(1);
    Picking target{"Hair Strips",
                   [&](HitRecord* hits, BOOL selected, BOOL all, BOOL invert) { object.SelectSubComponent(hits, selected, all, invert); },
                   [&] { return object.generator.stripSelection; },
                   [&](const std::vector<bool>& bits) { object.generator.stripSelection = bits; }};
    CheckPicks(target, kElements);
    object.EndEditParams(session.core, 0, nullptr);
}

TEST(SubComponentSelection, TheWeaverPicksFacesAndEdgesByHitRecordsAsOneUndoStep)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    weaver_testing::WeaveScene scene(*session.core, 2);
    scene.Evaluate();
    WeaverObject& weaver = *scene.weaver;
    HitLog one;
    one.LogHit(nullptr, nullptr, 0, 1);
    weaver.SetSubObjectLevel(1);
    weaver.SelectSubComponent(one.First(), TRUE, FALSE, FALSE);
    EXPECT_TRUE(weaver.GetFaceSelection().empty() || !weaver.GetFaceSelection()[1]) << "the panel is closed";
    weaver.BeginEditParams(session.core, 0, nullptr);
    weaver.SetSubObjectLevel(0);
    weaver.SelectSubComponent(one.First(), TRUE, FALSE, FALSE);
    EXPECT_TRUE(weaver.GetFaceSelection().empty() || !weaver.GetFaceSelection()[1]) << "the object level picks nothing";

    const size_t faces = static_cast<size_t>(weaver.GetSelectionMesh().FNum());
    const size_t edges = weaver.GetSelectionMesh().Edges().size();
    struct Level {
        int level;
        size_t count;
        bool edges;
    };
    for (const Level& l : {Level{1, faces, false}, Level{2, edges, true}}) {
        weaver.SetSubObjectLevel(l.level);
        Picking target{l.edges ? "Weaver edges" : "Weaver faces",
                       [&](HitRecord* hits, BOOL selected, BOOL all, BOOL invert) {
                           weaver.SelectSubComponent(hits, selected, all, invert);
                       },
                       [&, l] { return l.edges ? weaver.GetEdgeSelection() : weaver.GetFaceSelection(); },
                       [&, l](const std::vector<bool>& bits) {
                           if (l.edges)
                               weaver.SetEdgeSelection(bits);
                           else
                               weaver.SetFaceSelection(bits);
                       }};
        CheckPicks(target, l.count);
    }
    // The mesh shows the last pick at its level.
    BitArray shown;
    weaver.GetSelectionMesh().getEdgeSel(shown);
    EXPECT_EQ(shown.NumberSet(), 1);
    weaver.EndEditParams(session.core, 0, nullptr);
}

}  // namespace subcomponentselection_test
