// A stack whose result at a time depends on the times evaluated before it (Resolve Collisions keeps
// its strands' angles while time advances), run through kvmax on the shipped head: the saved
// scene's read-back plays the times as the run did, whether or not a modifier is open for editing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include "programs/kvmax/tests/ownfolder.h"

namespace {

namespace fs = std::filesystem;

class EvaluationHistory : public InFreshFolder {
protected:
    EvaluationHistory() : InFreshFolder("kvmax_history_") {}

    void SetUp() override
    {
        InFreshFolder::SetUp();
        fs::create_directories(folder / "out");
        fs::copy_file(fs::path(KAVRILON_SOURCE_DIR) / "examples/head/head.obj", folder / "head.obj");
    }

    // Clumped, curled guides whose curl turns with time, pushed out of the head; edit opens
    // Kv Edit Guides at level 1, as a user left the panel.
    void Write(const std::string& name, const std::string& times, const std::string& resolve, bool edit,
               const std::string& outputs)
    {
        std::ofstream(folder / name)
            << R"({"nodes": [{"name": "Head", "object": {"obj": "head.obj"}, "modifiers": [
  {"class": "Kv Guides from Surface", "parameters": {"count": 300, "useMatID": true, "matID": 1, "guideLength": 15, "numSegs": 12}},
  {"class": "Kv Edit Guides"},
  {"class": "Kv Hair from Guides", "parameters": {"denseCount": 2000, "count": 2000, "useMatID": true, "matID": 1}},
  {"class": "Kv Clump", "parameters": {"clumpCount": 60, "amount": 0.6, "twist": 0.3}},
  {"class": "Kv Strand Curling", "parameters": {"form": 1, "magn": 0.4, "phase": 3, "phaseOff": {"keys": [[0, 0], [4800, 1.5]]}}},
  {"class": "Kv Resolve Collisions", "parameters": )"
            << resolve << R"(}]}],)"
            << (edit ? R"( "edit": {"node": "Head", "modifier": "Kv Edit Guides", "level": 1, "script": []},)" : "")
            << R"( "times": )" << times << R"(, "outputs": )" << outputs << "}";
    }

    int Run(const std::string& scene)
    {
        const std::string line = "cd '" + folder.string() + "' && '" KVMAX_PROGRAM "' --output-dir out '" + scene + "' >'" +
                                 (folder / "log.txt").string() + "' 2>&1";
        const int status = std::system(line.c_str());
        log = Slurp(folder / "log.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string log;
};

// The run evaluated each time once, in order; the read-back must compare what that gave, not a
// second evaluation of the same time, which starts Resolve Collisions afresh.
TEST_F(EvaluationHistory, TheSavedSceneReadsBackAtEveryTime)
{
    struct Case {
        const char* times;
        bool edit;
    };
    for (const Case& c : {Case{"[0, 4800]", true}, Case{"[0, 2400, 4800]", true}, Case{"[0, 4800]", false},
                          Case{"[4800, 0]", true}}) {
        SCOPED_TRACE(std::string(c.times) + (c.edit ? " edited" : ""));
        Write("groom.json", c.times, "{}", c.edit, R"({"scene": "groom.kvscene"})");
        EXPECT_EQ(Run("groom.json"), 0) << log;
        EXPECT_NE(log.find("kvmax: read back groom.kvscene: the same meshes and strands"), std::string::npos) << log;
    }
}

// Which times come before 4800 changes it only through the angles Resolve Collisions keeps: with
// "preserveRotations" off, 4800 after 0 is 4800 alone, whatever Clump and Curling keep between
// evaluations; with it on, the strands pushed out at 0 are still turned at 4800.
TEST_F(EvaluationHistory, OnlyKeptRotationsCarryOverFromAnEarlierTime)
{
    struct Case {
        const char* resolve;
        bool same;
    };
    for (const Case& c : {Case{R"({"preserveRotations": false})", true}, Case{"{}", false}}) {
        SCOPED_TRACE(c.resolve);
        const std::string kvh = R"({"strands": [{"node": "Head", "kvh": "h.kvh"}]})";
        Write("both.json", "[0, 4800]", c.resolve, false, kvh);
        ASSERT_EQ(Run("both.json"), 0) << log;
        const std::string afterZero = Slurp(folder / "out/h_4800.kvh");
        Write("alone.json", "[4800]", c.resolve, false, kvh);
        ASSERT_EQ(Run("alone.json"), 0) << log;
        const std::string alone = Slurp(folder / "out/h.kvh");
        ASSERT_FALSE(alone.empty());
        EXPECT_EQ(afterZero == alone, c.same);
    }
}

// The shipped groom with Kv Edit Guides open at its level and no strokes: what the read-back
// renders is evaluated as often as in the run (the edited modifier's result holds for no time in
// both), so Resolve Collisions has kept the same angles at 4800 and the pictures are the same bytes.
TEST_F(EvaluationHistory, TheShippedGroomOpenForEditingRendersAlikeWhenReadBack)
{
    std::string scene = Slurp(fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes/production-groom.json");
    const auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = scene.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        scene.replace(at, from.size(), to);
    };
    replace("\"denseCount\": 20000", "\"denseCount\": 2000");
    replace("../head/head.obj", "head.obj");
    replace("../head/head.obj", "head.obj");
    const size_t script = scene.find("\"script\": [");
    ASSERT_NE(script, std::string::npos);
    // Its strokes' strings hold brackets of their own: the list closes on a line of its own.
    const size_t close = scene.find("\n    ]", script);
    ASSERT_NE(close, std::string::npos);
    scene.replace(script, close + 6 - script, "\"script\": []");
    std::ofstream(folder / "groom.json") << scene;
    ASSERT_EQ(Run("groom.json"), 0) << log;
    EXPECT_NE(log.find("kvmax: read back production-groom.kvscene: the same meshes and strands and pictures"), std::string::npos)
        << log;
}

}  // namespace
