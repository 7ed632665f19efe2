// State captures: snapshots, recreation, write-back, and capture files read back through the
// reader and through the plain HDF5 C interface, older layouts, failed writes and hostile files.

#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "solver/PolygonMesh.h"
#include "solver/SolverManager.h"
#include "solver/StateCapture.h"
#include "solver/tests/logrecorder.h"
#include "solver/tests/zelkclient.h"

namespace Tavrin::Zelk::Testing {
namespace {

namespace fs = std::filesystem;

// Added to an index to form a collider's id. BuildScene creates the sphere before the two mesh
// colliders, so kCollider | 1u names the first mesh collider.
constexpr Zelk_GlobalId kCollider = 0x40000000u;

// Compares field by field rather than by bytes: the record layout checked below leaves four bytes
// unused between the end of inertiaMoment (88 + 12 = 100) and polygonMesh at 104, and their
// content means nothing.
bool SameParticle(const Zelk_ParticleDescription& a, const Zelk_ParticleDescription& b)
{
    return a.id == b.id && a.x == b.x && a.v == b.v && a.mass == b.mass && a.type == b.type &&
           a.collisionGroup == b.collisionGroup && a.radius == b.radius &&
           a.frictionCoefficient == b.frictionCoefficient && a.restitutionCoefficient == b.restitutionCoefficient &&
           a.rotation == b.rotation && a.angularVelocity == b.angularVelocity && a.inertiaMoment == b.inertiaMoment &&
           a.polygonMesh == b.polygonMesh;
}

// A byte comparison works here because thirteen four-byte values fill the 52 bytes without a gap:
// id, type, four particle ids, three stiffness values, group, radius and two coefficients. A field
// added with padding would need a comparison by member.
bool SameConstraint(const Zelk_ConstraintDescription& a, const Zelk_ConstraintDescription& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A fresh folder per test, removed afterwards.
class CaptureFiles : public ::testing::Test {
protected:
    // The process id and the test name keep test processes that run side by side out of each
    // other's folder. Removing the folder first clears anything left by an earlier process that
    // had the same id.
    void SetUp() override
    {
        folder = fs::path(::testing::TempDir()) /
                 ("capture-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        // The failure point is set through a static function and so outlives the test object;
        // without this reset a test that stopped early would make writes fail in the tests after
        // it.
        StateCapture::FailWritesAfter(-1);
        // Deleting entries needs write and search rights on the folder that holds them, so the
        // owner's rights are added before the removal.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(folder);
    }
    std::wstring Path(const std::string& name) const { return (folder / name).wstring(); }

    // Elastons with every field set, spheres, a mesh shared by two colliders, distance
    // constraints and capsules.
    void BuildScene(SolverManager& solver, int strands = 2)
    {
        // Each strand adds four particles and four constraints: three distance links in a chain
        // and one capsule. Particle ids run on from strand to strand, so strand s holds ids 4s to
        // 4s + 3. With the sphere and two mesh colliders that follow, the default two strands give
        // 11 particles and 8 constraints. Many expected counts in the tests rest on these numbers.
        for (int s = 0; s < strands; ++s) {
            std::vector<Zelk_ParticleDescription> strand(4);
            for (int i = 0; i < 4; ++i) {
                Zelk_ParticleDescription& d = strand[i];
                d.type = ParticleType_PBD_ElastonEllipsoid;
                d.x = {{float(s), float(i), 0.5f}};
                d.v = {{0.1f, 0.2f, 0.3f}};
                d.mass = 2.0f;
                d.collisionGroup = 7;
                d.radius = {{0.25f, 0.5f, 0.75f}};
                // A unit quaternion with its real part last, here a quarter turn about y. All four
                // components are not alike, so swapping the real and imaginary parts in a file
                // would show up.
                d.rotation = {0.0f, std::sqrt(0.5f), 0.0f, std::sqrt(0.5f)};
                d.angularVelocity = {{1, 2, 3}};
                d.inertiaMoment = {{0.5f, 0.5f, 0.5f}};
            }
            Zelk_GlobalId ids[4];
            solver.Create(strand.data(), 4, ParticleInformation_All, ids);
            std::vector<Zelk_ConstraintDescription> links;
            for (int i = 0; i < 3; ++i) {
                Zelk_ConstraintDescription c{};
                c.type = ConstraintType_XPBD_Distance;
                c.particleIds = {ids[i], ids[i + 1], 0, 0};
                c.stiffness = {{0.2f, 0.7f, 1.5f}};
                links.push_back(c);
            }
            // The capsule joins the two ends of the strand, so like the links it names its
            // particles in the first two slots. It is the fourth entry of links, which is the
            // count passed to Create below.
            Zelk_ConstraintDescription capsule{};
            capsule.type = ConstraintType_ColliderCapsule;
            capsule.particleIds = {ids[0], ids[3], 0, 0};
            capsule.radius = 0.125f;
            capsule.collisionGroup = 3;
            capsule.frictionCoefficient = 0.5f;
            capsule.restitutionCoefficient = 0.25f;
            links.push_back(capsule);
            solver.Create(links.data(), 4, ConstraintInformation_All, nullptr);
        }
        Zelk_ParticleDescription sphere{};
        sphere.type = ParticleType_CollisionSphere;
        sphere.x = {{0, -3, 0}};
        sphere.radius = {{2, 0, 0}};
        sphere.rotation = {0, 0, 0, 1};
        // Created before the mesh colliders, which fixes the collider ids that other tests use.
        solver.Create(&sphere, 1, ParticleInformation_All, nullptr);
        mesh = PolygonMesh::Create();
        const std::vector<Zelk_Vector3> v = {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}};
        mesh->SetVertices(v.data(), 4);
        // Four triangles over four vertices, a closed tetrahedron. The indices run from 0 to 3, so
        // 4 is the smallest index that no longer fits; a corrupt file below uses just that.
        const uint32_t faces[] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
        mesh->SetTriangles(4, faces);
        std::vector<Zelk_Vector3> velocities = {{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}, {{1, 1, 1}}};
        mesh->SetVertexVelocities(velocities);
        std::vector<Zelk_ParticleDescription> colliders(2, sphere);
        for (Zelk_ParticleDescription& c : colliders) {
            c.type = ParticleType_CollisionMesh;
            c.polygonMesh = mesh->Handle();
        }
        // Both colliders share one mesh handle but not one position, so a mix-up of the two
        // records would be noticed.
        colliders[1].x = {{5, 5, 5}};
        solver.Create(colliders.data(), 2, ParticleInformation_All, nullptr);
        // Gives up the scene's own hold on the mesh. The colliders keep it alive: the write-back
        // test still finds it with FindLive through a collider's handle.
        PolygonMesh::Delete(mesh->Handle());
    }

    // Picks the Error records in the order they were logged and leaves out the rest, such as the
    // Info lines that accompany each fallback to an older layout.
    std::vector<std::pair<int32_t, std::string>> Errors()
    {
        std::vector<std::pair<int32_t, std::string>> errors;
        for (const auto& record : log.Records())
            if (record.first == Log::Error)
                errors.push_back(record);
        return errors;
    }

    fs::path folder;
    // Does not own the mesh. BuildScene sets it and gives up its hold before returning, so the
    // pointer should not be used once the colliders are gone.
    PolygonMesh* mesh = nullptr;
    // Gathers log records from the start of the test. A test that counts records must call Clear
    // just before the call it examines, or records from its own preparation are counted too.
    LogCapture log;
};

TEST_F(CaptureFiles, WrittenCapturesReadBackWithEveryFieldForDenseSparseAndColliderIds)
{
    struct Case {
        const char* name;
        int strands;
        bool removeFirstStrand;
        bool subset;
        bool copyMeshes;
    };
    // The cases differ in which ids are captured. The first captures strand ids 0 to 7; the second
    // loses ids 0 to 3 and keeps 4 to 11; the third keeps only 44 to 47 out of 48. Colliders are
    // in each of them. Reading must therefore not assume that an id equals its place in the list.
    for (const Case c : {Case{"dense", 2, false, false, true}, Case{"after removals", 3, true, false, true},
                         Case{"a subset", 12, false, true, true}, Case{"without mesh data", 2, false, false, false}}) {
        SolverManager solver;
        BuildScene(solver, c.strands);
        if (c.removeFirstStrand) {
            // Links and capsule of the first strand all have a first particle id below 4, so this
            // one test finds all four. They are removed before their particles, so that no
            // constraint is left naming a particle that is gone.
            Zelk_ConstraintSet* first = solver.SelectConstraints(
                solver.GetAllConstraints(),
                [](const Zelk_ConstraintDescription& d) { return d.particleIds[0] < 4; },
                ConstraintInformation_ParticleIds);
            solver.RemoveConstraints(first);
            Zelk_ParticleSet* strand = solver.SelectParticles(
                solver.GetAllParticles(), [](const Zelk_ParticleDescription& d) { return d.id < 4; },
                ParticleInformation_Id);
            solver.RemoveParticles(strand);
        }
        Zelk_ParticleSet* particles = solver.GetAllParticles();
        Zelk_ConstraintSet* constraints = solver.GetAllConstraints();
        // Collider ids start at 0x40000000 and so pass the same id >= 44 test as the last strand,
        // which leaves 4 + 3 = 7 particles. No constraint names a collider.
        if (c.subset) {
            // The last strand (ids 44..47), its constraints and the colliders.
            particles = solver.SelectParticles(
                particles, [](const Zelk_ParticleDescription& d) { return d.id >= 44; }, ParticleInformation_Id);
            constraints = solver.SelectConstraints(
                constraints, [](const Zelk_ConstraintDescription& d) { return d.particleIds[0] >= 44; },
                ConstraintInformation_ParticleIds);
        }
        const StateCapture taken(solver, particles, constraints, true, c.copyMeshes);
        // The bool counts as 0 or 1 in the subtraction: three strands with the first removed give
        // 4 * (3 - 1) = 8 constraints, and the subset keeps the four of its one strand.
        ASSERT_EQ(taken.constraints.size(), c.subset ? 4u : 4u * (c.strands - c.removeFirstStrand)) << c.name;
        ASSERT_TRUE(taken.WriteToFile(Path("capture.h5"))) << c.name;
        const std::unique_ptr<StateCapture> read = StateCapture::CreateFromFile(Path("capture.h5"));
        ASSERT_TRUE(read) << c.name;
        EXPECT_TRUE(Errors().empty()) << c.name;
        EXPECT_EQ(read->copyMeshData, c.copyMeshes);
        ASSERT_EQ(read->particles.size(), taken.particles.size()) << c.name;
        // With mesh data the handle field carries an index into the capture's meshes, 0 for both
        // mesh colliders and -1 for other particles, and must come back unchanged. Without mesh
        // data the field is expected back as null whatever the snapshot held, since a handle means
        // nothing in another process.
        for (size_t i = 0; i < taken.particles.size(); ++i) {
            Zelk_ParticleDescription want = taken.particles[i];
            if (!c.copyMeshes)
                want.polygonMesh = nullptr;
            EXPECT_TRUE(SameParticle(read->particles[i], want)) << c.name << " particle " << i;
        }
        ASSERT_EQ(read->constraints.size(), taken.constraints.size()) << c.name << ": no constraint dropped";
        for (size_t i = 0; i < taken.constraints.size(); ++i)
            EXPECT_TRUE(SameConstraint(read->constraints[i], taken.constraints[i])) << c.name << " constraint " << i;
        ASSERT_EQ(read->meshes.size(), c.copyMeshes ? 1u : 0u) << c.name;
        if (c.copyMeshes) {
            EXPECT_EQ(read->meshes[0].vertices, taken.meshes[0].vertices);
            EXPECT_EQ(read->meshes[0].faces, taken.meshes[0].faces);
            EXPECT_EQ(read->meshes[0].vertexVelocities, taken.meshes[0].vertexVelocities);
            // The view must point into the vector of the capture that was read. A pointer left
            // from a temporary buffer would still compare well on the vectors above, but would
            // fail once something used the view.
            EXPECT_EQ(read->meshes[0].verticesView.data, read->meshes[0].vertices.data());
            EXPECT_TRUE(read->WriteToFile(Path("again.h5"))) << "what was read writes again";
        }

        // Recreated in a new solver: every particle, constraints on the new ids, one shared mesh.
        SolverManager other;
        // The sets returned belong to the new solver, which hands out ids of its own. Constraints
        // therefore have to be moved from captured ids to new ones; with captured ids 44 to 47,
        // keeping the old numbers would leave them without particles.
        const auto [newParticles, newConstraints] = read->CreateSolverObjects(other);
        const GlobalIdSet* created = other.FindParticleSet(newParticles);
        ASSERT_TRUE(created);
        // Without mesh data the two mesh colliders cannot be rebuilt and are left out. The
        // constraint count below stays whole because constraints join strand particles only.
        EXPECT_EQ(created->Size(), c.copyMeshes ? read->particles.size() : read->particles.size() - 2);
        EXPECT_EQ(other.GetConstraintCount(newConstraints), read->constraints.size()) << c.name;
        if (c.copyMeshes) {
            // GetParticleInformation fills one record for each member of the set, so the buffer is
            // sized from the set rather than from the capture.
            std::vector<Zelk_ParticleDescription> back(created->Size());
            other.GetParticleInformation(newParticles, back.data(), ParticleInformation_All);
            std::vector<Zelk_PolygonMeshHandle> meshes;
            for (const auto& d : back)
                if (d.type == ParticleType_CollisionMesh)
                    meshes.push_back(d.polygonMesh);
            ASSERT_EQ(meshes.size(), 2u);
            EXPECT_EQ(meshes[0], meshes[1]) << "one rebuilt mesh for both colliders";
            const std::shared_ptr<PolygonMesh> rebuilt = PolygonMesh::FindLive(meshes[0]);
            ASSERT_TRUE(rebuilt);
            EXPECT_EQ(rebuilt->GetVertexVelocities(), read->meshes[0].vertexVelocities);
            EXPECT_EQ(rebuilt->GetFaceCount(), 4u);
            // Gives up the hold that recreation left on the rebuilt mesh, as BuildScene does for
            // the mesh it creates.
            PolygonMesh::Delete(meshes[0]);
        }
    }
}

TEST_F(CaptureFiles, TheFileLayoutAsThePlainInterfaceSeesIt)
{
    // Both rounds write to the same file name. The second thus also replaces a file, and needs the
    // first to have closed what it opened.
    for (const bool copyMeshes : {true, false}) {
        SolverManager solver;
        BuildScene(solver);
        const StateCapture taken(solver, solver.GetAllParticles(), solver.GetAllConstraints(), false, copyMeshes);
        const std::string path = (folder / "layout.h5").string();
        ASSERT_TRUE(taken.WriteToFile(Path("layout.h5")));
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        ASSERT_GE(file, 0);
        // H5Lexists gives a positive value for a link that exists, 0 for none and a negative value
        // on failure, hence the two different comparisons. The group's number is not the reader's
        // version number: a file written this way reads back without an Error, which means on the
        // first attempt, and the reader calls that one v4.
        EXPECT_GT(H5Lexists(file, "/ZelkCaptureV3", H5P_DEFAULT), 0);
        EXPECT_EQ(H5Lexists(file, "/ZelkCaptureV4", H5P_DEFAULT), 0);

        struct Member {
            std::string name;
            size_t offset;
            H5T_class_t typeClass;
            size_t size;
        };
        // Lists the members in their index order, which is the order they were inserted in and
        // need not follow their offsets. HDF5 allocates each name, so it goes back through
        // H5free_memory, and each member type is a handle of its own to close.
        const auto members = [](hid_t type) {
            std::vector<Member> list;
            for (int i = 0; i < H5Tget_nmembers(type); ++i) {
                char* name = H5Tget_member_name(type, i);
                const hid_t memberType = H5Tget_member_type(type, i);
                list.push_back({name, H5Tget_member_offset(type, i), H5Tget_class(memberType), H5Tget_size(memberType)});
                H5Tclose(memberType);
                H5free_memory(name);
            }
            return list;
        };
        // Checks the record size first and then each member's name, offset, class and size. A
        // fatal check inside this lambda returns from the lambda only, so the datasets after it
        // are still examined.
        const auto expectMembers = [&](const char* dataset, size_t size, const std::vector<Member>& want) {
            const hid_t set = H5Dopen2(file, dataset, H5P_DEFAULT);
            ASSERT_GE(set, 0) << dataset;
            const hid_t type = H5Dget_type(set);
            EXPECT_EQ(H5Tget_size(type), size) << dataset;
            const std::vector<Member> got = members(type);
            ASSERT_EQ(got.size(), want.size()) << dataset;
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(got[i].name, want[i].name) << dataset << " " << i;
                EXPECT_EQ(got[i].offset, want[i].offset) << want[i].name;
                EXPECT_EQ(got[i].typeClass, want[i].typeClass) << want[i].name;
                EXPECT_EQ(got[i].size, want[i].size) << want[i].name;
            }
            H5Tclose(type);
            H5Dclose(set);
        };
        const std::string p = "Zelk.ParticleDescription.";
        // The real part of the rotation is listed before the imaginary part although it lies after
        // it, at 72 against 60, so the order of insertion is checked apart from the offsets. Bytes
        // 100 to 103 belong to no member, and the mesh reference is stored as an eight-byte
        // integer.
        expectMembers("/ZelkCaptureV3/Particles", 112,
                      {{p + "id", 0, H5T_INTEGER, 4},
                       {p + "x", 4, H5T_COMPOUND, 12},
                       {p + "v", 16, H5T_COMPOUND, 12},
                       {p + "mass", 28, H5T_FLOAT, 4},
                       {p + "type", 32, H5T_INTEGER, 4},
                       {p + "collisionGroup", 36, H5T_INTEGER, 4},
                       {p + "radius", 40, H5T_COMPOUND, 12},
                       {p + "frictionCoefficient", 52, H5T_FLOAT, 4},
                       {p + "restitutionCoefficient", 56, H5T_FLOAT, 4},
                       {p + "rotationQReal", 72, H5T_FLOAT, 4},
                       {p + "rotationQImag", 60, H5T_COMPOUND, 12},
                       {p + "angularVelocity", 76, H5T_COMPOUND, 12},
                       {p + "inertiaMoment", 88, H5T_COMPOUND, 12},
                       {p + "polygonMesh", 104, H5T_INTEGER, 8}});
        const std::string c = "Zelk.ConstraintDescription.";
        // The members fill the record completely: the last one starts at 48 and ends at 52.
        expectMembers("/ZelkCaptureV3/Constraints", 52,
                      {{c + "id", 0, H5T_INTEGER, 4},
                       {c + "type", 4, H5T_INTEGER, 4},
                       {c + "particleIds", 8, H5T_COMPOUND, 16},
                       {c + "stiffness", 24, H5T_COMPOUND, 12},
                       {c + "collisionGroup", 36, H5T_INTEGER, 4},
                       {c + "radius", 40, H5T_FLOAT, 4},
                       {c + "frictionCoefficient", 44, H5T_FLOAT, 4},
                       {c + "restitutionCoefficient", 48, H5T_FLOAT, 4}});
        // The three variable-length members take 16 bytes each and cover only the first 48 of 120.
        // The other 72 bytes belong to each record without being named, so the record size has to
        // be checked on its own.
        expectMembers("/ZelkCaptureV3/PolygonMeshes", 120,
                      {{"Zelk.PolygonMesh.vertices", 0, H5T_VLEN, 16},
                       {"Zelk.PolygonMesh.faces", 16, H5T_VLEN, 16},
                       {"Zelk.PolygonMesh.vertexVelocities", 32, H5T_VLEN, 16}});

        const hid_t particles = H5Dopen2(file, "/ZelkCaptureV3/Particles", H5P_DEFAULT);
        const hid_t attribute = H5Aopen(particles, "CopyMeshData", H5P_DEFAULT);
        ASSERT_GE(attribute, 0);
        const hid_t space = H5Aget_space(attribute);
        EXPECT_EQ(H5Sget_simple_extent_type(space), H5S_SCALAR);
        const hid_t attributeType = H5Aget_type(attribute);
        EXPECT_GT(H5Tequal(attributeType, H5T_NATIVE_INT), 0);
        // Starts at a value that neither case expects, so a read that fails cannot pass for a
        // stored 0 or 1.
        int value = -1;
        H5Aread(attribute, H5T_NATIVE_INT, &value);
        EXPECT_EQ(value, copyMeshes ? 1 : 0);
        // The mesh field alone, as 64-bit integers.
        const hid_t field = H5Tcreate(H5T_COMPOUND, 8);
        // HDF5 matches compound members by name, so a memory type with this single member reads
        // one field out of the wide records into a packed array of integers.
        H5Tinsert(field, "Zelk.ParticleDescription.polygonMesh", 0, H5T_NATIVE_INT64);
        // Filled with 99 so that entries the read did not reach differ from both values expected
        // below, 0 and -1.
        std::vector<int64_t> meshField(taken.particles.size(), 99);
        H5Dread(particles, field, H5S_ALL, H5S_ALL, H5P_DEFAULT, meshField.data());
        for (size_t i = 0; i < meshField.size(); ++i) {
            const bool carriesMesh = taken.particles[i].type == ParticleType_CollisionMesh;
            // The condition is the whole copyMeshes && carriesMesh. Only a mesh collider in a
            // capture with mesh data stores index 0; a sphere, a strand particle or a capture
            // without mesh data stores -1.
            EXPECT_EQ(meshField[i], copyMeshes && carriesMesh ? 0 : -1) << i;
        }
        // HDF5 by default keeps a file open inside the library while objects in it are open, even
        // after H5Fclose. The dataset and attribute are closed first so that the next round can
        // replace the file.
        H5Tclose(field);
        H5Tclose(attributeType);
        H5Sclose(space);
        H5Aclose(attribute);
        H5Dclose(particles);
        H5Fclose(file);
    }
}

TEST_F(CaptureFiles, OlderLayoutsReadWithTheirDefaultsAndTheFallbackSequence)
{
    // Filled by hand instead of from a solver, with a different number in each component of the
    // radius, the inertia and the stiffness. The values read back then tell exactly which
    // components a layout kept.
    StateCapture taken;
    Zelk_ParticleDescription particle{};
    particle.id = 3;
    particle.radius = {{0.5f, 0.25f, 0.125f}};
    particle.inertiaMoment = {{4, 5, 6}};
    particle.rotation = {0.5f, 0.5f, 0.5f, 0.5f};
    // Minus one is the index that means no mesh. Null would mean index 0, which this capture has
    // no mesh for.
    particle.polygonMesh = reinterpret_cast<Zelk_PolygonMeshHandle>(intptr_t(-1));
    taken.particles = {particle};
    Zelk_ConstraintDescription constraint{};
    constraint.type = ConstraintType_PBD_Distance;
    // Both ends name particle 3, the only one captured, so the constraint refers to nothing
    // outside the capture.
    constraint.particleIds = {3, 3, 0, 0};
    constraint.stiffness = {{0.5f, 0.7f, 1.5f}};
    taken.constraints = {constraint};
    taken.copyMeshData = true;
    // The values expected after reading the file of one version, and how many newer layouts the
    // reader has to try before it reaches that version.
    struct Case {
        int version;
        Zelk_Vector3 radius, inertiaMoment, stiffness;
        int failedAttempts;
    };
    // Version 1 keeps one stiffness value, which the reader spreads over all three components: 0.5
    // becomes 0.5, 0.5, 0.5. Version 2 keeps all three, version 3 adds the inertia, and version 4
    // adds the second and third radius components. The reader starts at 4 and counts down, so a
    // version v file costs 4 - v failed attempts.
    for (const Case c : {Case{1, {{0.5f, 0, 0}}, {{0, 0, 0}}, {{0.5f, 0.5f, 0.5f}}, 3},
                         Case{2, {{0.5f, 0, 0}}, {{0, 0, 0}}, {{0.5f, 0.7f, 1.5f}}, 2},
                         Case{3, {{0.5f, 0, 0}}, {{4, 5, 6}}, {{0.5f, 0.7f, 1.5f}}, 1},
                         Case{4, {{0.5f, 0.25f, 0.125f}}, {{4, 5, 6}}, {{0.5f, 0.7f, 1.5f}}, 0}}) {
        const std::wstring path = Path("v" + std::to_string(c.version) + ".h5");
        ASSERT_TRUE(taken.WriteToFileVersion(path, c.version));
        // Drops what the write may have logged, so that the exact count below covers the read
        // alone.
        log.Clear();
        const std::unique_ptr<StateCapture> read = StateCapture::CreateFromFile(path);
        ASSERT_TRUE(read) << c.version;
        ASSERT_EQ(read->particles.size(), 1u);
        EXPECT_EQ(read->particles[0].radius, c.radius) << c.version;
        EXPECT_EQ(read->particles[0].inertiaMoment, c.inertiaMoment) << c.version;
        EXPECT_EQ(read->particles[0].rotation, particle.rotation) << c.version;
        ASSERT_EQ(read->constraints.size(), 1u);
        EXPECT_EQ(read->constraints[0].stiffness, c.stiffness) << c.version;
        const std::vector<std::pair<int32_t, std::string>> records = log.Records();
        // Each failed attempt leaves an Error followed by an Info line naming the next version. A
        // version 1 file fails as 4, 3 and 2 and so leaves six records; a version 4 file leaves
        // none.
        ASSERT_EQ(records.size(), 2u * c.failedAttempts) << c.version;
        const std::string narrow = ToNarrowString(path);
        for (int k = 0; k < c.failedAttempts; ++k) {
            EXPECT_EQ(records[2 * k].first, Log::Error);
            EXPECT_NE(records[2 * k].second.find("; filePath: " + narrow), std::string::npos) << records[2 * k].second;
            // For k = 0 the line says that v4 failed and v3 is tried; for k = 2 it says v2 failed
            // and v1 is tried.
            EXPECT_EQ(records[2 * k + 1], std::pair(int32_t(Log::Info), fmt::format("v{} capture load from file {} failed, trying v{}",
                                                                          4 - k, narrow, 3 - k)));
        }
    }
}

TEST_F(CaptureFiles, MissingAndForeignFilesGiveNoCapture)
{
    // A file that is not there gives one Error and no attempts at older layouts, which could not
    // help. The exact comparison of the whole log checks both.
    const std::wstring missing = Path("nowhere.h5");
    EXPECT_EQ(StateCapture::CreateFromFile(missing), nullptr);
    EXPECT_EQ(log.Records(), (std::vector<std::pair<int32_t, std::string>>{
                                 {Log::Error, "Capture file does not exist: " + ToNarrowString(missing)}}));
    // This file exists but is no HDF5 file, so the reader goes through all four layouts and logs
    // one Error for each before it gives up.
    std::ofstream(folder / "text.h5") << "not a capture";
    log.Clear();
    EXPECT_EQ(StateCapture::CreateFromFile(Path("text.h5")), nullptr);
    EXPECT_EQ(Errors().size(), 4u) << "every version was tried";
    fs::create_directory(folder / "folder.h5");
    EXPECT_EQ(StateCapture::CreateFromFile(Path("folder.h5")), nullptr);

    // A name holding a NUL is another, shorter name past any C-string boundary: refused both ways.
    StateCapture empty;
    // Makes a readable capture under the shortened name. If the path below were cut at its NUL,
    // the read would open this file and succeed instead of returning null.
    ASSERT_TRUE(empty.WriteToFile(Path("x")));
    const std::wstring withNul = Path("x") + std::wstring(1, L'\0') + L"y.h5";
    log.Clear();
    // A name cut at the NUL would leave a file called z, so the check that follows looks for that
    // name. With the log cleared first, the two Errors counted are one for this write and one for
    // the read.
    EXPECT_FALSE(empty.WriteToFile(Path("z") + std::wstring(1, L'\0') + L".h5"));
    EXPECT_FALSE(fs::exists(folder / "z"));
    EXPECT_EQ(StateCapture::CreateFromFile(withNul), nullptr);
    EXPECT_EQ(Errors().size(), 2u);
}

TEST_F(CaptureFiles, FailedWritesLeaveTheOldFileAndNoTemporary)
{
    SolverManager solver;
    BuildScene(solver);
    const StateCapture taken(solver, solver.GetAllParticles(), solver.GetAllConstraints(), false, true);
    // The old file holds an empty capture and the failed writes carry a full scene, so even a
    // partly replaced file would differ in its bytes.
    const StateCapture empty;
    ASSERT_TRUE(empty.WriteToFile(Path("old.h5")));
    const auto bytesOf = [](const fs::path& p) {
        std::ifstream file(p, std::ios::binary);
        return std::vector<char>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    const std::vector<char> old = bytesOf(folder / "old.h5");
    // Moves the failure through five successive points of a write. The setting is made anew for
    // each attempt, and every one must return false with exactly one Error, neither silent nor
    // reported twice.
    for (int32_t step = 0; step < 5; ++step) {
        StateCapture::FailWritesAfter(step);
        log.Clear();
        EXPECT_FALSE(taken.WriteToFile(Path("old.h5"))) << step;
        EXPECT_EQ(Errors().size(), 1u) << step;
    }
    StateCapture::FailWritesAfter(-1);
    EXPECT_EQ(bytesOf(folder / "old.h5"), old);
    // A directory stands where the file should go. The write must fail and leave the directory in
    // place instead of removing it to make room.
    fs::create_directory(folder / "target.h5");
    EXPECT_FALSE(taken.WriteToFile(Path("target.h5")));
    EXPECT_TRUE(fs::is_directory(folder / "target.h5"));
    // Root is not held back by folder permissions, so the write into the read-only folder would
    // succeed there and the block would test nothing.
    if (geteuid() != 0) {
        fs::create_directory(folder / "locked");
        ASSERT_TRUE(empty.WriteToFile(Path("locked/old.h5")));
        // Reading and searching stay allowed while write permission is taken away, so files in the
        // folder can still be opened but none can be added, renamed or removed.
        fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(taken.WriteToFile(Path("locked/old.h5")));
        // Compares with the bytes of the other old file. This works because writing the empty
        // capture twice gives identical files; a layout that stored a time or a path would break
        // the comparison.
        EXPECT_EQ(bytesOf(folder / "locked/old.h5"), old);
        // Gives the rights back so that the file inside can be deleted when the test ends.
        fs::permissions(folder / "locked", fs::perms::owner_all);
    }
    std::vector<std::string> left;
    // Lists the folder with everything below it, so a temporary file left behind by any failed
    // attempt appears as an extra name, whatever it is called.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order. After sorting, the list can be compared with a
    // literal one, where old.h5 stands twice when the locked folder also holds a copy.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (geteuid() != 0 ? std::vector<std::string>{"locked", "old.h5", "old.h5", "target.h5"}
                                    : std::vector<std::string>{"old.h5", "target.h5"}));
    // And a successful write replaces the file.
    ASSERT_TRUE(taken.WriteToFile(Path("old.h5")));
    EXPECT_NE(bytesOf(folder / "old.h5"), old);
}

// Rewrites one 4-byte value of a written file at the given place of a dataset's raw records.
void PatchRecord(const std::string& path, const char* dataset, size_t byteInRecords, uint32_t value)
{
    // Asks HDF5 where the raw records start and closes the file before changing it through a plain
    // stream, so the library neither checks nor overwrites the change. H5Dget_offset gives a
    // usable address only for a dataset stored in one contiguous, already allocated block.
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t set = H5Dopen2(file, dataset, H5P_DEFAULT);
    const haddr_t offset = H5Dget_offset(set);
    H5Dclose(set);
    H5Fclose(file);
    std::fstream stream(path, std::ios::binary | std::ios::in | std::ios::out);
    stream.seekp(static_cast<std::streamoff>(offset + byteInRecords));
    stream.write(reinterpret_cast<const char*>(&value), sizeof value);
}

// Rewrites a dataset with every member of its records 8 bytes further on, values kept.
void RelayoutDataset(const std::string& path, const char* name)
{
    // The records are read whole with the file's own type, the old dataset is unlinked and a new
    // one is created under its name. Attributes are not carried over, so this suits the constraint
    // and mesh datasets but not Particles, which holds CopyMeshData.
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    const hid_t set = H5Dopen2(file, name, H5P_DEFAULT);
    const hid_t type = H5Dget_type(set);
    const hid_t space = H5Dget_space(set);
    std::vector<unsigned char> records(static_cast<size_t>(H5Sget_simple_extent_npoints(space)) * H5Tget_size(type));
    H5Dread(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, records.data());
    H5Dclose(set);
    // Eight bytes longer than the old record to make room for the shift: 52 becomes 60 for
    // constraints and 120 becomes 128 for meshes. Names and member types stay, so only offsets and
    // size differ from what the reader builds.
    const hid_t shifted = H5Tcreate(H5T_COMPOUND, H5Tget_size(type) + 8);
    for (unsigned i = 0; i < static_cast<unsigned>(H5Tget_nmembers(type)); ++i) {
        char* member = H5Tget_member_name(type, i);
        const hid_t memberType = H5Tget_member_type(type, i);
        H5Tinsert(shifted, member, H5Tget_member_offset(type, i) + 8, memberType);
        H5Tclose(memberType);
        H5free_memory(member);
    }
    H5Ldelete(file, name, H5P_DEFAULT);
    const hid_t moved = H5Dcreate2(file, name, shifted, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    // The buffer still has the old layout, so it is described with the old type; HDF5 matches the
    // members by name and places each at its new offset.
    EXPECT_GE(H5Dwrite(moved, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, records.data()), 0);
    // Frees the sequences that H5Dread allocated for variable-length members. It finds them
    // through the type, the space and the records, so it has to run after the write and before the
    // type and space are closed.
    H5Dvlen_reclaim(type, space, H5P_DEFAULT, records.data());
    H5Dclose(moved);
    H5Tclose(shifted);
    H5Sclose(space);
    H5Tclose(type);
    H5Fclose(file);
}

TEST_F(CaptureFiles, CorruptAndHostileFilesGiveNoCaptureWithAnError)
{
    SolverManager solver;
    BuildScene(solver);
    const StateCapture taken(solver, solver.GetAllParticles(), solver.GetAllConstraints(), false, true);
    const std::string good = (folder / "good.h5").string();
    ASSERT_TRUE(taken.WriteToFile(Path("good.h5")));
    const uintmax_t size = fs::file_size(good);

    // Make creates the file at the path it is given. An empty reason accepts any Error; otherwise
    // at least one Error must contain the text.
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
        std::string reason = "";  // part of the Error text, where the refusal is ours rather than HDF5's
    };
    // Starts from a valid file and applies one change, so the rest of the file stays as the writer
    // made it. The change is captured by value because the returned function runs long after this
    // parameter is gone; the path of the good file is a local of the test and may be captured by
    // reference.
    const auto fromGood = [&](std::function<void(const std::string&)> change) {
        return [&, change](const std::string& path) {
            fs::copy_file(good, path);
            change(path);
        };
    };
    // Uses the writer itself to store a capture that is wrong in content but well formed as a
    // file, so the refusal has to come from checks on values. The meshes are built again from
    // their three vectors, and taken stays unchanged for the other cases.
    const auto writeCapture = [&](std::function<void(StateCapture&)> change) {
        return [&, change](const std::string& path) {
            StateCapture bad;
            bad.particles = taken.particles;
            bad.constraints = taken.constraints;
            bad.copyMeshData = true;
            for (const auto& m : taken.meshes)
                bad.meshes.emplace_back(m.vertices, m.faces, m.vertexVelocities);
            change(bad);
            ASSERT_TRUE(bad.WriteToFile(std::wstring(path.begin(), path.end())));
        };
    };
    // Makes a new file with only the version's group in it, to which the change adds what it
    // wants. This reaches shapes that the writer would not produce.
    const auto withC = [](std::function<void(hid_t)> change) {
        return [change](const std::string& path) {
            const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
            H5Gclose(H5Gcreate2(file, "/ZelkCaptureV3", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
            change(file);
            H5Fclose(file);
        };
    };
    // Creates a one-dimensional dataset and returns it open, so the caller must close it or add
    // attributes first. Nothing is written to it.
    const auto dataset = [](hid_t file, const char* name, hid_t type, hsize_t count) {
        const hid_t space = H5Screate_simple(1, &count, nullptr);
        const hid_t set = H5Dcreate2(file, name, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        H5Sclose(space);
        return set;
    };
    std::vector<Case> cases;
    // The lengths cover an empty file, one cut after 100 bytes, one cut in half, and two that lose
    // only their end. The last lacks a single byte, so the start of the file alone must not be
    // enough to accept it.
    for (const uintmax_t keep : {uintmax_t(0), uintmax_t(100), size / 2, size - 200, size - 1})
        cases.push_back({"truncated to " + std::to_string(keep), fromGood([keep](const std::string& p) {
                             fs::resize_file(p, keep);
                         })});
    // Particles and its attribute are present, while the constraint and mesh datasets are not. The
    // records of Particles are plain integers as well, so no particular message is asked for.
    cases.push_back({"a missing dataset", withC([&](hid_t file) {
                         const hid_t set = dataset(file, "/ZelkCaptureV3/Particles", H5T_NATIVE_INT, 0);
                         const hid_t scalar = H5Screate(H5S_SCALAR);
                         H5Aclose(H5Acreate2(set, "CopyMeshData", H5T_NATIVE_INT, scalar, H5P_DEFAULT, H5P_DEFAULT));
                         H5Sclose(scalar);
                         H5Dclose(set);
                     })});
    cases.push_back({"a missing attribute", withC([&](hid_t file) {
                         H5Dclose(dataset(file, "/ZelkCaptureV3/Particles", H5T_NATIVE_INT, 1));
                     })});
    // H5Aread fills the whole extent of an attribute. Reading a thousand integers into a variable
    // meant for one would write past it, so the extent has to be checked before the read.
    cases.push_back({"an attribute with many values", fromGood([](const std::string& p) {
                         const hid_t file = H5Fopen(p.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
                         const hid_t set = H5Dopen2(file, "/ZelkCaptureV3/Particles", H5P_DEFAULT);
                         H5Adelete(set, "CopyMeshData");
                         const hsize_t many = 1000;
                         const hid_t space = H5Screate_simple(1, &many, nullptr);
                         std::vector<int> ones(many, 1);
                         const hid_t attribute =
                             H5Acreate2(set, "CopyMeshData", H5T_NATIVE_INT, space, H5P_DEFAULT, H5P_DEFAULT);
                         H5Awrite(attribute, H5T_NATIVE_INT, ones.data());
                         H5Aclose(attribute);
                         H5Sclose(space);
                         H5Dclose(set);
                         H5Fclose(file);
                     }),
                     "is not a single value"});
    // The position is declared as one eight-byte number where the layout has a compound of twelve
    // bytes.
    cases.push_back({"wrong member types", withC([&](hid_t file) {
                         const hid_t type = H5Tcreate(H5T_COMPOUND, 8);
                         H5Tinsert(type, "Zelk.ParticleDescription.x", 0, H5T_NATIVE_DOUBLE);
                         H5Dclose(dataset(file, "/ZelkCaptureV3/Particles", type, 3));
                         H5Tclose(type);
                     })});
    cases.push_back({"an extent larger than the file", withC([&](hid_t file) {
                         const hid_t type = H5Tcreate(H5T_COMPOUND, 4);
                         H5Tinsert(type, "Zelk.ParticleDescription.id", 0, H5T_NATIVE_UINT);
                         // Claims 2^40 records of four bytes, which is 4 TiB, yet the file stays
                         // small because HDF5 does not allocate a contiguous dataset before its
                         // first write by default. A reader that sized its buffer from the extent
                         // alone would ask for all of it.
                         const hid_t set = dataset(file, "/ZelkCaptureV3/Particles", type, hsize_t(1) << 40);
                         const hid_t scalar = H5Screate(H5S_SCALAR);
                         H5Aclose(H5Acreate2(set, "CopyMeshData", H5T_NATIVE_INT, scalar, H5P_DEFAULT, H5P_DEFAULT));
                         H5Sclose(scalar);
                         H5Dclose(set);
                         H5Tclose(type);
                     }),
                     "more than the file holds"});
    // The same records under another layout: HDF5 would convert them member by member, a road a
    // crafted file can lead astray, so only the layout the reader builds is read.
    for (const char* name : {"/ZelkCaptureV3/Constraints", "/ZelkCaptureV3/PolygonMeshes"})
        cases.push_back({std::string("records of another layout in ") + name,
                         fromGood([name](const std::string& p) { RelayoutDataset(p, name); }),
                         "does not hold the records this layout reads"});
    // In the file each variable-length member is a 16-byte entry that begins with a four-byte
    // element count. Offsets 0, 16 and 32 thus hit the counts of vertices, faces and velocities in
    // the first mesh, and each is raised to 2147483647.
    for (const size_t member : {size_t(0), size_t(16), size_t(32)})
        cases.push_back({"a lying sequence length at " + std::to_string(member), fromGood([member](const std::string& p) {
                             PatchRecord(p, "/ZelkCaptureV3/PolygonMeshes", member, 0x7FFFFFFFu);
                         }),
                         "more data than the file holds"});
    // The capture holds one mesh, so 0 is the only valid index and 1 is the first beyond the
    // table.
    cases.push_back({"a mesh index outside the mesh table", writeCapture([](StateCapture& bad) {
                         bad.particles.back().polygonMesh = reinterpret_cast<Zelk_PolygonMeshHandle>(intptr_t(1));
                     }),
                     "names mesh 1 of 1"});
    // Minus one means no mesh and is allowed; -2 is the nearest negative value that means nothing,
    // so a check for less than zero alone would not tell the two apart.
    cases.push_back({"a negative mesh index", writeCapture([](StateCapture& bad) {
                         bad.particles.back().polygonMesh = reinterpret_cast<Zelk_PolygonMeshHandle>(intptr_t(-2));
                     }),
                     "names mesh -2 of 1"});
    cases.push_back({"a face index past the vertex count", writeCapture([](StateCapture& bad) {
                         bad.meshes[0].faces[4] = 4;
                         // Points the views at the vectors again after the change, so that the
                         // writer stores the changed mesh.
                         bad.meshes[0].PointViews();
                     }),
                     "do not fit its vertices"});
    // Leaves three velocities for four vertices. Here the length of the vector changes too, so the
    // view must be renewed or it would still describe four elements.
    cases.push_back({"fewer velocities than vertices", writeCapture([](StateCapture& bad) {
                         bad.meshes[0].vertexVelocities.pop_back();
                         bad.meshes[0].PointViews();
                     }),
                     "do not fit its vertices"});
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string path = (folder / ("bad" + std::to_string(i) + ".h5")).string();
        cases[i].make(path);
        // Cleared after the file is made, so messages from producing it cannot stand in for the
        // reader's own Error.
        log.Clear();
        EXPECT_EQ(StateCapture::CreateFromFile(std::wstring(path.begin(), path.end())), nullptr) << cases[i].name;
        const auto errors = Errors();
        EXPECT_FALSE(errors.empty()) << cases[i].name;
        if (!cases[i].reason.empty()) {
            bool found = false;
            // A refused layout can lead to attempts at older ones, each with an Error of its own,
            // so the expected text is looked for in all of them and not just in the first or last.
            for (const auto& e : errors)
                found = found || e.second.find(cases[i].reason) != std::string::npos;
            EXPECT_TRUE(found) << cases[i].name << ": " << (errors.empty() ? "" : errors[0].second);
        }
    }
}

TEST_F(CaptureFiles, SnapshotsFilterConstraintsAndCopyEachMeshOnce)
{
    SolverManager solver;
    BuildScene(solver);
    // Particles 0 and 1 of the first strand: only the distance constraint between them survives the filter.
    Zelk_ParticleSet* pair = solver.SelectParticles(
        solver.GetAllParticles(), [](const Zelk_ParticleDescription& d) { return d.id < 2; }, ParticleInformation_Id);
    const StateCapture filtered(solver, pair, solver.GetAllConstraints(), true, false);
    ASSERT_EQ(filtered.constraints.size(), 1u);
    EXPECT_EQ(filtered.constraints[0].particleIds[0], 0u);
    // Without the filter the snapshot keeps all eight constraints of both strands although only
    // particles 0 and 1 are captured. The choice is then made on recreation, which keeps the
    // single link whose two ends are both present.
    const StateCapture unfiltered(solver, pair, solver.GetAllConstraints(), false, false);
    EXPECT_EQ(unfiltered.constraints.size(), 8u);
    SolverManager other;
    const auto [particles, constraints] = unfiltered.CreateSolverObjects(other);
    EXPECT_EQ(other.GetParticleCount(particles), 2u);
    EXPECT_EQ(other.GetConstraintCount(constraints), 1u) << "constraints with particles not captured are dropped";

    // A null constraint set gives a snapshot without constraints here. The exported function
    // behaves differently: there null sets stand for all objects, as the last test checks.
    const StateCapture withMeshes(solver, solver.GetAllParticles(), nullptr, false, true);
    EXPECT_TRUE(withMeshes.constraints.empty());
    ASSERT_EQ(withMeshes.meshes.size(), 1u);
    int sharing = 0;
    for (const auto& d : withMeshes.particles) {
        const int32_t index = MeshIndexOf(d);
        EXPECT_EQ(index, d.type == ParticleType_CollisionMesh ? 0 : -1);
        // The comparison adds 1 for each record with index 0, so the sum counts the particles that
        // refer to the one copied mesh.
        sharing += index == 0;
    }
    EXPECT_EQ(sharing, 2);
    SolverManager third;
    const auto [onlyParticles, noConstraints] = withMeshes.CreateSolverObjects(third);
    EXPECT_NE(onlyParticles, nullptr);
    // A capture without constraints gives no set at all. One whose constraints are all dropped
    // gives an empty set instead, as the constraints-only case below shows, so a caller must be
    // ready for both.
    EXPECT_EQ(noConstraints, nullptr);

    // Without mesh data the colliders that carry meshes are left out, with one Warning.
    const StateCapture withoutMeshes(solver, solver.GetAllParticles(), solver.GetAllConstraints(), false, false);
    SolverManager fourth;
    log.Clear();
    const auto [kept, keptConstraints] = withoutMeshes.CreateSolverObjects(fourth);
    EXPECT_EQ(fourth.GetParticleCount(kept), withoutMeshes.particles.size() - 2);
    EXPECT_EQ(fourth.GetConstraintCount(keptConstraints), 8u);
    EXPECT_EQ(log.Count(Log::Warning, "Filtered collision mesh particles because mesh data were not captured"), 1);

    // Constraints only: none finds its particles, and an empty set is made.
    const StateCapture constraintsOnly(solver, nullptr, solver.GetAllConstraints(), false, false);
    SolverManager fifth;
    const auto [none, emptySet] = constraintsOnly.CreateSolverObjects(fifth);
    EXPECT_EQ(none, nullptr);
    ASSERT_NE(emptySet, nullptr);
    EXPECT_EQ(fifth.GetConstraintCount(emptySet), 0u);
    // The map pairs particles with new ids by position, so both lists must be equally long. Eleven
    // particles against two ids is refused with a logic_error.
    EXPECT_THROW(CreateParticleIdMap(withMeshes.particles, {1, 2}), std::logic_error);

    // Meshes are rebuilt only for mesh colliders, and a refused recreation rebuilds none for good.
    StateCapture odd;
    odd.copyMeshData = true;
    odd.meshes.emplace_back(withMeshes.meshes[0].vertices, withMeshes.meshes[0].faces,
                            withMeshes.meshes[0].vertexVelocities);
    Zelk_ParticleDescription sphere{};
    sphere.type = ParticleType_CollisionSphere;
    sphere.polygonMesh = nullptr;  // index 0
    odd.particles = {sphere};
    Zelk_ConstraintDescription unknown{};
    unknown.type = static_cast<Zelk_ConstraintType>(99);
    // Meshes of the scene and of the solvers above are still alive, so the checks compare with
    // this count and not with zero.
    const size_t liveBefore = PolygonMesh::LiveCount();
    SolverManager sixth;
    // The sphere's handle is null, which reads as index 0 and would match the mesh in the capture.
    // The type decides, so no mesh may be built for it.
    odd.CreateSolverObjects(sixth);
    EXPECT_EQ(PolygonMesh::LiveCount(), liveBefore) << "no mesh for a sphere";
    Zelk_ParticleDescription meshCollider = sphere;
    meshCollider.type = ParticleType_CollisionMesh;
    odd.particles = {meshCollider};
    odd.constraints = {unknown};
    // Particle id 0 is the id of the captured collider, so the constraint is not dropped for want
    // of particles and reaches creation, where its unknown type is refused.
    unknown.particleIds = {0, 0, 0, 0};
    odd.constraints = {unknown};
    // The sixth solver already holds the sphere from the call above, so the all-or-nothing check
    // needs the count as it stands now.
    const uint32_t particlesBefore = sixth.GetParticleCount(sixth.GetAllParticles());
    EXPECT_THROW(odd.CreateSolverObjects(sixth), std::runtime_error);
    EXPECT_EQ(PolygonMesh::LiveCount(), liveBefore) << "the rebuilt mesh went with the refusal";
    EXPECT_EQ(sixth.GetParticleCount(sixth.GetAllParticles()), particlesBefore) << "all or nothing";
}

TEST_F(CaptureFiles, WriteBackTakesOnlyTheFlaggedFieldsAndStopsWhereAsked)
{
    SolverManager solver;
    BuildScene(solver, 1);
    const StateCapture taken(solver, solver.GetAllParticles(), solver.GetAllConstraints(), false, true);
    // Reads a particle's current state from the solver by id. Each call returns a fresh copy, so
    // values taken before a write can be compared with those after it.
    const auto read = [&](Zelk_GlobalId id) {
        Zelk_ParticleDescription d{};
        solver.GetParticleDescription(id, d, ParticleInformation_All);
        return d;
    };
    for (int i = 0; i < 3; ++i)
        solver.Step(0.1f);
    const Zelk_ParticleDescription moved = read(1);
    // Makes sure that stepping really changed position and velocity. If nothing had moved, the
    // checks on what is written back would pass without proving anything.
    ASSERT_NE(moved.x, taken.particles[1].x);
    ASSERT_NE(moved.v, taken.particles[1].v);
    // The arguments after the solver are the particle fields, the constraint fields,
    // resetPreviousState and stopOnFirstError. Zero for the constraint fields writes none of them.
    EXPECT_TRUE(taken.UpdateSolverObjects(solver, ParticleInformation_Position, 0, false, true));
    EXPECT_EQ(read(1).x, taken.particles[1].x);
    EXPECT_EQ(read(1).v, moved.v) << "velocity was not flagged";
    // resetPreviousState also sets the previous position: the next step starts from there.
    Zelk_Vector3 previous;
    solver.GetParticleOldPosition(previous, 1);
    // The first write left the previous position alone; the second call differs only in
    // resetPreviousState, so the change seen afterwards comes from that flag.
    EXPECT_NE(previous, taken.particles[1].x);
    EXPECT_TRUE(taken.UpdateSolverObjects(solver, ParticleInformation_Position, 0, true, true));
    solver.GetParticleOldPosition(previous, 1);
    EXPECT_EQ(previous, taken.particles[1].x);

    // The mesh goes back too, and the constraint fields.
    std::vector<Zelk_Vector3> shifted(4, Zelk_Vector3{{9, 9, 9}});
    const std::shared_ptr<PolygonMesh> live = PolygonMesh::FindLive(read(kCollider | 1u).polygonMesh);
    ASSERT_TRUE(live);
    // Moves all four vertices to one point through the live mesh. The vertex count stays the same
    // and the faces are kept, so writing back has only the vertices to restore.
    live->SetVertices(shifted.data(), 4);
    EXPECT_EQ(live->GetFaceCount(), 4u);
    EXPECT_TRUE(taken.UpdateSolverObjects(solver, ParticleInformation_PolygonMesh, ConstraintInformation_Radius,
                                          false, true));
    EXPECT_EQ(live->GetVertices(), taken.meshes[0].vertices);

    // A removed first particle: with stopOnFirstError nothing changes; without, the rest is written.
    Zelk_ConstraintSet* firstLinks = solver.SelectConstraints(
        solver.GetAllConstraints(), [](const Zelk_ConstraintDescription& d) { return d.particleIds[0] == 0; },
        ConstraintInformation_ParticleIds);
    // The links and capsule that start at particle 0 go first, then the particle itself. The
    // capture still lists that particle as its first record, which is now the one that cannot be
    // written.
    solver.RemoveConstraints(firstLinks);
    Zelk_ParticleSet* first = solver.SelectParticles(
        solver.GetAllParticles(), [](const Zelk_ParticleDescription& d) { return d.id == 0; }, ParticleInformation_Id);
    solver.RemoveParticles(first);
    // The earlier write put the positions back to the captured ones, so the solver steps again to
    // make particle 2 differ before the failing calls.
    for (int i = 0; i < 2; ++i)
        solver.Step(0.1f);
    const Zelk_Vector3 drifted = read(2).x;
    ASSERT_NE(drifted, taken.particles[2].x);
    // The missing particle comes first in the capture, so stopping at the first error means
    // stopping before particle 2.
    EXPECT_FALSE(taken.UpdateSolverObjects(solver, ParticleInformation_Position, ConstraintInformation_Radius, false,
                                           true));
    EXPECT_EQ(read(2).x, drifted);
    // The result is still false because one record failed, though the others were written. False
    // therefore does not mean that the solver is unchanged, unless stopOnFirstError was set.
    EXPECT_FALSE(taken.UpdateSolverObjects(solver, ParticleInformation_Position, ConstraintInformation_Radius, false,
                                           false));
    EXPECT_EQ(read(2).x, taken.particles[2].x);
}

TEST_F(CaptureFiles, AParticleWithoutAMeshRefusesCapturedMeshDataCleanly)
{
    // The solver holds spheres without meshes, while the capture built below claims mesh 0 for the
    // same ids. The records match in id but not in what they carry.
    SolverManager solver;
    Zelk_ParticleDescription sphere{};
    sphere.type = ParticleType_CollisionSphere;
    sphere.rotation = {0, 0, 0, 1};
    Zelk_GlobalId ids[2];
    std::vector<Zelk_ParticleDescription> two(2, sphere);
    solver.Create(two.data(), 2, ParticleInformation_All, ids);
    StateCapture capture;
    capture.copyMeshData = true;
    for (Zelk_GlobalId id : ids) {
        Zelk_ParticleDescription d = sphere;
        d.id = id;
        d.x = {{4, 4, 4}};
        d.polygonMesh = nullptr;  // index 0
        capture.particles.push_back(d);
    }
    // One triangle with three velocities, so the mesh itself is consistent and the refusal is
    // about the particle.
    capture.meshes.emplace_back(std::vector<Zelk_Vector3>{{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}},
                                std::vector<uint32_t>{0, 1, 2}, std::vector<Zelk_Vector3>(3));
    const uint32_t flags = ParticleInformation_PolygonMesh | ParticleInformation_Position;
    log.Clear();
    EXPECT_FALSE(capture.UpdateSolverObjects(solver, flags, 0, false, true));
    Zelk_ParticleDescription d{};
    solver.GetParticleDescription(ids[0], d, ParticleInformation_All);
    // The spheres were created at the origin and the capture says 4, 4, 4. A position still at
    // zero shows that the mesh mismatch was found before any field of this particle was written.
    EXPECT_EQ(d.x, Zelk_Vector3{}) << "stopped before writing anything";
    // The message must name the first id exactly once; the second sphere has the same mismatch but
    // is not reached.
    EXPECT_EQ(log.Count(Log::Warning, fmt::format("Captured mesh not written: particle {} carries no mesh", ids[0])),
              1);
    // Both particles fail on the mesh, so the call returns false, yet the position of the second
    // one is written because the run goes on past the errors.
    EXPECT_FALSE(capture.UpdateSolverObjects(solver, flags, 0, false, false));
    solver.GetParticleDescription(ids[1], d, ParticleInformation_All);
    EXPECT_EQ(d.x, (Zelk_Vector3{{4, 4, 4}})) << "the other fields are still written";
    // Ids from outside may name engines that do not exist.
    capture.particles[0].id = 0xC0000005u;
    // The two top bits of this id are both set, while strand ids have neither and collider ids
    // only the lower one. The lookup must return failure and not index an engine by those bits.
    EXPECT_FALSE(capture.UpdateSolverObjects(solver, ParticleInformation_Position, 0, false, false));
}

// Through the exported functions: null handles, handles holding nothing, and all-sets captures.
TEST(CaptureExports, NullAndEmptyHandlesAndAllSetCaptures)
{
    // Static, so the library is loaded once and its functions stay usable for the rest of the
    // process, even if the test is repeated.
    static ZelkClient client(SolverLibraryPath());
    ZelkClient& zelk = client;
    ASSERT_TRUE(zelk.ok()) << zelk.error();
    // The callback is a plain function pointer, so its lambda cannot capture anything and can only
    // reach a variable with static storage. The clear below matters because the content would
    // otherwise survive into a repeated run.
    static std::vector<std::pair<int32_t, std::string>> heard;
    heard.clear();
    zelk.Zelk_SetLogCallback([](int32_t level, const char* text) { heard.emplace_back(level, text); });
    Zelk_SolverManager* solver = zelk.Zelk_CreateSolver();
    Zelk_StateCapture* none = zelk.Zelk_CreateCaptureFromFile(nullptr);
    Zelk_StateCapture* fromNoSolver = zelk.Zelk_CreateCapture(nullptr, nullptr, nullptr, true, true);
    Zelk_StateCapture* missing = zelk.Zelk_CreateCaptureFromFile(L"/nonexistent/capture.h5");
    // Covers handles from a null file name, from no solver and from a missing file, together with
    // a plain null. Callers need not tell a null handle from one that holds nothing, so all four
    // must answer alike.
    for (Zelk_StateCapture* h : {none, fromNoSolver, missing, static_cast<Zelk_StateCapture*>(nullptr)}) {
        EXPECT_EQ(zelk.Zelk_Capture_GetParticleCount(h), 0u);
        EXPECT_EQ(zelk.Zelk_Capture_GetConstraintCount(h), 0u);
        EXPECT_FALSE(zelk.Zelk_Solver_UpdateObjectsFromCapture(solver, h, ParticleInformation_All, 0, false, false));
        // An arbitrary non-null address serves as a marker. It is only compared and never
        // followed, and shows that the call left the output alone instead of setting it to null.
        Zelk_ParticleSet* p = reinterpret_cast<Zelk_ParticleSet*>(&heard);
        zelk.Zelk_Solver_CreateObjectsFromCapture(solver, h, &p, nullptr);
        EXPECT_EQ(p, reinterpret_cast<Zelk_ParticleSet*>(&heard)) << "left unwritten";
        // The calls above may log as well; after clearing, the comparison covers the messages of
        // the write alone.
        heard.clear();
        EXPECT_FALSE(zelk.Zelk_Capture_WriteToFile(h, L"/tmp/never.h5"));
        EXPECT_EQ(heard, (std::vector<std::pair<int32_t, std::string>>{
                             {3, "Cannot save solver state capture: empty capture"}}));
    }
    Zelk_ParticleDescription particle{};
    particle.mass = 1.0f;
    Zelk_ParticleDescription three[3] = {particle, particle, particle};
    Zelk_GlobalId ids[3];
    zelk.Zelk_Solver_CreateParticles(solver, three, 3, ParticleInformation_Mass, ids);
    Zelk_ConstraintDescription link{};
    // Only the first two of the three particles are linked, so the counts expected below, 3
    // particles and 1 constraint, cannot be confused.
    link.particleIds = {ids[0], ids[1], 0, 0};
    zelk.Zelk_Solver_CreateConstraints(solver, &link, 1, ConstraintInformation_ParticleIds, nullptr);
    // Null for both sets captures everything in the solver, with the filter on. The link survives
    // because both of its particles are captured.
    Zelk_StateCapture* all = zelk.Zelk_CreateCapture(solver, nullptr, nullptr, true, false);
    EXPECT_EQ(zelk.Zelk_Capture_GetParticleCount(all), 3u);
    EXPECT_EQ(zelk.Zelk_Capture_GetConstraintCount(all), 1u);
    heard.clear();
    // The capture has content this time, so the message must be about the file name and not about
    // an empty capture.
    EXPECT_FALSE(zelk.Zelk_Capture_WriteToFile(all, nullptr));
    EXPECT_EQ(heard, (std::vector<std::pair<int32_t, std::string>>{
                         {3, "Cannot save solver state capture: null file name"}}));
    // Every handle received is given back, including those that may hold nothing, and null on its
    // own must be accepted too.
    for (Zelk_StateCapture* h : {none, fromNoSolver, missing, all})
        zelk.Zelk_DeleteCapture(h);
    zelk.Zelk_DeleteCapture(nullptr);
    zelk.Zelk_DestroySolver(solver);
    // Removed last, so that messages from deleting the captures and the solver still go to a
    // callback that can take them.
    zelk.Zelk_SetLogCallback(nullptr);
}

}  // namespace
}  // namespace Tavrin::Zelk::Testing
