// The "png" output as a user meets it: the program with the plug-in loaded, scenes in a folder of
// their own, and the pictures read back.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/max/viewport/pngfile.h"
#include "programs/kvmax/pictures.h"
#include "programs/kvmax/tests/ownfolder.h"

namespace {

namespace fs = std::filesystem;

class Pictures : public InFreshFolder {
protected:
    Pictures() : InFreshFolder("kvmax_pictures_") {}

    // Runs kvmax on the scene inside the folder; err keeps what it printed on standard error.
    int Run(const std::string& json)
    {
        std::ofstream(folder / "scene.json") << json;
        const std::string command = "cd '" + folder.string() + "' && " + KVMAX_PROGRAM + " scene.json >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        std::ifstream in(folder / "err.txt");
        std::stringstream text;
        text << in.rdbuf();
        err = text.str();
        return WEXITSTATUS(status);
    }

    RasterImage Picture(const std::string& name)
    {
        RasterImage image;
        std::string error;
        EXPECT_TRUE(ReadPng((folder / name).string(), image, &error)) << name << ": " << error;
        return image;
    }

    std::string err;
};

// Pixels that differ from the top-left corner's, with the mean column of them.
struct Drawn {
    int pixels = 0;
    double meanX = 0.0;
    bool touchesEdge = false;
};

Drawn DrawnPixels(const RasterImage& image)
{
    Drawn drawn;
    if (image.width == 0)
        return drawn;
    const uint8_t* background = image.At(0, 0);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (std::memcmp(image.At(x, y), background, 3) != 0) {
                ++drawn.pixels;
                drawn.meanX += x;
                drawn.touchesEdge = drawn.touchesEdge || x == 0 || y == 0 || x == image.width - 1 || y == image.height - 1;
            }
    if (drawn.pixels > 0)
        drawn.meanX /= drawn.pixels;
    return drawn;
}

std::string HairScene(const std::string& hairParameters, const std::string& position, const std::string& rest)
{
    return R"({"nodes": [{"name": "Head", "position": )" + position + R"(,
      "object": {"class": "Sphere", "parameters": {"radius": 20, "segs": 16}},
      "modifiers": [{"class": "Kv Guides from Surface", "parameters": {"count": 60, "guideLength": 12}},
                    {"class": "Kv Hair from Guides", "parameters": )" + hairParameters + R"(}]}],
      )" + rest + "}";
}

// The saved scene's pictures are held against the first ones as its strands are: what moves a
// strand's edge by a relative 1e-4 passes, a strand elsewhere does not.
TEST_F(Pictures, APictureRenderedAgainDiffersOnlyByWhatItsStrandsMay)
{
    RasterImage first(40, 30, 0xFF202020u);
    first.At(10, 10)[0] = 200;
    ASSERT_TRUE(WritePng(first, (folder / "first.png").string()));
    struct Case {
        const char* what;
        int x, y, channel, value;
        const char* difference;
    };
    const Case cases[] = {
        {"the same", 10, 10, 0, 200, ""},
        {"a coverage a few levels off", 10, 10, 0, 192, ""},
        {"a pixel past the levels", 10, 10, 0, 191, "1 pixels differ, 1 by more than 8 levels (at most 9)"},
        {"a strand somewhere else", 30, 20, 1, 250, "1 pixels differ, 1 by more than 8 levels (at most 218)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RasterImage again = first;
        again.At(c.x, c.y)[c.channel] = static_cast<uint8_t>(c.value);
        ASSERT_TRUE(WritePng(again, (folder / "again.png").string()));
        EXPECT_EQ(kvmax::PictureDifference((folder / "first.png").string(), (folder / "again.png").string()), c.difference);
    }
    ASSERT_TRUE(WritePng(RasterImage(40, 31), (folder / "taller.png").string()));
    EXPECT_EQ(kvmax::PictureDifference((folder / "first.png").string(), (folder / "taller.png").string()), "40 x 31 pixels against 40 x 30");
    EXPECT_NE(kvmax::PictureDifference((folder / "first.png").string(), (folder / "missing.png").string()), "");
}

TEST_F(Pictures, HairShowsAtEveryViewportCountUpToTheRenderCount)
{
    // At a viewport count equal to the render count the hair is drawn at render density, which
    // leaves the legacy display to the mesh it hands the display.
    for (const char* parameters : {R"({"denseCount": 500, "count": 499})", R"({"denseCount": 500, "count": 500})",
                                   R"({"denseCount": 200, "count": 300})", R"({"count": 10000})"}) {
        SCOPED_TRACE(parameters);
        ASSERT_EQ(Run(HairScene(parameters, "[0, 0, 0]", R"("outputs": {"png": "hair.png"})")), 0) << err;
        const Drawn drawn = DrawnPixels(Picture("hair.png"));
        EXPECT_GT(drawn.pixels, 640 * 480 / 20);
        EXPECT_FALSE(drawn.touchesEdge);
    }
}

TEST_F(Pictures, OneCameraServesEveryTimeSoMotionShows)
{
    const std::string scene = HairScene(R"({"denseCount": 2000, "count": 500})",
                                        R"({"keys": [[0, [0, 0, 0]], [4800, [60, 0, 0]]]})",
                                        R"("times": [0, 4800], "outputs": {"png": "moving.png"})");
    ASSERT_EQ(Run(scene), 0) << err;
    const Drawn before = DrawnPixels(Picture("moving_0.png"));
    const Drawn after = DrawnPixels(Picture("moving_4800.png"));
    ASSERT_GT(before.pixels, 0);
    ASSERT_GT(after.pixels, 0);
    // The camera sees both times, so each picture shows the hair whole, at its own place.
    EXPECT_FALSE(before.touchesEdge);
    EXPECT_FALSE(after.touchesEdge);
    EXPECT_GT(after.meanX, before.meanX + 100.0) << "moving along x moves the hair to the right";
}

TEST_F(Pictures, SizeAndCameraAreTakenFromThePngOutput)
{
    const std::string ball = R"({"nodes": [{"name": "Ball", "position": [100, 0, 0], "object": {"class": "Sphere", "parameters": {"radius": 10}}}],
                                 "outputs": {"png": )";
    ASSERT_EQ(Run(ball + R"({"file": "small.png", "size": [320, 200]}}})"), 0) << err;
    const RasterImage small = Picture("small.png");
    EXPECT_EQ(small.width, 320);
    EXPECT_EQ(small.height, 200);
    EXPECT_GT(DrawnPixels(small).pixels, 320 * 200 / 10);

    // From a camera on the x axis looking at the ball: the ball in the middle, bigger with a
    // narrower opening; looking away, nothing.
    const std::string camera = R"({"file": "aimed.png", "size": [200, 200], "camera": {"position": [0, 0, 0], "target": )";
    int pixels[2] = {0, 0};
    for (const int fov : {45, 20}) {
        ASSERT_EQ(Run(ball + camera + R"([100, 0, 0], "fov": )" + std::to_string(fov) + "}}}}"), 0) << err;
        const RasterImage aimed = Picture("aimed.png");
        EXPECT_NE(std::memcmp(aimed.At(100, 100), aimed.At(0, 0), 3), 0) << "the ball is in the middle";
        const Drawn drawn = DrawnPixels(aimed);
        EXPECT_NEAR(drawn.meanX, 100.0, 2.0);
        pixels[fov == 45 ? 0 : 1] = drawn.pixels;
    }
    EXPECT_GT(pixels[1], 3 * pixels[0]);
    ASSERT_EQ(Run(ball + camera + R"([-100, 0, 0]}}}})"), 0) << err;
    EXPECT_EQ(DrawnPixels(Picture("aimed.png")).pixels, 0);
}

TEST_F(Pictures, BadPngValuesFailWithOneLineNamingTheValue)
{
    struct Case {
        const char* png;
        const char* message;
    };
    const std::string size = "expected [width, height] in pixels, whole numbers between 1 and 8192";
    const Case cases[] = {
        {"3", "outputs.png: expected a file name or an object with \"file\", \"size\" and \"camera\""},
        {R"({"size": [10, 10]})", "outputs.png.file: expected a file name"},
        {R"({"file": "a.png", "sise": [10, 10]})", "outputs.png.sise: unknown key (known: file, size, camera)"},
        {R"({"file": "a.png", "size": [0, 10]})", nullptr},
        {R"({"file": "a.png", "size": [10.5, 10]})", nullptr},
        {R"({"file": "a.png", "size": [10, 9000]})", nullptr},
        {R"({"file": "a.png", "size": [10]})", nullptr},
        {R"({"file": "a.png", "camera": [0, 0, 0]})",
         "outputs.png.camera: expected an object with \"position\" and \"target\" (and \"fov\")"},
        {R"({"file": "a.png", "camera": {"position": [0, 0, 1]}})",
         "outputs.png.camera: expected an object with \"position\" and \"target\" (and \"fov\")"},
        {R"({"file": "a.png", "camera": {"position": [0, 0], "target": [0, 0, 0]}})",
         "outputs.png.camera.position: expected three numbers"},
        {R"({"file": "a.png", "camera": {"position": [0, 0, 1], "target": [0, "0", 0]}})",
         "outputs.png.camera.target: expected three numbers"},
        {R"({"file": "a.png", "camera": {"position": [1, 2, 3], "target": [1, 2, 3]}})",
         "outputs.png.camera.target: expected a point away from the camera's position"},
        {R"({"file": "a.png", "camera": {"position": [0, 0, 1], "target": [0, 0, 0], "fov": 180}})",
         "outputs.png.camera.fov: expected an opening in degrees between 1 and 179"},
        {R"({"file": "a.png", "camera": {"position": [0, 0, 1], "target": [0, 0, 0], "fov": "wide"}})",
         "outputs.png.camera.fov: expected an opening in degrees between 1 and 179"},
        {R"({"file": "a.png", "camera": {"position": [0, 0, 1], "target": [0, 0, 0], "up": [0, 1, 0]}})",
         "outputs.png.camera.up: unknown key (known: position, target, fov)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.png);
        EXPECT_EQ(Run(std::string(R"({"nodes": [{"name": "A", "object": {"class": "Sphere"}}], "outputs": {"png": )") + c.png + "}}"), 1);
        const std::string expected = c.message ? c.message : "outputs.png.size: " + size;
        EXPECT_EQ(err, "kvmax: scene.json: " + expected + "\n");
        EXPECT_FALSE(fs::exists(folder / "a.png"));
    }
}

// The modifier a scene's "edit" leaves open in the modify panel draws its own parts in the picture,
// at its level: Edit Guides at its object level draws nothing of its own, at the "Strands" level its
// control points (yellow markers) over the guides.
TEST_F(Pictures, TheModifierOpenInThePanelDrawsItsLevelsPartsInThePicture)
{
    const auto scene = [](int level) {
        return R"({"nodes": [{"name": "Head", "object": {"class": "Sphere", "parameters": {"radius": 20, "segs": 16}},
          "modifiers": [{"class": "Kv Guides from Surface", "parameters": {"count": 60, "guideLength": 12}},
                        {"class": "Kv Edit Guides"}]}],
          "edit": {"node": "Head", "modifier": "Kv Edit Guides", "level": )" +
               std::to_string(level) + R"(},
          "outputs": {"png": {"file": "edit.png", "camera": {"position": [0, -90, 50], "target": [0, 0, 0]}}}})";
    };
    const auto yellow = [](const RasterImage& image) {
        int count = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const uint8_t* p = image.At(x, y);
                count += p[0] > 200 && p[1] > 200 && p[2] < 60 ? 1 : 0;
            }
        return count;
    };
    ASSERT_EQ(Run(scene(0)), 0) << err;
    const RasterImage objectLevel = Picture("edit.png");
    ASSERT_EQ(Run(scene(2)), 0) << err;
    const RasterImage strandsLevel = Picture("edit.png");
    ASSERT_GT(DrawnPixels(objectLevel).pixels, 0);
    EXPECT_NE(strandsLevel.rgba, objectLevel.rgba);
    EXPECT_GT(yellow(strandsLevel), yellow(objectLevel) + 60) << "a marker per control point of the 60 guides";
}

}  // namespace
