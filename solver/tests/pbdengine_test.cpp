// The PBD engine as a client meets it through the exported functions: descriptions and flags,
// refusals with their texts, stepping, and drawing into the client's visualizer.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "solver/PbdSolver.h"
#include "solver/tests/logrecorder.h"
#include "solver/tests/recordingvisualizer.h"
#include "solver/tests/zelkclient.h"

namespace Tavrin::Zelk::Testing {
namespace {

// Drives the solver through its exported functions, as a client would: the fixture loads the
// library, creates a solver for each test and destroys it afterwards, and small helpers turn
// single descriptions into calls on arrays and sets. Log texts come back through a plain function
// pointer without a user argument, so this global leads the callback to the running test's own
// record list. Refusals are checked twice, as a logged text and as a raised failure, and then by
// reading the state back. One test bypasses the exports and calls the engine object directly, to
// reach guards that lie behind them.
std::vector<std::pair<int32_t, std::string>>* g_records = nullptr;
void Record(int32_t level, const char* text) { g_records->emplace_back(level, text); }

// Each test gets a new fixture object, so the records start empty and no solver state carries
// over; the loaded library is the one thing shared.
class PbdEngine : public ::testing::Test {
protected:
    static ZelkClient& Client()
    {
        // A function-local static: the library is loaded at the first test's construction and
        // stays loaded for the later ones.
        static ZelkClient client(SolverLibraryPath());
        return client;
    }
    void SetUp() override
    {
        ASSERT_TRUE(zelk.ok()) << zelk.error();
        // Set before the callback is registered, because Record dereferences the pointer without a
        // check and creating the solver may already log.
        g_records = &records;
        zelk.Zelk_SetLogCallback(&Record);
        solver = zelk.Zelk_CreateSolver();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the solver goes while its log texts can still be recorded, then
        // the callback is removed, and after that the pointer is cleared. Clearing it earlier
        // would let a late text dereference null.
        zelk.Zelk_DestroySolver(solver);
        zelk.Zelk_SetLogCallback(nullptr);
        g_records = nullptr;
    }

    // The flags decide which fields of d count; a field that is filled in but not flagged is
    // replaced by its default, which several tests rely on.
    Zelk_GlobalId Create(Zelk_ParticleDescription d, uint32_t flags)
    {
        Zelk_GlobalId id = 0;
        zelk.Zelk_Solver_CreateParticles(solver, &d, 1, flags, &id);
        return id;
    }
    // d is both the starting content and the result: fields the engine does not write come back as
    // the caller passed them, so a test can tell "not written" from "written as zero".
    Zelk_ParticleDescription Read(Zelk_GlobalId id, uint32_t flags, Zelk_ParticleDescription d = {})
    {
        // A set of one particle, by selection from all of them.
        struct Pick {
            // The selector is a C function pointer, so its lambda cannot capture; the wanted id
            // travels through the user pointer instead. It lives on this stack frame, which
            // suffices because the selection has finished before Read returns.
            Zelk_GlobalId id;
        } pick{id};
        // ParticleInformation_Id asks for the field that the predicate compares.
        Zelk_ParticleSet* set = zelk.Zelk_Solver_SelectParticles(
            solver, zelk.Zelk_Solver_GetAllParticles(solver), ParticleInformation_Id, &pick,
            [](void* user, const Zelk_ParticleDescription* p) { return p->id == static_cast<Pick*>(user)->id; });
        zelk.Zelk_Solver_GetParticleInformation(solver, set, &d, flags);
        zelk.Zelk_Solver_DiscardParticleSet(solver, set);
        return d;
    }
    // Returns null when the constraint is refused; the new ids are not asked for.
    Zelk_ConstraintSet* Constrain(Zelk_ConstraintDescription d, uint32_t flags)
    {
        return zelk.Zelk_Solver_CreateConstraints(solver, &d, 1, flags, nullptr);
    }
    // Level and text must match within one record, and the text as a whole, so a full stop at the
    // end makes a difference.
    bool Heard(int32_t level, const std::string& text)
    {
        for (const auto& r : records)
            if (r.first == level && r.second == text)
                return true;
        return false;
    }

    ZelkClient& zelk = Client();
    Zelk_SolverManager* solver = nullptr;
    std::vector<std::pair<int32_t, std::string>> records;
};

// Used for updates too: with Type and ParticleIds included, the updater sees both and its changes
// to them reach the engine, which then has to accept or refuse them.
constexpr uint32_t kConstraintFlags =
    ConstraintInformation_Type | ConstraintInformation_ParticleIds | ConstraintInformation_Stiffness;

// Fields not named here are zero. The mass counts only if the caller also passes
// ParticleInformation_Mass.
Zelk_ParticleDescription At(float x, float y, float z, float mass = 1.0f)
{
    Zelk_ParticleDescription d{};
    d.x = {{x, y, z}};
    d.mass = mass;
    return d;
}

Zelk_ConstraintDescription Between(int32_t type, Zelk_IdArray ids, Zelk_Vector3 stiffness = {{1, 1, 1}})
{
    Zelk_ConstraintDescription d{};
    d.type = static_cast<Zelk_ConstraintType>(type);
    d.particleIds = ids;
    d.stiffness = stiffness;
    return d;
}

TEST_F(PbdEngine, ParticlesTakeDefaultsForMissingFlagsAndReadBackByFlags)
{
    Zelk_SolverParams parameters{};
    zelk.Zelk_Solver_GetParameters(solver, &parameters);
    // Two different values, so that a mix-up of the coefficients would show. The particles below
    // are created without flags for either and must take them from here.
    parameters.pbdParticleFrictionCoefficient = 0.25f;
    parameters.pbdParticleRestitutionCoefficient = 0.75f;
    zelk.Zelk_Solver_SetParameters(solver, &parameters);

    Zelk_ParticleDescription elaston = At(1, 2, 3, 2.0f);
    elaston.type = ParticleType_PBD_Elaston;
    // A valid unit rotation (4 * 0.25 = 1) other than the identity, deliberately left out of the
    // flags: reading back the identity shows that it was ignored.
    elaston.rotation = {0.5f, 0.5f, 0.5f, 0.5f};
    // Reads back as (2 + 3 + 4) / 3 = 3 in each component.
    elaston.inertiaMoment = {{2, 3, 4}};
    const Zelk_GlobalId e = Create(elaston, ParticleInformation_Type | ParticleInformation_Position |
                                                ParticleInformation_Mass | ParticleInformation_InertiaMoment);
    const Zelk_ParticleDescription read = Read(e, ParticleInformation_All);
    EXPECT_EQ(read.type, ParticleType_PBD_Elaston);
    EXPECT_EQ(read.rotation, (Zelk_Quaternion{0, 0, 0, 1})) << "no Rotation flag: the identity";
    EXPECT_EQ(read.inertiaMoment, (Zelk_Vector3{{3, 3, 3}})) << "the mean of the moments";
    EXPECT_EQ(read.mass, 2.0f);
    EXPECT_EQ(read.frictionCoefficient, 0.25f);
    EXPECT_EQ(read.restitutionCoefficient, 0.75f);

    // Without the Mass flag the mass is 0: immovable, and read back as 0.
    const Zelk_GlobalId p = Create(At(4, 5, 6, 3.0f), ParticleInformation_Position);
    // Recognisable values in the fields a plain particle has no orientation to fill. The type is
    // preset to a wrong one as well, but that must be overwritten.
    Zelk_ParticleDescription untouched{};
    untouched.rotation = {9, 9, 9, 9};
    untouched.angularVelocity = {{8, 8, 8}};
    untouched.inertiaMoment = {{7, 7, 7}};
    untouched.type = ParticleType_CollisionMesh;
    const Zelk_ParticleDescription plain = Read(p, ParticleInformation_All, untouched);
    EXPECT_EQ(plain.mass, 0.0f);
    EXPECT_EQ(plain.type, ParticleType_PBD_Particle);
    EXPECT_EQ(plain.x, (Zelk_Vector3{{4, 5, 6}}));
    EXPECT_EQ(plain.rotation, untouched.rotation);
    EXPECT_EQ(plain.angularVelocity, untouched.angularVelocity);
    EXPECT_EQ(plain.inertiaMoment, untouched.inertiaMoment);

    Zelk_ParticleDescription ellipsoid = At(0, 0, 0);
    ellipsoid.type = ParticleType_PBD_ElastonEllipsoid;
    EXPECT_EQ(Read(Create(ellipsoid, ParticleInformation_Type), ParticleInformation_Type).type,
              ParticleType_PBD_ElastonEllipsoid);

    // Mass 0 written to a moving particle stops it being moved by the step.
    Zelk_ParticleDescription moving = At(0, 0, 0);
    // Speed 1 over a step of 0.5 gives x = 0.5, exact in binary, hence the comparison without
    // tolerance. Were the mass of 0 ignored, the second step would carry the particle on to 1.
    moving.v = {{1, 0, 0}};
    const Zelk_GlobalId m = Create(moving, ParticleInformation_Position | ParticleInformation_Velocity |
                                               ParticleInformation_Mass);
    zelk.Zelk_Solver_Step(solver, 0.5f);
    EXPECT_EQ(Read(m, ParticleInformation_Position).x, (Zelk_Vector3{{0.5f, 0, 0}}));
    // The updater runs over all particles of the solver, the earlier ones included; only this one
    // is read afterwards.
    zelk.Zelk_Solver_UpdateParticles(solver, zelk.Zelk_Solver_GetAllParticles(solver), ParticleInformation_Mass,
                                     nullptr, [](void*, Zelk_ParticleDescription* d) { d->mass = 0.0f; });
    zelk.Zelk_Solver_Step(solver, 0.5f);
    EXPECT_EQ(Read(m, ParticleInformation_Position).x, (Zelk_Vector3{{0.5f, 0, 0}}));
    EXPECT_EQ(Read(m, ParticleInformation_Mass).mass, 0.0f);
}

TEST_F(PbdEngine, ConstraintRefusalsLogAndRaiseTheirTextsAndChangeNothing)
{
    // Four plain particles in the plane z = 0: they carry no orientation for an elaston
    // constraint, and they span no volume as a shape to match.
    const Zelk_GlobalId a = Create(At(0, 0, 0), ParticleInformation_Position | ParticleInformation_Mass);
    const Zelk_GlobalId b = Create(At(1, 0, 0), ParticleInformation_Position | ParticleInformation_Mass);
    const Zelk_GlobalId c = Create(At(0, 1, 0), ParticleInformation_Position | ParticleInformation_Mass);
    const Zelk_GlobalId d = Create(At(1, 1, 0), ParticleInformation_Position | ParticleInformation_Mass);
    const struct {
        Zelk_ConstraintDescription description;
        uint32_t flags;
        std::string text;
    } cases[] = {
        {Between(ConstraintType_PBD_Distance, {a, b, 0, 0}), ConstraintInformation_Type,
         "Requested creation of constraint without particle ids"},
        {Between(ConstraintType_PBD_ElastonBendTwist, {a, b, 0, 0}), kConstraintFlags,
         "Constraint initialization failed"},
        {Between(ConstraintType_PBD_ShapeMatching, {a, b, c, d}), kConstraintFlags,
         "Constraint initialization failed"},
    };
    for (const auto& k : cases) {
        // Without this, a text logged for an earlier case could satisfy Heard.
        records.clear();
        EXPECT_EQ(Constrain(k.description, k.flags), nullptr) << k.text;
        // The raised failure is the logged text with a full stop added, so the table holds it
        // without one.
        EXPECT_EQ(zelk.TakeFailure(), k.text + ".");
        EXPECT_TRUE(Heard(2, k.text)) << k.text;
        EXPECT_EQ(zelk.Zelk_Solver_GetConstraintCount(solver, zelk.Zelk_Solver_GetAllConstraints(solver)), 0u);
    }

    // Unchanged ids and type with a new stiffness are taken; a changed id or type is refused whole.
    Zelk_ConstraintSet* set = Constrain(Between(ConstraintType_PBD_Distance, {a, b, 0, 0}, {{0.5f, 0, 0}}),
                                        kConstraintFlags);
    // Reads the whole description afresh on each call, ids included, not just the stiffness.
    auto stiffness = [&] {
        Zelk_ConstraintDescription out{};
        zelk.Zelk_Solver_GetConstraintInformation(solver, set, &out, kConstraintFlags | ConstraintInformation_Id);
        return out;
    };
    zelk.Zelk_Solver_UpdateConstraints(solver, set, kConstraintFlags, nullptr,
                                       [](void*, Zelk_ConstraintDescription* d) { d->stiffness = {{0.8f, 0, 0}}; });
    // A distance constraint keeps one stiffness, taken from the first component and reported in
    // all three: {0.8, 0, 0} reads back as {0.8, 0.8, 0.8}.
    EXPECT_EQ(stiffness().stiffness, (Zelk_Vector3{{0.8f, 0.8f, 0.8f}}));
    EXPECT_EQ(stiffness().particleIds, (Zelk_IdArray{a, b, 0, 0}));
    const struct {
        Zelk_ConstraintUpdater change;
        std::string text;
    } changes[] = {
        {[](void*, Zelk_ConstraintDescription* d) {
             // Both updaters also write a stiffness of 0.1. If the refusal came after part of the
             // update was applied, the next read would show 0.1 instead of 0.8.
             d->particleIds[1] += 1;
             d->stiffness = {{0.1f, 0, 0}};
         },
         "Changing particle ids for existing constraints is not supported"},
        {[](void*, Zelk_ConstraintDescription* d) {
             d->type = ConstraintType_XPBD_Distance;
             d->stiffness = {{0.1f, 0, 0}};
         },
         "Changing constraint type for existing constraints is not supported"},
    };
    for (const auto& change : changes) {
        records.clear();
        zelk.Zelk_Solver_UpdateConstraints(solver, set, kConstraintFlags, nullptr, change.change);
        EXPECT_TRUE(Heard(2, change.text));
        EXPECT_EQ(stiffness().stiffness, (Zelk_Vector3{{0.8f, 0.8f, 0.8f}})) << change.text;
    }
}

// Works on PBDSolver directly, so refusals arrive as C++ exceptions and the log goes to LogCapture
// instead of the fixture's callback.
TEST(PbdEngineInProcess, UnknownParticleTypesAndInvalidIds)
{
    LogCapture log;
    PBDSolver engine;
    Zelk_ParticleDescription d{};
    d.type = ParticleType_CollisionSphere;
    try {
        engine.Create(d, ParticleInformation_Type);
        // Reached only if Create did not throw.
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Requested creation of unknown particle type.");
    }
    EXPECT_EQ(log.Count(Log::Error, "Requested creation of unknown particle type"), 1);
    EXPECT_EQ(engine.model.ValidParticleIds().Size(), 0u) << "no slot taken";
    // The manager refuses these first; the engine keeps its own guard, engine bits before validity.
    engine.Create(Zelk_ParticleDescription{}, 0);
    // Slot 0 is the one particle just created. The first case has a high bit set and also names
    // slot 99, which does not exist, so both guards would refuse it; the text shows which comes
    // first. In the second, 77 has no such bit and fails on validity alone.
    const struct {
        Zelk_IdArray ids;
        std::string text;
    } refused[] = {
        {{0, 0x40000000u | 99, 0, 0}, "Requested creation of constraint with particle ids in different solvers"},
        {{0, 77, 0, 0}, "Requested creation of constraint with invalid particle ids"},
    };
    for (const auto& r : refused) {
        Zelk_ConstraintDescription distance{};
        distance.particleIds = r.ids;
        try {
            engine.Create(distance, ConstraintInformation_ParticleIds);
            ADD_FAILURE() << r.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), r.text + ".");
        }
        EXPECT_EQ(log.Count(Log::Error, r.text), 1);
    }
    EXPECT_EQ(engine.model.ValidConstraintIds().Size(), 0u);
    Zelk_ConstraintDescription c{};
    // The type of the description picks the overload: d asks for a particle, c for a constraint,
    // which is why the same id 3 gives two different warnings. An unknown id here returns false
    // and does not throw.
    EXPECT_FALSE(engine.GetDescription(3u, d, kAllInformation));
    EXPECT_FALSE(engine.SetDescription(3u, c, kAllInformation));
    EXPECT_EQ(log.Count(Log::Warning, "Invalid particle id: 3"), 1);
    EXPECT_EQ(log.Count(Log::Warning, "Invalid constraint id: 3"), 1);
}

// Four distinct colours, so a recorded line's colour tells what it stands for: red particles,
// green velocities, blue constraints at rest, yellow strained ones. The mode is an integer so that
// callers can combine flags.
Zelk_VisualizerSettings Settings(int32_t mode, float maxForce)
{
    Zelk_VisualizerSettings s{};
    s.particleColor = {{1, 0, 0}};
    s.particleColorVelocity = {{0, 1, 0}};
    s.constraintColor = {{0, 0, 1}};
    s.constraintColorStrained = {{1, 1, 0}};
    s.particleSize = 0.5f;
    s.velocityScale = 2.0f;
    s.constraintMaxForce = maxForce;
    s.mode = static_cast<Zelk_VisualizerMode>(mode);
    return s;
}

TEST_F(PbdEngine, DrawsParticlesVelocitiesAndStrainColouredConstraints)
{
    Zelk_ParticleDescription plain = At(0, 0, 0);
    plain.v = {{1, 0, 0}};
    const uint32_t flags = ParticleInformation_Position | ParticleInformation_Mass | ParticleInformation_Velocity |
                           ParticleInformation_Type | ParticleInformation_Radius | ParticleInformation_Rotation;
    const Zelk_GlobalId a = Create(plain, flags);
    Zelk_ParticleDescription elaston = At(2, 0, 0);
    elaston.type = ParticleType_PBD_Elaston;
    // With a particle size of 0.5 the semi-axes become 0.5 * 2 = 1, then 0.5 for the zero radius,
    // then 0.5 * 1 = 0.5.
    elaston.radius = {{2, 0, 1}};
    elaston.rotation = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};  // a quarter turn about z
    const Zelk_GlobalId b = Create(elaston, flags);

    RecordingVisualizer particles;
    const Zelk_VisualizerSettings particleSettings =
        Settings(VisualizerMode_ShowPBDParticles | VisualizerMode_ShowVelocity, 1);
    zelk.Zelk_Solver_Visualize(solver, &particles, &particleSettings);
    // Two lines for the plain particle, three axes for the elaston, and one for the elaston's
    // velocity, although that is zero.
    ASSERT_EQ(particles.lines.size(), 6u);
    // The plain particle: a closed triangle of size s, then its velocity line.
    EXPECT_TRUE(particles.lines[0].closed);
    EXPECT_EQ(particles.lines[0].color, (Zelk_Vector3{{1, 0, 0}}));
    // With s = 0.5 the base runs from -s to s at s / 2 below the centre, and the tip lies s above
    // it.
    EXPECT_EQ(particles.lines[0].points, (std::vector<Zelk_Vector3>{{{-0.5f, -0.25f, 0}}, {{0.5f, -0.25f, 0}}, {{0, 0.5f, 0}}}));
    EXPECT_EQ(particles.lines[1].color, (Zelk_Vector3{{0, 1, 0}}));
    // Velocity 1 times the velocity scale of 2, starting at the particle.
    EXPECT_EQ(particles.lines[1].points, (std::vector<Zelk_Vector3>{{{0, 0, 0}}, {{2, 0, 0}}}));
    // The elaston: its three rotated semi-axes (s * radius, or s where that is 0).
    const Zelk_Vector3 ends[3] = {{{2, 1, 0}}, {{1.5f, 0, 0}}, {{2, 0, 0.5f}}};
    // The quarter turn takes x to y and y to -x. From the centre (2, 0, 0) the first axis, of
    // length 1, ends at (2, 1, 0), the second, of length 0.5, at (1.5, 0, 0), and the third stays
    // along z.
    for (int axis = 0; axis < 3; ++axis) {
        ASSERT_EQ(particles.lines[2 + axis].points.size(), 2u);
        EXPECT_FALSE(particles.lines[2 + axis].closed);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(particles.lines[2 + axis].points[1][k], ends[axis][k], 1e-6f) << axis;
    }

    // A stretched compliant spring gathers a force after a step; a PBD one never does.
    Constrain(Between(ConstraintType_XPBD_Distance, {a, b, 0, 0}, {{10, 0, 0}}), kConstraintFlags);
    const Zelk_GlobalId c = Create(At(0, 3, 0), flags);
    Constrain(Between(ConstraintType_PBD_Distance, {b, c, 0, 0}), kConstraintFlags);
    // The first particle's velocity of 1 moves it 0.1 along x, so the spring, created at length 2,
    // is no longer at rest when it is projected.
    zelk.Zelk_Solver_Step(solver, 0.1f);
    // The two ends of the colour scale: against a maximum of 0 a force of any size counts as full
    // strain, while against 1e9 the spring's force is too small a share to shift the colour by
    // more than the tolerance.
    for (const float maxForce : {0.0f, 1e9f}) {
        RecordingVisualizer constraints;
        const Zelk_VisualizerSettings settings = Settings(VisualizerMode_ShowPBDConstraints, maxForce);
        zelk.Zelk_Solver_Visualize(solver, &constraints, &settings);
        // Drawn in order of creation: the compliant spring first, the PBD distance second.
        ASSERT_EQ(constraints.lines.size(), 2u);
        const Zelk_Vector3 strained = maxForce == 0 ? Zelk_Vector3{{1, 1, 0}} : Zelk_Vector3{{0, 0, 1}};
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(constraints.lines[0].color[k], strained[k], 1e-6f) << maxForce;
        EXPECT_EQ(constraints.lines[1].color, (Zelk_Vector3{{0, 0, 1}})) << "no force, no strain, even against 0";
        EXPECT_EQ(constraints.lines[1].points.size(), 2u);
    }
}

}  // namespace
}  // namespace Tavrin::Zelk::Testing
