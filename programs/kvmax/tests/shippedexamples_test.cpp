// Example scenes run as a user runs them: the example alone in a folder, a configuration folder of
// its own with nothing in it, no variable of the tests' set.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "programs/kvmax/tests/ownfolder.h"

namespace {

namespace fs = std::filesystem;

class ShippedExamples : public InFreshFolder {
protected:
    ShippedExamples() : InFreshFolder("kvmax_shipped_") {}
    void SetUp() override
    {
        InFreshFolder::SetUp();
        fs::create_directories(folder / "home");
        fs::create_directories(folder / "no-opencl-vendors");
    }
    // The command with the user's environment: a home of its own and none of the variables that
    // allow scripts or move the scripts folder.
    int Run(const std::string& command)
    {
        const std::string line = "cd '" + folder.string() + "' && env -u KAVRILON_RUN_SCENE_SCRIPTS -u KAVRILON_SCRIPTS_DIR " +
                                 "-u KV_3DSMAX_ENABLED_FEATURES XDG_CONFIG_HOME='" + (folder / "home").string() +
                                 "' OCL_ICD_VENDORS='" + (folder / "no-opencl-vendors").string() + "' " + command +
                                 " >out.txt 2>err.txt";
        const int status = std::system(line.c_str());
        out = Slurp(folder / "out.txt");
        err = Slurp(folder / "err.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void CopyExample(const std::string& name)
    {
        fs::copy_file(fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes" / name, folder / name);
    }
    static size_t Count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++n;
        return n;
    }

    std::string out, err;
};

// The physics example runs on a configuration folder with nothing in it, on the reference script
// that ships beside the plug-in; it runs its own scripts and those of the scene file it saved; that
// scene opened on its own runs them only when allowed, and says so in one line naming the node and
// the script when it does not.
TEST_F(ShippedExamples, ThePhysicsExampleRunsOnAnEmptyConfigurationFolderAndItsSavedSceneAsksToRunScripts)
{
    ASSERT_TRUE(fs::is_empty(folder / "home"));
    CopyExample("physics.json");
    ASSERT_EQ(Run(std::string("'") + KVMAX_PROGRAM + "' physics.json"), 0) << out << err;
    EXPECT_NE(out.find("kvmax: read back physics.kvscene: the same meshes and strands"), std::string::npos) << out;
    EXPECT_EQ(err.find("did not run"), std::string::npos) << err;

    std::ofstream(folder / "count.ms") << "format \"strands %\\n\" (KvGetStrandCount $Head)\n";
    const std::string refused = "Kv Zelk Physics on 'Head' did not run its simulation script";
    ASSERT_EQ(Run(std::string("'") + KVMAX_PROGRAM + "' physics.kvscene count.ms"), 0) << out << err;
    EXPECT_EQ(Count(out + err, refused), 1u) << out << err;
    EXPECT_NE((out + err).find("HairSimulator.py': the scripts of an opened scene run in quiet mode only when "
                               "KAVRILON_RUN_SCENE_SCRIPTS is 1"),
              std::string::npos)
        << out << err;
    EXPECT_NE(out.find("strands 100"), std::string::npos) << out;
    for (const std::string& allow : {std::string("--allow-scripts "), std::string("KAVRILON_RUN_SCENE_SCRIPTS=1 ")}) {
        SCOPED_TRACE(allow);
        const std::string command = allow[0] == '-' ? "'" + std::string(KVMAX_PROGRAM) + "' " + allow + "physics.kvscene count.ms"
                                                    : allow + "'" + KVMAX_PROGRAM + "' physics.kvscene count.ms";
        ASSERT_EQ(Run(command), 0) << out << err;
        EXPECT_EQ(Count(out + err, "did not run"), 0u) << out << err;
        EXPECT_NE(out.find("strands 100"), std::string::npos) << out;
    }
}

// The physics modifier's script by name, as a user's scene names it: a HairSimulator.py of the
// user's, in their scripts folder, wins over the one shipped with the plug-in; a script no place
// holds ends the run with one line naming it and every folder looked in.
TEST_F(ShippedExamples, AUsersOwnScriptWinsAndAMissingOneIsOneLineNamingWhereItWasLookedFor)
{
    const auto write = [&](const std::string& name, const std::string& script) {
        std::ofstream(folder / name) << R"({"nodes": [{"name": "Head", "object": {"class": "Sphere", "parameters": {"radius": 20}},
  "modifiers": [{"class": "Kv Guides from Surface", "parameters": {"count": 20}},
                {"class": "Kv Zelk Physics", "parameters": {"pythonFileName": ")"
                                     << script << R"("}}]}],
 "times": [0, 160], "outputs": {"strands": [{"node": "Head", "kvh": "head.kvh"}]}})";
    };
    const fs::path mine = folder / "home/Tavrin/Kavrilon/scripts/Zelk/HairSimulator.py";
    fs::create_directories(mine.parent_path());
    std::ofstream(mine) << "print('the simulator of my own')\n" << Slurp(fs::path(KAVRILON_SOURCE_DIR) / "python/scripts/hairdynamics.py");
    write("mine.json", "HairSimulator.py");
    ASSERT_EQ(Run(std::string("'") + KVMAX_PROGRAM + "' mine.json"), 0) << out << err;
    EXPECT_EQ(Count(out + err, "the simulator of my own\n"), 1u) << out << err;

    write("missing.json", "Missing.py");
    EXPECT_EQ(Run(std::string("'") + KVMAX_PROGRAM + "' missing.json"), 1) << out << err;
    const std::string said = "Kavrilon Error: python script Missing.py not found; looked in '" + fs::canonical(folder).string() +
                             "', '" + (folder / "home/Tavrin/Kavrilon/scripts/Zelk").string() + "', '" +
                             (fs::path(KAVRILON_MAX_PLUGIN_DIR) / "scripts/Zelk").lexically_normal().string() + "'\n";
    EXPECT_EQ(Count(err, said), 1u) << err;
    EXPECT_EQ(Count(err, "Missing.py"), 1u) << "one line names the script\n" << err;
}

// The strand modifiers' example needs no feature switched on: it names no test tool.
TEST_F(ShippedExamples, TheStrandModifiersExampleRunsWithoutFeatures)
{
    CopyExample("strand-modifiers.json");
    ASSERT_EQ(Run(std::string("'") + KVMAX_PROGRAM + "' strand-modifiers.json"), 0) << out << err;
    EXPECT_NE(out.find("kvmax: read back strand-modifiers.kvscene: the same meshes and strands"), std::string::npos) << out;
}

}  // namespace
