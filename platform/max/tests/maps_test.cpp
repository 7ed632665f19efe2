#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/max/maps/bitmaptex.h"
#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/viewport/pngfile.h"

namespace {

// Answers a texture coordinate per channel (channel c adds c - 1 to u) and a point.
class PointContext : public ShadeContext {
public:
    PointContext(Point3 uvw, Point3 p = Point3()) : uvw_(uvw), p_(p) {}
    Point3 UVW(int channel) override { return uvw_ + Point3(float(channel - 1), 0.0f, 0.0f); }
    Point3 P() override { return p_; }

private:
    Point3 uvw_;
    Point3 p_;
};

AColor At(Texmap& map, float u, float v, Point3 p = Point3())
{
    PointContext sc(Point3(u, v, 0.0f), p);
    return map.EvalColor(sc);
}

void ExpectColor(const AColor& c, float r, float g, float b, float a = 1.0f)
{
    EXPECT_NEAR(c.r, r, 1e-5f);
    EXPECT_NEAR(c.g, g, 1e-5f);
    EXPECT_NEAR(c.b, b, 1e-5f);
    EXPECT_NEAR(c.a, a, 1e-5f);
}

TEST(ProceduralMaps, CheckerAndGradientValuesAtKnownCoordinates)
{
    auto* checker = new CheckerTexmap();
    checker->color1 = AColor(1.0f, 0.0f, 0.0f);
    checker->color2 = AColor(0.0f, 0.0f, 1.0f);
    checker->uTiling = 2.0f;
    checker->vTiling = 4.0f;
    struct Case {
        float u, v;
        bool first;
    };
    for (const Case& c : {Case{0.1f, 0.1f, true}, Case{0.6f, 0.1f, false}, Case{0.6f, 0.3f, true},
                          Case{0.1f, 0.3f, false}, Case{-0.1f, 0.1f, false}, Case{1.1f, 0.1f, true}}) {
        SCOPED_TRACE(std::to_string(c.u) + ", " + std::to_string(c.v));
        const AColor color = At(*checker, c.u, c.v);
        if (c.first)
            ExpectColor(color, 1, 0, 0);
        else
            ExpectColor(color, 0, 0, 1);
    }

    auto* gradient = new GradientTexmap();
    gradient->start = AColor(0.0f, 0.2f, 0.4f, 1.0f);
    gradient->end = AColor(1.0f, 0.2f, 0.0f, 0.0f);
    ExpectColor(At(*gradient, 0.9f, 0.25f), 0.25f, 0.2f, 0.3f, 0.75f);
    ExpectColor(At(*gradient, 0.0f, 2.0f), 1.0f, 0.2f, 0.0f, 0.0f);  // clamped
    gradient->axis = 0;
    ExpectColor(At(*gradient, 0.5f, 0.0f), 0.5f, 0.2f, 0.2f, 0.5f);
    // The map reads the coordinates of its own channel: channel 2 is u + 1 here, clamped to the end.
    gradient->SetMapChannel(2);
    ExpectColor(At(*gradient, -0.5f, 0.0f), 0.5f, 0.2f, 0.2f, 0.5f);
    PointContext sc(Point3(0.5f, 0.0f, 0.0f));
    EXPECT_NEAR(gradient->EvalMono(sc), (1.0f + 0.2f + 0.0f) / 3.0f, 1e-6f);
    checker->DeleteThis();
    gradient->DeleteThis();
}

class CountingMap : public GradientTexmap {
public:
    void Update(TimeValue, Interval&) override { ++updates; }
    int updates = 0;
};

TEST(ProceduralMaps, SubMapsAreEvaluatedUpdatedAndClonedDepthFirst)
{
    auto* inner = new CheckerTexmap();
    inner->color1 = AColor(0.0f, 1.0f, 0.0f);
    inner->uTiling = 8.0f;
    auto* noise = new NoiseTexmap();
    noise->phaseSpeed = 1.0f;
    auto* outer = new CheckerTexmap();
    outer->SetSubTexmap(0, inner);
    outer->SetSubTexmap(1, noise);
    inner->SetSubTexmap(1, noise);  // shared below two slots

    // (0.01, 0.01): outer square 1 -> inner square 1 -> green.
    ExpectColor(At(*outer, 0.01f, 0.01f), 0, 1, 0);
    // (0.14, 0.01): outer square 1 -> inner square 2 -> the noise.
    PointContext sc(Point3(0.14f, 0.01f, 0.0f), Point3(3.0f, 4.0f, 5.0f));
    Interval valid = FOREVER;
    outer->Update(960, valid);
    EXPECT_EQ(valid, Interval(960, 960));  // the noise drifts
    const float value = noise->Value(Point3(3.0f, 4.0f, 5.0f));
    ExpectColor(outer->EvalColor(sc), value, value, value);

    noise->phaseSpeed = 0.0f;
    valid = FOREVER;
    outer->Update(960, valid);
    EXPECT_EQ(valid, FOREVER);

    // A map in both slots is updated once.
    auto* counting = new CountingMap();
    auto* pair = new CheckerTexmap();
    pair->SetSubTexmap(0, counting);
    pair->SetSubTexmap(1, counting);
    pair->Update(0, valid);
    EXPECT_EQ(counting->updates, 1);
    pair->DeleteThis();

    RemapDir remap;
    auto* clone = static_cast<CheckerTexmap*>(remap.CloneRef(outer));
    ASSERT_NE(clone->GetSubTexmap(0), nullptr);
    EXPECT_NE(clone->GetSubTexmap(0), inner);
    // The clone shares its own copy of the noise below both slots, as the original does.
    EXPECT_EQ(static_cast<CheckerTexmap*>(clone->GetSubTexmap(0))->GetSubTexmap(1), clone->GetSubTexmap(1));
    ExpectColor(At(*clone, 0.01f, 0.01f), 0, 1, 0);
    clone->DeleteThis();
    outer->DeleteThis();
}

TEST(ProceduralMaps, NoiseIsSeededSmoothAndBounded)
{
    NoiseTexmap a;
    NoiseTexmap b;
    NoiseTexmap other;
    other.seed = 2;
    Interval valid = FOREVER;
    a.Update(0, valid);
    b.Update(0, valid);
    other.Update(0, valid);
    int differing = 0;
    for (int i = 0; i < 200; ++i) {
        const Point3 p(i * 3.7f - 300.0f, i * 1.3f, i * -2.1f);
        const float v = a.Value(p);
        EXPECT_EQ(v, b.Value(p));
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
        EXPECT_NEAR(a.Value(p + Point3(0.01f, 0.01f, 0.01f)), v, 0.01f);
        differing += other.Value(p) != v;
    }
    EXPECT_GT(differing, 190);
    // Time moves the noise when it drifts.
    a.phaseSpeed = 0.5f;
    a.Update(4800, valid);
    EXPECT_NE(a.Value(Point3(1, 2, 3)), b.Value(Point3(1, 2, 3)));
}

class BitmapMaps : public testing::Test {
protected:
    void SetUp() override
    {
        // One folder per process: tests run side by side, and a finished one removes its folder.
        dir = std::filesystem::temp_directory_path() / ("kavrilon_maps_test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // Top row red, green; bottom row blue, white at half alpha.
        RasterImage image(2, 2);
        const uint8_t pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
        std::copy(pixels, pixels + 16, image.rgba.begin());
        path = (dir / "four.png").string();
        ASSERT_TRUE(WritePng(image, path));
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    std::string path;
};

TEST_F(BitmapMaps, TexelsAreReadWithVUpAndRepeat)
{
    BitmapTex map;
    map.SetMapName(path.c_str());
    Interval valid = FOREVER;
    map.Update(0, valid);
    ASSERT_TRUE(map.IsLoaded()) << map.LoadError();
    EXPECT_EQ(valid, FOREVER);
    ExpectColor(At(map, 0.25f, 0.75f), 1, 0, 0);            // top left
    ExpectColor(At(map, 0.75f, 0.75f), 0, 1, 0);            // top right
    ExpectColor(At(map, 0.25f, 0.25f), 0, 0, 1);            // bottom left
    ExpectColor(At(map, 1.75f, -0.75f), 1, 1, 1, 128.0f / 255.0f);  // bottom right, repeated
    // Half way between the top texels: an even mix.
    ExpectColor(At(map, 0.5f, 0.75f), 0.5f, 0.5f, 0.0f);
}

TEST_F(BitmapMaps, MissingFilesAreReportedAndEvaluateTransparent)
{
    BitmapTex missing;
    missing.SetMapName((dir / "none.png").string().c_str());
    EXPECT_FALSE(missing.LoadMapFiles(0));
    EXPECT_FALSE(missing.LoadError().empty());
    ExpectColor(At(missing, 0.3f, 0.3f), 0, 0, 0, 0);

    // A tree with a broken map still loads the others.
    auto* good = new BitmapTex();
    good->SetMapName(path.c_str());
    auto* bad = new BitmapTex();
    bad->SetMapName("");
    auto* checker = new CheckerTexmap();
    checker->SetSubTexmap(0, bad);
    checker->SetSubTexmap(1, good);
    EXPECT_FALSE(LoadMapFilesTree(checker, 0));
    EXPECT_TRUE(good->IsLoaded());
    checker->DeleteThis();
}

}  // namespace
