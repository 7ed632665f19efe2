/*
 * Each fixture name becomes one test case, which opens the .abc archive through the core-detecting
 * factory and compares its listing text with the stored .json of the same stem. Where fixtures are
 * absent, every case is skipped.
 */
#include <gtest/gtest.h>

#include "deps/alembic/AbcCoreFactory/IFactory.h"
#include "deps/alembic/tools/Listing.h"
#include "deps/alembic/tests/TestUtil.h"

using namespace AlembicTest;

class FixtureListing : public ::testing::TestWithParam<const char*>
{
};

// What the writing library itself reads back must be what we read.
TEST_P(FixtureListing, MatchesReferenceListing)
{
    if (!HaveFixtures())
    {
        GTEST_SKIP() << "no Alembic fixtures";
    }
    const std::string name = GetParam();
    Alembic::AbcCoreFactory::IFactory factory;
    Alembic::AbcCoreFactory::IFactory::CoreType type;
    Alembic::Abc::IArchive archive = factory.getArchive((FixturesDir() / (name + ".abc")).string(), type);
    // Stops the case here on failure, because the listing below needs an open archive.
    ASSERT_TRUE(archive.valid()) << factory.getLastError();
    EXPECT_EQ(type, Alembic::AbcCoreFactory::IFactory::kOgawa);
    EXPECT_EQ(Alembic::Tools::Listing(archive), ReadText(FixturesDir() / (name + ".json")));
}

// A name added here needs both a .abc and a .json file in the fixtures directory.
INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureListing,
                         ::testing::Values("curves-static-linear", "curves-animated", "curves-features",
                                           "polymesh-quad"));
