// Replays the capture-records and mesh-queries fuzzing corpora, and the small capture files the
// capture tests leave as regression inputs.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "solver/fuzz/capturerun.h"
#include "solver/fuzz/meshrun.h"
#include "solver/StateCapture.h"

namespace {

std::vector<std::vector<uint8_t>> CorpusInputs(const char* folder)
{
    const std::filesystem::path directory = std::filesystem::path(KAVRILON_SOURCE_DIR) / "solver/tests/data" / folder;
    std::vector<std::vector<uint8_t>> inputs;
    if (!std::filesystem::is_directory(directory))
        return inputs;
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

}  // namespace
