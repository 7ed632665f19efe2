#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "brushes/fuzz/deltarun.h"
#include "core/tests/capturelog.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

// Replays the fuzzing corpora of the chunk form and the float lists (valid records of every part and
// version, and broken ones): each input loads or is refused cleanly.
TEST(GuidesDeltaCorpus, EveryInputLoadsOrIsRefusedCleanly)
{
    struct Corpus {
        const char* folder;
        bool (*run)(const uint8_t*, size_t);
    };
    Core::Testing::CaptureLog log;
    for (const Corpus& corpus : {Corpus{"deltaloadcorpus", Fuzz::RunDeltaLoad}, Corpus{"deltareadcorpus", Fuzz::RunDeltaRead}}) {
        const std::filesystem::path directory = std::filesystem::path(KAVRILON_SOURCE_DIR) / "brushes/tests/data" / corpus.folder;
        ASSERT_TRUE(std::filesystem::is_directory(directory)) << directory;
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            std::ifstream file(entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            bool ok = false;
            EXPECT_NO_THROW(ok = corpus.run(bytes.data(), bytes.size())) << entry.path().filename();
            EXPECT_TRUE(ok) << entry.path().filename();
            ++files;
        }
        EXPECT_GT(files, 0) << corpus.folder;
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
