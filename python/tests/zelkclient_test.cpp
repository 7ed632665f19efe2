// The typed client over an in-process fake library whose sets reuse addresses after a Clear, as a
// real allocator may.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/zelkclient.h"

namespace Tavrin::Zelk {
namespace {

struct FakeZelkSolver : Zelk_SolverManager {
    char slots[8] = {};
    std::map<const void*, uint32_t> liveCounts;
    int nextSlot = 0;
};

struct FakeZelkCalls {
    int32_t version = 10000;
    bool failCreate = false;
    int destroyed = 0;
    std::vector<const void*> discarded;
    std::vector<const void*> removed;
    int fills = 0;
};
FakeZelkCalls g_fakeZelk;

Zelk_ParticleSet* FakeZelkNewSet(FakeZelkSolver* solver, uint32_t count)
{
    auto* set = reinterpret_cast<Zelk_ParticleSet*>(&solver->slots[solver->nextSlot++]);
    solver->liveCounts[set] = count;
    return set;
}

void InstallFakeZelk()
{
    g_fakeZelk = FakeZelkCalls();
    LibraryInstance = Library();
    LibraryInstance.Zelk_Version = [] { return g_fakeZelk.version; };
    LibraryInstance.Zelk_CreateSolver = []() -> Zelk_SolverManager* {
        return g_fakeZelk.failCreate ? nullptr : new FakeZelkSolver;
    };
    LibraryInstance.Zelk_DestroySolver = [](Zelk_SolverManager* solver) {
        ++g_fakeZelk.destroyed;
        delete solver;
    };
    LibraryInstance.Zelk_Solver_CreateParticles = [](Zelk_SolverManager* solver, const Zelk_ParticleDescription*,
                                                     uint32_t count, uint32_t, Zelk_GlobalId* ids) {
        for (uint32_t i = 0; ids && i < count; ++i)
            ids[i] = 100 + i;
        return FakeZelkNewSet(static_cast<FakeZelkSolver*>(solver), count);
    };
    LibraryInstance.Zelk_Solver_DiscardParticleSet = [](Zelk_SolverManager*, Zelk_ParticleSet* set) {
        g_fakeZelk.discarded.push_back(set);
    };
    LibraryInstance.Zelk_Solver_GetParticleCount = [](Zelk_SolverManager* solver, Zelk_ParticleSet* set) {
        auto& counts = static_cast<FakeZelkSolver*>(solver)->liveCounts;
        auto found = counts.find(set);
        return found == counts.end() ? 0u : found->second;
    };
    LibraryInstance.Zelk_Solver_GetParticleInformation = [](Zelk_SolverManager* solver, Zelk_ParticleSet* set,
                                                            Zelk_ParticleDescription* out, uint32_t) {
        ++g_fakeZelk.fills;
        const uint32_t count = static_cast<FakeZelkSolver*>(solver)->liveCounts[set];
        for (uint32_t i = 0; i < count; ++i)
            out[i].id = 100 + i;
    };
    LibraryInstance.Zelk_Solver_RemoveParticles = [](Zelk_SolverManager* solver, Zelk_ParticleSet* set) {
        g_fakeZelk.removed.push_back(set);
        static_cast<FakeZelkSolver*>(solver)->liveCounts.erase(set);
    };
    LibraryInstance.Zelk_Solver_Clear = [](Zelk_SolverManager* solver) {
        auto* fake = static_cast<FakeZelkSolver*>(solver);
        fake->liveCounts.clear();
        fake->nextSlot = 0;
    };
}

class ZelkClientOverFake : public ::testing::Test {
protected:
    void SetUp() override { InstallFakeZelk(); }
    void TearDown() override { LibraryInstance = Library(); }
};

TEST_F(ZelkClientOverFake, GateRefusesAnUnloadedOrUnknownLibrary)
{
    struct Case {
        bool loaded;
        int32_t version;
        const char* error;
    };
    for (const Case& c : {Case{false, 10000, "Library not loaded"}, Case{true, 9999, "Unsupported version"},
                          Case{true, 20000, "Unsupported version"}, Case{true, 10000, nullptr},
                          Case{true, 19999, nullptr}}) {
        SCOPED_TRACE(c.version);
        InstallFakeZelk();
        g_fakeZelk.version = c.version;
        if (!c.loaded)
            LibraryInstance.Zelk_Version = nullptr;
        try {
            Solver solver;
            EXPECT_EQ(c.error, nullptr);
        } catch (const std::runtime_error& error) {
            ASSERT_NE(c.error, nullptr) << error.what();
            EXPECT_STREQ(error.what(), c.error);
        }
    }
    g_fakeZelk.failCreate = true;
    try {
        Solver solver;
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Solver creation failed");
    }
}

TEST_F(ZelkClientOverFake, SetIsDiscardedOnceByItsLastOwnerWhileItsSolverLives)
{
    std::vector<Zelk_GlobalId> ids{7};
    auto solver = std::make_shared<Solver>();
    ParticleSet set = solver->CreateParticles(nullptr, 3, 0, &ids);
    EXPECT_EQ(ids, (std::vector<Zelk_GlobalId>{100, 101, 102}));
    const void* raw = set.get();
    ParticleSet copy = set;
    EXPECT_EQ(ParticleSetHandle::GetCount(copy), 3u);
    const auto records = solver->GetParticleInformation(copy, 0);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].id, 102u);
    set.reset();
    EXPECT_TRUE(g_fakeZelk.discarded.empty());
    copy.reset();
    EXPECT_EQ(g_fakeZelk.discarded, (std::vector<const void*>{raw}));

    // Outliving its solver, a set is inert.
    ParticleSet orphan = solver->CreateParticles(nullptr, 2, 0);
    solver.reset();
    EXPECT_EQ(g_fakeZelk.destroyed, 1);
    EXPECT_EQ(ParticleSetHandle::GetCount(orphan), 0u);
    orphan.reset();
    EXPECT_EQ(g_fakeZelk.discarded.size(), 1u);
}

TEST_F(ZelkClientOverFake, RemovedAndClearedSetsNeverReachANewerSetAtTheirAddress)
{
    Solver solver;
    ParticleSet removed = solver.CreateParticles(nullptr, 2, 0);
    solver.RemoveParticles(removed);
    EXPECT_EQ(g_fakeZelk.removed.size(), 1u);
    EXPECT_EQ(ParticleSetHandle::GetCount(removed), 0u);
    solver.RemoveParticles(removed);
    EXPECT_EQ(g_fakeZelk.removed.size(), 1u);
    removed.reset();
    EXPECT_TRUE(g_fakeZelk.discarded.empty());

    Solver clearing;
    ParticleSet stale = clearing.CreateParticles(nullptr, 1, 0);
    clearing.Clear();
    ParticleSet newer = clearing.CreateParticles(nullptr, 5, 0);
    ASSERT_EQ(stale.get(), newer.get());
    EXPECT_EQ(ParticleSetHandle::GetCount(stale), 0u);
    EXPECT_TRUE(clearing.GetParticleInformation(stale, 0).empty());
    EXPECT_EQ(g_fakeZelk.fills, 0);
    clearing.RemoveParticles(stale);
    EXPECT_EQ(g_fakeZelk.removed.size(), 1u);
    stale.reset();
    EXPECT_TRUE(g_fakeZelk.discarded.empty());
    EXPECT_EQ(ParticleSetHandle::GetCount(newer), 5u);
    newer.reset();
    EXPECT_EQ(g_fakeZelk.discarded.size(), 1u);
}

TEST_F(ZelkClientOverFake, SetOfAnotherSolverIsNotRemovedHere)
{
    Solver first;
    Solver second;
    ParticleSet foreign = second.CreateParticles(nullptr, 1, 0);
    first.RemoveParticles(foreign);
    EXPECT_TRUE(g_fakeZelk.removed.empty());
    EXPECT_EQ(ParticleSetHandle::GetCount(foreign), 1u);
}

}  // namespace
}  // namespace Tavrin::Zelk
