// The strand modifiers as the host meets them: each class made through the loaded plug-in's
// descriptor answers its row, and the length modifier shapes the strands of a stack.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "operators/shaping/length.h"
#include "platform/max/core/animate.h"
#include "platform/max/maps/bitmaptex.h"
#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/render/stdmat.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/kavrilon/private/arnoldkavrilonmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/lengthmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/propagationmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/strandmodifier.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/tests/recordmappingtesting.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"
#include "plugins/tests/logcapture.h"

namespace strandmodifiers_test {

using generation_testing::StackParallelSwitch;
using generation_testing::GenerationSession;
using namespace strandmodifier_testing;
using Lm = Kv::LengthModifier;

// A class that takes or changes everything answers this mask, bits 0 to 9 and bit 13, not all
// ones. The masks are compared for equality, so one more or one less bit fails the row.
constexpr ChannelMask kAll = 0x23FF;
constexpr Class_ID kStrandsClass(0x0BFD4D76, 0x5DC22B67);
constexpr Class_ID kHairObjectClass(0x65C071FC, 0x27DC3EB0);

// The expected answers are written out a second time here instead of being read from the row
// table. A row changed in the table therefore fails until its entry below is changed with it.
struct FixedAnswers {
    int row;
    ChannelMask used;
    ChannelMask changed;
    bool changeTopology;
    bool hasUVW;
    Class_ID input;
    // Sub-animatables, references and blocks: 1 for the classes with a block.
    int blocks;
};

// One row per class of the table; a class not built yet is checked against the table alone.
const FixedAnswers kFixedAnswers[] = {
    {9, 0x93, 0x02, false, false, kStrandsClass, 1},    {11, 0x03, 0x86, false, false, kStrandsClass, 1},
    {12, kAll, kAll, true, true, kStrandsClass, 1},     {13, 0x93, 0x02, false, false, kStrandsClass, 1},
    {14, 0x93, kAll, false, true, kStrandsClass, 1},    {15, 0x93, 0x02, false, false, kStrandsClass, 1},
    {18, 0x83, 0x03, false, true, kStrandsClass, 1},    {19, 0x87, 0x02, false, true, kHairObjectClass, 1},
    {20, 0x93, 0x02, false, false, kHairObjectClass, 1}, {21, 0x97, 0x02, false, false, kStrandsClass, 1},
    {46, 0x93, 0x02, false, false, kStrandsClass, 1},   {49, 0x93, 0x03, true, true, kStrandsClass, 1},
    {50, 0x93, kAll, false, true, kStrandsClass, 1},    {51, 0x13, 0x02, false, false, kStrandsClass, 1},
    {53, kAll, kAll, false, true, kStrandsClass, 1},    {54, 0x93, 0x80, false, false, kStrandsClass, 1},
    {57, 0x86, 0x02, false, false, kStrandsClass, 1},   {59, 0x93, 0x02, false, false, kStrandsClass, 1},
    {60, 0x93, 0x02, false, false, kStrandsClass, 1},   {61, 0x93, 0x02, false, false, kStrandsClass, 1},
    {62, 0x93, 0x03, true, false, kStrandsClass, 1},    {66, kAll, 0x02, false, false, defObjectClassID, 0},
    {67, kAll, kAll, true, false, kStrandsClass, 0},    {68, 0x93, kAll, false, false, kStrandsClass, 1},
};

TEST(StrandModifiers, EveryClassAnswersItsRowAndItsFixedAnswers)
{
    // The loop walks only the list above, so a row added to the table without an entry here would
    // go unchecked. Comparing the two sizes first catches that.
    ASSERT_EQ(Kv::StrandModifierRows().size(), std::size(kFixedAnswers));
    GenerationSession session;
    ASSERT_TRUE(session.loaded);
    for (const FixedAnswers& expected : kFixedAnswers) {
        SCOPED_TRACE("row " + std::to_string(expected.row));
        // The number is the class's row in the class table, not a position in the list: the
        // numbers have gaps (15 is followed by 18), so the row is looked up by number and not by
        // index.
        const Kv::StrandModifierRow& row = Kv::StrandModifierRowOf(expected.row);
        EXPECT_EQ(row.used, expected.used);
        EXPECT_EQ(row.changed, expected.changed);
        EXPECT_EQ(row.changeTopology, expected.changeTopology);
        EXPECT_EQ(row.hasUVW, expected.hasUVW);

        // Two tables are checked against each other: the strand row gives the channel answers, the
        // class table the class id, the internal name and the feature gate.
        const Tavrin::Plugins::Autodesk::Max::ClassRow& table = Tavrin::Plugins::Autodesk::Max::ClassTableRow(expected.row);
        ClassDesc* desc = session.LibClassDesc(expected.row);
        // Without its feature a gated row must have no descriptor at all, so nothing past this
        // point applies to it. Its channel masks and flags were already compared above.
        if (table.gate != Tavrin::Plugins::Autodesk::Max::Gate::None) {
            EXPECT_EQ(desc, nullptr) << "a gated row without its feature";
            continue;
        }
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(desc->SuperClassID(), OSM_CLASS_ID);
        EXPECT_EQ(desc->ClassID(), table.classId);
        EXPECT_STREQ(desc->InternalName(), table.internalName);
        EXPECT_STREQ(desc->Category(), "TAVRIN Kavrilon");
        EXPECT_NE(desc->IsPublic(), 0);
        // Create hands back an untyped pointer, so the cast below is not checked by the language.
        // It relies on the superclass id compared above, which says that the object is a Modifier.
        void* made = desc->Create(FALSE);
        if (!made)
            continue;  // not built yet
        auto* mod = static_cast<Modifier*>(made);
        EXPECT_EQ(mod->ClassID(), table.classId);
        EXPECT_EQ(mod->SuperClassID(), OSM_CLASS_ID);
        EXPECT_EQ(mod->ChannelsUsed(), expected.used);
        EXPECT_EQ(mod->ChannelsChanged(), expected.changed);
        // The host answers with an integer truth value, so it is turned into a bool before the
        // comparison; any nonzero answer counts as true.
        EXPECT_EQ(mod->ChangeTopology() != FALSE, expected.changeTopology);
        EXPECT_EQ(mod->HasUVW() != 0, expected.hasUVW);
        EXPECT_EQ(mod->InputType(), expected.input);
        MSTR name;
        mod->GetClassName(name);
        // The name is asked of the instance and of the descriptor, two separate answers that must
        // agree.
        EXPECT_STREQ(name.data(), desc->ClassName());
        EXPECT_EQ(mod->NumSubs(), expected.blocks);
        EXPECT_EQ(mod->NumRefs(), expected.blocks);
        EXPECT_EQ(mod->NumParamBlocks(), expected.blocks);
        // The one block is reached by four routes: as parameter block 0, as sub-animatable 0, as
        // reference 0 and by its own id. They must give the same pointer, because saving, cloning
        // and the track view each use a different one.
        if (expected.blocks == 1) {
            IParamBlock2* block = mod->GetParamBlock(0);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(mod->SubAnim(0), block);
            EXPECT_EQ(mod->GetReference(0), block);
            EXPECT_EQ(mod->GetParamBlockByID(block->ID()), block);
            // An id that is not the block's must give null. A lookup that returned the only block
            // whatever the id would pass the line before and fail here.
            EXPECT_EQ(mod->GetParamBlockByID(static_cast<BlockID>(block->ID() + 1)), nullptr);
            EXPECT_EQ(std::string(mod->SubAnimName(0).data()), "Parameters");
        }
        // The modifier was never put on a node, so no reference keeps or frees it and the test
        // deletes it by hand.
        mod->DeleteThis();
    }
}

// Whatever the class, an object without hair, or no object at all, comes back as it went in, and
// no failure leaves the host entry.
TEST(StrandModifiers, AnObjectWithoutHairPassesEveryClassUnchanged)
{
    GenerationSession session;
    for (const Kv::StrandModifierRow& row : Kv::StrandModifierRows()) {
        ClassDesc* desc = session.LibClassDesc(row.classRow);
        // A row can lack a descriptor (its feature is off) or give a null instance; both come to a
        // null modifier here and the row is skipped.
        auto* mod = desc ? static_cast<Modifier*>(desc->Create(FALSE)) : nullptr;
        if (!mod)
            continue;
        SCOPED_TRACE("row " + std::to_string(row.classRow));
        Object* plain = static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
        // The interval of 10 to 20 is neither empty nor endless and holds the time 15 used below,
        // so a modifier that narrows it to the instant shows up as well as one that widens it.
        plain->SetChannelValidity(GEOM_CHAN_NUM, Interval(10, 20));
        ObjectState os(plain);
        ModContext mc;
        // The call is made directly, with a default context and a null node, so a class must find
        // out that there is no hair before it needs either of them.
        EXPECT_NO_THROW(mod->ModifyObject(15, mc, &os, nullptr));
        EXPECT_EQ(os.obj, plain);
        if (row.classRow != 66) {  // force render narrows any object
            EXPECT_EQ(plain->ChannelValidity(15, GEOM_CHAN_NUM), Interval(10, 20));
        }
        // A default state carries no object. The modifier must not reach through the null pointer,
        // and must leave it null.
        ObjectState none;
        EXPECT_NO_THROW(mod->ModifyObject(15, mc, &none, nullptr));
        EXPECT_EQ(none.obj, nullptr);
        plain->DeleteThis();
        mod->DeleteThis();
    }
}

// A saved scene or a script can put any value into a block. With NaN, an infinity or a float far
// past its range in each float parameter of every strand modifier, and the ends of int and 0, -1
// in each ranged int, saved in a scene and loaded, the stack evaluates to strands whose every point
// is a finite number (the value was refused or clamped, with a warning).
TEST(StrandModifiers, HostileValuesInASavedSceneLeaveEveryPointFinite)
{
    GenerationSession session;
    ASSERT_TRUE(session.loaded);
    // The two large finite values lie just inside the float range, which ends near 3.4e38. They
    // pass a test for finite numbers, yet doubling one gives infinity, so only a range check stops
    // them.
    constexpr float kFloats[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), 3.0e38f, -3.0e38f};
    constexpr int kInts[] = {-1, 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
    constexpr int kLargestRangeEnd = 1000000;
    // Every strand modifier, and the modifiers that grow hair from the guides.
    std::vector<Class_ID> classes;
    // Only the class ids are kept. A row whose feature is off has no descriptor and drops out
    // here; a class that cannot be made drops out later, when its probe comes back null.
    for (const Kv::StrandModifierRow& row : Kv::StrandModifierRows())
        if (ClassDesc* desc = session.LibClassDesc(row.classRow))
            classes.push_back(desc->ClassID());
    classes.push_back(Kv::PropagationModifierClassId);
    classes.push_back(Kv::HairFromGuidesModifierClassId);
    // Counts the cases that reached strands. Several branches below skip quietly, and without the
    // count a run that skipped them all would pass.
    int walked = 0;
    for (const Class_ID& id : classes) {
        // The probe serves only to read the parameter descriptions. Each case below builds its own
        // scene with a new modifier of the same class.
        auto* probe = static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, id));
        if (!probe)
            continue;
        MSTR className;
        probe->GetClassName(className);
        // One value to write. The flag tells which of the two numbers counts; the other is filled
        // with zero and ignored. The name is a copy because the probe is deleted before the cases
        // run.
        struct Bad {
            ParamID param;
            std::string name;
            bool isFloat;
            float f;
            int i;
        };
        std::vector<Bad> cases;
        if (IParamBlock2* block = probe->GetParamBlock(0))
            for (const ParamDef& def : block->GetDesc()->paramdefs) {
                // A case writes one value at entry 0, so list parameters are left out.
                if (IsTabType(def.type))
                    continue;
                // Parameters are sorted by how they are stored and not by their declared type, so
                // every type kept as a float gets the float values. An integer without a range is
                // skipped, since it has no end to come to.
                const ParamStorage storage = StorageOf(BaseType(def.type));
                if (storage == ParamStorage::Float)
                    for (const float f : kFloats)
                        cases.push_back({def.ID, def.int_name.data(), true, f, 0});
                else if (storage == ParamStorage::Int && def.has_range)
                    for (const int i : kInts)
                        // INT_MAX comes to the range's end; a count whose range reaches a billion
                        // strands asks, at its end, for more memory than a test may take.
                        if (i != std::numeric_limits<int>::max() || def.range_high.i <= kLargestRangeEnd)
                            cases.push_back({def.ID, def.int_name.data(), false, 0.0f, i});
            }
        probe->DeleteThis();
        for (const Bad& bad : cases) {
            // The trace names class, parameter and value, for the same assertions run for hundreds
            // of combinations and a bare failure would not tell which.
            SCOPED_TRACE(std::string(className.data()) + "." + bad.name + " = " +
                         (bad.isFloat ? std::to_string(bad.f) : std::to_string(bad.i)));
            // Each case starts from an empty scene, so the scene saved below holds one bad value
            // and nothing left over from the case before.
            session.core->ResetScene();
            // Guides grown on a sphere: strands a saved scene rebuilds.
            Kv::GuidesFromMeshModifier* guides = nullptr;
            // The helper fills the guides pointer and names the node. The name is the only way
            // back to the node after loading, when these pointers are no longer good.
            INode* node = session.SphereWithModifier(guides, 8, "Strands");
            guides->pblock->SetValue(Kv::GuidesFromMeshModifier::Parameter_Count, 0, 12);
            // The modifier goes on top of the guides, so the bad value acts on real strands
            // instead of being passed over for want of hair.
            Modifier* mod = AddModifier(session.core, node, id);
            ASSERT_NE(mod, nullptr);
            // The two calls look alike but pick different overloads by the type of the value.
            // Passing the wrong one would store a converted number, not the one in the trace.
            if (bad.isFloat)
                mod->GetParamBlock(0)->SetValue(bad.param, 0, bad.f);
            else
                mod->GetParamBlock(0)->SetValue(bad.param, 0, bad.i);
            std::vector<uint8_t> bytes;
            // The bad value must survive saving and loading without an error: the scene is
            // expected to load, and the value to be dealt with on evaluation.
            ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
            session.core->ResetScene();
            std::string error;
            ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
            INode* loaded = session.core->GetINodeByName("Strands");
            ASSERT_NE(loaded, nullptr);
            // No strands is an accepted outcome, since a class may hand back something other than
            // hair. Such a case is not counted as walked.
            const Kv::Hair* hair = StrandsOf(loaded->EvalWorldState(0).obj);
            if (!hair)
                continue;
            const std::vector<Vector3> points = PointsOf(*hair);
            // One not finite coordinate in one point is enough to fail. An empty list of points
            // passes, because there is then nothing to be wrong.
            EXPECT_TRUE(std::all_of(points.begin(), points.end(), [](const Vector3& p) {
                return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
            }));
            ++walked;
        }
    }
    EXPECT_GT(walked, 0);
    session.core->ResetScene();
}

// The check every evaluation reads through: a value inside its range, or at its default, stays; one
// past it comes to the end it is past, NaN to the default, each with a warning naming the
// parameter.
TEST(StrandModifiers, BlockValuesPastTheirRangeComeToItsEndWithAWarningNamingTheParameter)
{
    GenerationSession session;
    ASSERT_TRUE(session.loaded);
    auto* length = static_cast<Lm*>(static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::LengthModifierClassId)));
    ASSERT_NE(length, nullptr);
    IParamBlock2* block = length->pblock;
    // The value parameter runs from 0 to 999 with a default of 1: 3.0e38 comes to 999, -1 to 0 and
    // NaN to 1. For the maximum, 99999 is taken as it is, and 1.0e30 comes to that same number.
    const struct {
        ParamID id;
        float given, used;
    } floats[] = {
        {Lm::Parameter_Value, 5.0f, 5.0f},          {Lm::Parameter_Value, 3.0e38f, 999.0f},
        {Lm::Parameter_Value, -3.0e38f, 0.0f},      {Lm::Parameter_Value, -1.0f, 0.0f},
        {Lm::Parameter_Value, std::numeric_limits<float>::quiet_NaN(), 1.0f},
        {Lm::Parameter_Value, -std::numeric_limits<float>::infinity(), 0.0f},
        {Lm::Parameter_MaximumValue, 99999.0f, 99999.0f}, {Lm::Parameter_MaximumValue, 1.0e30f, 99999.0f},
    };
    for (const auto& c : floats) {
        SCOPED_TRACE(std::to_string(c.id) + ": " + std::to_string(c.given));
        // A new capture for each case, so that a warning from the case before cannot count for
        // this one.
        Tavrin::Testing::LogCapture log;
        // The comparison is exact. The results are range ends, defaults or the untouched input,
        // not computed numbers, so no tolerance is needed.
        EXPECT_EQ(Tavrin::Plugins::Autodesk::Max::CheckedBlockFloat(block, c.id, c.given), c.used);
        // The quotes are part of the text searched for. They tie the match to the whole parameter
        // name, so a message about another parameter whose name merely contains this one does not
        // count.
        const std::wstring name = c.id == Lm::Parameter_Value ? L"'value'" : L"'maximumValue'";
        const bool warned = std::any_of(log.Entries().begin(), log.Entries().end(),
                                        [&](const auto& e) { return e.message.find(name) != std::wstring::npos; });
        // A warning is expected exactly when the value was changed. NaN equals nothing, itself
        // included, so its case falls on the side that must warn.
        EXPECT_EQ(warned, !(c.given == c.used));
    }
    // The seed runs from 1 to 999999999, so 0 is already below it and comes to 1, as the smallest
    // int does; the largest int, 2147483647, comes to the upper end.
    const struct {
        int given, used;
    } seeds[] = {{7, 7}, {0, 1}, {-1, 1}, {std::numeric_limits<int>::min(), 1}, {std::numeric_limits<int>::max(), 999999999}};
    for (const auto& c : seeds) {
        SCOPED_TRACE("seed " + std::to_string(c.given));
        Tavrin::Testing::LogCapture log;
        EXPECT_EQ(Tavrin::Plugins::Autodesk::Max::CheckedBlockInt(block, Lm::Parameter_Seed, c.given), c.used);
        // Here the entries are counted: one for a changed seed and none for a kept one, so a
        // second message for the same value fails too.
        EXPECT_EQ(log.Entries().size(), c.given == c.used ? 0u : 1u);
    }
    length->DeleteThis();
}

// With its feature the force render row makes its class, which narrows the geometry channel to
// the instant and nothing else.
TEST(StrandModifiers, ForceRenderFollowsItsFeatureAndNarrowsOnlyGeometry)
{
    ::setenv("KV_3DSMAX_ENABLED_FEATURES", "TestTools", 1);
    {
        // The variable must be set before the session loads the plug-in, and the session ends with
        // this block, before the variable is removed. The setting belongs to the whole process,
        // and tests that expect a gated row to have no descriptor run in the same one.
        GenerationSession session;
        ClassDesc* desc = session.LibClassDesc(66);
        ASSERT_NE(desc, nullptr);
        EXPECT_STREQ(desc->ClassName(), "Force Render");
        EXPECT_STREQ(desc->InternalName(), "ForceRender");
        auto* mod = static_cast<Modifier*>(desc->Create(FALSE));
        ASSERT_NE(mod, nullptr);
        EXPECT_EQ(mod->InputType(), defObjectClassID);
        EXPECT_EQ(mod->NumRefs(), 0);
        MSTR name;
        mod->GetClassName(name);
        EXPECT_STREQ(name.data(), "Force Render");
        Object* plain = static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
        // Both channels start with the same interval, so topology serves as the control: after
        // evaluating at 40, geometry must be 40 to 40 while topology still reads 0 to 100.
        plain->SetChannelValidity(GEOM_CHAN_NUM, Interval(0, 100));
        plain->SetChannelValidity(TOPO_CHAN_NUM, Interval(0, 100));
        ObjectState os(plain);
        ModContext mc;
        mod->ModifyObject(40, mc, &os, nullptr);
        EXPECT_EQ(os.obj, plain);
        EXPECT_EQ(plain->ChannelValidity(40, GEOM_CHAN_NUM), Interval(40, 40));
        EXPECT_EQ(plain->ChannelValidity(40, TOPO_CHAN_NUM), Interval(0, 100));
        // This class works on any object, so the missing one is tried here as well: with nothing
        // to narrow, the state stays empty.
        ObjectState none;
        mod->ModifyObject(40, mc, &none, nullptr);
        EXPECT_EQ(none.obj, nullptr);
        RemapDir remap;
        // The class has no references, so there is no block for the clone to copy, but it must
        // still come back as an instance of the same class. It is a separate object and is deleted
        // separately.
        auto* clone = static_cast<Modifier*>(mod->Clone(remap));
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(clone->ClassID(), mod->ClassID());
        clone->DeleteThis();
        plain->DeleteThis();
        mod->DeleteThis();
    }
    ::unsetenv("KV_3DSMAX_ENABLED_FEATURES");
}

// The hand-off keeps a copy of each incoming hair and hands the object on as it came.
TEST(StrandModifiers, TheRendererHandOffCopiesEachIncomingHairAndChangesNothing)
{
    GenerationSession session;
    INode* node = StrandsNode(session.core);
    auto* length = static_cast<Lm*>(AddModifier(session.core, node, Kv::LengthModifierClassId));
    ASSERT_NE(length, nullptr);
    // While animate mode is on, a value set at a time becomes a key there. Without it the second
    // call would replace the first and the two evaluations below would see the same strands.
    AnimateOn();
    length->pblock->SetValue(Lm::Parameter_Value, 0, 1.0f);
    length->pblock->SetValue(Lm::Parameter_Value, 100, 0.5f);
    // Animate mode is shared by the whole host. Left on, it would make later calls write keys
    // where a plain value is meant.
    AnimateOff();
    // Added after the length modifier, so it sits above it and receives strands that are already
    // shortened.
    auto* handOff = static_cast<Kv::ArnoldKavrilonModifier*>(AddModifier(session.core, node, Kv::ArnoldKavrilonModifierClassId));
    ASSERT_NE(handOff, nullptr);
    // Adding the modifier does not fill the copy; only an evaluation does, so it holds no strands
    // yet.
    EXPECT_EQ(handOff->GetHairCopy().GetStrandCount(), 0);
    // The two times have different strands: 4 long at 0, and 4 * 0.5 = 2 long at 100. A copy taken
    // once and kept would match the first and fail the second.
    for (const TimeValue t : {TimeValue(0), TimeValue(100)}) {
        SCOPED_TRACE(t);
        const ObjectState os = node->EvalWorldState(t);
        Kv::Hair* result = StrandsOf(os.obj);
        ASSERT_NE(result, nullptr);
        // The copy is compared point by point and without tolerance: copying involves no
        // arithmetic, so nothing may differ.
        EXPECT_EQ(PointsOf(handOff->GetHairCopy()), PointsOf(*result));
        EXPECT_NEAR(LengthsOf(*result)[0], t == 0 ? 4.0f : 2.0f, 1e-4f) << "the hand-off changes nothing";
    }
    RemapDir remap;
    auto* clone = static_cast<Kv::ArnoldKavrilonModifier*>(static_cast<Modifier*>(handOff->Clone(remap)));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetHairCopy().GetStrandCount(), 0) << "a clone fills its own copy";
    clone->DeleteThis();
}

// ---- length ----

struct LengthStack : ModifierStack<Lm> {
    // A modifier that could not be made leaves the pointer null, so each test that uses this stack
    // asserts the pointer before going on.
    LengthStack() : ModifierStack(Kv::LengthModifierClassId) {}
};

TEST(LengthModifier, DefaultsKeepLengthsAndAnAbsoluteLengthSetsThem)
{
    LengthStack stack;
    ASSERT_NE(stack.mod, nullptr);
    // With the default factor of 1 the strands keep the length they were built with. Their points
    // lie one unit apart, so a strand with n points is n - 1 long, which is the 4 that the other
    // tests count from.
    const std::vector<float> before = stack.Lengths();
    // The size is asserted first, because the loop over the lengths would pass on an empty list.
    ASSERT_EQ(before.size(), static_cast<size_t>(kStrands));
    for (float length : before)
        ASSERT_FLOAT_EQ(length, kPoints - 1.0f);
    // The maximum's default stays above its range, so long strands are not clamped.
    float maximum = 0.0f;
    // Reading a value narrows the interval passed in to the time for which the value holds.
    // Nothing here uses that, so it starts as forever and is dropped.
    Interval ignored = FOREVER;
    stack.mod->pblock->GetValue(Lm::Parameter_MaximumValue, 0, maximum, ignored);
    EXPECT_FLOAT_EQ(maximum, 99999.0f);

    // With the flag set the value is the length itself: 5 gives strands 5 long, where a factor
    // would give 4 * 5 = 20. No strand is touched between the steps, so the change must reach the
    // result through the block.
    stack.mod->pblock->SetValue(Lm::Parameter_SetAbsoluteLength, 0, 1);
    stack.mod->pblock->SetValue(Lm::Parameter_Value, 0, 5.0f);
    for (float length : stack.Lengths())
        EXPECT_NEAR(length, 5.0f, 1e-4f);
    // Back to a factor, applied to the incoming strands and not to the last result: 4 * 0.5 = 2,
    // not 5 * 0.5 = 2.5.
    stack.mod->pblock->SetValue(Lm::Parameter_SetAbsoluteLength, 0, 0);
    stack.mod->pblock->SetValue(Lm::Parameter_Value, 0, 0.5f);
    for (float length : stack.Lengths())
        EXPECT_NEAR(length, 2.0f, 1e-4f);
}

// Strand s is in group s % 4 + 1.
TEST(LengthModifier, StrandGroupPatternWinsOverTheLegacyGroup)
{
    struct Case {
        const char* pattern;
        int legacy;
        std::vector<int> shortenedGroups;
    };
    // A filled pattern decides alone: "2" with legacy group 3 shortens group 2 only. An empty
    // pattern falls back to the legacy group, and 0 there means every group. The comma lists
    // groups and the colon spans them, so "2:3" takes both.
    const Case cases[] = {
        {"", 0, {1, 2, 3, 4}},
        {"", 3, {3}},
        {"2", 3, {2}},
        {"1,4", 0, {1, 4}},
        {"2:3", 1, {2, 3}},
    };
    LengthStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.mod->pblock->SetValue(Lm::Parameter_Value, 0, 0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("pattern '") + c.pattern + "', legacy " + std::to_string(c.legacy));
        // Both parameters are written for every case, since the stack is shared and a pattern left
        // from the case before would win over the legacy group.
        stack.mod->pblock->SetValue(Lm::Parameter_StrandGroupPattern, 0, c.pattern);
        stack.mod->pblock->SetValue(Lm::Parameter_GroupIndex, 0, c.legacy);
        const std::vector<float> lengths = stack.Lengths();
        ASSERT_EQ(lengths.size(), static_cast<size_t>(kStrands));
        for (int s = 0; s < kStrands; ++s) {
            // For example strand 5 is in group 5 % 4 + 1 = 2. With the pattern "1,4", strands 0, 3
            // and 4 come to 2 and strand 5 stays at 4, so the strands left alone are checked too.
            const int group = s % 4 + 1;
            const bool shortened = std::find(c.shortenedGroups.begin(), c.shortenedGroups.end(), group) != c.shortenedGroups.end();
            EXPECT_NEAR(lengths[static_cast<size_t>(s)], shortened ? 2.0f : 4.0f, 1e-4f) << "strand " << s;
        }
    }
}

// Texture channel c of every strand holds u = 0.2 (c + 1); a gradient along u gives its sample.
// The map on host channel 3 is sampled on the strands' channel 2 (u = 0.6), whatever the block's
// unused map-channel parameter says.
TEST(LengthModifier, AMapIsSampledOnItsOwnChannel)
{
    struct Case {
        int mapChannel;
        int blockChannel;
        bool inverted;
        float length;
    };
    // The first two cases differ only in the block's channel and expect the same 2.4. Inverting
    // turns the sample into one minus itself: host channel 4 reads 0.8, so the length is 4 * 0.2 =
    // 0.8.
    const Case cases[] = {
        {3, 0, false, 4.0f * 0.6f},
        {3, 1, false, 4.0f * 0.6f},
        {1, 3, false, 4.0f * 0.2f},
        {4, 0, true, 4.0f * (1.0f - 0.8f)},
    };
    LengthStack stack;
    ASSERT_NE(stack.mod, nullptr);
    // The coordinates are written to the base object below the modifier, so they flow up the stack
    // with the strands and are there when the map is sampled.
    SetTextureChannels(BaseOf(stack.node));
    auto* map = new GradientTexmap();
    map->axis = 0;
    // The block's reference keeps the map alive from here on, so the test does not delete it. The
    // plain pointer stays usable for changing the map's channel in the loop.
    stack.mod->pblock->SetValue(Lm::Parameter_LengthMap, 0, static_cast<ReferenceTarget*>(map));
    for (const Case& c : cases) {
        SCOPED_TRACE("map channel " + std::to_string(c.mapChannel));
        map->SetMapChannel(c.mapChannel);
        stack.mod->pblock->SetValue(Lm::Parameter_MapChannel, 0, c.blockChannel);
        stack.mod->pblock->SetValue(Lm::Parameter_MapChannelInvert, 0, c.inverted ? 1 : 0);
        for (float length : stack.Lengths())
            EXPECT_NEAR(length, c.length, 1e-4f);
    }
}

// The record the operator-stack export writes, field by field from the block.
TEST(LengthModifier, ItsRecordTakesEveryFieldFromTheBlock)
{
    namespace Ops = Tavrin::Plugins::Kavrilon::Standalone::Operators;
    LengthStack stack;
    ASSERT_NE(stack.mod, nullptr);
    IParamBlock2* block = stack.mod->pblock;
    recordmapping_testing::RecordMapping mapping;

    // Mapped before anything is set, so these are the block's defaults as the record sees them.
    // With no map and no channel assigned, both of those parts must come out as null and not as an
    // empty map or channel 0.
    const Ops::LengthParams fresh = mapping.Map<Ops::LengthParams>(*stack.mod);
    EXPECT_EQ(fresh.strandGroupPattern, "");
    EXPECT_FLOAT_EQ(fresh.value, 1.0f);
    EXPECT_FLOAT_EQ(fresh.minimumValue, 0.001f);
    EXPECT_FLOAT_EQ(fresh.maximumValue, 99999.0f);
    EXPECT_FLOAT_EQ(fresh.randomize, 0.0f);
    EXPECT_EQ(fresh.randomSeed, 1);
    EXPECT_FALSE(fresh.useScaling);
    EXPECT_EQ(fresh.mapAndChannel.mapOrNull.textureMap, nullptr);
    EXPECT_TRUE(fresh.mapAndChannel.channelOrNull.IsNull());

    struct PatternCase {
        const char* pattern;
        int legacy;
        const char* expected;
    };
    // The record has no field for the legacy group, so it travels as a pattern: group 3 becomes
    // "3". A pattern already present is kept, and group 0 leaves the pattern empty.
    for (const PatternCase& c : {PatternCase{"", 3, "3"}, PatternCase{"2+", 3, "2+"}, PatternCase{"", 0, ""}}) {
        block->SetValue(Lm::Parameter_StrandGroupPattern, 0, c.pattern);
        block->SetValue(Lm::Parameter_GroupIndex, 0, c.legacy);
        EXPECT_EQ(mapping.Map<Ops::LengthParams>(*stack.mod).strandGroupPattern, c.expected) << c.pattern << " " << c.legacy;
    }

    auto* map = new GradientTexmap();
    // The map's channel is 3 and the block's, set below, is 1. The two differ so that the record
    // shows which was taken.
    map->SetMapChannel(3);
    block->SetValue(Lm::Parameter_LengthMap, 0, static_cast<ReferenceTarget*>(map));
    block->SetValue(Lm::Parameter_MapChannel, 0, 1);
    block->SetValue(Lm::Parameter_MapChannelInvert, 0, 1);
    // The block packs the channel into one integer, which the record splits up again: 0x200 must
    // come out as type 1 and index 1.
    block->SetValue(Lm::Parameter_LengthChan, 0, 0x200);
    block->SetValue(Lm::Parameter_Value, 0, 5.0f);
    block->SetValue(Lm::Parameter_SetAbsoluteLength, 0, 1);
    block->SetValue(Lm::Parameter_MinimumValue, 0, 0.5f);
    block->SetValue(Lm::Parameter_MaximumValue, 0, 7.0f);
    block->SetValue(Lm::Parameter_Randomize, 0, 0.25f);
    block->SetValue(Lm::Parameter_Seed, 0, 42);
    block->SetValue(Lm::Parameter_UseScaling, 0, 1);
    // The second argument is a scale, and 10 is far enough from 1 to show in the record if it were
    // applied: the value must stay 5, not become 50 or 0.5.
    const Ops::LengthParams set = mapping.Map<Ops::LengthParams>(*stack.mod, 10.0f);
    EXPECT_FLOAT_EQ(set.value, 5.0f) << "copied unscaled, and no absolute-length flag travels";
    EXPECT_FLOAT_EQ(set.minimumValue, 0.5f);
    EXPECT_FLOAT_EQ(set.maximumValue, 7.0f);
    EXPECT_FLOAT_EQ(set.randomize, 0.25f);
    EXPECT_EQ(set.randomSeed, 42);
    EXPECT_TRUE(set.useScaling);
    EXPECT_EQ(set.mapAndChannel.mapOrNull.textureMap, map);
    EXPECT_TRUE(set.mapAndChannel.mapOrNull.inverted);
    EXPECT_EQ(set.mapAndChannel.mapOrNull.uvChannel, 3) << "the map's own channel";
    // A fatal check, because the two lines after it read through the channel.
    ASSERT_FALSE(set.mapAndChannel.channelOrNull.IsNull());
    EXPECT_EQ(set.mapAndChannel.channelOrNull.Get().type, 1);
    EXPECT_EQ(set.mapAndChannel.channelOrNull.Get().index, 1);
}

// The host's slider stays at 0 while the stack is evaluated at 100 (a render of a later frame):
// the keyed value at 100 applies and the result is valid only around 100.
TEST(LengthModifier, AnAnimatedValueAwayFromTheSliderUsesItsValueThereAndNarrowsValidity)
{
    LengthStack stack;
    ASSERT_NE(stack.mod, nullptr);
    // The slider is set explicitly, as the test depends on its time differing from the time
    // evaluated below.
    stack.session.core->SetTime(0, FALSE);
    AnimateOn();
    stack.mod->pblock->SetValue(Lm::Parameter_Value, 0, 1.0f);
    stack.mod->pblock->SetValue(Lm::Parameter_Value, 100, 0.5f);
    AnimateOff();
    // Evaluated at 100 with the slider at 0. A modifier that read its block at the slider's time
    // would use the factor 1 and leave the strands 4 long instead of 2.
    const ObjectState os = stack.node->EvalWorldState(100);
    Kv::Hair* hair = StrandsOf(os.obj);
    ASSERT_NE(hair, nullptr);
    for (float length : LengthsOf(*hair))
        EXPECT_NEAR(length, 2.0f, 1e-4f);
    const Interval valid = os.obj->ChannelValidity(100, GEOM_CHAN_NUM);
    EXPECT_FALSE(valid.InInterval(0)) << "the result at 100 must not stand for frame 0";
    EXPECT_TRUE(valid.InInterval(100));
    // Grooms and scripts still read through the container at the slider's time.
    float value = 0.0f;
    // Read after the evaluation at 100, so it also shows that evaluating at another time does not
    // change what this call sees.
    stack.mod->GetValue(Lm::Parameter_Value, value);
    EXPECT_FLOAT_EQ(value, 1.0f);
}

// Records the messages a stack above the modifier hears.
class MessageListener : public ReferenceMaker {
public:
    // The listener is a dependent with one reference. Holding the modifier there is what makes the
    // host deliver the modifier's messages to it.
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int) override { return target; }
    // Called by the host while it registers or drops the reference. Setting the field directly
    // would leave the listener unregistered, and it would hear nothing.
    void SetReference(int, RefTargetHandle t) override { target = t; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage m, bool) override
    {
        // Plain change messages are left out: they come with any parameter or validity change, and
        // their number would blur the order of the editing messages the test compares.
        if (m != REFMSG_CHANGE)
            messages.push_back(m);
        // Success lets the notification go on to further dependents.
        return REF_SUCCEED;
    }
    RefTargetHandle target = nullptr;
    std::vector<RefMessage> messages;
};

// While the rollout is open the modifier is never valid, so every change evaluates it; once closed
// it is valid as long as its block.
TEST(LengthModifier, EditingSendsItsMessagesInOrderAndHoldsValidityAtNever)
{
    LengthStack stack;
    ASSERT_NE(stack.mod, nullptr);
    // Two keys with different values make the parameter move between 0 and 200 and stand still
    // outside them. The expected intervals follow: only the instant at 100, and 200 to the end of
    // time when asked at 400.
    AnimateOn();
    stack.mod->pblock->SetValue(Lm::Parameter_Randomize, 0, 0.0f);
    stack.mod->pblock->SetValue(Lm::Parameter_Randomize, 200, 0.5f);
    AnimateOff();
    EXPECT_EQ(stack.mod->LocalValidity(100), Interval(100, 100));
    MessageListener listener;
    listener.ReplaceReference(0, stack.mod);
    // Making the modifier the edited object opens its rollout. The three times lie before the
    // first key, between the keys and after the last, so the answer is shown not to depend on the
    // block.
    stack.session.core->SetCurEditObject(stack.mod);
    for (const TimeValue t : {TimeValue(-50), TimeValue(100), TimeValue(400)})
        EXPECT_EQ(stack.mod->LocalValidity(t), NEVER);
    stack.session.core->SetCurEditObject(nullptr);
    // The same answer as before editing: closing the rollout must give the block's validity back
    // and not leave the modifier at never.
    EXPECT_EQ(stack.mod->LocalValidity(100), Interval(100, 100));
    EXPECT_EQ(stack.mod->LocalValidity(400), Interval(200, TIME_PosInfinity));
    // The whole list is compared, so a message too many, a missing one or a swapped pair fails.
    EXPECT_EQ(listener.messages, (std::vector<RefMessage>{REFMSG_BEGIN_EDIT, REFMSG_MOD_DISPLAY_ON, REFMSG_END_EDIT,
                                                          REFMSG_MOD_DISPLAY_OFF}));
    // The reference must be dropped before the listener goes out of scope, or the modifier would
    // keep a dependent that no longer exists.
    listener.DeleteAllRefsFromMe();
}

// An object without the hair interface goes through untouched, validity and all.
TEST(LengthModifier, AnObjectWithoutHairPassesUnchanged)
{
    GenerationSession session;
    // Made loose, without node or stack, so the call below is the only thing that can change the
    // object's validity.
    auto* mod = static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::LengthModifierClassId));
    ASSERT_NE(mod, nullptr);
    Object* plain = static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
    ASSERT_NE(plain, nullptr);
    plain->SetChannelValidity(GEOM_CHAN_NUM, Interval(10, 20));
    ObjectState os(plain);
    ModContext mc;
    mod->ModifyObject(15, mc, &os, nullptr);
    EXPECT_EQ(os.obj, plain);
    EXPECT_EQ(plain->ChannelValidity(15, GEOM_CHAN_NUM), Interval(10, 20));
    ObjectState none;
    mod->ModifyObject(15, mc, &none, nullptr);
    EXPECT_EQ(none.obj, nullptr);
    plain->DeleteThis();
    mod->DeleteThis();
}

// Edits run through the host's undo: each set is one step, undone and redone with the stack following.
TEST(LengthModifier, ParameterChangesAreUndoneAndRedone)
{
    LengthStack stack;
    ASSERT_NE(stack.mod, nullptr);
    // Clears any steps recorded earlier, so that the two undos below can only take back the two
    // steps made here.
    theHold.ClearStack();
    // Changes between Begin and Accept become one step. Each edit gets its own pair so that they
    // can be undone one at a time.
    theHold.Begin();
    stack.mod->pblock->SetValue(Lm::Parameter_Value, 0, 0.25f);
    theHold.Accept("Length");
    // 4 * 0.25 = 1. The strands are evaluated after each edit, so a later undo has a stored result
    // to invalidate.
    EXPECT_NEAR(stack.Lengths()[0], 1.0f, 1e-4f);
    theHold.Begin();
    stack.mod->pblock->SetValue(Lm::Parameter_LengthChan, 0, 0x1);
    theHold.Accept("Assign guide channel");
    // Strand channel 0 holds 0 here: the factor drops to the minimum.
    EXPECT_NEAR(stack.Lengths()[0], 0.004f, 1e-4f);
    // The steps come back in reverse order: first the channel is cleared, which brings the factor
    // of 0.25 and the length 1 back, then the factor returns to 1 and the length to 4.
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(stack.mod->pblock->GetInt(Lm::Parameter_LengthChan, 0), 0);
    EXPECT_NEAR(stack.Lengths()[0], 1.0f, 1e-4f);
    ASSERT_TRUE(theHold.Undo());
    EXPECT_NEAR(stack.Lengths()[0], 4.0f, 1e-4f);
    // Redo runs in the order of the edits, factor first, so the lengths pass through 1 again
    // before they reach 4 * 0.001 = 0.004.
    ASSERT_TRUE(theHold.Redo());
    EXPECT_NEAR(stack.Lengths()[0], 1.0f, 1e-4f);
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(stack.mod->pblock->GetInt(Lm::Parameter_LengthChan, 0), 0x1);
    EXPECT_NEAR(stack.Lengths()[0], 0.004f, 1e-4f);
    // The recorded steps refer to the block, so they are dropped while the stack that owns it is
    // still alive.
    theHold.ClearStack();
}

// A clone and a saved and loaded scene keep every parameter, keys included.
TEST(LengthModifier, CloneSaveAndLoadKeepTheBlock)
{
    LengthStack stack;
    ASSERT_NE(stack.mod, nullptr);
    IParamBlock2* block = stack.mod->pblock;
    // The values differ from the block's defaults (the seed's is 1), so a parameter that was lost
    // and came back at its default is noticed.
    block->SetValue(Lm::Parameter_Seed, 0, 77);
    block->SetValue(Lm::Parameter_StrandGroupPattern, 0, "2+");
    block->SetValue(Lm::Parameter_UseScaling, 0, 1);
    block->SetValue(Lm::Parameter_LengthChan, 0, 0x102);
    AnimateOn();
    block->SetValue(Lm::Parameter_Value, 0, 0.5f);
    block->SetValue(Lm::Parameter_Value, 50, 0.75f);
    AnimateOff();
    // One check for both ways of copying. The fatal assertion on a null block leaves only this
    // lambda, so the test itself goes on afterwards.
    auto check = [](IParamBlock2* b) {
        ASSERT_NE(b, nullptr);
        Interval ignored = FOREVER;
        float value = 0.0f;
        // Reading at both key times tells two kept keys from a single constant, which could match
        // only one of 0.75 and 0.5.
        b->GetValue(Lm::Parameter_Value, 50, value, ignored);
        EXPECT_FLOAT_EQ(value, 0.75f);
        b->GetValue(Lm::Parameter_Value, 0, value, ignored);
        EXPECT_FLOAT_EQ(value, 0.5f);
        EXPECT_EQ(b->GetInt(Lm::Parameter_Seed, 0), 77);
        EXPECT_EQ(b->GetInt(Lm::Parameter_UseScaling, 0), 1);
        EXPECT_EQ(b->GetInt(Lm::Parameter_LengthChan, 0), 0x102);
        const MCHAR* pattern = nullptr;
        b->GetValue(Lm::Parameter_StrandGroupPattern, 0, pattern, ignored);
        EXPECT_STREQ(pattern, "2+");
    };
    RemapDir remap;
    auto* clone = static_cast<Modifier*>(stack.mod->Clone(remap));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->ClassID(), Kv::LengthModifierClassId);
    // The clone must own a separate block. With a shared one every value would match, but an edit
    // of either modifier would change both.
    EXPECT_NE(clone->GetParamBlock(0), block);
    check(clone->GetParamBlock(0));
    clone->DeleteThis();

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*stack.session.core, bytes), IO_OK);
    // The reset takes the scene's objects with it, so from here on the earlier block and modifier
    // pointers must not be used; the modifier is found again through the node's name.
    stack.session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*stack.session.core, bytes, error), IO_OK) << error;
    INode* node = stack.session.core->GetINodeByName("Strands");
    ASSERT_NE(node, nullptr);
    IDerivedObject* derived = GetOrCreateDerivedObject(node);
    // Exactly one modifier: the clone was never part of the scene, and loading must not double the
    // stack.
    ASSERT_EQ(derived->NumModifiers(), 1);
    Modifier* loaded = derived->GetModifier(0);
    ASSERT_EQ(loaded->ClassID(), Kv::LengthModifierClassId);
    check(loaded->GetParamBlock(0));
}

// The stack's strands equal the operator run directly on the same strands, threads on and off.
TEST(LengthModifier, StackStrandsEqualTheOperatorRunDirectly)
{
    for (const bool parallel : {true, false}) {
        SCOPED_TRACE(parallel ? "parallel" : "serial");
        // A new stack for each mode, so the second result is computed and not taken from what the
        // first one stored.
        LengthStack stack;
        ASSERT_NE(stack.mod, nullptr);
        // Set before the evaluation below, which is where the strands are made and the choice
        // between threads and no threads takes effect.
        StackParallelSwitch switches(stack.session.PluginParallelSwitch(), parallel);
        stack.mod->pblock->SetValue(Lm::Parameter_Randomize, 0, 0.6f);
        stack.mod->pblock->SetValue(Lm::Parameter_Seed, 0, 9);
        stack.mod->pblock->SetValue(Lm::Parameter_Value, 0, 1.5f);
        stack.mod->pblock->SetValue(Lm::Parameter_UseScaling, 0, 1);
        stack.mod->pblock->SetValue(Lm::Parameter_StrandGroupPattern, 0, "1,3");
        const ObjectState os = stack.node->EvalWorldState(0);
        Kv::Hair* result = StrandsOf(os.obj);
        ASSERT_NE(result, nullptr);

        // The same starting strands as the node's, built separately, because the operator changes
        // the hair it is given.
        Kv::Hair direct;
        FillLikeTheNode(direct);
        Tavrin::Plugins::Kavrilon::Lengthener lengthener;
        using L = Tavrin::Plugins::Kavrilon::Lengthener;
        lengthener.SetValue(L::Randomize, 0.6f);
        lengthener.SetValue(L::RandomSeed, int32_t{9});
        lengthener.SetValue(L::Value, 1.5f);
        lengthener.SetValue(L::UseScaling, true);
        // The stack took these two limits from its block's defaults. The operator is run without a
        // block, so the same numbers are handed over explicitly.
        lengthener.SetValue(L::MinimumValue, 0.001f);
        lengthener.SetValue(L::MaximumValue, 99999.0f);
        lengthener.SetValue(L::StrandGroupPattern, L"1,3");
        ASSERT_TRUE(lengthener.Apply(direct));
        const std::vector<Vector3> expected = PointsOf(direct);
        const std::vector<Vector3> actual = PointsOf(*result);
        ASSERT_EQ(actual.size(), expected.size());
        // Compared without tolerance: both ways must run the same arithmetic with the same seed,
        // so even a difference in rounding counts as a change of behavior.
        for (size_t i = 0; i < actual.size(); ++i)
            EXPECT_EQ(actual[i], expected[i]) << "point " << i;
    }
}

// On hair grown from guides, an evaluation that follows a change of the growing modifier gives the
// very points of the first one, which built the viewport mesh (a scene read back evaluates first).
TEST(LengthModifier, OnGrownHairEveryEvaluationGivesTheSamePoints)
{
    GenerationSession session;
    Kv::GuidesFromMeshModifier* guides = nullptr;
    // The stack grows upward from here: the sphere, guides on its surface, hair grown from the
    // guides, then the length modifier on the grown hair.
    INode* node = session.SphereWithModifier(guides, 8);
    guides->pblock->SetValue(Kv::GuidesFromMeshModifier::Parameter_Count, 0, 20);
    auto* grow = static_cast<Kv::HairFromGuidesModifier*>(AddModifier(session.core, node, Kv::HairFromGuidesModifierClassId));
    ASSERT_NE(grow, nullptr);
    grow->pblock->SetValue(Kv::HairFromGuidesModifier::Parameter_DenseCount, 0, 400);
    grow->pblock->SetValue(Kv::HairFromGuidesModifier::Parameter_Count, 0, 60);
    auto* length = static_cast<Lm*>(AddModifier(session.core, node, Kv::LengthModifierClassId));
    ASSERT_NE(length, nullptr);
    length->pblock->SetValue(Lm::Parameter_Value, 0, 0.7f);
    // Evaluates the node anew on each call. Without hair it gives an empty list, which the
    // assertion on the first result turns into a failure instead of letting two empty lists
    // compare equal.
    const auto points = [&] {
        Kv::Hair* hair = StrandsOf(node->EvalWorldState(0).obj);
        return hair ? PointsOf(*hair) : std::vector<Vector3>();
    };
    const std::vector<Vector3> first = points();
    ASSERT_FALSE(first.empty());
    // Tells the stack that everything in the growing modifier changed although nothing did.
    // Without it the second call could simply return the stored result of the first.
    grow->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    EXPECT_EQ(points(), first);
}

}  // namespace strandmodifiers_test

namespace savedmaps_test {

using generation_testing::GenerationSession;
using namespace strandmodifier_testing;

// Each map slot of a block: a parameter id and, for a list of maps, the first entry.
struct MapSlot {
    // Borrowed from the object the slot was read from and good only while that object lives. The
    // name is a copy and outlasts it.
    IParamBlock2* block;
    ParamID id;
    bool tab;
    std::string name;
};

// Collects the slots from the parameter descriptions, so a map parameter added to a class is
// covered without a change here. Taking the base type makes a list of maps count like a single
// one; a block without a description is passed over.
std::vector<MapSlot> MapSlotsOf(ReferenceTarget* target)
{
    std::vector<MapSlot> slots;
    for (int b = 0; b < target->NumParamBlocks(); ++b)
        if (IParamBlock2* block = target->GetParamBlock(b); block && block->GetDesc())
            for (const ParamDef& def : block->GetDesc()->paramdefs)
                if (BaseType(def.type) == TYPE_TEXMAP)
                    slots.push_back({block, def.ID, IsTabType(def.type), def.int_name.data()});
    return slots;
}

// The scene saved, reset and loaded again: its node "Holder", null when the scene did not load.
INode* SavedAndLoaded(GenerationSession& session)
{
    std::vector<uint8_t> bytes;
    if (SaveSceneToBytes(*session.core, bytes) != IO_OK)
        return nullptr;
    // Emptying the scene makes every pointer into it stale, those of the caller included, and
    // ensures that what is found afterwards came from the saved bytes.
    session.core->ResetScene();
    std::string error;
    // A failed load reports its text here, since the caller sees only the null pointer.
    if (LoadSceneFromBytes(*session.core, bytes, error) != IO_OK) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    return session.core->GetINodeByName("Holder");
}

std::string MapFileOf(ReferenceTarget* target)
{
    // The cast gives null both for an empty slot and for a map of another kind. Either comes back
    // as a text that no file name matches, so the comparison fails with a readable message.
    auto* map = dynamic_cast<BitmapTex*>(target);
    return map ? map->GetMapName() : std::string("(no bitmap map)");
}

// A map given to any map parameter of the plug-in's modifiers and objects, and to each channel of
// the host's Standard material, comes back from a saved scene as a bitmap map naming its file.
TEST(SavedMaps, EveryMapSlotKeepsItsBitmapMapThroughASavedScene)
{
    GenerationSession session;
    ASSERT_TRUE(session.loaded);
    // The host appends libraries as they are loaded, so the last one is taken as the plug-in the
    // session has just loaded.
    const PluginLibrary& library = session.core->GetDllDir()[session.core->GetDllDir().Count() - 1];
    int walked = 0;
    for (ClassDesc* desc : library.classes) {
        const SClass_ID super = desc->SuperClassID();
        if (super != OSM_CLASS_ID && super != GEOMOBJECT_CLASS_ID)
            continue;
        auto* probe = static_cast<ReferenceTarget*>(desc->Create(FALSE));
        if (!probe)
            continue;
        // The names are read from a throwaway instance first, so that a class without map
        // parameters is skipped before a scene is built for it.
        std::vector<std::string> names;
        for (const MapSlot& slot : MapSlotsOf(probe))
            names.push_back(slot.name);
        probe->DeleteThis();
        if (names.empty())
            continue;
        SCOPED_TRACE(desc->ClassName());
        session.core->ResetScene();
        INode* node = nullptr;
        ReferenceTarget* target = nullptr;
        // A modifier needs something to sit on, so it goes onto a sphere with guides; an object is
        // placed in a node of its own. Both nodes are called "Holder", the name the loading helper
        // looks for.
        if (super == OSM_CLASS_ID) {
            Kv::GuidesFromMeshModifier* guides = nullptr;
            node = session.SphereWithModifier(guides, 8, "Holder");
            target = AddModifier(session.core, node, desc->ClassID());
        } else {
            target = static_cast<ReferenceTarget*>(desc->Create(FALSE));
            node = session.core->CreateObjectNode(static_cast<Object*>(target), "Holder");
        }
        ASSERT_NE(target, nullptr);
        // Collected again from the object in the scene: the blocks of the probe went with it.
        const std::vector<MapSlot> slots = MapSlotsOf(target);
        for (const MapSlot& slot : slots) {
            auto* map = new BitmapTex();
            // Each file is named after its slot, so two maps that change places while saving or
            // loading are noticed, not only a missing one.
            map->SetMapName(("maps/" + slot.name + ".png").c_str());
            // A list of maps may start empty and then has no entry 0 to write to, so it is given
            // one first. A list that already has entries keeps its length.
            if (slot.tab && slot.block->Count(slot.id) < 1)
                slot.block->SetCount(slot.id, 1);
            slot.block->SetValue(slot.id, 0, static_cast<ReferenceTarget*>(map), 0);
        }
        INode* loaded = SavedAndLoaded(session);
        ASSERT_NE(loaded, nullptr);
        ReferenceTarget* back = nullptr;
        if (super == OSM_CLASS_ID) {
            // The stack also holds the guides modifier added with the sphere, so the modifier is
            // found by its class id and not by a fixed position.
            IDerivedObject* derived = GetOrCreateDerivedObject(loaded);
            for (int i = 0; i < derived->NumModifiers() && !back; ++i)
                if (derived->GetModifier(i)->ClassID() == desc->ClassID())
                    back = derived->GetModifier(i);
        } else {
            back = loaded->GetObjectRef();
        }
        ASSERT_NE(back, nullptr);
        // The slots are read from the loaded object, since those collected before saving point
        // into the scene that was reset.
        for (const MapSlot& slot : MapSlotsOf(back)) {
            ++walked;
            EXPECT_EQ(MapFileOf(slot.block->GetReferenceTarget(slot.id, 0, 0)), "maps/" + slot.name + ".png") << slot.name;
        }
    }
    // The loops skip classes of other kinds and those without map slots, so the count shows that
    // at least one slot was compared.
    EXPECT_GT(walked, 0);

    // The host's material: a map on every channel.
    session.core->ResetScene();
    Kv::GuidesFromMeshModifier* guides = nullptr;
    INode* node = session.SphereWithModifier(guides, 8, "Holder");
    StdMat2* material = NewStandardMaterial();
    for (int channel = 0; channel < STD2_NMAX_TEXMAPS; ++channel) {
        auto* map = new BitmapTex();
        map->SetMapName(("maps/channel" + std::to_string(channel) + ".png").c_str());
        material->SetChannelMap(channel, map);
    }
    // The material is saved because the node refers to it; until this line nothing in the scene
    // leads to it or its maps.
    node->SetMtl(material);
    INode* loaded = SavedAndLoaded(session);
    ASSERT_NE(loaded, nullptr);
    // The cast checks the type as well: a material that came back as another class gives null and
    // stops the test before its channels are read.
    auto* back = dynamic_cast<StdMat2*>(loaded->GetMtlRef());
    ASSERT_NE(back, nullptr);
    for (int channel = 0; channel < STD2_NMAX_TEXMAPS; ++channel)
        EXPECT_EQ(MapFileOf(back->GetChannelMap(channel)), "maps/channel" + std::to_string(channel) + ".png") << channel;
    session.core->ResetScene();
}

}  // namespace savedmaps_test
