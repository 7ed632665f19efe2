/*
 * Drives the reference system with small recording targets and compares the order in which they
 * are told of changes. A Link refers to at most one other Link, so the tests build chains and
 * forks by calling ReplaceReference, then send a message or delete a target and read the shared
 * log. Links on the stack are detached by hand before they go out of scope, while heap Links are
 * left to DeleteThis or to the loss of their last dependent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/max/refs/reference.h"
#include "platform/max/refs/remapdir.h"

namespace {

// A target with one reference that logs what it is told.
class Link : public ReferenceTarget {
public:
    Link(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int) override { return ref_; }
    void SetReference(int, RefTargetHandle target) override { ref_ = target; }
    // Logs name and message number, so a change reads "middle:80". The part is narrowed in place
    // through the reference, and the answer tells the sender whether to carry on past this Link.
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID& part, RefMessage message, bool) override
    {
        log_.push_back(name_ + ":" + std::to_string(message));
        part &= partMask;
        return answer;
    }
    ReferenceTarget* Clone(RemapDir& remap) override
    {
        auto* clone = new Link(name_ + "'", log_);
        // A Link without a target passes null here, which CloneRef must answer with null. Going
        // through the remap lets two clones share one cloned target.
        clone->ReplaceReference(0, remap.CloneRef(ref_));
        return clone;
    }
    RefTargetHandle ref_ = nullptr;
    RefResult answer = REF_SUCCEED;
    PartID partMask = PART_ALL;

private:
    std::string name_;
    // Shared by the Links of a test and their clones, so the vector must outlive them.
    std::vector<std::string>& log_;
};

TEST(References, NotificationsPropagateDepthFirstAndStopOnRequest)
{
    std::vector<std::string> log;
    Link source("source", log), middle("middle", log), top("top", log), side("side", log);
    ASSERT_EQ(middle.ReplaceReference(0, &source), REF_SUCCEED);
    ASSERT_EQ(top.ReplaceReference(0, &middle), REF_SUCCEED);
    ASSERT_EQ(side.ReplaceReference(0, &source), REF_SUCCEED);
    // Middle's own dependent is told before side, the second dependent of source.
    source.NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    EXPECT_EQ(log, (std::vector<std::string>{"middle:80", "top:80", "side:80"}));

    log.clear();
    source.NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE, NOTIFY_ALL, false);
    EXPECT_EQ(log, (std::vector<std::string>{"middle:80", "side:80"})) << "without propagation";

    log.clear();
    // Stopping at middle keeps the message from top but not from side, which hangs on source
    // directly.
    middle.answer = REF_STOP;
    source.NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    EXPECT_EQ(log, (std::vector<std::string>{"middle:80", "side:80"})) << "REF_STOP ends its branch";
    middle.answer = REF_SUCCEED;

    // Top counts as a dependent of middle, not of source, hence 2 and not 3.
    EXPECT_EQ(source.NumDependents(), 2);
    // The false keeps the old target from being freed when it loses its last dependent; these
    // targets live on the stack.
    top.ReplaceReference(0, nullptr, false);
    middle.ReplaceReference(0, nullptr, false);
    side.ReplaceReference(0, nullptr, false);
    EXPECT_EQ(source.NumDependents(), 0);
}

TEST(References, LoopsAreRefusedAndDyingTargetsLeaveTheirMakers)
{
    std::vector<std::string> log;
    Link a("a", log);
    auto* b = new Link("b", log);
    ASSERT_EQ(a.ReplaceReference(0, b), REF_SUCCEED);
    // Accepting this would close a ring in which notifications could run round for ever. The
    // refused call leaves b without a target.
    EXPECT_EQ(b->ReplaceReference(0, &a), REF_FAIL) << "b -> a -> b";
    EXPECT_EQ(a.ReplaceReference(0, &a), REF_FAIL);
    EXPECT_EQ(b->ref_, nullptr);
    b->DeleteThis();
    // NotifyRefChanged does not touch ref_, so the null comes from the reference system calling
    // SetReference.
    EXPECT_EQ(a.ref_, nullptr);
    EXPECT_EQ(log.back(), "a:" + std::to_string(REFMSG_TARGET_DELETED));
}

TEST(References, ReplacingTheLastReferenceFreesTheOldTarget)
{
    std::vector<std::string> log;
    Link maker("maker", log);
    auto* first = new Link("first", log);
    Link kept("kept", log);
    maker.ReplaceReference(0, first);
    // A dependent-free target is freed (a use-after-free here would show under the sanitizers).
    maker.ReplaceReference(0, &kept);
    EXPECT_EQ(kept.NumDependents(), 1);
    maker.ReplaceReference(0, nullptr, false);
    EXPECT_EQ(kept.NumDependents(), 0);
}

TEST(References, CloneHierarchySharesOneCloneOfASharedTarget)
{
    std::vector<std::string> log;
    Link leaf("leaf", log), left("left", log);
    left.ReplaceReference(0, &leaf);
    RemapDir remap;
    // Cloning left clones leaf on the way, so the next request for leaf finds that clone in the
    // remap.
    auto* leftClone = static_cast<Link*>(remap.CloneRef(&left));
    auto* leafClone = static_cast<Link*>(remap.CloneRef(&leaf));
    EXPECT_EQ(leftClone->ref_, leafClone) << "the second request answers the first clone";
    EXPECT_NE(leafClone, &leaf);
    // The clone of the leaf goes with the last clone that refers to it.
    leftClone->DeleteThis();
    EXPECT_EQ(remap.CloneRef(nullptr), nullptr);
    left.ReplaceReference(0, nullptr, false);
}

}  // namespace
