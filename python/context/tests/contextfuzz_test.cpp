// Replays the corpora of the two fuzz targets (parameter collections from bytes, bytes as scripts).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "nativetools/tests/logcapture.h"
#include "python/context/fuzz/contextfuzz.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

template <class Run>
void ReplayCorpus(const char* folder, Run run)
{
    const std::filesystem::path directory = std::filesystem::path(KAVRILON_SOURCE_DIR) / "python/context/tests/data" / folder;
    ASSERT_TRUE(std::filesystem::is_directory(directory)) << directory;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream file(entry.path(), std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(run(bytes.data(), bytes.size())) << entry.path().filename();
        ++files;
    }
    // An empty folder fails here instead of passing with nothing replayed.
    EXPECT_GT(files, 0);
}

TEST(ContextFuzzCorpus, ParameterCollectionsKeepValidUniqueRecords)
{
    // The logger is declared before the scope that installs it and so outlives it. One context
    // takes each file in turn, so state left by one input meets the next.
    Fuzz::CountingLogger quiet;
    const Tavrin::Testing::ScopedGlobalLogger scoped(&quiet);
    ZelkPythonContext context;
    ReplayCorpus("parametercorpus", [&](const uint8_t* data, size_t size) {
        return Fuzz::RunParameterBytes(context, data, size);
    });
    EXPECT_GT(quiet.records, 0);
}

TEST(ContextFuzzCorpus, ScriptBytesFailWithOneRecordAndNothingPending)
{
    // No logger is installed here, since RunScriptBytes swaps in its own counter for each input.
    Fuzz::BareContext context;
    ReplayCorpus("runnercorpus", [&](const uint8_t* data, size_t size) { return Fuzz::RunScriptBytes(context, data, size); });
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
