/*
 * Drives the global undo hold through begin, put, accept, cancel, undo and redo, using records
 * that write to a log what is done to them. Comparing the whole log checks the order of calls as
 * well as their number. The hold is shared by the tests, so the fixture clears its stack before
 * each one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/max/undo/hold.h"

namespace {

// Appends to a log on restore and redo, and checks the hold's restoring flag at that moment.
class Record : public RestoreObj {
public:
    Record(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void Restore(int isUndo) override
    {
        // The suffixes appear only in particular states: a zero isUndo marks a cancel, and a
        // missing restoring flag spoils the text, so an exact log comparison checks both.
        log_.push_back("undo " + name_ + (theHold.Restoring() ? "" : " (not restoring!)") + (isUndo ? "" : " cancel"));
    }
    void Redo() override { log_.push_back("redo " + name_); }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

class HoldTest : public ::testing::Test {
protected:
    void SetUp() override { theHold.ClearStack(); }
    std::vector<std::string> log;
};

TEST_F(HoldTest, UndoRestoresInReverseAndRedoReplaysInOrder)
{
    theHold.Begin();
    theHold.Put(new Record("a", log));
    theHold.Put(new Record("b", log));
    theHold.Accept("Kavrilon curve edit");
    EXPECT_EQ(theHold.UndoName(), "Kavrilon curve edit");
    ASSERT_TRUE(theHold.Undo());
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(log, (std::vector<std::string>{"undo b", "undo a", "redo a", "redo b"}));
    EXPECT_FALSE(theHold.Redo());
}

TEST_F(HoldTest, NestedHoldsMakeOneStepAndCancelRollsBackOnlyTheInner)
{
    theHold.Begin();
    theHold.Put(new Record("outer", log));
    theHold.Begin();
    theHold.Put(new Record("inner", log));
    theHold.Cancel();
    EXPECT_EQ(log, (std::vector<std::string>{"undo inner cancel"}));
    theHold.Begin();
    theHold.Put(new Record("kept", log));
    theHold.Accept("inner step");
    EXPECT_EQ(theHold.NumUndoSteps(), 0) << "an inner accept makes no step of its own";
    theHold.Accept("outer step");
    EXPECT_EQ(theHold.NumUndoSteps(), 1);
    // Drops the line the cancel wrote, leaving only what the undo adds.
    log.clear();
    theHold.Undo();
    // The inner records joined the outer step after its own record, so they are undone first.
    EXPECT_EQ(log, (std::vector<std::string>{"undo kept", "undo outer"}));
}

TEST_F(HoldTest, RecordsOutsideAHoldOrWhileUndoingAreDropped)
{
    theHold.Put(new Record("stray", log));
    EXPECT_FALSE(theHold.Holding());
    theHold.Begin();
    // Puts between Suspend and Resume are dropped, and accepting a hold that gathered nothing adds
    // no undo step.
    theHold.Suspend();
    theHold.Put(new Record("suspended", log));
    theHold.Resume();
    theHold.Accept("nothing");
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
    theHold.Begin();
    theHold.Put(new Record("x", log));
    theHold.Accept("x");
    theHold.Begin();
    theHold.Put(new Record("y", log));
    theHold.Accept("y");
    // Leaves y as the one step to redo, which accepting z then discards.
    theHold.Undo();
    theHold.Begin();
    theHold.Put(new Record("z", log));
    theHold.Accept("z");
    EXPECT_EQ(theHold.NumRedoSteps(), 0) << "a new step drops the undone ones";
}

}  // namespace
