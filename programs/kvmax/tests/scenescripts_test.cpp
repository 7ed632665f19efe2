// Scripts on scenes: a JSON scene's "script" and "edit", a saved scene opened with a script, and the
// example script that builds a groom from nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "alembic/alembicloader.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/pblock/cpparammap.h"
#include "platform/max/pipeline/modifier.h"
#include "programs/kvmax/kvmax.h"
#include "programs/kvmax/modifypanel.h"
#include "programs/kvmax/tests/ownfolder.h"

namespace {

namespace fs = std::filesystem;

struct SceneScriptRun {
    int code;
    std::string out;
    std::string err;
};

// Runs kvmax in a fresh folder of its own, as the current directory, with the build's plug-ins.
class SceneScripts : public InOwnFolder {
protected:
    SceneScripts() : InOwnFolder("kvmax_scripts_") {}
    static SceneScriptRun Kvmax(const std::vector<std::string>& arguments)
    {
        std::ostringstream out, err;
        const int code = kvmax::Run(arguments, out, err);
        return {code, out.str(), err.str()};
    }
    SceneScriptRun Scene(const std::string& json)
    {
        std::ofstream(folder / "scene.json") << json;
        return Kvmax({(folder / "scene.json").string()});
    }
    void Write(const std::string& name, const std::string& text) { std::ofstream(folder / name) << text; }
};

// The head every scene here starts from: a sphere with guides on it.
std::string HeadScene(const std::string& more)
{
    return R"({"nodes": [{"name": "Head", "object": {"class": "Sphere", "parameters": {"radius": 20, "segs": 16}},
                "modifiers": [{"class": "Kv Guides from Surface", "parameters": {"count": 50, "guideLength": 10}}]}],
               "outputs": {"scene": "head.kvscene"})" +
           more + "}";
}

// What a script reads of the head; the same text from the scene's script and from the saved scene.
const char* const kReadBack =
    "format \"%|%|%|%|%\\n\" $Head.modifiers.count $Head.modifiers[#Kv_Guides_from_Surface].count "
    "$Head.modifiers[#Kv_Hair_from_Guides].count $Head.radius (KvGetStrandCount $Head)";

TEST_F(SceneScripts, ASceneScriptAndASavedScenesScriptChangeTheSceneAndReadTheSame)
{
    Write("change.ms", "$Head.radius = $Head.radius + 5\n$Head.modifiers[1].count = 80\n"
                       "addModifier $Head (Kv_Hair_from_Guides count:300 denseCount:3000)\n" +
                           std::string(kReadBack) + "\n");
    const SceneScriptRun built = Scene(HeadScene(R"(, "script": "change.ms")"));
    ASSERT_EQ(built.code, 0) << built.err;
    const std::string read = "2|80|300|25.0|";
    const size_t at = built.out.find(read);
    ASSERT_NE(at, std::string::npos) << built.out;
    const std::string line = built.out.substr(at, built.out.find('\n', at) - at);
    EXPECT_NE(built.out.find("kvmax: read back head.kvscene: the same meshes and strands"), std::string::npos) << built.out;

    // The saved scene holds what the script made; its own script reads it back alike.
    Write("read.ms", std::string(kReadBack) + "\n");
    const SceneScriptRun opened = Kvmax({(folder / "head.kvscene").string(), (folder / "read.ms").string()});
    EXPECT_EQ(opened.code, 0) << opened.err;
    EXPECT_EQ(opened.out, line + "\n");

    // A script on the saved scene changes it in turn and saves it; that file reads back alike.
    Write("again.ms", "$Head.modifiers[#Kv_Guides_from_Surface].count = 60\n"
                      "$Head.modifiers[1].count = 200\n"
                      "addModifier $Head (Kv_Strand_Propagation method:2)\n"
                      "print $Head.modifiers[1].method\n" +
                          std::string(kReadBack) + "\nsaveMaxFile \"again.kvscene\"\n");
    const SceneScriptRun changed = Kvmax({(folder / "head.kvscene").string(), (folder / "again.ms").string()});
    ASSERT_EQ(changed.code, 0) << changed.out << changed.err;
    ASSERT_EQ(changed.out.rfind("2\n3|60|200|25.0|", 0), 0u) << changed.out;
    const SceneScriptRun reread = Kvmax({(folder / "again.kvscene").string(), (folder / "read.ms").string()});
    EXPECT_EQ(reread.code, 0) << reread.err;
    EXPECT_EQ(reread.out, changed.out.substr(2));

    // Without a script the scene is opened, and nothing in it runs.
    const SceneScriptRun plain = Kvmax({(folder / "head.kvscene").string()});
    EXPECT_EQ(plain.code, 0);
    EXPECT_EQ(plain.out, "kvmax: opened " + (folder / "head.kvscene").string() + ": 1 nodes\n");
}

TEST_F(SceneScripts, InlineLinesRunBeforeTheTimesAreEvaluated)
{
    // The count set by the script is the one the strands summary of time 0 sees.
    const SceneScriptRun built = Scene(HeadScene(R"x(, "script": "addModifier $Head (Kv_Hair_from_Guides count:300)\nformat \"made %\\n\" (KvGetStrandCount $Head)")x"));
    ASSERT_EQ(built.code, 0) << built.err;
    const size_t made = built.out.find("made ");
    const size_t evaluated = built.out.find("kvmax: evaluating 'Head' at 0");
    ASSERT_NE(made, std::string::npos) << built.out;
    ASSERT_NE(evaluated, std::string::npos) << built.out;
    EXPECT_LT(made, evaluated);
    EXPECT_TRUE(fs::exists("head.kvscene"));
}

TEST_F(SceneScripts, BadScriptsAndEditsFailWithOneLineAndWriteNothing)
{
    const std::string where = "kvmax: " + (folder / "scene.json").string() + ": ";
    struct Case {
        std::string more;
        std::string error;
    };
    const Case cases[] = {
        {R"(, "script": "nothing 1")", "script: -- Type error: Call needs function or class, got: undefined (nothing is undefined)"},
        {R"(, "script": ["x = 1", "$Head.nope = x"])", "script: -- Runtime error: Unknown property: \"nope\" in $'Head' (line 2)"},
        {R"(, "script": "$Head.modifiers[1].count = 0")", "script: -- Runtime error: count takes 1 to 999999999, got: 0"},
        {R"x(, "script": "(")x", "script: -- Syntax error: at <end of script>, expected ) (line 1)"},
        {R"x(, "script": "Hair_Preset count:5")x", "script: -- Runtime error: Unknown property: \"count\" in $'Hair Preset001'"},
        {R"(, "script": "missing.ms")", "script: cannot read the script '" + (folder / "missing.ms").string() + "'"},
        {R"(, "script": 5)", "script: expected MAXScript lines or the name of a .ms file"},
        {R"(, "script": ["ok", 3])", "script[1]: expected a line of MAXScript"},
        {R"(, "edit": "Head")", "edit: expected an object with \"node\" and \"modifier\""},
        {R"(, "edit": {"node": "Nobody", "modifier": "Bend"})", "edit.node: expected the name of a node of the scene"},
        {R"(, "edit": {"node": "Head", "modifier": "Bend"})", "edit.modifier: no modifier 'Bend' on 'Head' (on it: Kv Guides from Surface)"},
        {R"(, "edit": {"node": "Head", "modifier": "Kv Guides from Surface", "level": "roots"})",
         "edit.level: expected a sub-object level (a whole number from 0)"},
        {R"(, "edit": {"node": "Head", "modifier": "Kv Guides from Surface", "level": -1})",
         "edit.level: expected a sub-object level (a whole number from 0)"},
        {R"(, "edit": {"node": "Head", "modifier": "Kv Guides from Surface", "script": 5})",
         "script: expected MAXScript lines or the name of a .ms file"},
    };
    for (const Case& c : cases) {
        const SceneScriptRun outcome = Scene(HeadScene(c.more));
        EXPECT_EQ(outcome.code, 1) << c.more;
        EXPECT_EQ(outcome.err, where + c.error + "\n") << c.more;
        EXPECT_FALSE(fs::exists("head.kvscene")) << c.more;
    }
}

// A FIFO or a device given as a scene, a script or a mesh would block the run or read forever: it
// is refused as not a regular file, at once.
TEST_F(SceneScripts, FifosAndDevicesAreRefusedAsInputs)
{
    for (const char* name : {"fifo.json", "fifo.ms", "fifo.obj", "fifo.kvscene"})
        ASSERT_EQ(::mkfifo((folder / name).c_str(), 0600), 0) << name;
    const std::string fifo = (folder / "fifo").string();
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string error;
    };
    const std::string where = "kvmax: " + (folder / "scene.json").string() + ": ";
    Write("scene.json", R"({"nodes": [{"name": "M", "object": {"obj": "fifo.obj"}}], "outputs": {}})");
    Write("device.json", R"({"nodes": [{"name": "M", "object": {"obj": "/dev/zero"}}], "outputs": {}})");
    Write("script.json", HeadScene(R"(, "script": "fifo.ms")"));
    const Case cases[] = {
        {{fifo + ".json"}, 2, "kvmax: cannot read the scene file '" + fifo + ".json': not a regular file\n"},
        {{fifo + ".ms"}, 2, "kvmax: cannot read the script '" + fifo + ".ms'\n"},
        {{fifo + ".kvscene"}, 2, "kvmax: cannot open the scene file '" + fifo + ".kvscene': not a regular file\n"},
        {{(folder / "scene.json").string()}, 1,
         where + "nodes[0].object.obj: cannot read '" + fifo + ".obj': not a regular file\n"},
        {{(folder / "device.json").string()}, 1,
         "kvmax: " + (folder / "device.json").string() + ": nodes[0].object.obj: cannot read '/dev/zero': not a regular file\n"},
        {{(folder / "script.json").string()}, 1,
         "kvmax: " + (folder / "script.json").string() + ": script: cannot read the script '" + fifo + ".ms'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const SceneScriptRun outcome = Kvmax(c.arguments);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.err, c.error);
    }
}

// A saved scene file is a scene, never a script: text in it does not run.
TEST_F(SceneScripts, ASavedSceneThatIsNoSceneFileIsRefused)
{
    Write("fake.kvscene", "print \"ran\"\n");
    const SceneScriptRun outcome = Kvmax({(folder / "fake.kvscene").string()});
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err.rfind("kvmax: cannot open the scene file '" + (folder / "fake.kvscene").string() + "': ", 0), 0u)
        << outcome.err;
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
}

TEST_F(SceneScripts, TheEditedModifierIsOpenWhileTheSceneDrawsAndClosedAfter)
{
    // Saved and read back in between: the panel lets go of the scene that goes and opens the new one's.
    const SceneScriptRun built = Scene(HeadScene(R"(, "edit": {"node": "Head", "modifier": "Kv Guides from Surface"})"));
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_EQ(GetCOREInterface()->GetCurEditObject(), nullptr);
    EXPECT_TRUE(CommandPanelRollups().empty());

    Interface* core = GetCOREInterface();
    MaxScript::Evaluate(L"addModifier (Sphere name:\"Ball\") (Offset())");
    kvmax::ModifyPanel panel;
    std::string where, error;
    ASSERT_TRUE(panel.Open("Ball", "Offset", where, error)) << error;
    ASSERT_NE(panel.Edited(), nullptr);
    EXPECT_EQ(core->GetCurEditObject(), static_cast<Animatable*>(panel.Edited()));
    ASSERT_EQ(core->GetSelNodeCount(), 1);
    EXPECT_EQ(std::string(core->GetSelNode(0)->GetName()), "Ball");
    panel.Close();
    EXPECT_EQ(core->GetCurEditObject(), nullptr);
    core->ResetScene();
}

// A script's Alembic export writes the groom's curves at every frame of the range; an archive that
// cannot be made is refused, and the user reads why.
TEST_F(SceneScripts, AScriptExportsTheGroomToAnAlembicArchiveThatReadsBack)
{
    const SceneScriptRun ran = Kvmax({"-e",
                               "head = Sphere name:\"Head\" radius:20 segs:16; "
                               "addModifier head (Kv_Guides_from_Surface count:50 guideLength:10); "
                               "addModifier head (Kv_Hair_from_Guides count:300); "
                               "format \"%|%|%\\n\" (KvGetStrandCount head) (KvAlembicExport \"groom.abc\" false 0 2 false 2) "
                               "(KvAlembicExport \"missing/groom.abc\" false 0 2 false 2)"});
    ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("Kavrilon Error: Unable to create abc file\n"), std::string::npos) << ran.out;
    const size_t line = ran.out.find("|OK|undefined\n");
    ASSERT_NE(line, std::string::npos) << ran.out;
    const size_t start = ran.out.rfind('\n', line) == std::string::npos ? 0 : ran.out.rfind('\n', line) + 1;
    const int strands = std::stoi(ran.out.substr(start, line - start));
    ASSERT_GT(strands, 0);

    Tavrin::Plugins::Kavrilon::AlembicLoader::LoadedHair loaded;
    ASSERT_TRUE(Tavrin::Plugins::Kavrilon::AlembicLoader::LoadFromFile(loaded, (folder / "groom.abc").wstring(), {}, false));
    EXPECT_EQ(static_cast<int>(loaded.pointCounts.size()), strands);
    EXPECT_EQ(loaded.sampleCount, 3) << "frames 0 to 2";
    EXPECT_EQ(loaded.positions.size(), static_cast<size_t>(loaded.sampleCount) * static_cast<size_t>(loaded.vertexCount));
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

// Side strands propagated on hair grown from guides: the example's saved scene reads back to the
// strands it was saved with.
TEST_F(SceneScripts, ThePropagatedHairExampleReadsBackItsStrands)
{
    // A copy in the test's folder: a scene's outputs go beside the scene file.
    fs::copy_file(fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes/propagated-hair.json", folder / "propagated-hair.json");
    const SceneScriptRun ran = Kvmax({(folder / "propagated-hair.json").string()});
    ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("kvmax: read back propagated-hair.kvscene: the same meshes and strands\n"), std::string::npos)
        << ran.out;
    EXPECT_TRUE(fs::exists("propagated-hair.kvh"));
}

// The edit step opens the modifier at a sub-object level and runs its script with the modifier open,
// which is what the Edit Guides functions that need the panel ask for.
TEST_F(SceneScripts, AnEditOpensTheModifierAtItsLevelAndRunsItsScriptThere)
{
    const std::string scene = R"js({"nodes": [{"name": "Head", "object": {"class": "Sphere", "parameters": {"radius": 20, "segs": 16}},
        "modifiers": [{"class": "Kv Guides from Surface", "parameters": {"count": 50, "guideLength": 10}},
                      {"class": "Kv Edit Guides"}]}],
        "edit": {"node": "Head", "modifier": "Kv Edit Guides", "level": 2, "script": [
            "e = $Head.modifiers[#Kv_Edit_Guides]",
            "format \"level %\\n\" (e.GetSelectionLevel())",
            "e.BeginTrackingChanges false false false true",
            "e.SetStrandChannelData true 0 3 1.0",
            "e.CommitChanges()"]},
        "outputs": {"scene": "edit.kvscene"}})js";
    const SceneScriptRun built = Scene(scene);
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_NE(built.out.find("level 2\n"), std::string::npos) << built.out;
    EXPECT_EQ((built.out + built.err).find("must be selected in modify panel"), std::string::npos) << built.out << built.err;
    EXPECT_NE(built.out.find("the same meshes and strands"), std::string::npos) << built.out;
}

TEST_F(SceneScripts, TheExampleBuildsAGroomFromNothingAndSavesIt)
{
    const fs::path example = fs::path(KAVRILON_SOURCE_DIR) / "examples/scripts/groom-from-nothing.ms";
    const SceneScriptRun ran = Kvmax({example.string()});
    ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.out.rfind("guides: 100, hair: 1000 of 10000\nhair count is now 500, guides 18.0 long\n", 0), 0u) << ran.out;
    EXPECT_NE(ran.out.find("\"saved groom-from-nothing.kvscene\"\n"), std::string::npos) << ran.out;
    ASSERT_TRUE(fs::exists("groom-from-nothing.kvscene"));
    Write("read.ms", "format \"%|%|%\\n\" $Head.modifiers[1].count $Head.modifiers[2].guideLength (KvGetStrandCount $Head)\n");
    const SceneScriptRun opened = Kvmax({"groom-from-nothing.kvscene", "read.ms"});
    EXPECT_EQ(opened.code, 0) << opened.err;
    const size_t counted = ran.out.find(" strands\n");
    ASSERT_NE(counted, std::string::npos);
    const size_t start = ran.out.rfind('\n', counted) + 1;
    EXPECT_EQ(opened.out, "500|18.0|" + ran.out.substr(start, counted - start) + "\n");
}

}  // namespace

namespace {

// A creation tool used on a pick says what it made: Quick Hair on a ball makes its hair node; a
// click on a box seen face on makes nothing, and the step fails saying so.
TEST_F(SceneScripts, ACreateStepReportsWhatTheToolMadeAndFailsWhenItMadeNothing)
{
    const SceneScriptRun ball = Scene(R"({"nodes": [{"name": "Ball", "object": {"class": "Sphere", "parameters": {"radius": 10, "segs": 24}}}],
                                   "create": [{"class": "Quick Hair", "pick": "Ball"}], "outputs": {}})");
    EXPECT_EQ(ball.code, 0) << ball.err;
    EXPECT_NE(ball.out.find("kvmax: Quick Hair on 'Ball' made node '"), std::string::npos) << ball.out;

    const SceneScriptRun box = Scene(R"({"nodes": [{"name": "Box01", "object": {"class": "Box"}}],
                                  "create": [{"class": "Quick Hair", "pick": "Box01"}], "outputs": {}})");
    EXPECT_EQ(box.code, 1);
    EXPECT_NE(box.err.find("create[0]: Quick Hair made nothing on 'Box01'"), std::string::npos) << box.err;
    EXPECT_EQ(box.out.find("used Quick Hair"), std::string::npos) << box.out;
}

}  // namespace
