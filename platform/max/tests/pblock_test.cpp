/*
 * Drives IParamBlock2 from the outside: values are set, then read back directly, after undo, after
 * saving and loading, or from a clone. Apart from one test that builds its own descriptor and
 * block, the tests work on the pblock of a new TestObject held by ObjectPtr. Animate mode, the
 * undo stack in theHold, the class defaults and the class descriptor are shared beyond a single
 * object, so tests that change them put them back before they end. The last test writes table
 * chunks by hand and compares them with what a block saves, byte for byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "platform/max/core/animate.h"
#include "platform/max/core/inode.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkvalues.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "platform/max/testing/testobject.h"
#include "platform/max/undo/hold.h"

using namespace testing_host;

namespace {

// Makes unique_ptr release the object through DeleteThis, the host's way to delete, instead of a
// plain delete.
struct ObjectDeleter {
    void operator()(TestObject* object) const { object->DeleteThis(); }
};
using ObjectPtr = std::unique_ptr<TestObject, ObjectDeleter>;

ObjectPtr MakeObject() { return ObjectPtr(new TestObject()); }

// Makes its sets first and reads only afterwards, so a set that disturbs another parameter's value
// shows up as well.
TEST(ParamBlock, EveryStoredTypeReadsBackWhatWasSet)
{
    ObjectPtr object = MakeObject();
    IParamBlock2* pb = object->pblock;
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(pb->GetOwner(), object.get());
    // A target handed to a reference belongs to the references: it goes with the last one.
    auto* target = new TestObject();
    INode node;
    Matrix3 frame = RotateYMatrix(0.3f);
    frame.SetTrans(Point3(1, 2, 3));

    EXPECT_TRUE(pb->SetValue(Param_Int, 0, 42));
    EXPECT_TRUE(pb->SetValue(Param_Float, 0, 1.5f));
    EXPECT_TRUE(pb->SetValue(Param_Bool, 0, 0));
    EXPECT_TRUE(pb->SetValue(Param_World, 0, 3.25f));
    EXPECT_TRUE(pb->SetValue(Param_Percent, 0, 0.75f));
    EXPECT_TRUE(pb->SetValue(Param_Angle, 0, 1.0f));
    EXPECT_TRUE(pb->SetValue(Param_Time, 0, 4800));
    EXPECT_TRUE(pb->SetValue(Param_Point3, 0, Point3(4, 5, 6)));
    EXPECT_TRUE(pb->SetValue(Param_Color, 0, Color(0.1f, 0.2f, 0.3f)));
    EXPECT_TRUE(pb->SetValue(Param_String, 0, "guides"));
    EXPECT_TRUE(pb->SetValue(Param_Filename, 0, "/tmp/a.abc"));
    EXPECT_TRUE(pb->SetValue(Param_Matrix3, 0, frame));
    EXPECT_TRUE(pb->SetValue(Param_Node, 0, &node));
    EXPECT_TRUE(pb->SetValue(Param_RefTarg, 0, target));
    // The arguments are id, time, value and table index. Entry 1 exists without any resize because
    // this table starts with two entries; entry 0 is left alone so that its default can be checked
    // below.
    EXPECT_TRUE(pb->SetValue(Param_IntTab, 0, 9, 1));
    // The table must have two entries before entry 1 can be set, since an index past the end is
    // refused.
    pb->SetCount(Param_Point3Tab, 2);
    EXPECT_TRUE(pb->SetValue(Param_Point3Tab, 0, Point3(7, 8, 9), 1));
    pb->Append(Param_Matrix3Tab, 1);
    EXPECT_TRUE(pb->SetValue(Param_Matrix3Tab, 0, frame, 0));
    pb->Append(Param_NodeTab, 1);
    EXPECT_TRUE(pb->SetValue(Param_NodeTab, 0, &node, 0));

    EXPECT_EQ(pb->GetInt(Param_Int), 42);
    EXPECT_EQ(pb->GetFloat(Param_Float), 1.5f);
    EXPECT_EQ(pb->GetInt(Param_Bool), 0);
    EXPECT_EQ(pb->GetFloat(Param_World), 3.25f);
    EXPECT_EQ(pb->GetFloat(Param_Percent), 0.75f);
    EXPECT_EQ(pb->GetFloat(Param_Angle), 1.0f);
    EXPECT_EQ(pb->GetInt(Param_Time), 4800);
    EXPECT_EQ(pb->GetPoint3(Param_Point3), Point3(4, 5, 6));
    // A colour is read through the point getter: its three channels come back as x, y and z.
    EXPECT_EQ(pb->GetPoint3(Param_Color), Point3(0.1f, 0.2f, 0.3f));
    EXPECT_STREQ(pb->GetStr(Param_String), "guides");
    EXPECT_STREQ(pb->GetStr(Param_Filename), "/tmp/a.abc");
    EXPECT_EQ(pb->GetMatrix3(Param_Matrix3), frame);
    EXPECT_EQ(pb->GetINode(Param_Node), &node);
    EXPECT_EQ(pb->GetReferenceTarget(Param_RefTarg), target);
    EXPECT_EQ(pb->GetInt(Param_IntTab, 0, 0), 7) << "table entries start at the default";
    EXPECT_EQ(pb->GetInt(Param_IntTab, 0, 1), 9);
    EXPECT_EQ(pb->GetPoint3(Param_Point3Tab, 0, 1), Point3(7, 8, 9));
    EXPECT_EQ(pb->GetMatrix3(Param_Matrix3Tab, 0, 0), frame);
    EXPECT_EQ(pb->GetINode(Param_NodeTab, 0, 0), &node);
    EXPECT_EQ(pb->Count(Param_TexmapTab), 1000);
    // node is declared after object and so is destroyed before it. Both parameters that refer to
    // it are emptied here, while it still exists.
    pb->ZeroCount(Param_NodeTab);
    // The cast picks the overload for references; a bare nullptr would fit the string form too.
    pb->SetValue(Param_Node, 0, static_cast<ReferenceTarget*>(nullptr));
}

TEST(ParamBlock, DefaultsRangesAndRefusals)
{
    ObjectPtr object = MakeObject();
    IParamBlock2* pb = object->pblock;
    EXPECT_EQ(pb->GetFloat(Param_Float), 99999.0f) << "a default outside the range is kept";
    const ParamDef* def = pb->GetDesc()->GetParamDefByID(Param_Float);
    EXPECT_EQ(def->range_high.f, 999.0f);
    EXPECT_EQ(pb->GetInt(Param_Int), 5);
    pb->Append(Param_FloatTab, 1);
    EXPECT_EQ(pb->GetFloat(Param_FloatTab, 0, 0), 0.0f) << "no-init tables start entries empty";

    Point3 p;
    Interval validity = FOREVER;
    EXPECT_FALSE(pb->GetValue(Param_Int, 0, p, validity)) << "a point from an int";
    EXPECT_FALSE(pb->SetValue(Param_String, 0, 3));
    EXPECT_FALSE(pb->SetValue(99, 0, 3)) << "unknown id";
    // The table starts with two entries, so 2 is the first index outside it.
    EXPECT_FALSE(pb->SetValue(Param_IntTab, 0, 3, 2)) << "tab index past the end";
    EXPECT_FALSE(pb->SetValue(Param_IntTab, 0, 3, -1));
    // Ints and floats convert into each other, as the host does.
    EXPECT_TRUE(pb->SetValue(Param_Float, 0, 2));
    EXPECT_EQ(pb->GetFloat(Param_Float), 2.0f);
}

// One call gives exactly one entry in the object's log. A set and a resize carry the id of the
// parameter they touch, while NotifyBlockChanged stands for the block as a whole and carries -1.
TEST(ParamBlock, SetNotifiesTheOwnerWithTheParameterId)
{
    ObjectPtr object = MakeObject();
    object->pblock->SetValue(Param_World, 0, 1.0f);
    object->pblock->SetCount(Param_IntTab, 5);
    object->pblock->NotifyBlockChanged();
    ASSERT_EQ(object->changes.size(), 3u);
    EXPECT_EQ(object->changes[0], std::make_pair(REFMSG_CHANGE, ParamID(Param_World)));
    EXPECT_EQ(object->changes[1], std::make_pair(REFMSG_CHANGE, ParamID(Param_IntTab)));
    EXPECT_EQ(object->changes[2].second, -1);
}

TEST(ParamBlock, KeysInterpolateAndBoundValidity)
{
    ObjectPtr object = MakeObject();
    IParamBlock2* pb = object->pblock;
    Interval validity = FOREVER;
    float v = 0;
    // With no keys yet, the interval comes back as wide as it went in.
    pb->GetValue(Param_World, 100, v, validity);
    EXPECT_EQ(validity, FOREVER) << "a constant value";

    AnimateOn();
    pb->SetValue(Param_World, 0, 0.0f);
    pb->SetValue(Param_World, 100, 10.0f);
    pb->SetValue(Param_World, 200, 10.0f);
    AnimateOff();
    EXPECT_TRUE(pb->IsAnimated(Param_World));
    struct Case {
        TimeValue t;
        float value;
        Interval validity;
    };
    // The keys are 0 at time 0, 10 at 100 and 10 at 200. At 50 the value is 0 + 10 * 50 / 100 = 5
    // and holds for that tick alone. Between the two equal keys nothing changes, so 150 is valid
    // from 100 to 200. Before the first key and after the last, the end value holds without limit.
    const Case cases[] = {
        {-50, 0.0f, Interval(TIME_NegInfinity, 0)},
        {50, 5.0f, Interval(50, 50)},
        {150, 10.0f, Interval(100, 200)},
        {300, 10.0f, Interval(200, TIME_PosInfinity)},
    };
    for (const Case& c : cases) {
        // The interval goes in as well as out: GetValue narrows what it is given. Without this
        // reset the result of one case would limit the next.
        validity = FOREVER;
        ASSERT_TRUE(pb->GetValue(Param_World, c.t, v, validity));
        EXPECT_EQ(v, c.value) << "t=" << c.t;
        EXPECT_EQ(validity, c.validity) << "t=" << c.t;
    }
    // The block as a whole is valid only as long as its parameters are, so one parameter that
    // moves at time 50 cuts it down to that tick.
    EXPECT_EQ(pb->GetValidity(50), Interval(50, 50));
    // Once animated, a set outside animate mode still keys.
    pb->SetValue(Param_World, 50, 1.0f);
    // The three keys made above and the new one at 50.
    EXPECT_EQ(pb->KeyTimes(Param_World).size(), 4u);
    // Not animatable: no keys even in animate mode.
    AnimateOn();
    pb->SetValue(Param_Time, 100, 5);
    AnimateOff();
    EXPECT_FALSE(pb->IsAnimated(Param_Time));
}

// A suspended animate mode sets the value without a key, nested suspensions hold until the last
// resume, and the user's mode comes back after it.
TEST(ParamBlock, SuspendedAnimateSetsWithoutKeys)
{
    ObjectPtr object = MakeObject();
    IParamBlock2* pb = object->pblock;
    AnimateOn();
    SuspendAnimate();
    SuspendAnimate();
    // Two suspensions are open here. The value is set, but no key may appear at 100.
    pb->SetValue(Param_World, 100, 3.0f);
    ResumeAnimate();
    pb->SetValue(Param_World, 200, 4.0f);
    EXPECT_FALSE(pb->IsAnimated(Param_World)) << "still suspended once";
    ResumeAnimate();
    EXPECT_TRUE(Animating());
    pb->SetValue(Param_World, 300, 5.0f);
    ResumeAnimate();  // unmatched: no effect
    EXPECT_TRUE(Animating());
    AnimateOff();
    EXPECT_TRUE(pb->IsAnimated(Param_World));
    // The list is searched for certain times instead of being compared whole, so a further key
    // that the block might add at another time does not matter. Only the set at 300 was made with
    // animate mode in force.
    const std::vector<TimeValue> keys = pb->KeyTimes(Param_World);
    EXPECT_NE(std::find(keys.begin(), keys.end(), 300), keys.end());
    EXPECT_EQ(std::find(keys.begin(), keys.end(), 100), keys.end());
    EXPECT_EQ(std::find(keys.begin(), keys.end(), 200), keys.end());
}

TEST(ParamBlock, SetsInsideAHoldAreUndoable)
{
    // The hold is shared by the whole process. Steps left from earlier work would upset the count
    // of undo steps checked at the end.
    theHold.ClearStack();
    ObjectPtr object = MakeObject();
    IParamBlock2* pb = object->pblock;
    theHold.Begin();
    pb->SetValue(Param_Int, 0, 11);
    pb->SetCount(Param_IntTab, 4);
    pb->SetValue(Param_IntTab, 0, 3, 3);
    theHold.Accept("edit");
    // The three changes were accepted as one step, so a single undo takes back the value and the
    // table size together.
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(pb->GetInt(Param_Int), 5);
    EXPECT_EQ(pb->Count(Param_IntTab), 2);
    // Redo has to restore the size as well as the value: entry 3 does not exist while the table is
    // back at two entries.
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(pb->GetInt(Param_Int), 11);
    EXPECT_EQ(pb->Count(Param_IntTab), 4);
    EXPECT_EQ(pb->GetInt(Param_IntTab, 0, 3), 3);
    // Outside a hold nothing is recorded.
    pb->SetValue(Param_Int, 0, 12);
    EXPECT_EQ(theHold.NumUndoSteps(), 1);
    theHold.ClearStack();
}

// Hooks whose effects can be seen from outside: Set alters the value on its way into the block,
// and TabChanged keeps a log of table changes in the order they come.
class CountingAccessor : public PBAccessor {
public:
    void Set(PB2Value& v, ReferenceMaker*, ParamID, int, TimeValue) override
    {
        ++sets;
        // The value is edited in place, and what is left in it is what the block stores: setting 4
        // reads back as 8.
        v.i = v.i * 2;
    }
    void TabChanged(tab_changes code, Tab<PB2Value>*, ReferenceMaker*, ParamID, int index, int count) override
    {
        changes.push_back({code, index, count});
    }
    int sets = 0;
    struct Change {
        tab_changes code;
        int index;
        int count;
        // Lets the test compare the whole log with an expected list in one step, order included.
        bool operator==(const Change&) const = default;
    };
    std::vector<Change> changes;
};

class PositiveValidator : public PBValidator {
public:
    // Zero is refused along with the negative numbers.
    BOOL Validate(PB2Value& v) override { return v.i > 0; }
};

TEST(ParamBlock, AccessorsSeeSetsAndTableChangesValidatorsJudge)
{
    static CountingAccessor accessor;
    static PositiveValidator validator;
    ParamBlockDesc2 desc(3, "hooks", 0, nullptr, 0);
    desc.AddParam(0, "value", TYPE_INT, 0, 0).Accessor(&accessor).Validator(&validator);
    desc.AddParam(1, "targets", TYPE_REFTARG_TAB, P_VARIABLE_SIZE, 0).Accessor(&accessor);
    // The block has no owner. It is declared after its descriptor, so it is destroyed first and
    // its descriptor outlasts it.
    std::unique_ptr<IParamBlock2> pb(CreateParameterBlock2(&desc, nullptr));
    pb->SetValue(0, 0, 4);
    EXPECT_EQ(pb->GetInt(0), 8);
    PB2Value value;
    value.i = -1;
    EXPECT_FALSE(pb->Validate(0, value));
    value.i = 1;
    EXPECT_TRUE(pb->Validate(0, value));

    pb->SetCount(1, 2);
    auto* target = new TestObject();
    pb->SetValue(1, 0, target, 1);
    // Deleting the target empties its entry but does not shrink the table, so both entries are
    // still there for the Delete call below.
    target->DeleteThis();
    EXPECT_EQ(pb->GetReferenceTarget(1, 0, 1), nullptr) << "a deleted target leaves the table";
    pb->Delete(1, 0, 1);
    // Growing from 0 to 2 is an append of two entries at index 0. The deleted target is reported
    // for entry 1, and the last call removes one entry at index 0. Setting the target into entry 1
    // adds nothing to the log, because it changes no table size.
    const std::vector<CountingAccessor::Change> expected = {{tab_append, 0, 2}, {tab_ref_deleted, 1, 1}, {tab_delete, 0, 1}};
    EXPECT_EQ(accessor.changes, expected);
}

TEST(ParamBlock, NodeReferencesRefuseLoops)
{
    ObjectPtr object = MakeObject();
    ObjectPtr inner = MakeObject();
    EXPECT_EQ(object->ReplaceReference(1, inner.get()), REF_SUCCEED);
    EXPECT_FALSE(inner->pblock->SetValue(Param_RefTarg, 0, object.get())) << "object -> inner -> block -> object";
    EXPECT_EQ(inner->pblock->GetReferenceTarget(Param_RefTarg), nullptr);
    // inner belongs to its own ObjectPtr. Passing false unlinks it without deleting it; otherwise
    // it would be freed a second time at the end of the test.
    object->ReplaceReference(1, nullptr, false);
}

TEST(ParamBlock, SaveLoadRoundTripKeepsValuesKeysAndSlots)
{
    ObjectPtr object = MakeObject();
    IParamBlock2* pb = object->pblock;
    pb->SetValue(Param_String, 0, "kept");
    pb->SetCount(Param_IntTab, 3);
    pb->SetValue(Param_IntTab, 0, 33, 2);
    AnimateOn();
    pb->SetValue(Param_Point3, 0, Point3(0, 0, 0));
    pb->SetValue(Param_Point3, 10, Point3(1, 1, 1));
    AnimateOff();
    ChunkWriter save;
    save.BeginChunk(1);
    // The block writes one chunk after another into whichever chunk is open, so the caller
    // supplies the enclosing one. Load likewise expects that chunk to be open already.
    ASSERT_EQ(pb->Save(&save), IO_OK);
    save.EndChunk();
    ASSERT_TRUE(save.Ok());

    ObjectPtr loaded = MakeObject();
    ChunkReader load(save.Bytes());
    ASSERT_EQ(load.OpenChunk(), IO_OK);
    ASSERT_EQ(loaded->pblock->Load(&load), IO_OK);
    EXPECT_STREQ(loaded->pblock->GetStr(Param_String), "kept");
    EXPECT_EQ(loaded->pblock->GetInt(Param_IntTab, 0, 2), 33);
    EXPECT_EQ(loaded->pblock->KeyTimes(Param_Point3), (std::vector<TimeValue>{0, 10}));
    EXPECT_EQ(loaded->pblock->ReferenceSlots(), pb->ReferenceSlots());

    // A cut at a parameter's chunk boundary is a shorter, valid block; any other cut fails and
    // leaves the block as it was.
    const std::vector<uint8_t>& bytes = save.Bytes();
    std::vector<size_t> boundaries;
    {
        ChunkReader walk(bytes);
        walk.OpenChunk();
        // Walks the inner chunks and notes the offset just past each one. Counting starts behind
        // the outer header, and since CurChunkLength gives the payload alone, the inner header is
        // added every time.
        size_t at = CHUNK_HEADER_SIZE;
        while (walk.OpenChunk() == IO_OK) {
            at += CHUNK_HEADER_SIZE + walk.CurChunkLength();
            boundaries.push_back(at);
            walk.CloseChunk();
        }
    }
    // Every cut near a boundary or in the first and last bytes, and a stride through the rest: the
    // 1000-entry map table makes every-byte cuts cost minutes.
    std::vector<size_t> cuts;
    // The first cut leaves one byte behind the outer header and the last drops one byte of the
    // file, so neither an empty block nor the complete one is tried here.
    for (size_t cut = CHUNK_HEADER_SIZE + 1; cut < bytes.size(); ++cut) {
        // Within 24 bytes on either side of a boundary. The offsets are unsigned, so the test adds
        // to both sides instead of subtracting, which could wrap around below zero.
        const bool nearBoundary = std::any_of(boundaries.begin(), boundaries.end(), [&](size_t b) {
            return cut + 24 >= b && cut <= b + 24;
        });
        if (nearBoundary || cut < 1024 || cut + 256 > bytes.size() || cut % 61 == 0)
            cuts.push_back(cut);
    }
    for (size_t cut : cuts) {
        // After the copy, the outer chunk's length is rewritten in place: eight bytes from offset
        // 3, lowest byte first. A cut that leaves 300 bytes behind the header writes 0x2C, 0x01
        // and six zeros.
        std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        // The outer chunk is cut to fit, so the damage is inside the block's own chunks.
        for (int i = 0; i < 8; ++i)
            truncated[3 + static_cast<size_t>(i)] = static_cast<uint8_t>((cut - CHUNK_HEADER_SIZE) >> (8 * i));
        ObjectPtr target = MakeObject();
        ChunkReader bad(truncated);
        ASSERT_EQ(bad.OpenChunk(), IO_OK);
        const bool boundary = std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end();
        EXPECT_EQ(target->pblock->Load(&bad), boundary ? IO_OK : IO_ERROR) << "cut at " << cut;
        if (!boundary) {
            // "strands" is the class default. Reading "kept" here would mean that a load which
            // failed later on had already changed the block, even if the string's own chunk was
            // whole.
            EXPECT_STREQ(target->pblock->GetStr(Param_String), "strands") << "cut at " << cut;
        }
    }
}

TEST(ParamBlock, AutomaticRolloutsBindControlsAndOpenWithEditing)
{
    ObjectPtr object = MakeObject();
    ParamBlockDesc2* desc = object->pblock->GetDesc();
    struct Case {
        MapID map;
        int control;
        ParamID param;
    };
    // Two controls may serve one parameter, as 1001 and 1002 do. A control is known only within
    // its own map: 1001 is not found in map 1, nor 1101 in map 0, and 4242 is in neither. A miss
    // gives -1.
    const Case cases[] = {{0, 1001, Param_Int}, {0, 1002, Param_Int}, {0, 1004, Param_Float}, {0, 1006, Param_Node},
                          {0, 1008, Param_NodeTab}, {1, 1101, Param_String}, {1, 1103, Param_Filename},
                          {1, 1001, -1}, {0, 1101, -1}, {0, 4242, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(desc->ParamForControl(c.map, c.control), c.param) << "map " << c.map << " control " << c.control;
    EXPECT_EQ(desc->GetParamDefByID(Param_Float)->scale, SPIN_AUTOSCALE);

    // The maps exist only between BeginEditParams and EndEditParams, so GetMap gives null before
    // the one and after the other.
    EXPECT_EQ(object->pblock->GetMap(0), nullptr);
    GetTestObjectDesc()->BeginEditParams(nullptr, object.get(), 0, nullptr);
    ASSERT_NE(object->pblock->GetMap(0), nullptr);
    ASSERT_NE(object->pblock->GetMap(1), nullptr);
    // Setting a value while the rollout is open also tells its map which parameter to redraw.
    object->pblock->SetValue(Param_Int, 0, 8);
    EXPECT_EQ(object->pblock->GetMap(0)->LastInvalidated(), Param_Int);
    GetTestObjectDesc()->EndEditParams(nullptr, object.get(), 0, nullptr);
    EXPECT_EQ(object->pblock->GetMap(0), nullptr);
    // The 8 set while the rollout was open has become the class default for Param_Int. Without the
    // reset, later tests would not find the 5 they expect in a new object.
    GetTestObjectDesc()->ResetClassParams(FALSE);
}

// Class defaults show only in objects made after the change, so a new object is made after each
// step instead of reading the edited one again.
TEST(ParamBlock, ValuesSetWhileEditedBecomeClassDefaultsUntilReset)
{
    ObjectPtr edited = MakeObject();
    GetTestObjectDesc()->BeginEditParams(nullptr, edited.get(), 0, nullptr);
    edited->pblock->SetValue(Param_Int, 0, 42);
    edited->pblock->SetValue(Param_String, 0, "sticky");
    edited->pblock->SetValue(Param_Filename, 0, "cache.abc");
    edited->pblock->SetCount(Param_IntTab, 5);
    GetTestObjectDesc()->EndEditParams(nullptr, edited.get(), 0, nullptr);

    ObjectPtr next = MakeObject();
    EXPECT_EQ(next->pblock->GetInt(Param_Int), 42);
    EXPECT_STREQ(next->pblock->GetStr(Param_String), "sticky");
    EXPECT_STREQ(next->pblock->GetStr(Param_Filename), "") << "a reset-default parameter starts from its default";
    EXPECT_EQ(next->pblock->Count(Param_IntTab), 2) << "tables keep their declared size";
    // This set comes after EndEditParams, so it changes next alone and the class default stays at
    // 42.
    next->pblock->SetValue(Param_Int, 0, 9);
    EXPECT_EQ(MakeObject()->pblock->GetInt(Param_Int), 42) << "only edits in the open rollout stick";

    GetTestObjectDesc()->ResetClassParams(FALSE);
    ObjectPtr fresh = MakeObject();
    EXPECT_EQ(fresh->pblock->GetInt(Param_Int), 5);
    EXPECT_STREQ(fresh->pblock->GetStr(Param_String), "strands");
}

TEST(ParamBlock, CloneSharesNodesAndClonesTargetsOnce)
{
    ObjectPtr object = MakeObject();
    INode node;
    auto* target = new TestObject();
    object->pblock->SetValue(Param_Node, 0, &node);
    object->pblock->SetValue(Param_RefTarg, 0, target);
    // The target is now reachable by two ways, through the block's parameter and through the
    // object's own reference, so cloning meets it twice.
    object->ReplaceReference(1, target);
    RemapDir remap;
    // One RemapDir serves the whole clone. It remembers what it has already cloned, so the second
    // way to the target leads to the same clone and not to another copy.
    ObjectPtr clone(static_cast<TestObject*>(remap.CloneRef(object.get())));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->pblock->GetINode(Param_Node), &node);
    ReferenceTarget* clonedTarget = clone->pblock->GetReferenceTarget(Param_RefTarg);
    EXPECT_NE(clonedTarget, target);
    EXPECT_EQ(clonedTarget, clone->other) << "one clone for one original";
    EXPECT_EQ(clone->pblock->GetOwner(), clone.get());
    // node is destroyed before object, so both blocks let go of it while it still exists.
    object->pblock->SetValue(Param_Node, 0, static_cast<ReferenceTarget*>(nullptr));
    clone->pblock->SetValue(Param_Node, 0, static_cast<ReferenceTarget*>(nullptr));
}

}  // namespace

// A rollup whose test flags are -1 is left out when the automatic rollouts open; the others open.
TEST(ParamBlock, ARollupWithTestFlagsMinusOneIsNotOpened)
{
    ObjectPtr object = MakeObject();
    ParamBlockDesc2* desc = GetTestObjectDesc()->GetParamBlockDesc(0);
    ASSERT_NE(desc, nullptr);
    ASSERT_GE(desc->NumMaps(), 2);
    // The descriptor belongs to the class and not to this object, so the flag would carry over
    // into later tests if it were not set back to 0 below.
    desc->maps[1].testFlags = -1;
    GetTestObjectDesc()->BeginEditParams(nullptr, object.get(), 0, nullptr);
    EXPECT_NE(object->pblock->GetMap(desc->maps[0].id), nullptr);
    EXPECT_EQ(object->pblock->GetMap(desc->maps[1].id), nullptr);
    GetTestObjectDesc()->EndEditParams(nullptr, object.get(), 0, nullptr);
    // The flag is changed between an End and a Begin because the rollouts are opened in
    // BeginEditParams.
    desc->maps[1].testFlags = 0;
    GetTestObjectDesc()->BeginEditParams(nullptr, object.get(), 0, nullptr);
    EXPECT_NE(object->pblock->GetMap(desc->maps[1].id), nullptr);
    GetTestObjectDesc()->EndEditParams(nullptr, object.get(), 0, nullptr);
}

// Table chunks written the way a block stores them: id, type, count, then each entry's value and
// its keys (time, value).
struct TableBytes {
    ParamID id;
    ParamType2 type;
    uint32_t count;
    // Has to write as many entries as count says. Every entry needs its key count, even when that
    // is 0.
    std::function<void(ChunkValueWriter&)> entries;
};

// Builds the table inside a chunk of its own and cuts off the header, leaving the payload. The
// same bytes serve as input for the load and later as the pattern to look for in the saved block.
std::vector<uint8_t> Payload(const TableBytes& table)
{
    ChunkWriter writer;
    writer.BeginChunk(0x0100);
    ChunkValueWriter out(writer);
    // The casts set the width of the stored fields: 16 bits for the id, 32 for the type and, by
    // its own type, the count.
    out.Put(int16_t(table.id));
    out.Put(int32_t(table.type));
    out.Put(table.count);
    table.entries(out);
    writer.EndChunk();
    EXPECT_TRUE(writer.Ok() && out.ok);
    return std::vector<uint8_t>(writer.Bytes().begin() + CHUNK_HEADER_SIZE, writer.Bytes().end());
}

bool Contains(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& part)
{
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// The result keeps its enclosing chunk, so it can be handed to a ChunkReader as it is, or compared
// whole with another save.
std::vector<uint8_t> SaveBlock(IParamBlock2* pb)
{
    ChunkWriter save;
    save.BeginChunk(1);
    EXPECT_EQ(pb->Save(&save), IO_OK);
    save.EndChunk();
    return save.Bytes();
}

TEST(ParamBlock, EveryValueTableLoadsAndSavesItsBytesUnchanged)
{
    const Matrix3 frame = [] {
        Matrix3 m = RotateYMatrix(0.3f);
        m.SetTrans(Point3(1, 2, 3));
        return m;
    }();
    const auto point = [](ChunkValueWriter& out, Point3 p) {
        out.Put(p.x);
        out.Put(p.y);
        out.Put(p.z);
    };
    const std::vector<TableBytes> tables = {
        {Param_IntTab, TYPE_INT_TAB, 3,
         [](ChunkValueWriter& out) {
             out.Put(int32_t(5)), out.Put(uint32_t(0));
             // Keyed at 0 and 100.
             out.Put(int32_t(9)), out.Put(uint32_t(2));
             out.Put(int32_t(0)), out.Put(int32_t(1));
             out.Put(int32_t(100)), out.Put(int32_t(11));
             out.Put(int32_t(-3)), out.Put(uint32_t(0));
         }},
        {Param_FloatTab, TYPE_FLOAT_TAB, 2,
         [](ChunkValueWriter& out) {
             // The value stored with the entry, 0.5, differs on purpose from its only key, 3.5 at
             // time 50. A single key holds at all times, so time 0 reads 3.5, yet the 0.5 must
             // still be there when the table is saved again.
             out.Put(0.5f), out.Put(uint32_t(1));
             out.Put(int32_t(50)), out.Put(3.5f);
             out.Put(2.25f), out.Put(uint32_t(0));
         }},
        {Param_Point3Tab, TYPE_POINT3_TAB, 2,
         [&](ChunkValueWriter& out) {
             point(out, Point3(1, 2, 3)), out.Put(uint32_t(0));
             point(out, Point3(4, 5, 6)), out.Put(uint32_t(1));
             out.Put(int32_t(20)), point(out, Point3(7, 8, 9));
         }},
        {Param_BoolTab, TYPE_BOOL_TAB, 3,
         [](ChunkValueWriter& out) {
             for (int32_t v : {1, 0, 1})
                 out.Put(v), out.Put(uint32_t(0));
         }},
        {Param_Matrix3Tab, TYPE_MATRIX3_TAB, 1,
         [&](ChunkValueWriter& out) {
             // A matrix is four rows of three floats, then its flags, then the key count.
             for (int row = 0; row < 4; ++row)
                 point(out, frame[row]);
             out.Put(uint32_t(frame.GetFlags())), out.Put(uint32_t(0));
         }},
    };
    ChunkWriter file;
    file.BeginChunk(1);
    for (const TableBytes& table : tables) {
        file.BeginChunk(0x0100);
        const std::vector<uint8_t> payload = Payload(table);
        ULONG written = 0;
        file.Write(payload.data(), static_cast<ULONG>(payload.size()), &written);
        file.EndChunk();
    }
    file.EndChunk();

    ObjectPtr object = MakeObject();
    IParamBlock2* pb = object->pblock;
    ChunkReader load(file.Bytes());
    ASSERT_EQ(load.OpenChunk(), IO_OK);
    ASSERT_EQ(pb->Load(&load), IO_OK);
    EXPECT_EQ(pb->Count(Param_IntTab), 3);
    EXPECT_EQ(pb->GetInt(Param_IntTab, 0, 0), 5);
    // The keys are 1 at time 0 and 11 at 100, so time 50 gives 1 + 10 * 50 / 100 = 6. The 9 stored
    // beside the keys plays no part in the reading.
    EXPECT_EQ(pb->GetInt(Param_IntTab, 50, 1), 6) << "keyed entries interpolate";
    EXPECT_EQ(pb->GetInt(Param_IntTab, 0, 2), -3);
    EXPECT_EQ(pb->GetFloat(Param_FloatTab, 0, 1), 2.25f);
    EXPECT_EQ(pb->GetFloat(Param_FloatTab, 0, 0), 3.5f);
    EXPECT_EQ(pb->GetPoint3(Param_Point3Tab, 0, 0), Point3(1, 2, 3));
    EXPECT_EQ(pb->GetPoint3(Param_Point3Tab, 20, 1), Point3(7, 8, 9));
    EXPECT_EQ(pb->GetInt(Param_BoolTab, 0, 1), 0);
    EXPECT_EQ(pb->GetInt(Param_BoolTab, 0, 2), 1);
    EXPECT_EQ(pb->GetMatrix3(Param_Matrix3Tab, 0, 0), frame);

    const std::vector<uint8_t> saved = SaveBlock(pb);
    for (const TableBytes& table : tables)
        EXPECT_TRUE(Contains(saved, Payload(table))) << "table " << table.id << " is saved as it was read";
    ObjectPtr again = MakeObject();
    ChunkReader reload(saved);
    ASSERT_EQ(reload.OpenChunk(), IO_OK);
    ASSERT_EQ(again->pblock->Load(&reload), IO_OK);
    // A second trip through load and save must reproduce the entire block, including the
    // parameters that the hand-written file does not mention.
    EXPECT_EQ(SaveBlock(again->pblock), saved);

    // Keys stay with their entries as the table grows and shrinks around them.
    pb->Insert(Param_IntTab, 1, 2);
    // The table was 5, the keyed entry, -3. Two entries inserted at index 1 push the keyed one
    // from 1 to 3 and -3 from 2 to 4, and the new entries start without keys.
    EXPECT_TRUE(pb->KeyTimes(Param_IntTab, 1).empty());
    EXPECT_EQ(pb->KeyTimes(Param_IntTab, 3), (std::vector<TimeValue>{0, 100}));
    EXPECT_EQ(pb->GetInt(Param_IntTab, 0, 4), -3);
    // Removing the first entry moves the keyed one down from 3 to 2.
    pb->Delete(Param_IntTab, 0, 1);
    EXPECT_EQ(pb->KeyTimes(Param_IntTab, 2), (std::vector<TimeValue>{0, 100}));
    // Rebuilds the original table: a new first entry is set to 5, then the two unkeyed entries
    // behind it are removed. That leaves 5, the keyed entry and -3 again, so the saved bytes must
    // match the first save exactly.
    pb->Insert(Param_IntTab, 0, 1);
    pb->SetValue(Param_IntTab, 0, 5, 0);
    pb->Delete(Param_IntTab, 1, 2);
    EXPECT_EQ(SaveBlock(pb), saved);
    // Takes out the keyed entry itself. The -3 moves into index 1 and must not pick up the keys
    // that were there.
    pb->Delete(Param_IntTab, 1, 1);
    EXPECT_FALSE(pb->IsAnimated(Param_IntTab, 1)) << "a deleted entry's keys go with it";
    EXPECT_EQ(pb->GetInt(Param_IntTab, 0, 1), -3);

    // Values appended in bulk follow the keyed entries; values of another type are refused.
    const int more[] = {40, 41};
    // Append returns the table's new count: two entries are left and two are added, which makes 4.
    // The refused append below returns the same 4, since it adds nothing.
    EXPECT_EQ(pb->Append(Param_IntTab, 2, more), 4);
    EXPECT_EQ(pb->GetInt(Param_IntTab, 0, 3), 41);
    const float wrong[] = {1.0f};
    EXPECT_EQ(pb->Append(Param_IntTab, 1, wrong), 4);
    // The keys of another table are untouched by the changes made to this one.
    EXPECT_EQ(pb->KeyTimes(Param_FloatTab, 0), (std::vector<TimeValue>{50}));
}
