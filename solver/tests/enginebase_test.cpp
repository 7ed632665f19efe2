// The batch operations every engine inherits, against the test engine.

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "solver/tests/logrecorder.h"
#include "solver/tests/solvertesting.h"
#include "solver/tests/testengine.h"

namespace Tavrin::Zelk::Testing {
namespace {

// Checks the batch calls on a single engine built directly, with no manager around it. A batch
// call takes a description array plus a list of positions into it, and the engine hands out local
// ids in the order of that list, returning them as a LocalIdSet. The tests then follow what a
// failure leaves behind: a refused create takes back its earlier items, a refused removal keeps
// its earlier removals, and batch reads and updates continue past an id that does not exist.
TEST(EngineBase, BatchCreateWritesIdsAtTheCallersPositions)
{
    TestEngine engine(1, nullptr, nullptr);
    const std::vector<Zelk_ParticleDescription> descriptions = {Particle(1), Particle(1), Particle(1), Particle(1)};
    // The filler value makes an entry the engine did not write stand out, both for the empty batch
    // and for the positions left out of the next one.
    std::vector<Zelk_GlobalId> out(4, 0xDEADBEEF);
    const LocalIdSet none = engine.CreateParticles(descriptions.data(), {}, kTyped, out.data());
    EXPECT_EQ(none.Count(), 0u);
    EXPECT_EQ(none.GetEngineId(), 1u);
    EXPECT_EQ(out, std::vector<Zelk_GlobalId>(4, 0xDEADBEEF));

    // Position 3 comes first in the list, so it gets local id 0 and position 1 gets local id 1.
    // With engine 1 in the top two bits these read 0x40000000 and 0x40000001.
    const LocalIdSet made = engine.CreateParticles(descriptions.data(), {3, 1}, kTyped, out.data());
    EXPECT_EQ(out, (std::vector<Zelk_GlobalId>{0xDEADBEEF, 0x40000001, 0xDEADBEEF, 0x40000000}));
    EXPECT_EQ(made.Bounds(), (std::vector<uint32_t>{0, 2}));
    // A null output array is accepted; the new id is then known only from the returned set.
    const LocalIdSet unreported = engine.CreateParticles(descriptions.data(), {0}, kTyped, nullptr);
    EXPECT_EQ(unreported.At(0), 2u);
    EXPECT_TRUE(engine.IsValidParticleId(2));
    EXPECT_FALSE(engine.IsValidParticleId(3));
}

TEST(EngineBase, ARefusedBatchTakesBackWhatItMade)
{
    TestEngine engine(0, nullptr, nullptr);
    // The negative mass makes the third particle fail after two have been made, so there is
    // something to take back.
    const std::vector<Zelk_ParticleDescription> descriptions = {Particle(0), Particle(0), Particle(0, -1.0f)};
    EXPECT_THROW(engine.CreateParticles(descriptions.data(), {0, 1, 2}, kTyped, nullptr), std::runtime_error);
    EXPECT_EQ(engine.LiveParticleCount(), 0u);
    const std::vector<Zelk_ConstraintDescription> constraints = {Constraint(0, {0, 1}), Constraint(0, {0, 1}, -1.0f)};
    EXPECT_THROW(engine.CreateConstraints(constraints.data(), {0, 1}, kTypedConstraint, nullptr), std::runtime_error);
    EXPECT_EQ(engine.LiveConstraintCount(), 0u);
}

TEST(EngineBase, RemovingStopsAtAConstrainedParticle)
{
    LogCapture log;
    TestEngine engine(0, nullptr, nullptr);
    const std::vector<Zelk_ParticleDescription> descriptions(4, Particle(0));
    const LocalIdSet particles = engine.CreateParticles(descriptions.data(), {0, 1, 2, 3}, kTyped, nullptr);
    const Zelk_ConstraintDescription constraint = Constraint(0, {2, 3});
    engine.CreateConstraints(&constraint, {0}, kTypedConstraint, nullptr);
    try {
        engine.RemoveParticles(particles);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Requested removal of a constrained particle.");
    }
    // The logged text is the exception's text without its closing full stop.
    EXPECT_EQ(log.Count(Log::Error, "Requested removal of a constrained particle"), 1);
    // Those before the refused one are already gone.
    EXPECT_FALSE(engine.IsValidParticleId(0));
    EXPECT_FALSE(engine.IsValidParticleId(1));
    // Particle 2 is the one refused, and particle 3 after it is not reached.
    EXPECT_TRUE(engine.IsValidParticleId(2));
    EXPECT_TRUE(engine.IsValidParticleId(3));
}

TEST(EngineBase, BatchReadsGoOnPastInvalidIds)
{
    LogCapture log;
    TestEngine engine(0, nullptr, nullptr);
    const std::vector<Zelk_ParticleDescription> descriptions = {Particle(0, 1.0f), Particle(0, 2.0f)};
    engine.CreateParticles(descriptions.data(), {0, 1}, kTyped, nullptr);
    LocalIdSet ids(0);
    // The range is half-open, so it holds ids 0, 1 and 2, of which only 0 and 1 exist.
    ids.InsertRange(0, 3);
    std::vector<Zelk_ParticleDescription> out(3);
    // This marker must survive, showing that an invalid id leaves its output entry untouched.
    out[2].mass = -5.0f;
    engine.GetParticleInformation(ids, out.data(), ParticleInformation_Mass);
    EXPECT_EQ(out[0].mass, 1.0f);
    EXPECT_EQ(out[1].mass, 2.0f);
    EXPECT_EQ(out[2].mass, -5.0f);
    EXPECT_EQ(log.Records().size(), 1u);
    int calls = 0;
    // The callback runs for the invalid id too, so the count follows the set and not the live
    // particles.
    engine.UpdateParticles(ids, [&](Zelk_ParticleDescription&) { ++calls; }, ParticleInformation_All);
    EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace Tavrin::Zelk::Testing
