#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "platform/max/fuzz/scriptrun.h"

// Replays the evaluator's fuzzing corpus: scripts that run and scripts broken in every way.
TEST(MaxScriptCorpus, EveryScriptRunsOrFailsCleanly)
{
    const std::filesystem::path directory =
        std::filesystem::path(KAVRILON_SOURCE_DIR) / "platform/max/tests/data/maxscript";
    ASSERT_TRUE(std::filesystem::is_directory(directory)) << directory;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(Fuzz::RunScriptBytes(bytes.data(), bytes.size())) << entry.path().filename();
        ++count;
    }
    EXPECT_GT(count, 0);
}
