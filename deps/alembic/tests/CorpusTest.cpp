#include <gtest/gtest.h>

#include <filesystem>

#include "deps/alembic/fuzz/Walk.h"
#include "deps/alembic/tests/FixtureWriters.h"
#include "deps/alembic/tests/TestUtil.h"

using namespace AlembicTest;

// Every input the fuzzer kept (and the seeds) still reads without a crash, from memory and from its
// file, and both readers agree on whether it reads.
TEST(Corpus, ReplaysCleanly)
{
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ALEMBIC_SEED_CORPUS_DIR))
    {
        if (!entry.is_regular_file())
        {
            continue;
        }
        SCOPED_TRACE(entry.path().string());
        const std::string bytes = ReadText(entry.path());
        EXPECT_EQ(AlembicFuzz::WalkArchive(bytes.data(), bytes.size()), AlembicFuzz::WalkArchiveFile(entry.path().string()));
        ++files;
    }
    EXPECT_GT(files, 0u);
}

namespace {
std::string WrittenArchive(void (*write)(const std::string&))
{
    TempFile file("damage");
    write(file.str());
    return ReadText(file.path());
}
} // namespace

// Every truncation of a valid archive is refused cleanly; none of them reads as complete.
TEST(Corpus, TruncatedArchivesFailCleanly)
{
    const std::string bytes = WrittenArchive(WriteFeatures);
    ASSERT_TRUE(AlembicFuzz::WalkArchive(bytes.data(), bytes.size()));
    for (std::size_t n = 0; n < bytes.size(); ++n)
    {
        EXPECT_FALSE(AlembicFuzz::WalkArchive(bytes.data(), n)) << "prefix of " << n << " bytes";
    }
}

// Damage anywhere (each byte replaced by a few hostile values) gives a clean result or a clean
// error, never a crash or an allocation of a claimed size.
TEST(Corpus, DamagedBytesAreHandled)
{
    for (auto write : {WriteAnimated, WriteFeatures})
    {
        const std::string bytes = WrittenArchive(write);
        for (std::size_t i = 0; i < bytes.size(); ++i)
        {
            for (unsigned char v : {0x00, 0x7f, 0xff})
            {
                std::string damaged = bytes;
                damaged[i] = static_cast<char>(v);
                AlembicFuzz::WalkArchive(damaged.data(), damaged.size());
            }
        }
    }
}
