// Replays the manager-sequence fuzzing corpus.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "solver/fuzz/managerrun.h"

namespace {

// Feeds each file of the corpus directory, read as raw bytes, to RunManagerSequence and expects it
// to return true.
TEST(ManagerSequences, FuzzCorpusKeepsTheInvariants)
{
    const std::filesystem::path directory =
        std::filesystem::path(KAVRILON_SOURCE_DIR) / "solver/tests/data/managercorpus";
    ASSERT_TRUE(std::filesystem::is_directory(directory)) << directory;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // A failing file is named and the loop goes on, so one run reports the others as well.
        EXPECT_TRUE(Tavrin::Zelk::Fuzz::RunManagerSequence(bytes.data(), bytes.size())) << entry.path().filename();
        ++files;
    }
    // Without this an empty directory would pass.
    EXPECT_GT(files, 0);
}

}  // namespace
