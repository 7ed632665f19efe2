/*
 * Checks LoadHairFromAlembicFile in both directions, against a stored archive of curves and
 * against files that hold none. A successful load is judged by what the Hair reports afterwards:
 * counts, ids, widths, uv channels and coordinate space. A refused load must return false and
 * leave the strands the Hair already had. Checks that need a stored archive are skipped when the
 * archive is not on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "alembic/alembicloader.h"
#include "alembic/tests/testhair.h"
#include "hair/hair.h"
#include "hair/tests/haircapturelog.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Tavrin::Kavrilon::Testing::HairCaptureLog;

// Three cubic curves of 4, 5 and 6 points with vertex widths, strand uvs and ids 100 to 102.
TEST(HairAlembicLoad, LoadsTheCurvesOfAnArchive)
{
    const std::string path = Testing::FixturePath("curves-animated.abc");
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no fixture " << path;
    const std::wstring wide(path.begin(), path.end());
    Hair hair;
    HairCaptureLog log;
    ASSERT_TRUE(LoadHairFromAlembicFile(hair, wide));
    // Stops the test on a mismatch, because the reads below fill arrays of exactly three entries.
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
    Hair plain;
    // Only the first option is set here. The same archive must then load without widths and with
    // no uv channel, so both are optional parts of a load.
    AlembicLoader::LoadOptions none{true, false, false, false, false, false};
    ASSERT_TRUE(LoadHairFromAlembicFile(plain, wide, none));
    EXPECT_FALSE(plain.HasWidths());
    EXPECT_EQ(plain.GetTextureCoordinateChannelCount(), 0);
}

TEST(HairAlembicLoad, RefusesFilesWithoutCurvesAndLeavesTheHair)
{
    HairCaptureLog log;
    Testing::TempFolder folder;
    const std::string path = folder.Narrow("not-an-archive.abc");
    std::ofstream(path, std::ios::binary) << "no archive";
    Hair hair;
    // One strand of two points, so a strand count of 1 after each refused load shows that the old
    // content survived.
    Testing::BuildHair(hair, {2}, [](int32_t, int32_t j) { return Vector3(0.0f, 0.0f, float(j)); });
    EXPECT_FALSE(LoadHairFromAlembicFile(hair, std::wstring(path.begin(), path.end())));
    EXPECT_TRUE(log.Logged(L"Hair object in alembic archive does not have any vertices"));
    EXPECT_EQ(hair.GetStrandCount(), 1);
    const std::string mesh = Testing::FixturePath("polymesh-quad.abc");
    if (std::filesystem::exists(mesh)) {
        EXPECT_FALSE(LoadHairFromAlembicFile(hair, std::wstring(mesh.begin(), mesh.end())));
    }
    EXPECT_EQ(hair.GetStrandCount(), 1);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
