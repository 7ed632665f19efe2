// The strand modifiers' shared pieces on their own: the write an evaluation makes, the copy of
// sub-object hits and the container's evaluation time.

#include "plugins/autodesk/max/kavrilon/private/strandmodifier.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/max/core/animate.h"
#include "platform/max/core/interface.h"
#include "platform/max/testing/testobject.h"
#include "platform/max/undo/hold.h"
#include "platform/max/viewport/hitrecords.h"
#include "plugins/autodesk/max/kavrilon/private/changewidthmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/curlingmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/clumpmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/frizzmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guideclusteringmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/pushawayfromsurfacemodifier.h"
#include "plugins/autodesk/max/kavrilon/private/gravitymodifier.h"
#include "plugins/autodesk/max/kavrilon/private/symmetrymodifier.h"
#include "plugins/autodesk/max/kavrilon/private/normalizestrandsmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/lengthmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/rendersettingsmodifier.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"
#include "platform/max/pblock/paramblockdesc2.h"

namespace strandmodifierframe_test {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using strandmodifier_testing::ChangeCounter;

// A value the evaluation computes is stored at time 0 in Auto Key mode and inside an open hold
// without a key or an undo record; the same value again is not written at all.
TEST(StrandModifierFrame, EvaluationWritesMakeNoKeyNoUndoAndSkipUnchangedValues)
{
    // Steps left by earlier tests would upset the count of zero further down.
    theHold.ClearStack();
    auto* object = new testing_host::TestObject();
    IParamBlock2* block = object->pblock;
    ChangeCounter counter;
    // The counter serves twice: as a dependent of the object it counts the change messages, and as
    // the holder of its reference it decides how long the object lives.
    counter.ReplaceReference(0, object);
    // Auto Key and an open hold are the two states in which an ordinary SetValue would leave a key
    // and an undo record, so both are on before the first write.
    AnimateOn();
    theHold.Begin();
    EXPECT_TRUE(Kv::WriteEvaluationValue(block, testing_host::Param_Float, 2.5f));
    // Taken after the write that did change the value; the repeat of 2.5 has to leave the count
    // exactly here.
    const int afterFirst = counter.changes;
    EXPECT_FALSE(Kv::WriteEvaluationValue(block, testing_host::Param_Float, 2.5f));
    EXPECT_EQ(counter.changes, afterFirst) << "an unchanged value tells nobody";
    EXPECT_TRUE(Kv::WriteEvaluationValue(block, testing_host::Param_Int, 7));
    // Accepting a hold that recorded nothing adds no step, which is why the count below is 0 and
    // not 1.
    theHold.Accept("Evaluation");
    EXPECT_TRUE(Animating()) << "the user's Auto Key comes back";
    AnimateOff();
    EXPECT_FALSE(block->IsAnimated(testing_host::Param_Float));
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
    // A write that suspends the hold has to resume it as well; a suspension left over would
    // silently drop the user's later undo records.
    EXPECT_FALSE(theHold.IsSuspended());
    EXPECT_EQ(block->GetInt(testing_host::Param_Int, 0), 7);
    Interval ignored = FOREVER;
    float value = 0.0f;
    block->GetValue(testing_host::Param_Float, 0, value, ignored);
    EXPECT_FLOAT_EQ(value, 2.5f);
    // Without a block the write reports false, as it does for an unchanged value. The cast gives
    // the null pointer the block's type.
    EXPECT_FALSE(Kv::WriteEvaluationValue(static_cast<IParamBlock2*>(nullptr), testing_host::Param_Int, 1));
    // The last reference going deletes the object.
    counter.DeleteAllRefsFromMe();
    theHold.ClearStack();
}

// The order 30, 10 shows that the hits are not sorted by node or index. The first number is
// unsigned in the hit and signed in the copy, so 0x80000000 comes out as INT32_MIN with its bits
// unchanged.
TEST(StrandModifierFrame, SubObjectHitsAreCopiedInListOrder)
{
    SubObjHitList hits;
    EXPECT_TRUE(Tavrin::Plugins::Autodesk::Max::GetSubObjectHits(hits).empty());
    hits.AddHit(30, 4);
    hits.AddHit(10, 9);
    hits.AddHit(0x80000000u, 2);
    const std::vector<std::pair<int32_t, int32_t>> expected = {{30, 4}, {10, 9}, {INT32_MIN, 2}};
    EXPECT_EQ(Tavrin::Plugins::Autodesk::Max::GetSubObjectHits(hits), expected);
}

// A container over a test block: outside a scope the host's time, inside the scope's, narrowing
// the scope's interval; scopes nest and put back what they found.
class Container : public Kv::StrandModifierContainer {
public:
    // Keeps a plain pointer and owns nothing; the block has to outlive each read through the
    // container.
    explicit Container(IParamBlock2* b) : block(b) {}
    IParamBlock2* GetParamBlock() const override { return block; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override
    {
        // Static, because the method returns a reference that must stay valid after the call.
        static const std::map<std::string, int32_t> names = {{"value", testing_host::Param_Float}};
        return names;
    }
    IParamBlock2* block;
};

TEST(StrandModifierFrame, TheContainerReadsAtTheEvaluationTimeOnlyInsideItsScope)
{
    Interface* core = GetCOREInterface();
    // Sets the host's time to 0, where the first key is, so reads outside a scope give 1 whatever
    // time an earlier test left.
    core->SetTime(0, FALSE);
    auto* object = new testing_host::TestObject();
    IParamBlock2* block = object->pblock;
    AnimateOn();
    // Two keys, 1 at tick 0 and 3 at tick 100, give each time used here a value of its own: 1 at
    // 0, 2 at 50 and 3 at 100. The value read therefore tells which time the container used.
    block->SetValue(testing_host::Param_Float, 0, 1.0f);
    block->SetValue(testing_host::Param_Float, 100, 3.0f);
    AnimateOff();
    Container container(block);
    float value = 0.0f;
    container.GetValue(testing_host::Param_Float, value);
    EXPECT_FLOAT_EQ(value, 1.0f);
    Interval outer = FOREVER;
    {
        Kv::StrandModifierContainer::EvaluationScope scope(container, 100, outer);
        container.GetValue(testing_host::Param_Float, value);
        EXPECT_FLOAT_EQ(value, 3.0f);
        // The nested scope gets its own interval, so its narrowing to tick 50 cannot reach the
        // outer one, which must still contain tick 100.
        Interval inner = FOREVER;
        {
            Kv::StrandModifierContainer::EvaluationScope nested(container, 50, inner);
            container.GetValue(testing_host::Param_Float, value);
            EXPECT_FLOAT_EQ(value, 2.0f);
        }
        // Between two keys the value changes at each tick, so a read at 50 is valid at 50 alone.
        EXPECT_EQ(inner, Interval(50, 50));
        // Leaving the nested scope has to bring back time 100 and not the host's time, which would
        // read 1.
        container.GetValue(testing_host::Param_Float, value);
        EXPECT_FLOAT_EQ(value, 3.0f);
    }
    // Checks only that 100 is inside and 0 outside, leaving open how far the validity runs past
    // the last key.
    EXPECT_TRUE(outer.InInterval(100));
    EXPECT_FALSE(outer.InInterval(0));
    Interval untouched = outer;
    container.GetValue(testing_host::Param_Float, value);
    EXPECT_FLOAT_EQ(value, 1.0f);
    EXPECT_EQ(outer, untouched) << "reads outside a scope narrow nothing";
    // Deleted last, since the container reads through the object's block until the line before.
    object->DeleteThis();
}

}  // namespace strandmodifierframe_test

namespace strandmodifierframe_test {

// Every text a strand modifier's block and rollouts name: each parameter's local name, each
// rollout's title, and the tooltips its rollout shows.
TEST(StrandModifierFrame, EveryTextTheBlocksAndRolloutsNameIsInTheStringTable)
{
    struct Texts {
        const char* name;
        // A function and not a descriptor, so each block description is fetched within the loop,
        // under the trace that names its class.
        ParamBlockDesc2& (*block)();
        std::vector<int> tooltips;
    };
    // The tooltip ids are listed by hand, while the parameter names and rollout titles are
    // collected from the descriptor below. A new parameter is thus covered by itself, but a new
    // tooltip has to be added here.
    const Texts classes[] = {
        {"length", &Kv::LengthModifier::BlockDescription, {570, 554, 569, 567, 568, 781, 954, 998}},
        {"frizz", &Kv::FrizzModifier::BlockDescription, {554, 781, 846, 848}},
        {"change width", &Kv::ChangeWidthModifier::BlockDescription, {781, 777, 782, 783, 1060, 554, 1062}},
        {"curling", &Kv::CurlingModifier::BlockDescription, {781}},
        {"normalize strands", &Kv::NormalizeStrandsModifier::BlockDescription, {781, 821, 823, 825, 826, 828}},
        {"render settings", &Kv::RenderSettingsModifier::BlockDescription, {25}},
        {"guide clustering", &Kv::GuideClusteringModifier::BlockDescription, {544}},
        {"push away", &Kv::PushAwayFromSurfaceModifier::BlockDescription, {543, 726, 781}},
        {"gravity", &Kv::GravityModifier::BlockDescription, {781, 207}},
        {"symmetry", &Kv::SymmetryModifier::BlockDescription, {715, 718, 720, 722, 724, 781, 283}},
        {"clump", &Kv::ClumpModifier::BlockDescription, {781, 554, 588, 898, 899, 900, 872}},
    };
    for (const Texts& c : classes) {
        SCOPED_TRACE(c.name);
        const ParamBlockDesc2& desc = c.block();
        std::vector<int> ids = c.tooltips;
        // A local name of 0 means the parameter names no text, so it is skipped and not looked up
        // as string 0.
        for (const ParamDef& def : desc.paramdefs)
            if (def.local_name != 0 && def.local_name != 0x1000)  // 0x1000: hidden tables without a name
                ids.push_back(def.local_name);
        // Titles are added without such an exception: a rollout whose title id finds no text fails
        // the test.
        for (const ParamMapSpec& map : desc.maps)
            ids.push_back(map.titleStringId);
        for (int id : ids) {
            // A missing string may come back as null or as empty text; both fail, with the id in
            // the message, and the loop goes on to report the remaining ones.
            const char* text = GetString(id);
            EXPECT_TRUE(text != nullptr && *text != '\0') << "string " << id;
        }
    }
}

}  // namespace strandmodifierframe_test
