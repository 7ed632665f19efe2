/*
 * Hands the bytes of each file in a fixed data folder to WalkChunkBytes and expects true, naming
 * any input that fails and carrying on with the rest.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "nativetools/fuzz/chunkwalk.h"

// Replays the chunk reader's fuzzing corpus, which holds valid trees and every kind of corrupt one.
TEST(ChunkCorpus, EveryInputReadsCleanly)
{
    const std::filesystem::path directory =
        std::filesystem::path(KAVRILON_SOURCE_DIR) / "nativetools/tests/data/chunkcorpus";
    ASSERT_TRUE(std::filesystem::is_directory(directory)) << directory;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(Tavrin::Fuzz::WalkChunkBytes(bytes.data(), bytes.size())) << entry.path().filename();
        ++count;
    }
    // An empty folder would skip the loop and pass without testing anything.
    EXPECT_GT(count, 0);
}
