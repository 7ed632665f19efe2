// The "render" output as a user meets it: the program with the plug-in loaded renders a scene
// through a camera, its render effects applied, and the picture is read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/max/values/matrix3.h"
#include "platform/max/values/point2.h"
#include "platform/max/viewport/pngfile.h"
#include "programs/kvmax/tests/ownfolder.h"

namespace {

namespace fs = std::filesystem;

class Renders : public InFreshFolder {
protected:
    Renders() : InFreshFolder("kvmax_renders_") {}

    int Run(const std::string& json, const std::string& name = "scene.json", const std::string& options = "")
    {
        std::ofstream(folder / name) << json;
        const std::string command =
            "cd '" + folder.string() + "' && " + KVMAX_PROGRAM + " " + options + " " + name + " >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        err = Slurp(folder / "err.txt");
        return WEXITSTATUS(status);
    }

    RasterImage Picture(const fs::path& path)
    {
        RasterImage image;
        std::string error;
        EXPECT_TRUE(ReadPng(path.string(), image, &error)) << path << ": " << error;
        return image;
    }

    std::string err;
};

// The columns and rows that pixels of a kind reach.
struct PixelBox {
    int pixels = 0;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    void Add(int x, int y)
    {
        ++pixels;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
};

// Where the scene's camera puts a world point, as a viewport picture of it does.
Point2 OnPicture(const Point3& eye, const Point3& target, float fovDegrees, int width, int height, const Point3& p)
{
    const Point3 back = Normalize(eye - target);
    const Point3 right = Normalize(Point3(0.0f, 0.0f, 1.0f) ^ back);
    const Point3 up = back ^ right;
    const Point3 d = p - eye;
    const float x = d % right, y = d % up, z = d % back;
    const float scale = 0.5f * width / std::tan(0.5f * fovDegrees * 3.14159265f / 180.0f);
    return Point2(0.5f * width + scale * x / -z, 0.5f * height - scale * y / -z);
}

TEST_F(Renders, TheDrawHairExampleRendersItsReferencePicture)
{
    const fs::path examples = fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes";
    const std::string scene = Slurp(examples / "render-draw-hair.json");
    ASSERT_FALSE(scene.empty());
    ASSERT_EQ(Run(scene, "render-draw-hair.json"), 0) << err;
    EXPECT_EQ(err, "");
    const RasterImage image = Picture(folder / "render-draw-hair.png");
    const RasterImage reference = Picture(examples / "render-draw-hair.png");
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 240);
    EXPECT_TRUE(image.rgba == reference.rgba) << "the picture differs from the committed reference";
    // Again, and on one or two threads: the same bytes.
    fs::rename(folder / "render-draw-hair.png", folder / "first.png");
    for (const char* options : {"", "--threads 1", "--threads 2"}) {
        ASSERT_EQ(Run(scene, "render-draw-hair.json", options), 0) << options << ": " << err;
        EXPECT_EQ(Slurp(folder / "render-draw-hair.png"), Slurp(folder / "first.png")) << options;
    }
    EXPECT_EQ(Run(scene, "render-draw-hair.json", "--threads 0"), 2);
    EXPECT_NE(err.find("--threads needs a whole number"), std::string::npos) << err;

    // The same scene with the effect switched off: the ball alone.
    std::string off = scene;
    const std::string effect = R"({"class": "Kv Hair Draw",)";
    ASSERT_NE(off.find(effect), std::string::npos);
    off.replace(off.find(effect), effect.size(), R"({"class": "Kv Hair Draw", "active": false,)");
    off.replace(off.find("render-draw-hair.png"), std::string("render-draw-hair.png").size(), "plain.png");
    ASSERT_EQ(Run(off, "plain.json"), 0) << err;
    const RasterImage plain = Picture(folder / "plain.png");
    ASSERT_EQ(plain.rgba.size(), image.rgba.size());

    PixelBox hair, ball;
    int ballKept = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.At(x, y);
            const uint8_t* q = plain.At(x, y);
            if (q[0] != 0 || q[1] != 0 || q[2] != 0) {
                // The ball stands before all the hair: where it is, the hair is hidden.
                ball.Add(x, y);
                ballKept += std::equal(p, p + 3, q) ? 1 : 0;
            } else if (p[0] > p[2] + 2) {
                hair.Add(x, y);
            }
        }
    EXPECT_GT(ball.pixels, 320 * 240 / 20);
    EXPECT_EQ(ballKept, ball.pixels);
    EXPECT_GT(hair.pixels, 320 * 240 / 10);
    // The hair lies where the camera puts the strands' box (40 by 40 wide, 15 tall), and fills it across.
    const Point3 eye(0, -90, 40), target(0, 0, 5);
    PixelBox box;
    for (float x : {-20.0f, 20.0f})
        for (float y : {-20.0f, 20.0f})
            for (float z : {0.0f, 15.0f}) {
                const Point2 at = OnPicture(eye, target, 45.0f, 320, 240, Point3(x, y, z));
                box.Add(static_cast<int>(std::floor(at.x)), static_cast<int>(std::floor(at.y)));
            }
    EXPECT_GE(hair.x0, box.x0 - 2);
    EXPECT_LE(hair.x1, box.x1 + 2);
    EXPECT_GE(hair.y0, box.y0 - 2);
    EXPECT_LE(hair.y1, box.y1 + 2);
    EXPECT_GT(hair.x1 - hair.x0, (box.x1 - box.x0) * 8 / 10);
}

// The fast ray-trace effect and the deep shadow maps on a spot light: each example renders its
// committed picture, the same bytes on one, two and all threads; without the plug-in class at work
// the picture changes where the hair is.
TEST_F(Renders, TheRayTraceAndDeepShadowExamplesRenderTheirReferencePictures)
{
    const fs::path examples = fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes";
    struct Case {
        const char* scene;
        const char* from;  // what the scene without the class says instead
        const char* to;
    };
    const Case cases[] = {
        {"render-raytrace-fast", R"("class": "Kv Hair Raytrace Fast",)", R"("class": "Kv Hair Raytrace Fast", "active": false,)"},
        {"render-deep-shadow", R"("shadows": true,)", R"("shadows": false,)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        const std::string name = std::string(c.scene) + ".json", png = std::string(c.scene) + ".png";
        const std::string scene = Slurp(examples / name);
        ASSERT_FALSE(scene.empty());
        ASSERT_EQ(Run(scene, name), 0) << err;
        EXPECT_EQ(err, "");
        const RasterImage image = Picture(folder / png);
        const RasterImage reference = Picture(examples / png);
        ASSERT_EQ(image.width, 320);
        ASSERT_EQ(image.height, 240);
        EXPECT_TRUE(image.rgba == reference.rgba) << "the picture differs from the committed reference";
        fs::rename(folder / png, folder / "first.png");
        for (const char* options : {"--threads 1", "--threads 2", ""}) {
            ASSERT_EQ(Run(scene, name, options), 0) << options << ": " << err;
            EXPECT_EQ(Slurp(folder / png), Slurp(folder / "first.png")) << options;
        }
        std::string without = scene;
        ASSERT_NE(without.find(c.from), std::string::npos);
        without.replace(without.find(c.from), std::string(c.from).size(), c.to);
        ASSERT_EQ(Run(without, name), 0) << err;
        const RasterImage plain = Picture(folder / png);
        ASSERT_EQ(plain.rgba.size(), image.rgba.size());
        size_t differing = 0;
        for (size_t i = 0; i < image.rgba.size(); i += 4)
            differing += std::equal(image.rgba.begin() + i, image.rgba.begin() + i + 3, plain.rgba.begin() + i) ? 0 : 1;
        EXPECT_GT(differing, static_cast<size_t>(320 * 240 / 20)) << "the class changes the picture";
    }
}

// Each hair shader in a Standard material on the draw-hair scene's scalp and ball: the committed
// picture at any thread count, the ball lit in its material's colour rather than its wire colour,
// the hair shaded otherwise than by the wire colour, and a map on a channel taking part.
TEST_F(Renders, TheShaderExamplesRenderTheirReferencePictures)
{
    const fs::path examples = fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes";
    const RasterImage wired = Picture(examples / "render-draw-hair.png");
    const Point2 ball = OnPicture(Point3(0, -90, 40), Point3(0, 0, 5), 45.0f, 320, 240, Point3(0, -25, 8));
    struct Case {
        const char* scene;
        int ballChannel;   // the brightest channel of the ball's material
        const char* from;  // a part of the scene that must change the picture when taken out
    };
    const Case cases[] = {
        {"render-shader-cheap", 0, R"(, "maps": {"Diffuse": {"checker": {"color1": [0.15, 0.35, 0.8], "color2": [0.8, 0.8, 0.2], "tiling": 4}}})"},
        {"render-shader-translucent", 1, R"(, "transmission": 0.7)"},
        {"render-shader-expensive", 0, R"("prim_high": [0.3, 0.15, 0.05], )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        const std::string name = std::string(c.scene) + ".json", png = std::string(c.scene) + ".png";
        const std::string scene = Slurp(examples / name);
        ASSERT_FALSE(scene.empty());
        ASSERT_EQ(Run(scene, name), 0) << err;
        EXPECT_EQ(err, "");
        const RasterImage image = Picture(folder / png);
        const RasterImage reference = Picture(examples / png);
        ASSERT_EQ(image.width, 320);
        ASSERT_EQ(image.height, 240);
        EXPECT_TRUE(image.rgba == reference.rgba) << "the picture differs from the committed reference";
        fs::rename(folder / png, folder / "first.png");
        for (const char* options : {"--threads 1", "--threads 2", ""}) {
            ASSERT_EQ(Run(scene, name, options), 0) << options << ": " << err;
            EXPECT_EQ(Slurp(folder / png), Slurp(folder / "first.png")) << options;
        }
        const size_t at = (static_cast<size_t>(ball.y) * 320 + static_cast<size_t>(ball.x)) * 4;
        const uint8_t* lit = &image.rgba[at];
        for (int k = 0; k < 3; ++k) {
            if (k != c.ballChannel) {
                EXPECT_GT(lit[c.ballChannel], lit[k]) << "the ball is not lit in its material's colour, channel " << k;
            }
        }
        const auto differing = [](const RasterImage& a, const RasterImage& b) {
            size_t count = 0;
            for (size_t i = 0; i + 3 < a.rgba.size() && i + 3 < b.rgba.size(); i += 4)
                count += std::equal(a.rgba.begin() + i, a.rgba.begin() + i + 3, b.rgba.begin() + i) ? 0 : 1;
            return count;
        };
        EXPECT_GT(differing(image, wired), static_cast<size_t>(320 * 240 / 20)) << "the materials change the picture";
        std::string without = scene;
        ASSERT_NE(without.find(c.from), std::string::npos);
        without.erase(without.find(c.from), std::string(c.from).size());
        ASSERT_EQ(Run(without, name), 0) << err;
        EXPECT_GT(differing(image, Picture(folder / png)), static_cast<size_t>(100)) << "taking out " << c.from << " changes nothing";
    }
}

// A keyed shader colour shades the hair at each rendered time, not at the first.
TEST_F(Renders, AHairMaterialIsShadedAtTheRenderedTime)
{
    std::string scene = Slurp(fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes/render-shader-cheap.json");
    const std::string from = R"("diffuse": [0.15, 0.35, 0.8], "specular": [1, 1, 0.9], "specPower": 0.4, "specLevel": 3}, "maps": {"Diffuse": {"checker": {"color1": [0.15, 0.35, 0.8], "color2": [0.8, 0.8, 0.2], "tiling": 4}}}})";
    ASSERT_NE(scene.find(from), std::string::npos);
    scene.replace(scene.find(from), from.size(), R"("diffuse": {"keys": [[0, [0.1, 0.2, 0.9]], [4800, [0.1, 0.9, 0.2]]]}}})");
    scene.replace(scene.find(R"("nodes")"), 7, R"("times": [0, 4800], "nodes")");
    ASSERT_EQ(Run(scene), 0) << err;
    // Pixels where blue or green leads: the keyed hair, the red ball never.
    const auto leading = [](const RasterImage& image, int channel) {
        int count = 0;
        for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
            const int other = channel == 2 ? 1 : 2;
            count += image.rgba[i + channel] > image.rgba[i + other] + 20 && image.rgba[i + channel] > image.rgba[i] + 20 ? 1 : 0;
        }
        return count;
    };
    const RasterImage first = Picture(folder / "render-shader-cheap_0.png");
    const RasterImage last = Picture(folder / "render-shader-cheap_4800.png");
    EXPECT_GT(leading(first, 2), 500);
    EXPECT_LT(leading(first, 1), 50);
    EXPECT_GT(leading(last, 1), 500);
    EXPECT_LT(leading(last, 2), 50);
}

TEST_F(Renders, TheRayTracedExamplesRenderTheirReferencePictures)
{
    const fs::path examples = fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes";
    // The accurate effect alone, then each hair shadow type on a spot light.
    for (const std::string name : {"render-raytrace-accurate", "render-shadow-hair", "render-shadow-raytraced"}) {
        SCOPED_TRACE(name);
        const std::string scene = Slurp(examples / (name + ".json"));
        ASSERT_FALSE(scene.empty());
        ASSERT_EQ(Run(scene, name + ".json"), 0) << err;
        EXPECT_EQ(err, "");
        const RasterImage image = Picture(folder / (name + ".png"));
        const RasterImage reference = Picture(examples / (name + ".png"));
        ASSERT_EQ(image.width, 320);
        EXPECT_TRUE(image.rgba == reference.rgba) << "the picture differs from the committed reference";
        const std::string first = Slurp(folder / (name + ".png"));
        for (const char* options : {"--threads 1", "--threads 2"}) {
            ASSERT_EQ(Run(scene, name + ".json", options), 0) << options << ": " << err;
            EXPECT_EQ(Slurp(folder / (name + ".png")), first) << options;
        }
    }
}

// "pick" adds hair to an effect as a user picks it by name: the accurate example with its hair
// picked instead of listed renders its reference picture; a node the dialog does not offer (no
// hair, or listed already) and a name of no node are errors that name the entry.
TEST_F(Renders, AnAtmosphericsPickAddsHairByName)
{
    const fs::path examples = fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes";
    const std::string name = "render-raytrace-accurate";
    const std::string scene = Slurp(examples / (name + ".json"));
    const std::string listed = R"("parameters": {"hairObjects": ["Scalp"], )";
    ASSERT_NE(scene.find(listed), std::string::npos);
    const auto with = [&](const std::string& pick) {
        std::string changed = scene;
        changed.replace(changed.find(listed), listed.size(), pick + R"("parameters": {)");
        return changed;
    };
    ASSERT_EQ(Run(with(R"("pick": ["Scalp"], )"), name + ".json"), 0) << err;
    EXPECT_TRUE(Picture(folder / (name + ".png")).rgba == Picture(examples / (name + ".png")).rgba);
    struct Case {
        std::string pick, message;
    };
    const Case refused[] = {
        {R"("pick": ["Ball"], )", "'Ball' is not offered"},
        {R"("pick": ["Nobody"], )", "expected the name of a node of the scene"},
        {R"("pick": "Scalp", )", "expected a list of node names"},
    };
    for (const Case& c : refused) {
        EXPECT_NE(Run(with(c.pick), name + ".json"), 0) << c.pick;
        EXPECT_NE(err.find("atmospherics[0].pick"), std::string::npos) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    std::string twice = scene;
    twice.replace(twice.find(listed), listed.size(), R"("pick": ["Scalp"], "parameters": {"hairObjects": ["Scalp"], )");
    EXPECT_NE(Run(twice, name + ".json"), 0);
    EXPECT_NE(err.find("'Scalp' is not offered"), std::string::npos) << err;
}

// The key light's shadow traced through the demo groom: the strands' shadows fringe the head's
// own shadow on the floor. Over the lit floor around the head (the ring from the head's outline to
// half a head further out, where the floor is lit without hair shadows) the picture is darker.
TEST_F(Renders, TheRayTracedDemoGroomShadowsTheFloorAroundTheHead)
{
    const fs::path examples = fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes";
    const std::string scene = Slurp(examples / "render-demo-groom-raytrace.json");
    ASSERT_FALSE(scene.empty());
    ASSERT_EQ(Run(scene, "groom.json"), 0) << err;
    const RasterImage shadowed = Picture(folder / "groom-raytrace.png");
    // The same scene, its key light's shadows keeping the objects' and leaving the hair out.
    std::string plain = scene;
    const std::string all = R"("inclAll": true)";
    ASSERT_NE(plain.find(all), std::string::npos);
    plain.replace(plain.find(all), all.size(), R"("inclAll": false)");
    plain.replace(plain.find("groom-raytrace.png"), std::string("groom-raytrace.png").size(), "plain.png");
    ASSERT_EQ(Run(plain, "plain.json"), 0) << err;
    const RasterImage unshadowed = Picture(folder / "plain.png");
    ASSERT_EQ(shadowed.rgba.size(), unshadowed.rgba.size());
    const Point3 eye(0, -70, 30), target(0, 0, 2);
    const Point2 centre = OnPicture(eye, target, 40.0f, shadowed.width, shadowed.height, Point3(0, 0, 0));
    const Point3 up = Normalize(Normalize(eye - target) ^ Point3(1, 0, 0));
    const Point2 rim = OnPicture(eye, target, 40.0f, shadowed.width, shadowed.height, up * 12.0f);
    const float radius = std::hypot(rim.x - centre.x, rim.y - centre.y);
    double lit = 0.0, dark = 0.0;
    int pixels = 0;
    for (int y = 0; y < shadowed.height; ++y)
        for (int x = 0; x < shadowed.width; ++x) {
            const float d = std::hypot(x - centre.x, y - centre.y);
            const uint8_t* p = unshadowed.At(x, y);
            // Lit floor: grey-blue and not in the head's own shadow.
            if (d < radius || d > 1.5f * radius || p[2] <= p[0] || p[0] + p[1] + p[2] < 150)
                continue;
            ++pixels;
            dark += shadowed.At(x, y)[0] + shadowed.At(x, y)[1] + shadowed.At(x, y)[2];
            lit += p[0] + p[1] + p[2];
        }
    ASSERT_GT(pixels, 3000);
    EXPECT_LT(dark, 0.97 * lit) << "the hair's shadow should darken the floor around the head";
}

// A hair object renders no mesh of its own, so the demo's ray-traced and hair-map scenes give the
// head a mesh node of its own under the hair. Where the camera puts the head (r = 12) before the
// floor, the picture shows the skin-coloured head and the hair on it, never the grey-blue floor:
// with the floor showing through, the hair looked cut in half by it.
TEST_F(Renders, TheDemoGroomScenesShowTheHeadBeforeTheFloor)
{
    const fs::path examples = fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes";
    for (const char* name : {"render-demo-groom-raytrace", "render-demo-groom-map"}) {
        SCOPED_TRACE(name);
        const std::string scene = Slurp(examples / (std::string(name) + ".json"));
        ASSERT_FALSE(scene.empty());
        ASSERT_EQ(Run(scene, "groom.json"), 0) << err;
        const std::string file = std::string(name) == "render-demo-groom-map" ? "groom-map.png" : "groom-raytrace.png";
        const RasterImage image = Picture(folder / file);
        ASSERT_EQ(image.width, 400);
        const Point3 eye(0, -70, 30), target(0, 0, 2);
        const Point2 centre = OnPicture(eye, target, 40.0f, image.width, image.height, Point3(0, 0, 0));
        const Point3 up = Normalize(Normalize(eye - target) ^ Point3(1, 0, 0));
        const Point2 rim = OnPicture(eye, target, 40.0f, image.width, image.height, up * 12.0f);
        const float radius = std::hypot(rim.x - centre.x, rim.y - centre.y);
        int inside = 0, floorLike = 0, lowerHalf = 0, lowerFloorLike = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                if (std::hypot(x - centre.x, y - centre.y) > 0.85f * radius)
                    continue;
                const uint8_t* p = image.At(x, y);
                const bool floor = p[2] >= p[0];
                ++inside;
                floorLike += floor ? 1 : 0;
                if (y > centre.y) {
                    ++lowerHalf;
                    lowerFloorLike += floor ? 1 : 0;
                }
            }
        ASSERT_GT(inside, 5000);
        EXPECT_LT(floorLike, inside / 50) << "the floor shows where the head is";
        EXPECT_LT(lowerFloorLike, lowerHalf / 50) << "the floor shows over the head's lower half";
    }
}

// The demo groom with the hair map as its diffuse colour. Shading is linear in the diffuse colour,
// so renders with an all-black and an all-white map give, per pixel, how far a map colour lifts the
// hair from black to white; a map from black at the root to white at the tip then tells where
// along its strand each pixel's hair is. Hair near its root must come out dark, near its tip light.
TEST_F(Renders, TheDemoGroomWithTheHairMapIsDarkAtTheScalpAndLightAtTheTips)
{
    const fs::path examples = fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes";
    const std::string scene = Slurp(examples / "render-demo-groom-map.json");
    ASSERT_FALSE(scene.empty());
    ASSERT_EQ(Run(scene, "map.json"), 0) << err;
    EXPECT_EQ(err, "");
    const RasterImage mapped = Picture(folder / "groom-map.png");
    ASSERT_EQ(mapped.width, 400);
    const std::string first = Slurp(folder / "groom-map.png");
    ASSERT_EQ(Run(scene, "map.json", "--threads 1"), 0) << err;
    EXPECT_EQ(Slurp(folder / "groom-map.png"), first) << "one render thread";

    const std::string colours = R"("rootCol": [0.25, 0.1, 0.03], "tipCol": [0.95, 0.85, 0.6], "hueVar": 0.05, "valVar": 0.1)";
    ASSERT_NE(scene.find(colours), std::string::npos);
    const auto withColours = [&](const char* root, const char* tip, const std::string& file) {
        std::string changed = scene;
        changed.replace(changed.find(colours), colours.size(),
                        std::string(R"("rootCol": )") + root + R"(, "tipCol": )" + tip + R"(, "hueVar": 0, "valVar": 0)");
        changed.replace(changed.find("groom-map.png"), std::string("groom-map.png").size(), file);
        EXPECT_EQ(Run(changed, "changed.json"), 0) << err;
        return Picture(folder / file);
    };
    const RasterImage black = withColours("[0, 0, 0]", "[0, 0, 0]", "black.png");
    const RasterImage white = withColours("[1, 1, 1]", "[1, 1, 1]", "white.png");
    const RasterImage along = withColours("[0, 0, 0]", "[1, 1, 1]", "along.png");
    for (const RasterImage* image : {&black, &white, &along}) {
        ASSERT_EQ(image->rgba.size(), mapped.rgba.size());
    }
    const Point3 eye(0, -70, 30), target(0, 0, 2);
    const Point2 centre = OnPicture(eye, target, 40.0f, mapped.width, mapped.height, Point3(0, 0, 0));
    const Point3 up = Normalize(Normalize(eye - target) ^ Point3(1, 0, 0));
    const Point2 rim = OnPicture(eye, target, 40.0f, mapped.width, mapped.height, up * 12.0f);
    const float pixelsPerUnit = std::hypot(rim.x - centre.x, rim.y - centre.y) / 12.0f;

    const auto brightness = [](const RasterImage& image, int x, int y) {
        const uint8_t* p = image.At(x, y);
        return double(p[0]) + p[1] + p[2];
    };
    double rootSum = 0.0, tipSum = 0.0, outlineAlong = 0.0;
    int roots = 0, tips = 0, outline = 0;
    for (int y = 0; y < mapped.height; ++y)
        for (int x = 0; x < mapped.width; ++x) {
            const double low = brightness(black, x, y), span = brightness(white, x, y) - low;
            if (span < 60.0)
                continue;
            const double t = (brightness(along, x, y) - low) / span;
            const double lift = (brightness(mapped, x, y) - low) / span;
            if (t < 0.25) {
                rootSum += lift;
                ++roots;
            } else if (t > 0.75) {
                tipSum += lift;
                ++tips;
            }
            // The groom's outline, past where any root lies, is tips.
            if (std::hypot(x - centre.x, y - centre.y) > 16.0f * pixelsPerUnit) {
                outlineAlong += t;
                ++outline;
            }
        }
    ASSERT_GT(roots, 200);
    ASSERT_GT(tips, 200);
    ASSERT_GT(outline, 20);
    EXPECT_GT(outlineAlong / outline, 0.7) << "the outline is the tips' place";
    const double root = rootSum / roots, tip = tipSum / tips;
    // The map's root colour lifts a third of the way to white at most, its tip colour most of it.
    EXPECT_LT(root, 0.3) << "near the scalp";
    EXPECT_GT(tip, 0.6) << "near the tips";
    EXPECT_LT(root, 0.5 * tip);
}

// The scene file keeps the render effects and atmospherics with their node lists: each example
// saved and read back renders its committed picture again (kvmax renders the scene it read back and
// fails unless the pictures are the same bytes).
TEST_F(Renders, TheRenderExamplesRenderTheSamePictureAfterASaveAndLoad)
{
    const fs::path examples = fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes";
    for (const std::string name : {"render-draw-hair", "render-raytrace-fast", "render-deep-shadow", "render-shadow-raytraced"}) {
        SCOPED_TRACE(name);
        std::string scene = Slurp(examples / (name + ".json"));
        const std::string outputs = R"("outputs": {)";
        ASSERT_NE(scene.find(outputs), std::string::npos);
        scene.replace(scene.find(outputs), outputs.size(), outputs + R"("scene": "saved.kvscene", )");
        ASSERT_EQ(Run(scene, name + ".json"), 0) << err;
        EXPECT_EQ(err, "");
        EXPECT_NE(Slurp(folder / "out.txt").find("the same meshes and strands and pictures"), std::string::npos)
            << Slurp(folder / "out.txt");
        EXPECT_TRUE(fs::exists(folder / "saved.kvscene"));
        EXPECT_TRUE(Picture(folder / (name + ".png")).rgba == Picture(examples / (name + ".png")).rgba)
            << "the picture differs from the committed reference";
    }
}

// A baked hair's thickness map scales its strands' widths: the map is light on the scalp's left
// half (u below 0.5) and dark on its right, so the hair covers more of the left half of the
// picture; without the map both halves are alike. The committed picture at any thread count.
TEST_F(Renders, TheBakedHairThicknessMapWidensTheStrandsWhereItIsLight)
{
    const fs::path examples = fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes";
    const std::string name = "render-baked-thickness";
    const std::string scene = Slurp(examples / (name + ".json"));
    ASSERT_FALSE(scene.empty());
    fs::copy_file(examples / "baked-thickness-map.png", folder / "baked-thickness-map.png");
    ASSERT_EQ(Run(scene, name + ".json"), 0) << err;
    EXPECT_EQ(err, "");
    const RasterImage image = Picture(folder / (name + ".png"));
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 240);
    EXPECT_TRUE(image.rgba == Picture(examples / (name + ".png")).rgba) << "the picture differs from the committed reference";
    const std::string first = Slurp(folder / (name + ".png"));
    for (const char* options : {"--threads 1", "--threads 2"}) {
        ASSERT_EQ(Run(scene, name + ".json", options), 0) << options << ": " << err;
        EXPECT_EQ(Slurp(folder / (name + ".png")), first) << options;
    }

    // The scene changed: the effect off (the scalp alone), or the map taken out.
    const auto variant = [&](const std::string& from, const std::string& to, const std::string& file) {
        std::string changed = scene;
        EXPECT_NE(changed.find(from), std::string::npos) << from;
        if (changed.find(from) != std::string::npos)
            changed.replace(changed.find(from), from.size(), to);
        changed.replace(changed.find(name + ".png"), name.size() + 4, file);
        EXPECT_EQ(Run(changed, "variant.json"), 0) << err;
        return Picture(folder / file);
    };
    const RasterImage plain = variant(R"({"class": "Kv Hair Draw",)", R"({"class": "Kv Hair Draw", "active": false,)", "plain.png");
    const RasterImage unmapped = variant(R"(, "thicknessMap": {"bitmap": "baked-thickness-map.png"})", "", "unmapped.png");
    ASSERT_EQ(plain.rgba.size(), image.rgba.size());
    ASSERT_EQ(unmapped.rgba.size(), image.rgba.size());
    // How much the hair lights the picture's left and right halves over the scalp alone.
    const auto halves = [&](const RasterImage& hair) {
        std::pair<double, double> sum{0.0, 0.0};
        for (int y = 0; y < hair.height; ++y)
            for (int x = 0; x < hair.width; ++x) {
                double lift = 0.0;
                for (int k = 0; k < 3; ++k)
                    lift += std::abs(double(hair.At(x, y)[k]) - plain.At(x, y)[k]);
                (x < hair.width / 2 ? sum.first : sum.second) += lift;
            }
        return sum;
    };
    const auto [mappedLeft, mappedRight] = halves(image);
    const auto [left, right] = halves(unmapped);
    ASSERT_GT(left, 1e5);
    ASSERT_GT(right, 1e5);
    EXPECT_LT(std::abs(left - right), 0.25 * (left + right)) << "without the map the halves are alike";
    EXPECT_GT(mappedLeft, 0.9 * left) << "the light half of the map keeps the strands' width";
    EXPECT_LT(mappedRight, 0.6 * right) << "the dark half of the map thins them";
}

// The demo's groom on its head, as scripts/demo renders them: the demo writes head.obj beside
// groom.abc and the scene reads both. The hair covers a good share of the picture; seen from below,
// the head's flat cap (where no hair grows) stands before the groom's back, and no hair shows
// there, while the same view without the head shows the hair behind it.
TEST_F(Renders, TheDemoGroomRendersOnTheDemosHead)
{
#ifndef KAVRILON_DEMO_PROGRAM
    GTEST_SKIP() << "built without the demo";
#else
    const std::string demo = "cd '" + folder.string() + "' && " + KAVRILON_DEMO_PROGRAM + " . >demo.txt 2>&1";
    ASSERT_EQ(std::system(demo.c_str()), 0) << Slurp(folder / "demo.txt");
    ASSERT_TRUE(fs::exists(folder / "head.obj"));
    ASSERT_TRUE(fs::exists(folder / "groom.abc"));
    const fs::path examples = fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes";
    const std::string scene = Slurp(examples / "render-demo-groom.json");
    ASSERT_FALSE(scene.empty());
    ASSERT_EQ(Run(scene, "render-demo-groom.json"), 0) << err;
    EXPECT_EQ(err, "");
    const RasterImage image = Picture(folder / "groom.png");
    ASSERT_EQ(image.width, 400);
    ASSERT_EQ(image.height, 300);

    const auto variant = [&](std::string changed, const std::vector<std::pair<std::string, std::string>>& edits,
                             const std::string& file) {
        for (const auto& [from, to] : edits) {
            EXPECT_NE(changed.find(from), std::string::npos) << from;
            if (changed.find(from) != std::string::npos)
                changed.replace(changed.find(from), from.size(), to);
        }
        changed.replace(changed.find("groom.png"), 9, file);
        EXPECT_EQ(Run(changed, "variant.json"), 0) << err;
        return Picture(folder / file);
    };
    const std::pair<std::string, std::string> effectOff{R"({"class": "Kv Hair Draw",)", R"({"class": "Kv Hair Draw", "active": false,)"};
    const std::pair<std::string, std::string> noHead{R"({"name": "Head", "wireColor": [225, 180, 150], "object": {"obj": "head.obj"}},)", ""};
    const auto differing = [](const RasterImage& a, const RasterImage& b, int x, int y) {
        return !std::equal(a.At(x, y), a.At(x, y) + 3, b.At(x, y));
    };
    {
        // The head alone, with the hair's shadows on it.
        const RasterImage plain = variant(scene, {effectOff}, "plain.png");
        ASSERT_EQ(plain.rgba.size(), image.rgba.size());
        int hair = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                hair += differing(image, plain, x, y) ? 1 : 0;
        EXPECT_GT(hair, image.width * image.height / 8) << "the hair covers a share of the picture";
    }

    // From below: the cap's centre (0, 0, -3.54) lands on the picture's centre.
    const std::pair<std::string, std::string> below{R"("position": [0, -32, 6], "target": [0, 0, 0])",
                                                    R"("position": [0, -12, -30], "target": [0, 0, -3.54])"};
    const RasterImage seen = variant(scene, {below}, "below.png");
    const RasterImage head = variant(scene, {below, effectOff}, "below-plain.png");
    const RasterImage behind = variant(scene, {below, noHead}, "below-bare.png");
    const RasterImage nothing = variant(scene, {below, noHead, effectOff}, "below-empty.png");
    int hidden = 0, shown = 0;
    for (int y = 150 - 12; y <= 150 + 12; ++y)
        for (int x = 200 - 12; x <= 200 + 12; ++x) {
            if (!differing(behind, nothing, x, y))
                continue;
            ++hidden;
            shown += differing(seen, head, x, y) ? 1 : 0;
        }
    EXPECT_GT(hidden, 300) << "without the head the groom's back shows there";
    EXPECT_EQ(shown, 0) << "the head hides the groom's back";
#endif
}

TEST_F(Renders, BadRenderValuesFailWithOneLineNamingTheValue)
{
    const auto scene = [](const std::string& nodes, const std::string& effects, const std::string& render) {
        return R"({"nodes": [{"name": "Ball", "object": {"class": "Sphere", "parameters": {"radius": 10}}})" + nodes +
               R"(], "effects": )" + effects + R"(, "outputs": {"render": )" + render + "}}";
    };
    const std::string camera = R"({"file": "a.png", "camera": {"position": [0, -50, 0], "target": [0, 0, 0]}})";
    struct Case {
        std::string json;
        std::string path;
    };
    const Case cases[] = {
        {scene("", "[]", R"("a.png")"), "outputs.render"},
        {scene("", "[]", R"({"file": "a.png"})"), "outputs.render.camera"},
        {scene("", "[]", R"({"file": "a.png", "size": [0, 10], "camera": {"position": [0, -50, 0], "target": [0, 0, 0]}})"),
         "outputs.render.size"},
        {scene("", "[]", R"({"file": "a.png", "camera": {"position": [0, 0, 0], "target": [0, 0, 0]}})"),
         "outputs.render.camera.target"},
        {scene("", R"([{"class": "No Such Effect"}])", camera), "effects[0].class"},
        {scene("", R"([{"class": "Kv Hair Draw", "parameters": {"nope": 1}}])", camera), "effects[0].parameters.nope"},
        {scene("", R"([{"class": "Kv Hair Draw", "parameters": {"hairObjects": ["Nobody"]}}])", camera),
         "effects[0].parameters.hairObjects[0]"},
        {scene("", R"([{"class": "Kv Hair Draw", "active": 1}])", camera), "effects[0].active"},
        {scene(R"(, {"name": "Key", "object": {"light": {"type": "laser"}}})", "[]", camera), "nodes[1].object.light.type"},
        {scene(R"(, {"name": "Key", "object": {"light": {"multiplier": "bright"}}})", "[]", camera),
         "nodes[1].object.light.multiplier"},
        {scene(R"(, {"name": "Key", "wireColor": [0, 0, 300]})", "[]", camera), "nodes[1].wireColor"},
        {scene(R"(, {"name": "Key", "diffuseMap": {"class": "No Such Map"}})", "[]", camera), "nodes[1].diffuseMap.class"},
        {scene(R"(, {"name": "Key", "diffuseMap": {"class": "Kv Hair", "parameters": {"rootCol": 2}}})", "[]", camera),
         "nodes[1].diffuseMap.parameters.rootCol"},
        {scene("", R"([], "atmospherics": [{"class": "No Such Atmosphere"}])", camera), "atmospherics[0].class"},
        {scene("", R"([], "atmospherics": {"class": "Kv Hair Draw"})", camera), "atmospherics"},
        {scene(R"(, {"name": "Key", "object": {"light": {"type": "spot", "falloff": 200}}})", "[]", camera),
         "nodes[1].object.light.falloff"},
        {scene(R"(, {"name": "Key", "object": {"light": {"type": "spot", "target": [0, 0, 0]}}})", "[]", camera),
         "nodes[1].object.light.target"},
        {scene(R"(, {"name": "Key", "object": {"light": {"shadowType": {"class": "No Such Shadow"}}}})", "[]", camera),
         "nodes[1].object.light.shadowType.class"},
        // A material of no shader, an unknown one, a bad parameter, a channel the shader lacks.
        {scene(R"(, {"name": "Key", "material": {}})", "[]", camera), "nodes[1].material.shader"},
        {scene(R"(, {"name": "Key", "material": {"shader": "Kv Hair Draw"}})", "[]", camera), "nodes[1].material.shader"},
        {scene(R"(, {"name": "Key", "material": {"shader": "Kv Hair Cheap", "parameters": {"diffuse": 2}}})", "[]", camera),
         "nodes[1].material.parameters.diffuse"},
        {scene(R"(, {"name": "Key", "material": {"shader": "Kv Hair Cheap", "maps": {"Bump": {"checker": {}}}}})", "[]", camera),
         "nodes[1].material.maps.Bump"},
        {scene(R"(, {"name": "Key", "material": {"shader": "Kv Hair Cheap", "colour": 1}})", "[]", camera),
         "nodes[1].material.colour"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(Run(c.json), 1);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("scene.json: " + c.path + ": "), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(folder / "a.png"));
    }
}

// The translucent shader's rollout used from a scene: the editor's edits (a colour, numbers typed,
// a map dropped on a button) render exactly as the same values given as parameters, and the
// rollout's picture shows what was picked.
TEST_F(Renders, TheMaterialEditorSceneRendersAsItsParametersDo)
{
    const fs::path examples = fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes";
    const std::string scene = Slurp(examples / "render-material-editor.json");
    ASSERT_FALSE(scene.empty());
    ASSERT_EQ(Run(scene, "render-material-editor.json"), 0) << err;
    EXPECT_EQ(err, "");
    const RasterImage edited = Picture(folder / "render-material-editor.png");
    const RasterImage rollout = Picture(folder / "render-material-editor-rollout.png");
    ASSERT_EQ(rollout.width, 216);
    ASSERT_EQ(rollout.height, 132);
    // Inside the diffuse swatch (50, 15, 32 x 10): the picked colour.
    const uint8_t* swatch = &rollout.rgba[(static_cast<size_t>(20) * 216 + 66) * 4];
    EXPECT_EQ(swatch[0], 204);
    EXPECT_EQ(swatch[1], 153);
    EXPECT_EQ(swatch[2], 51);

    std::string direct = scene;
    const std::string editorStep = direct.substr(direct.find(R"("materialEditor")"),
                                                 direct.find(R"("effects")") - direct.find(R"("materialEditor")"));
    direct.erase(direct.find(editorStep), editorStep.size());
    const std::string from = R"("material": {"shader": "Kv Hair Translucent"},)";
    ASSERT_NE(direct.find(from), std::string::npos);
    direct.replace(direct.find(from), from.size(),
                   R"("material": {"shader": "Kv Hair Translucent", "parameters": {"diffuse": [0.8, 0.6, 0.2], "ambient": [0, 0, 0.2], "reflection": 0.6, "transmission": 0.7, "specLevel": 3}, "maps": {"Specular": {"checker": {"color1": [1, 1, 1], "color2": [0.2, 0.2, 0.8], "tiling": 3}}}},)");
    ASSERT_EQ(Run(direct, "render-material-editor.json"), 0) << err;
    EXPECT_TRUE(Picture(folder / "render-material-editor.png").rgba == edited.rgba) << "the edits render otherwise";

    // Without the edits the picture is another one.
    std::string plain = scene;
    plain.erase(plain.find(editorStep), editorStep.size());
    ASSERT_EQ(Run(plain, "render-material-editor.json"), 0) << err;
    EXPECT_FALSE(Picture(folder / "render-material-editor.png").rgba == edited.rgba);
}

// The demo groom's hair map set in the material editor instead of by its parameters: colours
// picked, variations typed and the channel radio buttons clicked there render the same picture as
// the same values given as parameters; without the edits the picture is another one.
TEST_F(Renders, TheHairMapSetInTheMaterialEditorRendersAsItsParametersDo)
{
    const std::string scene = Slurp(fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes/render-demo-groom-map.json");
    ASSERT_FALSE(scene.empty());
    const std::string given = R"({"rootCol": [0.25, 0.1, 0.03], "tipCol": [0.95, 0.85, 0.6], "hueVar": 0.05, "valVar": 0.1})";
    ASSERT_NE(scene.find(given), std::string::npos);
    std::string edited = scene;
    edited.replace(edited.find(given), given.size(), "{}");
    const std::string effects = R"("effects": [)";
    ASSERT_NE(edited.find(effects), std::string::npos);
    edited.replace(edited.find(effects), effects.size(), R"("materialEditor": {"node": "Hair", "controls": [
        {"swatch": 1384, "color": [64, 32, 16]}, {"swatch": 1386, "color": [240, 224, 160]},
        {"edit": 1388, "text": "0.05"}, {"edit": 1390, "text": "0.1"},
        {"button": 1378}, {"button": 1392}]},
      )" + effects);
    ASSERT_EQ(Run(edited, "map.json"), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_NE(Slurp(folder / "out.txt").find("edited the map of 'Hair' in the Kv Hair rollout (6 uses)"), std::string::npos)
        << Slurp(folder / "out.txt");
    const RasterImage fromEditor = Picture(folder / "groom-map.png");

    std::string direct = scene;
    direct.replace(direct.find(given), given.size(),
                   R"({"rootCol": [0.250980392, 0.125490196, 0.062745098], "tipCol": [0.941176471, 0.878431373, 0.62745098], "hueVar": 0.05, "valVar": 0.1})");
    ASSERT_EQ(Run(direct, "map.json"), 0) << err;
    const RasterImage fromParameters = Picture(folder / "groom-map.png");
    ASSERT_EQ(fromEditor.rgba.size(), fromParameters.rgba.size());
    EXPECT_TRUE(fromEditor.rgba == fromParameters.rgba) << "the edits render otherwise";

    std::string plain = scene;
    plain.replace(plain.find(given), given.size(), "{}");
    ASSERT_EQ(Run(plain, "map.json"), 0) << err;
    EXPECT_FALSE(Picture(folder / "groom-map.png").rgba == fromEditor.rgba);

    // A button that is none, and a map use on a map's rollout, fail naming the use.
    for (const auto& [use, path] : {std::pair<std::string, std::string>{R"({"button": 1388})", "materialEditor.controls[0].button"},
                                    {R"({"map": 1385, "texmap": {"checker": {}}})", "materialEditor.controls[0].map"}}) {
        std::string bad = edited;
        const std::string first = R"({"swatch": 1384, "color": [64, 32, 16]})";
        bad.replace(bad.find(first), first.size(), use);
        EXPECT_EQ(Run(bad, "map.json"), 1) << use;
        EXPECT_NE(err.find("map.json: " + path + ": "), std::string::npos) << err;
    }
}

TEST_F(Renders, BadMaterialEditorStepsFailWithOneLineNamingTheValue)
{
    const std::string scene = Slurp(fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes/render-material-editor.json");
    ASSERT_FALSE(scene.empty());
    const std::string from = R"({"swatch": 1113, "color": [204, 153, 51]},)";
    ASSERT_NE(scene.find(from), std::string::npos);
    struct Case {
        std::string use;
        std::string path;
    };
    const Case cases[] = {
        {R"({"swatch": 1456, "color": [1, 2, 3]},)", "materialEditor.controls[0].swatch"},
        {R"({"swatch": 1113, "color": [1, 2]},)", "materialEditor.controls[0].color"},
        {R"({"swatch": 1113, "color": [1, 2, 300]},)", "materialEditor.controls[0].color[2]"},
        {R"({"edit": 1811, "text": "0.5"},)", "materialEditor.controls[0].edit"},
        {R"({"edit": 1810, "text": "lots"},)", "materialEditor.controls[0].text"},
        // Numbers as the scene's numbers are: decimal, within a float.
        {R"({"edit": 1810, "text": "1e39"},)", "materialEditor.controls[0].text"},
        {R"({"edit": 1810, "text": "0x10"},)", "materialEditor.controls[0].text"},
        {R"({"edit": 1810, "text": "inf"},)", "materialEditor.controls[0].text"},
        // The group boxes (id -1) are BUTTONs that keep no state.
        {R"({"button": -1},)", "materialEditor.controls[0].button"},
        {R"({"map": 1113, "texmap": {"checker": {}}},)", "materialEditor.controls[0].map"},
        {R"({"map": 1116, "texmap": {"noise": {}}},)", "materialEditor.controls[0].texmap"},
        {R"({"press": 1116},)", "materialEditor.controls[0]"},
    };
    for (const Case& c : cases) {
        std::string json = scene;
        json.replace(json.find(from), from.size(), c.use);
        SCOPED_TRACE(c.use);
        EXPECT_EQ(Run(json), 1);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("scene.json: " + c.path + ": "), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(folder / "render-material-editor.png"));
    }
    std::string badTime = scene;
    badTime.replace(badTime.find(R"("node": "Scalp")"), 15, R"("node": "Scalp", "time": 0.5)");
    EXPECT_EQ(Run(badTime), 1);
    EXPECT_NE(err.find("scene.json: materialEditor.time: "), std::string::npos) << err;
    std::string noNode = scene;
    noNode.replace(noNode.find(R"("node": "Scalp")"), 15, R"("node": "Nobody")");
    EXPECT_EQ(Run(noNode), 1);
    EXPECT_NE(err.find("scene.json: materialEditor.node: "), std::string::npos) << err;
}

}  // namespace
