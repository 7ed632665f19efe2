// Replays the capture-records and mesh-queries fuzzing corpora, and small capture files kept as
// regression inputs.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "solver/fuzz/capturefilerun.h"
#include "solver/fuzz/capturerun.h"
#include "solver/fuzz/meshrun.h"
#include "solver/PolygonMesh.h"
#include "solver/SolverManager.h"
#include "solver/StateCapture.h"

namespace {

// Replays stored input files through the fuzz run functions as plain tests. CorpusInputs reads a
// folder under solver/tests/data into one byte buffer per file, and the tests hand each buffer's
// pointer and size to a run function that must return true. A missing folder gives an empty list,
// which the tests treat as a failure, so a lost corpus cannot pass unnoticed. The last test opens
// the files by path through StateCapture instead and tells good from broken by their names.
std::vector<std::vector<uint8_t>> CorpusInputs(const char* folder)
{
    const std::filesystem::path directory = std::filesystem::path(KAVRILON_SOURCE_DIR) / "solver/tests/data" / folder;
    std::vector<std::vector<uint8_t>> inputs;
    if (!std::filesystem::is_directory(directory))
        return inputs;
    // The iteration order is unspecified, so the index a failing test prints may mean another file
    // on another machine.
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream file(entry.path(), std::ios::binary);
        inputs.emplace_back((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
    return inputs;
}

TEST(SolverFuzzCorpora, CaptureRecordsAndMeshQueriesKeepTheirPromises)
{
    const auto captures = CorpusInputs("capturecorpus");
    const auto meshes = CorpusInputs("meshcorpus");
    EXPECT_FALSE(captures.empty());
    EXPECT_FALSE(meshes.empty());
    for (size_t i = 0; i < captures.size(); ++i)
        EXPECT_TRUE(Tavrin::Zelk::Fuzz::RunCaptureRecords(captures[i].data(), captures[i].size())) << i;
    for (size_t i = 0; i < meshes.size(); ++i)
        EXPECT_TRUE(Tavrin::Zelk::Fuzz::RunMeshQueries(meshes[i].data(), meshes[i].size())) << i;
}

// Capture files as bytes: good ones of every layout and hand-made ones of other record layouts
// and lying lengths are refused or read whole.
TEST(SolverFuzzCorpora, CaptureFileBytesAreRefusedOrReadWhole)
{
    for (const char* folder : {"capturefilecorpus", "capturefiles"}) {
        const auto files = CorpusInputs(folder);
        EXPECT_FALSE(files.empty()) << folder;
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_TRUE(Tavrin::Zelk::Fuzz::RunCaptureFile(files[i].data(), files[i].size())) << folder << " " << i;
    }
}

// Good files read and recreate; the broken ones are refused. Names starting "version" are good.
TEST(SolverFuzzCorpora, CommittedCaptureFilesReadOrAreRefused)
{
    const std::filesystem::path directory = std::filesystem::path(KAVRILON_SOURCE_DIR) / "solver/tests/data/capturefiles";
    ASSERT_TRUE(std::filesystem::is_directory(directory));
    // The logger is a local installed by address, so it must be taken out again before the test
    // returns. The folder check above can leave early because nothing is installed yet.
    Tavrin::Log::Logger quiet(Tavrin::Log::None);
    Tavrin::Log::SetLogger(&quiet);
    int good = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        const bool expected = entry.path().filename().string().rfind("version", 0) == 0;
        const std::unique_ptr<Tavrin::Zelk::StateCapture> capture =
            Tavrin::Zelk::StateCapture::CreateFromFile(entry.path().wstring());
        EXPECT_EQ(capture != nullptr, expected) << entry.path().filename();
        if (!capture)
            continue;
        ++good;
        EXPECT_EQ(capture->particles.size(), 4u) << entry.path().filename();
        EXPECT_EQ(capture->constraints.size(), 1u) << entry.path().filename();
        Tavrin::Zelk::SolverManager solver;
        const auto [particles, constraints] = capture->CreateSolverObjects(solver);
        EXPECT_EQ(solver.GetParticleCount(particles), 4u);
        EXPECT_EQ(solver.GetConstraintCount(constraints), 1u);
        for (uint32_t i = 0; i < 4; ++i) {
            // Zeroed first, so a particle without a mesh leaves the handle null and nothing is
            // deleted.
            Zelk_ParticleDescription d{};
            solver.GetParticleDescription(solver.FindParticleSet(particles)->At(i), d, ParticleInformation_PolygonMesh);
            if (d.polygonMesh)
                Tavrin::Zelk::PolygonMesh::Delete(d.polygonMesh);
        }
    }
    Tavrin::Log::SetLogger(nullptr);
    // A new good file in the folder must raise this count.
    EXPECT_EQ(good, 4);
}

}  // namespace
