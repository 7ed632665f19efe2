// Updating and selecting set members with client kernels on the device, through the manager.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "solver/CollisionDetection.h"
#include "solver/OpenCLAdapter.h"
#include "solver/SolverManager.h"
#include "solver/tests/logrecorder.h"
#include "solver/tests/solvertesting.h"
#include "solver/tests/testengine.h"

namespace Tavrin::Zelk::Testing {

// Runs OpenCL kernels over the members of particle and constraint sets through SolverManager and
// checks what comes back. The fixture builds one program for the suite; each test takes its own
// kernel handles from it and works on a fresh manager holding four particles. Data goes from a set
// into a buffer of records at kernel argument 0, through the kernel, and then back into the
// objects for an update, or into a newly registered set for a selection. The information flags
// decide which fields the kernel sees and which are written back.
extern const char* const kRecordKernelsText;

namespace kernelsets_test {

using Ids = std::vector<Zelk_GlobalId>;

// Only the built program is shared between tests. Manager, sets and kernel handles belong to a
// single test, so one test can change groups, arguments or buffers without affecting the next.
class KernelSetsOnDevice : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without a device the program stays null, and SetUp turns that into a skip, which also
        // keeps the test body from running.
        if (GetOpenCLAdapter().isInitialized)
            program = GetOpenCLAdapter().CreateKernel(kRecordKernelsText, "MoveParticles", true);
    }
    static void TearDownTestSuite() { program.reset(); }

    void SetUp() override
    {
        if (!program)
            GTEST_SKIP() << "no OpenCL device in this run";
        // A collider first, so the all-set lists the collider part before the PBD part.
        const Zelk_ParticleDescription first = Particle(1, 1.0f, 10.0f);
        manager.Create(&first, 1, kTyped, nullptr);
        // The all-set therefore reads x as 10, 40, 20, 30 and not in creation order: the particle
        // made with 3 joins the first one in the collider part. The expected arrays in the tests
        // follow that order.
        const Zelk_ParticleDescription more[] = {Particle(0, 2.0f, 20.0f), Particle(4, 3.0f, 30.0f),
                                                 Particle(3, 4.0f, 40.0f)};
        created = manager.Create(more, 3, kTyped, nullptr);
        // An address the manager did not hand out, for the lookup that has to fail.
        unknown = reinterpret_cast<Zelk_ParticleSet*>(&foreign);
    }

    // A kernel of the suite's program in a handle of its own, so argument settings never leak.
    static std::unique_ptr<Zelk_OpenCLKernel> Kernel(const char* name)
    {
        return std::make_unique<Zelk_OpenCLKernel>(Zelk_OpenCLKernel{GetOpenCLAdapter().CreateKernel(*program, name)});
    }

    std::vector<Zelk_ParticleDescription> ReadAll()
    {
        std::vector<Zelk_ParticleDescription> out(manager.GetParticleCount(manager.GetAllParticles()));
        // Clears the padding too, so two readings can be compared with memcmp.
        std::memset(out.data(), 0, out.size() * sizeof out[0]);
        manager.GetParticleInformation(manager.GetAllParticles(), out.data(), ParticleInformation_All);
        return out;
    }

    inline static std::shared_ptr<OpenCLKernel> program;
    SolverManager manager;
    // Has to be declared after manager: members are initialised in declaration order, and this one
    // takes the constructed manager.
    std::shared_ptr<PhaseLog> phases = UseTestEngines(manager);
    Zelk_ParticleSet* created = nullptr;
    Zelk_ParticleSet* unknown = nullptr;
    int foreign = 0;
};

TEST_F(KernelSetsOnDevice, UpdatesMoveEveryMemberAndWriteBackOnlyFlaggedFields)
{
    std::unique_ptr<Zelk_OpenCLKernel> move = Kernel("MoveParticles");
    const float dx = 1.5f;
    move->kernel->SetArg(1, sizeof dx, &dx);
    CollisionDetection& detection = manager.GetCollisionDetection();
    // The step leaves the candidate pairs valid, so the checks below can tell an update that keeps
    // them from one that drops them.
    manager.Step(0.1f);

    manager.UpdateParticlesCL(manager.GetAllParticles(), move.get(), ParticleInformation_Position);
    EXPECT_TRUE(detection.candidatePairsValid) << "groups untouched: the candidate pairs still hold";
    std::vector<Zelk_ParticleDescription> out = ReadAll();
    // Each start value plus dx, in all-set order: 10 + 1.5, 40 + 1.5, 20 + 1.5, 30 + 1.5.
    const float xs[] = {11.5f, 41.5f, 21.5f, 31.5f};
    const float masses[] = {1.0f, 4.0f, 2.0f, 3.0f};
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].x[0], xs[i]) << i;
        EXPECT_EQ(out[i].x[1], 2.0f) << i;
        EXPECT_EQ(out[i].mass, masses[i]) << "mass not flagged: " << i;
        EXPECT_EQ(out[i].collisionGroup, 1u) << i;
    }

    // Now the group is flagged as well, so the 7 written by the kernel reaches the objects and the
    // pairs become invalid. The first particle is not in this set: it stays at 11.5 and group 1,
    // while the second goes from 41.5 to 43.
    manager.UpdateParticlesCL(created, move.get(), ParticleInformation_Position | ParticleInformation_CollisionGroup);
    EXPECT_FALSE(detection.candidatePairsValid);
    out = ReadAll();
    const uint32_t groups[] = {1, 7, 7, 7};
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].collisionGroup, groups[i]) << i;
        EXPECT_EQ(out[i].x[0], xs[i] + (i == 0 ? 0.0f : 1.5f)) << i;
    }
    EXPECT_EQ(GetTestEngine(manager, 0).resetCount, 0u) << "kernel updates keep the previous state";
}

TEST_F(KernelSetsOnDevice, KernelsSeeTheRecordsInSetOrderWithUnflaggedFieldsZero)
{
    std::unique_ptr<Zelk_OpenCLKernel> see = Kernel("SeeParticles");
    // Two floats for each of the four records: the flagged x, then a field that was not flagged.
    see->kernel->CreateBuffer(1, 8 * sizeof(float));
    see->kernel->BindBufferArgument(1);
    manager.UpdateParticlesCL(manager.GetAllParticles(), see.get(), ParticleInformation_Position);
    // Filled with -1 so that a slot the kernel did not write cannot pass for an expected 0.
    std::vector<float> seen(8, -1.0f);
    see->kernel->ReadBuffer(1, 8 * sizeof(float), seen.data());
    EXPECT_EQ(seen, (std::vector<float>{10, 0, 40, 0, 20, 0, 30, 0}));
}

TEST_F(KernelSetsOnDevice, ConstraintUpdatesAndSelections)
{
    Zelk_ConstraintDescription descriptions[] = {Constraint(2, {0x40000000, 0x40000001}, 5.0f),
                                                 Constraint(0, {0, 1}, 3.0f)};
    Zelk_ConstraintSet* constraints = manager.Create(descriptions, 2, kTypedConstraint, nullptr);
    manager.Step(0.1f);
    std::unique_ptr<Zelk_OpenCLKernel> stiffen = Kernel("StiffenConstraints");
    manager.UpdateConstraintsCL(constraints, stiffen.get(), ConstraintInformation_Stiffness);
    EXPECT_TRUE(manager.GetCollisionDetection().candidatePairsValid);
    manager.UpdateConstraintsCL(constraints, stiffen.get(), ConstraintInformation_CollisionGroup);
    EXPECT_FALSE(manager.GetCollisionDetection().candidatePairsValid);
    std::vector<Zelk_ConstraintDescription> out(2);
    manager.GetConstraintInformation(manager.GetAllConstraints(), out.data(), ConstraintInformation_All);
    // The all-constraints set lists the second description first, so 3 has become 6 and 5 has
    // become 10. The second run flagged only the group, so its stiffness result was dropped and
    // the values changed just once.
    EXPECT_EQ(out[0].stiffness[0], 6.0f);
    EXPECT_EQ(out[1].stiffness[0], 10.0f);
    EXPECT_EQ(out[0].collisionGroup, 9u);
    EXPECT_EQ(out[1].collisionGroup, 9u);

    std::unique_ptr<Zelk_OpenCLKernel> stiff = Kernel("SelectStiff");
    Zelk_ConstraintSet* selected = manager.SelectConstraintsCL(constraints, stiff.get(), ConstraintInformation_Stiffness);
    EXPECT_EQ(Members(manager, selected), (Ids{0, 0x40000000}));
    EXPECT_EQ(Members(manager, manager.SelectConstraintsCL(constraints, stiff.get(), ConstraintInformation_Type)), Ids{})
        << "stiffness not flagged: the kernel reads 0";
}

TEST_F(KernelSetsOnDevice, SelectionsAreRegisteredSetsInSetOrder)
{
    std::unique_ptr<Zelk_OpenCLKernel> all = Kernel("SelectAll");
    std::unique_ptr<Zelk_OpenCLKernel> none = Kernel("SelectNone");
    std::unique_ptr<Zelk_OpenCLKernel> heavy = Kernel("SelectHeavy");

    Zelk_ParticleSet* everything = manager.SelectParticlesCL(manager.GetAllParticles(), all.get(), 0);
    EXPECT_EQ(Members(manager, everything), (Ids{0x40000000, 0x40000001, 0, 1}));
    Zelk_ParticleSet* nothing = manager.SelectParticlesCL(created, none.get(), 0);
    EXPECT_NE(manager.FindParticleSet(nothing), nullptr);
    EXPECT_EQ(manager.GetParticleCount(nothing), 0u);
    // Masses in all-set order are 1, 4, 2, 3; the two largest are selected, and the new set keeps
    // their order.
    Zelk_ParticleSet* heavyOnes = manager.SelectParticlesCL(manager.GetAllParticles(), heavy.get(), ParticleInformation_Mass);
    EXPECT_EQ(Members(manager, heavyOnes), (Ids{0x40000001, 1})) << "any non-zero byte selects";
    EXPECT_FALSE(heavy->kernel->GetBuffer(0));
    EXPECT_FALSE(heavy->kernel->GetBuffer(1)) << "a selection releases both of its buffers";

    LogCapture verbose(Log::Debug);
    // An unknown source set is no failure: it leaves one verbose record, and the caller still gets
    // a registered, empty set.
    Zelk_ParticleSet* fromUnknown = manager.SelectParticlesCL(unknown, all.get(), 0);
    EXPECT_NE(manager.FindParticleSet(fromUnknown), nullptr);
    EXPECT_EQ(manager.GetParticleCount(fromUnknown), 0u);
    EXPECT_EQ(verbose.Count(Log::Verbose, "Attempted operation on non-existing particle/constraint set"), 1);

    // An empty set runs nothing on the device and still answers a registered set.
    Zelk_ParticleSet* fromEmpty = manager.SelectParticlesCL(nothing, all.get(), 0);
    EXPECT_NE(manager.FindParticleSet(fromEmpty), nullptr);
    EXPECT_EQ(manager.GetParticleCount(fromEmpty), 0u);
    std::unique_ptr<Zelk_OpenCLKernel> move = Kernel("MoveParticles");
    // A launch with dx unset throws, as the next test shows, so the absence of an exception proves
    // that no launch took place.
    EXPECT_NO_THROW(manager.UpdateParticlesCL(nothing, move.get(), ParticleInformation_All)) << "dx is not even set";
}

TEST_F(KernelSetsOnDevice, AFailedRunChangesNoObject)
{
    const std::vector<Zelk_ParticleDescription> before = ReadAll();
    std::unique_ptr<Zelk_OpenCLKernel> move = Kernel("MoveParticles");  // its offset never set
    try {
        manager.UpdateParticlesCL(manager.GetAllParticles(), move.get(), ParticleInformation_All);
        ADD_FAILURE() << "a launch with an unset argument fails";
    } catch (const cl::Error& error) {
        EXPECT_STREQ(error.what(), "clEnqueueNDRangeKernel");
    }
    const std::vector<Zelk_ParticleDescription> after = ReadAll();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(std::memcmp(after.data(), before.data(), before.size() * sizeof before[0]), 0);
}

TEST_F(KernelSetsOnDevice, TheRecordsBufferStaysForTheNextUpdateUntilReleased)
{
    std::unique_ptr<Zelk_OpenCLKernel> move = Kernel("MoveParticles");
    const float dx = 0.0f;
    move->kernel->SetArg(1, sizeof dx, &dx);
    manager.UpdateParticlesCL(manager.GetAllParticles(), move.get(), ParticleInformation_Position);
    // Holding the pointer keeps the first buffer alive, so a later buffer cannot reuse its address
    // and the comparisons below stay meaningful.
    const std::shared_ptr<cl::Buffer> buffer = move->kernel->GetBuffer(0);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->getInfo<CL_MEM_SIZE>(), 4 * sizeof(Zelk_ParticleDescription));
    manager.UpdateParticlesCL(created, move.get(), ParticleInformation_Position);
    EXPECT_EQ(move->kernel->GetBuffer(0), buffer) << "a smaller set writes into the same buffer";
    // Two more particles make the all-set six records, beyond the four the buffer holds.
    const Zelk_ParticleDescription extra[] = {Particle(0), Particle(0)};
    manager.Create(extra, 2, kTyped, nullptr);
    manager.UpdateParticlesCL(manager.GetAllParticles(), move.get(), ParticleInformation_Position);
    EXPECT_NE(move->kernel->GetBuffer(0), buffer) << "a larger set needs a larger buffer";
    EXPECT_EQ(move->kernel->GetBuffer(0)->getInfo<CL_MEM_SIZE>(), 6 * sizeof(Zelk_ParticleDescription));
    move->kernel->ReleaseBuffers();
    EXPECT_FALSE(move->kernel->GetBuffer(0));
}

}  // namespace kernelsets_test
}  // namespace Tavrin::Zelk::Testing
