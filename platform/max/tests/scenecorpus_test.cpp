/*
 * Feeds the bytes of each file in the corpus directory to LoadSceneFromBytes, starting from a
 * scene reset to one marker node. The five names listed as whole must load. Other inputs may load
 * or fail, but after a failure the marker must still be found by name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/testing/testobject.h"

// Replays the scene reader's fuzzing corpus: whole scenes load, damaged ones fail and leave the
// current scene in place.
TEST(SceneCorpus, EveryInputLoadsOrFailsCleanly)
{
    Interface* core = GetCOREInterface();
    // The class directory is shared by the whole process, so the class is looked up first and
    // added only if no earlier test has done so.
    if (!core->GetDllDir().FindClass(GEOMOBJECT_CLASS_ID, testing_host::kTestObjectClassID))
        core->GetDllDir().AddBuiltInClass(testing_host::GetTestObjectDesc());
    const std::filesystem::path directory = std::filesystem::path(KAVRILON_SOURCE_DIR) / "platform/max/fuzz/corpus";
    ASSERT_TRUE(std::filesystem::is_directory(directory)) << directory;
    const std::set<std::string> whole = {"empty", "nodes", "objects", "stack", "keys-and-nurbs"};
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        core->ResetScene();
        core->CreateNode("Current");
        std::string error;
        const std::string name = entry.path().filename().string();
        const IOResult result = LoadSceneFromBytes(*core, bytes, error);
        if (whole.count(name)) {
            EXPECT_EQ(result, IO_OK) << name << ": " << error;
        } else if (result != IO_OK) {
            EXPECT_NE(core->GetINodeByName("Current"), nullptr) << name;
        }
        ++count;
    }
    core->ResetScene();
    // An empty directory would skip the loop and pass without checking anything.
    EXPECT_GT(count, 0);
}
