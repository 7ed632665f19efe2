// A scene's outputs are what its stack makes, whether or not the scene also draws a viewport
// picture and whatever order its strands outputs are listed in: drawing reads the strands, it
// never changes them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "programs/kvmax/tests/ownfolder.h"

namespace {

namespace fs = std::filesystem;

// The reference head, its guides and hair, the hair again as tubes, and guides made from splines
// by the Guides from Shape modifier and object.
std::string GroomScene(const std::string& strands, bool picture)
{
    return R"({"nodes": [
      {"name": "Hair", "object": {"obj": "head.obj"},
       "modifiers": [{"class": "GuidesFromMeshModifier", "parameters": {"count": 60, "guideLength": 3, "numSegs": 4}},
                     {"class": "Kv Hair from Guides", "parameters": {"denseCount": 400, "count": 100}}]},
      {"name": "Tubes", "object": {"obj": "head.obj"}, "position": [30, 0, 0],
       "modifiers": [{"class": "GuidesFromMeshModifier", "parameters": {"count": 60, "guideLength": 3, "numSegs": 4}},
                     {"class": "Kv Hair from Guides", "parameters": {"denseCount": 400, "count": 100}},
                     {"class": "MeshFromStrandsModifier", "parameters": {"type": 0, "numSides": 3, "numChans": 1}}]},
      {"name": "Curves", "position": [0, 40, 0],
       "object": {"splines": [[[0, 0, 0], [10, 5, 20], [0, 10, 40]], [[20, 0, 0], [30, 0, 30]]]}},
      {"name": "ShapeGuides", "object": {"class": "Guides from Shape", "parameters": {"shapes": ["Curves"], "pointCount": 12}}},
      {"name": "Strands", "position": [0, 80, 0],
       "object": {"splines": [[[0, 0, 0], [5, 0, 10], [0, 0, 20]], [[10, 0, 0], [10, 5, 25]], [[20, 0, 0], [25, 5, 15]]]},
       "modifiers": [{"class": "Kv Guides from Shape", "parameters": {"numSegs": 6, "normalizedCoordinates": true}}]}],
      "times": [0],
      "outputs": {"obj": "tubes.obj", "strands": )" +
           strands + (picture ? R"(, "png": {"file": "view.png", "size": [160, 120]})" : "") + "}}";
}

// The strands outputs in one order and in the other.
const std::string kForward = R"([{"node": "Strands", "kvh": "strands.kvh"}, {"node": "ShapeGuides", "kvh": "shape.kvh"},
                                 {"node": "Hair", "kvh": "hair.kvh", "abc": "hair.abc"}])";
const std::string kBackward = R"([{"node": "Hair", "kvh": "hair.kvh", "abc": "hair.abc"},
                                  {"node": "ShapeGuides", "kvh": "shape.kvh"}, {"node": "Strands", "kvh": "strands.kvh"}])";

class DrawnOutputs : public InFreshFolder {
protected:
    DrawnOutputs() : InFreshFolder("kvmax_drawn_outputs_") {}

    // Runs kvmax on the scene in a folder of its own under the test's, beside a copy of the head.
    fs::path Run(const std::string& name, const std::string& json)
    {
        const fs::path at = folder / name;
        fs::create_directories(at);
        fs::copy_file(KAVRILON_SOURCE_DIR "/examples/head/head.obj", at / "head.obj");
        std::ofstream(at / "scene.json") << json;
        const std::string command = "cd '" + at.string() + "' && XDG_CONFIG_HOME='" + at.string() + "' " +
                                    KVMAX_PROGRAM + " scene.json >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        EXPECT_EQ(WEXITSTATUS(status), 0) << name << ": " << Slurp(at / "err.txt");
        return at;
    }
};

// The archive's bytes with the time it was written blanked: two runs a second apart write the same.
std::string WithoutDateWritten(std::string bytes)
{
    const std::string key = "_ai_DateWritten=";
    for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1))
        for (size_t i = at + key.size(); i < bytes.size() && bytes[i] != ';' && bytes[i] != '\0'; ++i)
            bytes[i] = '-';
    return bytes;
}

std::map<std::string, std::string> Outputs(const fs::path& at)
{
    std::map<std::string, std::string> outputs;
    for (const char* name : {"strands.kvh", "shape.kvh", "hair.kvh", "hair.abc", "tubes.obj"}) {
        const std::string bytes = Slurp(at / name);
        EXPECT_FALSE(bytes.empty()) << at / name;
        outputs[name] = name == std::string("hair.abc") ? WithoutDateWritten(bytes) : bytes;
    }
    return outputs;
}

TEST_F(DrawnOutputs, APictureAndTheStrandsOutputsOrderChangeNoOutput)
{
    const std::map<std::string, std::string> plain = Outputs(Run("plain", GroomScene(kForward, false)));
    ASSERT_TRUE(fs::is_regular_file(Run("drawn", GroomScene(kForward, true)) / "view.png"));
    const struct {
        const char* name;
        std::string scene;
    } cases[] = {
        {"drawn", ""},
        {"backward", GroomScene(kBackward, false)},
        {"drawn-backward", GroomScene(kBackward, true)},
    };
    for (const auto& c : cases) {
        const fs::path at = c.scene.empty() ? folder / c.name : Run(c.name, c.scene);
        const std::map<std::string, std::string> outputs = Outputs(at);
        for (const auto& [name, bytes] : plain)
            EXPECT_TRUE(outputs.at(name) == bytes) << c.name << ": " << name << " differs from the run without a picture";
    }
}

// Tubes grown under Hair from Guides at the stack's first evaluation, as the stack made them when
// each modifier worked on its own copy of the strands: the hair stored in object space, its frames
// made again before the tubes are built.
TEST_F(DrawnOutputs, TubesUnderHairFromGuidesAtTheFirstEvaluationAreTheStacksOwn)
{
    const std::string scene = R"({"nodes": [{"name": "Head", "object": {"obj": "head.obj"},
      "modifiers": [{"class": "GuidesFromMeshModifier", "parameters": {"count": 60, "guideLength": 3, "numSegs": 4}},
                    {"class": "Kv Hair from Guides", "parameters": {"denseCount": 40, "count": 10}},
                    {"class": "MeshFromStrandsModifier", "parameters": {"type": 0, "numSides": 3, "numChans": 1}}]}],
      "times": [0], "outputs": {"obj": "m.obj")";
    const std::string expected = Slurp(KAVRILON_SOURCE_DIR "/programs/kvmax/tests/data/hair-from-guides-tubes.obj");
    ASSERT_FALSE(expected.empty());
    for (bool picture : {false, true}) {
        SCOPED_TRACE(picture ? "with a picture" : "without a picture");
        const fs::path at = Run(picture ? "drawn" : "plain", scene + (picture ? R"(, "png": "view.png"}})" : "}}"));
        EXPECT_TRUE(Slurp(at / "m.obj") == expected) << "the tubes differ from the stack's own";
    }
}

}  // namespace
