/*
 * Loads Alembic archives into Hair objects and checks both outcomes: a curves archive arrives with
 * its topology, ids, widths and texture coordinates, while input without curves is refused. The
 * first test skips when its fixture is absent. The refusal test writes its own bad file and tries
 * a mesh archive as well if that fixture exists.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "hair/hair.h"
#include "hair/tests/haircapturelog.h"
#include "operators/generators/hairalembicload.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Tavrin::Kavrilon::Testing::HairCaptureLog;

// Widens byte by byte without decoding, so a path comes through correctly only if it is plain
// ASCII.
std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Three cubic curves of 4, 5 and 6 points with vertex widths, strand uvs and ids 100 to 102.
TEST(HairAlembicLoad, LoadsTheCurvesOfAnArchive)
{
    const std::string path = std::string(KAVRILON_FIXTURES_DIR) + "/alembic/curves-animated.abc";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no fixture " << path;
    EXPECT_TRUE(AlembicLoader::CanLoadFromFile(Wide(path)));
    Hair hair;
    HairCaptureLog log;
    ASSERT_TRUE(LoadHairFromAlembicFile(hair, Wide(path)));
    ASSERT_EQ(hair.GetStrandCount(), 3);
    EXPECT_EQ(hair.GetVertexCount(), 15);
    EXPECT_TRUE(hair.UsesStrandTopology());
    int32_t counts[3] = {};
    hair.GetStrandPointCounts(0, 3, counts);
    EXPECT_EQ(counts[2], 6);
    int32_t ids[3] = {};
    ASSERT_TRUE(hair.GetStrandIds(0, 3, ids));
    EXPECT_EQ(ids[0], 100);
    EXPECT_EQ(ids[2], 102);
    EXPECT_TRUE(hair.HasWidths());
    EXPECT_EQ(hair.GetTextureCoordinateChannelCount(), 1);
    EXPECT_EQ(hair.GetCoordinateSpace(), IHair::CoordinateSpace::Object);
    // Without the optional data: ids are the positions.
    Hair plain;
    // With the four options off, the third strand reports id 2 where the first load gave 102.
    AlembicLoaderOptions none{false, false, false, false};
    ASSERT_TRUE(LoadHairFromAlembicFile(plain, Wide(path), none));
    EXPECT_FALSE(plain.HasWidths());
    ASSERT_TRUE(plain.GetStrandIds(0, 3, ids));
    EXPECT_EQ(ids[2], 2);
}

TEST(HairAlembicLoad, RefusesFilesWithoutCurves)
{
    HairCaptureLog log;
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's file.
    const std::string path = (std::filesystem::temp_directory_path() / ("alembicload_" + std::to_string(getpid()))).string();
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the loader opens the path.
    std::ofstream(path, std::ios::binary) << "no archive";
    Hair hair;
    hair.SetStrandCount(0);
    EXPECT_FALSE(AlembicLoader::CanLoadFromFile(Wide(path)));
    EXPECT_FALSE(LoadHairFromAlembicFile(hair, Wide(path)));
    EXPECT_TRUE(log.Logged(L"Hair object in alembic archive does not have any vertices"));
    std::filesystem::remove(path);
    const std::string mesh = std::string(KAVRILON_FIXTURES_DIR) + "/alembic/polymesh-quad.abc";
    if (std::filesystem::exists(mesh)) {
        EXPECT_FALSE(LoadHairFromAlembicFile(hair, Wide(mesh)));
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
