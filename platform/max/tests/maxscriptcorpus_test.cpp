#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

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

// The fuzzer's bytes must not choose where files are written: a script that saves the scene runs
// the scene writer, but nothing lands where it names.
TEST(MaxScriptCorpus, AScriptSavingTheSceneWritesNoFile)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kv-maxscriptcorpus-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const char* name : {"saved.kvscene", "other.max"}) {
        const std::string script = "saveMaxFile \"" + (folder / name).generic_string() + "\"";
        EXPECT_TRUE(Fuzz::RunScriptBytes(reinterpret_cast<const uint8_t*>(script.data()), script.size())) << name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::remove_all(folder);
}
