#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "deps/alembic/Abc/All.h"
#include "deps/alembic/AbcCoreFactory/All.h"
#include "deps/alembic/AbcCoreOgawa/All.h"
#include "deps/alembic/Ogawa/IArchive.h"
#include "deps/alembic/tests/TestUtil.h"
#include "deps/alembic/tools/Listing.h"
#include "nativetools/atomicfile.h"
#include "nativetools/log.h"

using namespace AlembicTest;
namespace Abc = Alembic::Abc;

namespace {

// An archive of one int property and, when large, an array big enough to need several writes.
void WriteValue(Abc::OArchive& archive, int value, bool large)
{
    Abc::OInt32Property(archive.getTop().getProperties(), "value").set(value);
    if (large)
    {
        Abc::OObject child(archive.getTop(), "child");
        Abc::OInt32ArrayProperty(child.getProperties(), "big")
            .set(std::vector<std::int32_t>(600000, value));
        Abc::OInt32ArrayProperty(child.getProperties(), "more")
            .set(std::vector<std::int32_t>(400000, value + 1));
    }
}

void WriteArchive(const std::string& path, int value, bool large = false)
{
    Abc::OArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), path);
    WriteValue(archive, value, large);
    ASSERT_TRUE(archive.close());
}

int ReadValue(const std::string& path)
{
    Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), path);
    return Abc::IInt32Property(archive.getTop().getProperties(), "value").getValue();
}

} // namespace

// While a save runs the target holds the previous archive, and the unfinished bytes (the
// temporary beside it) are never taken for a complete archive.
TEST(SafeWrite, UnfinishedSavesLeaveTheTargetAsItWas)
{
    TempDir dir("alembic-unfinished");
    const std::string path = dir.file("a.abc");
    WriteArchive(path, 1);
    {
        Abc::OArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), path);
        WriteValue(archive, 2, false);
        EXPECT_EQ(ReadValue(path), 1);
        const std::vector<std::string> entries = dir.entries();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0], "a.abc");
        std::filesystem::copy_file(dir.file(entries[1]), dir.file("partial"));
        ASSERT_TRUE(archive.close());
    }
    EXPECT_THROW(Abc::IArchive(Alembic::AbcCoreOgawa::ReadArchive(), dir.file("partial")), Alembic::Util::Exception);
    std::filesystem::remove(dir.file("partial"));
    EXPECT_EQ(ReadValue(path), 2);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.abc"});
}

namespace {

// Collects the error texts logged while it lives.
class ErrorLog : public Tavrin::Log::ILogger
{
public:
    ErrorLog() : ILogger(Tavrin::Log::Error) { Tavrin::Log::SetLogger(this); }
    ~ErrorLog() override { Tavrin::Log::SetLogger(nullptr); }
    void Log(Tavrin::Log::Record& record) override { messages.push_back(record.message); }
    std::vector<std::wstring> messages;
};

} // namespace

// An archive released without a close is completed by its last handle, whichever it is; it is
// abandoned (the target kept) only when released while an exception unwinds or after a write the
// file refused, and a failure to complete it is logged.
TEST(SafeWrite, ReleasedArchivesAreCompletedUnlessAFailureCameFirst)
{
    TempDir dir("alembic-released");
    const std::string path = dir.file("a.abc");
    ErrorLog log;
    WriteArchive(path, 1);

    // Let go by the archive's own handle, the way the API is commonly used.
    {
        Abc::OArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), path);
        WriteValue(archive, 2, true);
    }
    EXPECT_EQ(ReadValue(path), 2);
    {
        Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), path);
        Abc::IObject child(archive.getTop(), "child");
        EXPECT_EQ(Abc::IInt32ArrayProperty(child.getProperties(), "big").getValue()->size(), 600000u);
    }

    // Let go last by an object, which wrote after the archive handle went.
    {
        Abc::OObject top;
        {
            Abc::OArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), path);
            WriteValue(archive, 3, false);
            top = archive.getTop();
        }
        Abc::OInt32Property(top.getProperties(), "late").set(4);
        EXPECT_EQ(ReadValue(path), 2);
    }
    EXPECT_EQ(ReadValue(path), 3);
    {
        Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), path);
        EXPECT_EQ(Abc::IInt32Property(archive.getTop().getProperties(), "late").getValue(), 4);
    }
    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.abc"});

    // Released while an exception unwinds.
    try
    {
        Abc::OArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), path);
        WriteValue(archive, 5, false);
        throw std::runtime_error("caller failed");
    }
    catch (const std::runtime_error&)
    {
    }
    EXPECT_EQ(ReadValue(path), 3);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.abc"});

    // A write the file refused, caught by the caller, who then lets the archive go: the bytes
    // after it would not match their positions. A close after it also fails.
    for (const bool closeAfter : {false, true})
    {
        SCOPED_TRACE(closeAfter ? "closed after the failure" : "released after the failure");
        {
            Abc::OArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), path);
            Tavrin::AtomicFile::FailAfter(0);
            EXPECT_THROW(WriteValue(archive, 6, true), Alembic::Util::Exception);
            Tavrin::AtomicFile::FailAfter(-1);
            Abc::OInt32Property(archive.getTop().getProperties(), "after").set(7);
            if (closeAfter)
            {
                EXPECT_THROW(archive.close(), Alembic::Util::Exception);
            }
        }
        EXPECT_EQ(ReadValue(path), 3);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.abc"});
    }
    EXPECT_TRUE(log.messages.empty());

    // Completing at release fails (here at the rename): logged, and the target kept.
    {
        Abc::OArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), path);
        WriteValue(archive, 8, false);
        Tavrin::AtomicFile::FailAfter(0);
    }
    Tavrin::AtomicFile::FailAfter(-1);
    EXPECT_EQ(ReadValue(path), 3);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.abc"});
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_NE(log.messages[0].find(L"could not be written"), std::wstring::npos);
}

// A failure at each write, sync or rename in turn: the close answers it, the previous archive
// stays whole and readable, and no temporary is left behind.
TEST(SafeWrite, FailureAtEveryWriteKeepsThePreviousArchive)
{
    TempDir dir("alembic-failures");
    const std::string path = dir.file("a.abc");
    WriteArchive(path, 1, true);
    const std::string before = ReadText(path);
    int failures = 0;
    for (int budget = 0;; ++budget)
    {
        SCOPED_TRACE("failing after " + std::to_string(budget) + " operations");
        Tavrin::AtomicFile::FailAfter(budget);
        bool closed = false;
        std::string error;
        try
        {
            Abc::OArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), path);
            WriteValue(archive, 2, true);
            closed = archive.close();
        }
        catch (const Alembic::Util::Exception& e)
        {
            error = e.what();
        }
        Tavrin::AtomicFile::FailAfter(-1);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.abc"});
        if (closed)
        {
            EXPECT_EQ(ReadValue(path), 2);
            break;
        }
        ++failures;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(ReadText(path), before);
        EXPECT_EQ(ReadValue(path), 1);
        ASSERT_LT(budget, 100) << "the save never succeeds";
    }
    // Several buffer flushes, the header, the sync and the rename each failed once.
    EXPECT_GE(failures, 5);

    // The quiet policy answers false instead of raising.
    Tavrin::AtomicFile::FailAfter(0);
    {
        Abc::OArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), path, Abc::ErrorHandler::kQuietNoopPolicy);
        EXPECT_TRUE(archive.valid() || !archive.getLastError().empty());
        if (archive.valid())
        {
            EXPECT_FALSE(archive.close());
            EXPECT_FALSE(archive.getLastError().empty());
        }
    }
    Tavrin::AtomicFile::FailAfter(-1);
    EXPECT_EQ(ReadValue(path), 2);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.abc"});
}

TEST(SafeWrite, CloseRefusesWhileObjectsAreHeldAndWritingAfterIt)
{
    TempDir dir("alembic-close");
    const std::string path = dir.file("a.abc");
    Abc::OArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), path);
    Abc::OInt32Property p(archive.getTop().getProperties(), "value");
    p.set(1);
    EXPECT_THROW(archive.close(), Alembic::Util::Exception);
    EXPECT_FALSE(std::filesystem::exists(path));
    p = Abc::OInt32Property();
    EXPECT_TRUE(archive.close());
    EXPECT_FALSE(archive.valid());
    EXPECT_EQ(ReadValue(path), 1);
}

// A target no one can write fails at opening and nothing is left beside it: a path whose folder is
// a regular file refuses every user, root too (as CI runs). A read-only target is checked as well
// where permissions apply to this user.
TEST(SafeWrite, UnwritableTargetsAreRefused)
{
    TempDir dir("alembic-readonly");
    const std::string notAFolder = dir.file("plain");
    WriteArchive(notAFolder, 2);
    EXPECT_THROW(Abc::OArchive(Alembic::AbcCoreOgawa::WriteArchive(), notAFolder + "/a.abc"), Alembic::Util::Exception);
    EXPECT_EQ(ReadValue(notAFolder), 2);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"plain"});

    const std::string path = dir.file("a.abc");
    WriteArchive(path, 1);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    if (::access(path.c_str(), W_OK) != 0)
    {
        EXPECT_THROW(Abc::OArchive(Alembic::AbcCoreOgawa::WriteArchive(), path), Alembic::Util::Exception);
        EXPECT_EQ(ReadValue(path), 1);
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.abc", "plain"}));
}

// Another program truncating the file under an open reader gives read errors, not a signal.
TEST(SafeRead, FileShrinkingUnderTheReaderGivesErrors)
{
    TempDir dir("alembic-shrink");
    const std::string path = dir.file("a.abc");
    WriteArchive(path, 7, true);
    Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), path);
    ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
    EXPECT_THROW(
        {
            Abc::IObject child(archive.getTop(), "child");
            Abc::IInt32ArrayProperty big(child.getProperties(), "big");
            big.getValue();
        },
        Alembic::Util::Exception);
}

// Pipes and devices are refused at once instead of blocking the reader or never ending.
TEST(SafeRead, NonRegularFilesAreRefused)
{
    TempDir dir("alembic-fifo");
    const std::string fifo = dir.file("pipe.abc");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir.file("")})
    {
        SCOPED_TRACE(path);
        auto opened = std::async(std::launch::async, [path] {
            Alembic::AbcCoreFactory::IFactory factory;
            Abc::IArchive archive = factory.getArchive(path);
            return archive.valid() ? std::string() : factory.getLastError();
        });
        ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "blocked";
        EXPECT_NE(opened.get().find("Not a regular file"), std::string::npos);
        EXPECT_THROW(Alembic::AbcCoreOgawa::ReadArchive()(path), Alembic::Util::Exception);
    }
}
