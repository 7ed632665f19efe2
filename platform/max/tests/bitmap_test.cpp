/*
 * Exercises a bitmap's pixel rows, the optional per-pixel channels beside them and the packed form
 * of normals. Pixel calls clip a row to the bitmap and return how many pixels they moved. The
 * channels are null until created, are indexed as flat arrays and are also read pixel by pixel
 * through a reader that the GBuffer itself creates and destroys.
 */
#include <gtest/gtest.h>

#include "platform/max/maps/bitmap.h"

namespace {

TEST(Bitmap, PixelRowsClipAtTheEdges)
{
    Bitmap bitmap(3, 2);
    const BMM_Color_fl row[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {9, 9, 9, 9}};
    // Row 1 has three columns, so the fourth pixel (9, 9, 9, 9) is dropped.
    EXPECT_EQ(bitmap.PutPixels(0, 1, 4, row), 3);
    EXPECT_EQ(bitmap.PutPixels(0, 2, 1, row), 0);
    EXPECT_EQ(bitmap.PutPixels(-1, 0, 1, row), 0);
    BMM_Color_fl back[3];
    EXPECT_EQ(bitmap.GetPixels(1, 1, 3, back), 2);
    EXPECT_EQ(back[0].g, 1.0f);
    EXPECT_EQ(back[1].b, 1.0f);
    EXPECT_EQ(bitmap.GetPixels(0, 0, 1, back), 1);
    EXPECT_EQ(back[0].a, 0.0f);
}

TEST(Bitmap, GBufferChannelsAndReader)
{
    Bitmap bitmap(4, 3);
    EXPECT_EQ(bitmap.GetGBuffer(), nullptr);
    EXPECT_EQ(bitmap.CreateChannels(BMM_CHAN_Z | BMM_CHAN_COVERAGE), BMM_CHAN_Z | BMM_CHAN_COVERAGE);
    GBuffer& gbuffer = *bitmap.GetGBuffer();
    EXPECT_EQ(gbuffer.Normal(), nullptr);
    // Index 5 is pixel (1, 1), since 1 * 4 + 1 = 5 at width 4; the reader starts there below.
    gbuffer.Z()[5] = -7.0f;
    gbuffer.Coverage()[5] = 255;
    // Asking again adds the new channels and keeps the old ones' values.
    bitmap.CreateChannels(BMM_CHAN_Z | BMM_CHAN_NORMAL | BMM_CHAN_VELOC | BMM_CHAN_UV);
    EXPECT_EQ(gbuffer.Z()[5], -7.0f);
    EXPECT_NE(gbuffer.Normal(), nullptr);
    EXPECT_NE(gbuffer.UV(), nullptr);

    GBufReader* reader = gbuffer.CreateReader();
    float z = 0.0f;
    BYTE coverage = 0;
    ASSERT_TRUE(reader->StartPixel(1, 1));
    EXPECT_TRUE(reader->ReadChannelData(GB_Z, &z));
    EXPECT_EQ(z, -7.0f);
    EXPECT_TRUE(reader->ReadChannelData(GB_COVERAGE, &coverage));
    EXPECT_EQ(coverage, 255);
    ASSERT_TRUE(reader->StartPixel(0, 0));
    reader->ReadChannelData(GB_Z, &z);
    EXPECT_EQ(z, GBUFFER_FAR_Z);
    // Each point lies one step past an edge: left, right (width 4), bottom (height 3) and top.
    for (const auto& [x, y] : {std::pair{-1, 0}, std::pair{4, 0}, std::pair{0, 3}, std::pair{0, -1}}) {
        EXPECT_FALSE(reader->StartPixel(x, y));
        EXPECT_FALSE(reader->ReadChannelData(GB_Z, &z));
        // The failed read still writes z, so the -7 or far value read earlier does not linger.
        EXPECT_EQ(z, GBUFFER_OUTSIDE_Z);
        EXPECT_FALSE(reader->ReadChannelData(GB_COVERAGE, &coverage));
    }
    gbuffer.DestroyReader(reader);

    gbuffer.Clear();
    EXPECT_EQ(gbuffer.Z()[5], GBUFFER_FAR_Z);
    EXPECT_EQ(gbuffer.Coverage()[5], 0);
}

TEST(Bitmap, CompressedNormalsKeepTheirDirection)
{
    const Point3 normals[] = {Point3(0, 0, 1), Point3(0, 0, -1), Point3(1, 0, 0), Point3(0.6f, -0.8f, 0.0f),
                              Point3(0.267f, 0.535f, -0.802f)};
    for (const Point3& n : normals) {
        const Point3 back = DecompressNormal(CompressNormal(n));
        EXPECT_NEAR(back.x, n.x, 2e-3);
        EXPECT_NEAR(back.y, n.y, 2e-3);
        EXPECT_NEAR(back.z, n.z, 2e-3);
    }
    EXPECT_NE(CompressNormal(Point3(0, 0, 1)), CompressNormal(Point3(0, 0, -1)));
}

}  // namespace
