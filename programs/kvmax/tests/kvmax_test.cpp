/*
 * Runs the kvmax executable through the shell and checks its exit code, its printed text and the
 * files it writes; one test instead calls the argument parser directly, in process. Runs go
 * through one helper that returns the exit code and both streams, which the tests match by prefix,
 * by substring or by line count. Tests that need input files build a folder under the system's
 * temporary directory, with the process id in its name, and remove it at the end. Scene tests
 * write or copy a JSON scene there, run it, and then read the results back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "programs/kvmax/arguments.h"

namespace {

struct ProgramRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the program as a user would, capturing both streams.
ProgramRun RunKvmax(const std::string& arguments)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    // The process id keeps test processes running side by side apart. Within one process every
    // call uses the same two names, so calls must not overlap.
    const std::string out = (folder / ("kvmax_out_" + std::to_string(::getpid()))).string();
    const std::string err = out + ".err";
    // The arguments reach the shell as they are, so a caller quotes whatever the shell would
    // interpret, such as the parentheses of a script expression.
    const std::string command = std::string(KVMAX_PROGRAM) + " " + arguments + " >" + out + " 2>" + err;
    const int status = std::system(command.c_str());
    // A file that cannot be opened reads as an empty string, so a missing capture shows up in the
    // caller's text checks rather than here.
    auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // system() returns a wait status, not the exit code: on Linux an exit with 2 comes back as
    // 512, and WEXITSTATUS turns it into 2 again. Both files have to be read before they are
    // removed below.
    ProgramRun run{WEXITSTATUS(status), slurp(out), slurp(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
}

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1.
int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(Kvmax, ListClassesPrintsEveryClassOfThePlugin)
{
    const ProgramRun run = RunKvmax("--list-classes");
    ASSERT_EQ(run.status, 0) << run.err;
    // The leading newline ties the match to the start of a line. The position found is that of the
    // newline ending the plug-in's last row, hence the + 1 below, which keeps it in the count.
    const size_t hostLines = run.out.find("\nhost\t");
    ASSERT_NE(hostLines, std::string::npos) << "the host's own classes follow the plug-in's";
    EXPECT_EQ(Lines(run.out.substr(0, hostLines + 1)), 1 + 68) << "a header and one line per class of the plug-in";
    // rfind with position 0 can match only at the very start, so a result of 0 means "starts
    // with".
    EXPECT_EQ(run.out.rfind("index\tclass id\tsuper class\tinternal name\tcategory\tpublic\tdisplay name\tbuilt\n", 0), 0u);
    EXPECT_NE(run.out.find("0\t0x3F0D7D07,0x55B2FEFD\t0x810\tGuidesFromMeshModifier\tTAVRIN Kavrilon\tyes\tKv Guides from Surface\tyes\n"),
              std::string::npos)
        << run.out.substr(0, 300);
    // This row and the plug-in rows below are matched from the tab before the internal name, which
    // leaves their index and class ids open.
    EXPECT_NE(run.out.find("\tHairObject\tPrimitive\tno\tHairObject\tyes\n"), std::string::npos);
    // A hidden class of the table is listed as built too; the host's sphere is the host's.
    EXPECT_NE(run.out.find("\tKavrHairPreset\tTAVRIN Kavrilon\tno\tHair Preset\tyes\n"), std::string::npos);
    EXPECT_NE(run.out.find("\tSurfaceCombModifier\tTAVRIN Kavrilon\tyes\tKv Surface Comb\tyes\n"), std::string::npos);
    EXPECT_NE(run.out.find("\tHairClusteringModifier\tTAVRIN Kavrilon\tyes\tKv Hair Clustering\tyes\n"), std::string::npos);
    EXPECT_NE(run.out.find("\tCurlingModifier\tTAVRIN Kavrilon\tyes\tKv Strand Curling\tyes\n"), std::string::npos);
    EXPECT_NE(run.out.find("\nhost\t0x00000011,0x00000000\t0x10\tSphere\t"), std::string::npos) << run.out.substr(hostLines);
}

// Every script function of the plug-in is listed with what it takes, and what it takes is what a
// call is held to: fewer arguments fail under the name as typed.
TEST(Kvmax, ListFunctionsPrintsThePluginsScriptFunctionsWithTheirArguments)
{
    const ProgramRun run = RunKvmax("--list-functions");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("function\targuments taken\targuments\n", 0), 0u) << run.out;
    // Each entry starts with a newline so that the name must begin its line; the header above
    // guarantees one even for the first function. The KvAlembicExport entry stops after its first
    // argument and leaves the rest open.
    for (const char* line : {"\nKvGetStrandPoint\t4\tnode:node strand:integer point:integer objectSpace:boolean\n",
                             "\nKvHairExport\t5\tnode:node file:string from:integer to:integer step:integer\n",
                             "\nKvAlembicExport\t6 to 12\tfile:string ", "\nKvGetAssertCount\t0\t-\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    EXPECT_EQ(run.out.find("\t?"), std::string::npos) << "a function without its arguments:\n" << run.out;
    EXPECT_GE(Lines(run.out), 1 + 30);
    // The host's own primitives are not the plug-in's.
    EXPECT_EQ(run.out.find("\nprint\t"), std::string::npos);
    // Six is the lower end of the "6 to 12" listed above. The name is typed here with a small k,
    // and the error, which goes to standard output, must repeat that spelling.
    const ProgramRun call = RunKvmax("-e \"kvAlembicExport()\"");
    EXPECT_EQ(call.status, 1);
    EXPECT_NE(call.out.find("-- Argument count error: kvAlembicExport wanted 6, got 0"), std::string::npos) << call.out;
}

TEST(Kvmax, MistakesEndWithOneClearLine)
{
    const std::filesystem::path broken = std::filesystem::temp_directory_path() / ("kvmax_broken_" + std::to_string(::getpid()));
    std::filesystem::create_directories(broken);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // program starts.
    std::ofstream(broken / "bad.so") << "not a library";
    struct Case {
        std::string arguments;
        int status;
        // Compared as a prefix of standard error. The last case stops after "cannot load bad.so: "
        // because the reason that follows is left open.
        std::string message;
    };
    const Case cases[] = {
        {"", 2, "kvmax: nothing to do (try --list-classes)\n"},
        {"--bogus", 2, "kvmax: unknown option '--bogus'\n"},
        {"--plugins", 2, "kvmax: --plugins needs a value\n"},
        {"--describe", 2, "kvmax: --describe needs a value\n"},
        {"--plugins /nonexistent/kv --list-classes", 2, "kvmax: the plug-in folder '/nonexistent/kv' does not exist\n"},
        {"--plugins " + broken.string() + " --list-classes", 2, "kvmax: cannot load bad.so: "},
    };
    for (const Case& c : cases) {
        const ProgramRun run = RunKvmax(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << c.arguments << ": " << run.err;
        EXPECT_EQ(Lines(run.err), 1) << c.arguments << ": " << run.err;
    }
    std::filesystem::remove_all(broken);
}

TEST(Kvmax, ArgumentsChooseOneModeAndTheFolder)
{
    std::string error;
    auto parsed = kvmax::ParseArguments({"--plugins", "/p", "--list-classes"}, error);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->mode, kvmax::Mode::ListClasses);
    EXPECT_EQ(parsed->pluginFolder, "/p");
    parsed = kvmax::ParseArguments({"-e", "1 + 2"}, error);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->mode, kvmax::Mode::Expression);
    EXPECT_EQ(parsed->input, "1 + 2");
    // Without --plugins the folder falls back to the one compiled in.
    EXPECT_EQ(parsed->pluginFolder, KAVRILON_MAX_PLUGIN_DIR);
    EXPECT_FALSE(kvmax::ParseArguments({"--list-classes", "script.ms"}, error));
    EXPECT_EQ(error, "only one of --list-classes, a script, a scene and -e may be given");
}

TEST(Kvmax, ScenesCreateNodesFromGroomFilesAndWriteANodesGroom)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kvmax_grooms_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "ball.kvgroom")
        << "<Groom name=\"Ball\"><Stack><Sphere radius=\"7\"/></Stack></Groom>";
    // No entry under "nodes" is called Ball, so the groom output finds its node only if the groom
    // step made one under the name in the groom file.
    std::ofstream(folder / "scene.json") << R"({
      "nodes": [{"name": "Head", "object": {"class": "Box"}}],
      "grooms": [{"file": "ball.kvgroom"}, {"file": "ball.kvgroom", "target": "Head", "scale": 2, "detail": 1}],
      "outputs": {"groom": {"node": "Ball", "file": "copy.kvgroom"}}
    })";
    const ProgramRun run = RunKvmax((folder / "scene.json").string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("kvmax: creating groom"), std::string::npos) << run.out;
    std::ifstream copy(folder / "copy.kvgroom");
    const std::string text((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<Groom name=\"Ball\">"), std::string::npos) << text;
    // The source ball.kvgroom has no such element, so finding it shows that the copy was written
    // from the node and is not the input file again.
    EXPECT_NE(text.find("<PolygonMesh optional=\"true\">"), std::string::npos) << text;

    std::ofstream(folder / "bad.json") << R"({"nodes": [{"name": "Head"}],
      "grooms": [{"file": "missing.kvgroom"}], "outputs": {}})";
    const ProgramRun bad = RunKvmax((folder / "bad.json").string());
    // A scene that fails while running exits with 1; the command-line mistakes tested above exit
    // with 2.
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("grooms[0]: the groom could not be created from"), std::string::npos) << bad.err;
    std::filesystem::remove_all(folder);
}

TEST(Kvmax, TheSplineExampleGrowsGuidesThatReadBackTheSame)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kvmax_splines_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Running a copy keeps the outputs out of the source tree. Overwriting lets the test pass over
    // a folder left behind under the same process id.
    std::filesystem::copy_file(std::filesystem::path(KAVRILON_SOURCE_DIR) / "examples/scenes/guides-on-spline.json",
                               folder / "guides-on-spline.json", std::filesystem::copy_options::overwrite_existing);
    // Outputs go to the current folder.
    const std::filesystem::path previous = std::filesystem::current_path();
    // The child process inherits this folder. It is put back right after the run, before any
    // check, because it applies to the whole test process.
    std::filesystem::current_path(folder);
    const ProgramRun run = RunKvmax((folder / "guides-on-spline.json").string());
    std::filesystem::current_path(previous);
    EXPECT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_NE(run.out.find("the same meshes and strands"), std::string::npos) << run.out;
    // A missing file reads as empty, so the check below covers both existence and content.
    auto slurp = [&](const char* name) {
        std::ifstream in(folder / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    for (const char* file : {"guides-on-spline.kvscene", "guides-on-spline_0.kvh", "guides-on-spline_4800.kvh",
                             "guides-on-spline.abc", "guides-from-shape_0.kvh", "guides-from-shape-modifier_0.kvh"})
        EXPECT_FALSE(slurp(file).empty()) << file;
    // The suffixes are the evaluation times; a length stuck at its first key would leave the two
    // files with the same strands.
    EXPECT_NE(slurp("guides-on-spline_0.kvh"), slurp("guides-on-spline_4800.kvh")) << "the length is animated";
    // 640 points over 80 strands is 8 each; the two lines below work out to 12 and 6 points a
    // strand.
    EXPECT_NE(run.out.find("'Path' at 0: 80 viewport strands, 640 points"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("'ShapeGuides' at 0: 2 viewport strands, 24 points"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("'Strands' at 0: 3 viewport strands, 18 points"), std::string::npos) << run.out;
    std::filesystem::remove_all(folder);
}

}  // namespace
