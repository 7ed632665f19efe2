#include <gtest/gtest.h>

#include <filesystem>

#include "alembic/fuzz/exercise.h"
#include "hair/tests/haircapturelog.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

// Every input the fuzzer kept, and the Alembic library's own corpus, still goes through the loader,
// the cache and an evaluation without a crash.
TEST(ExchangeCorpus, ReplaysCleanly)
{
    Tavrin::Kavrilon::Testing::HairCaptureLog log;
    size_t files = 0;
    for (const char* folder : {EXCHANGE_CORPUS_DIR, ALEMBIC_SEED_CORPUS_DIR}) {
        if (!std::filesystem::is_directory(folder))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file())
                continue;
            SCOPED_TRACE(entry.path().string());
            // The loader takes only ".abc" paths; corpus names need not end so.
            const std::filesystem::path copy = std::filesystem::temp_directory_path() /
                                               ("kvexchange_corpus_" + std::to_string(files) + ".abc");
            std::filesystem::copy_file(entry.path(), copy, std::filesystem::copy_options::overwrite_existing);
            Fuzz::ExerciseArchive(copy.wstring());
            std::filesystem::remove(copy);
            ++files;
        }
    }
    EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
