#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "deps/alembic/AbcCoreFactory/IFactory.h"
#include "deps/alembic/tests/FixtureWriters.h"
#include "deps/alembic/tests/TestUtil.h"
#include "deps/alembic/tools/Listing.h"

using namespace AlembicTest;

namespace {

// The library stamp and the date are the only entries that differ between two writers.
std::string Normalised(const std::string& listing)
{
    static const std::regex stamp("\"(_ai_AlembicVersion|_ai_DateWritten)\":\"[^\"]*\"");
    return std::regex_replace(listing, stamp, "\"$1\":\"*\"");
}

std::string ListFile(const std::string& path)
{
    Alembic::AbcCoreFactory::IFactory factory;
    Alembic::Abc::IArchive archive = factory.getArchive(path);
    EXPECT_TRUE(archive.valid()) << factory.getLastError();
    return archive.valid() ? Alembic::Tools::Listing(archive) : std::string();
}

struct Case
{
    const char* name;
    std::function<void(const std::string&)> write;
};

const Case kCases[] = {
    {"curves-static-linear", WriteStaticLinear},
    {"curves-animated", WriteAnimated},
    {"curves-features", WriteFeatures},
    {"polymesh-quad", WritePolyMesh},
};

} // namespace

// Written here, read here: the same listing the reference library reports for its own archive.
TEST(RoundTrip, WrittenArchivesListLikeTheReferences)
{
    if (!HaveFixtures())
    {
        GTEST_SKIP() << "no Alembic fixtures";
    }
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        TempFile file(c.name);
        c.write(file.str());
        EXPECT_EQ(Normalised(ListFile(file.str())), Normalised(ReadText(FixturesDir() / (std::string(c.name) + ".json"))));
    }
}

// Layout, headers, sample digests and object hashes are those of the reference writer: every byte
// before the archive metadata (which holds the library stamp) is identical.
TEST(RoundTrip, StaticCurvesAreByteIdenticalUpToTheArchiveMetadata)
{
    if (!HaveFixtures())
    {
        GTEST_SKIP() << "no Alembic fixtures";
    }
    TempFile file("static");
    WriteStaticLinear(file.str());
    const std::string ours = ReadText(file.path());
    const std::string theirs = ReadText(FixturesDir() / "curves-static-linear.abc");
    const std::size_t metadataAt = 0x281;
    ASSERT_GT(ours.size(), metadataAt);
    EXPECT_EQ(ours.substr(0, 8), theirs.substr(0, 8));
    EXPECT_EQ(ours.substr(16, metadataAt - 16), theirs.substr(16, metadataAt - 16));
}
