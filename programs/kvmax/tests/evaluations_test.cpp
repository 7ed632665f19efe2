// How often a run evaluates the groom: each stack once per time and density (the viewport's or a
// render's), whatever number of outputs read it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

#include "platform/max/core/inode.h"
#include "platform/max/pipeline/derivedobject.h"
#include "programs/kvmax/kvmax.h"
#include "programs/kvmax/tests/ownfolder.h"

namespace {

namespace fs = std::filesystem;

// A sphere with guides and hair (hair is its Hair from Guides parameters, above further modifiers
// over it, each after a comma), lit, its hair drawn in a render by the hair draw effect; outputs
// are the outputs object's members.
std::string GroomAtTwoTimes(const std::string& hair, const std::string& outputs, const std::string& above = "")
{
    return R"({
  "nodes": [
    {"name": "Head", "object": {"class": "Sphere", "parameters": {"radius": 20, "segs": 16}},
     "modifiers": [
       {"class": "Kv Guides from Surface", "parameters": {"count": 60, "guideLength": 12}},
       {"class": "Kv Hair from Guides", "parameters": {)" +
           hair + R"(}})" + above + R"(
     ]},
    {"name": "Key", "position": [60, -80, 80], "object": {"light": {"type": "omni", "multiplier": 1.0}}}
  ],
  "effects": [{"class": "Kv Hair Draw", "parameters": {"hairObjects": ["Head"], "radius": 0.15}}],
  "times": [0, 4800],
  "outputs": {)" +
           outputs + R"(}
})";
}

const char* kEveryOutput =
    R"("png": "hair.png", "strands": [{"node": "Head", "kvh": "hair.kvh", "abc": "hair.abc"},
                                     {"node": "Head", "kvh": "view.kvh", "viewport": true}],
       "render": {"file": "render.png", "size": [64, 48], "camera": {"position": [0, -90, 40], "target": [0, 0, 0], "fov": 45}})";

class StackEvaluations : public InFreshFolder {
protected:
    StackEvaluations() : InFreshFolder("kvmax_evaluations_") {}

    using Walk = std::tuple<std::string, TimeValue, bool>;

    // The stacks' walks of one run, by node, time and density (true: a render's).
    std::map<Walk, int> Walks(const std::string& scene)
    {
        std::ofstream(folder / "scene.json") << scene;
        std::map<Walk, int> walks;
        std::ostringstream out, errors;
        SetStackWalkListener([&](IDerivedObject& stack, TimeValue t, bool render) {
            INode* node = stack.FindNode();
            ++walks[{node ? node->GetName() : "", t, render}];
        });
        const int status = kvmax::Run({"--output-dir", folder.string(), (folder / "scene.json").string()}, out, errors);
        SetStackWalkListener(nullptr);
        EXPECT_EQ(status, 0) << errors.str();
        return walks;
    }
};

// The picture, the strands files and the render at both times of a groom that holds at every
// time: the viewport's hair and the render's are each grown once, held while the run goes between
// them.
TEST_F(StackEvaluations, ATwoTimeRenderRunGrowsEachDensityOnce)
{
    const std::map<Walk, int> walks = Walks(GroomAtTwoTimes(R"("denseCount": 3000, "count": 600)", kEveryOutput));
    const std::map<Walk, int> once{{{"Head", 0, false}, 1}, {{"Head", 0, true}, 1}};
    EXPECT_EQ(walks, once);
    EXPECT_TRUE(fs::is_regular_file(folder / "hair.abc"));
    EXPECT_TRUE(fs::is_regular_file(folder / "hair_0.png"));
    // The render's file holds five times the viewport's strands.
    for (const char* time : {"0", "4800"}) {
        const std::string render = Slurp(folder / ("hair_" + std::string(time) + ".kvh"));
        const std::string viewport = Slurp(folder / ("view_" + std::string(time) + ".kvh"));
        EXPECT_GT(render.size(), 3 * viewport.size()) << time;
        EXPECT_FALSE(viewport.empty()) << time;
    }
    // The strands files and the frames hold the render's hair, as runs that make nothing else make them.
    const auto alone = [&](const std::string& name, const std::string& outputs) {
        const fs::path own = folder / name;
        fs::create_directories(own);
        std::ofstream(own / "scene.json") << GroomAtTwoTimes(R"("denseCount": 3000, "count": 600)", outputs);
        std::ostringstream out, errors;
        EXPECT_EQ(kvmax::Run({"--output-dir", own.string(), (own / "scene.json").string()}, out, errors), 0) << errors.str();
        return own;
    };
    const fs::path strands = alone("strands", R"("strands": [{"node": "Head", "kvh": "hair.kvh"}])");
    const std::string render = kEveryOutput;
    const fs::path frames = alone("render", render.substr(render.find("\"render\"")));
    const std::pair<const char*, fs::path> made[] = {
        {"hair_0.kvh", strands}, {"hair_4800.kvh", strands}, {"render_0.png", frames}, {"render_4800.png", frames}};
    for (const auto& [file, from] : made) {
        EXPECT_FALSE(Slurp(from / file).empty()) << file;
        EXPECT_EQ(Slurp(folder / file), Slurp(from / file)) << file;
    }
}

// At a viewport share of 100 % the render's hair is the viewport's, and a detail step with the
// same count for both keeps its strands: the strands file and the render are made from the
// evaluation the run made.
TEST_F(StackEvaluations, AtTheRendersDensityTheViewportsEvaluationServesTheRender)
{
    const std::map<Walk, int> walks =
        Walks(GroomAtTwoTimes(R"("denseCount": 3000, "count": 3000)", kEveryOutput,
                              R"(, {"class": "Kv Strand Detail", "parameters": {"viewCount": 6, "renderCount": 6}})"));
    const std::map<Walk, int> once{{{"Head", 0, false}, 1}};
    EXPECT_EQ(walks, once);
}

}  // namespace
