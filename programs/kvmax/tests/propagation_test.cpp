// Side strands grown on the hair-from-guides example through the program: the same bytes on any
// thread count.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>

#include "programs/kvmax/tests/ownfolder.h"

namespace {

// The example's sphere, guides and hair, with strand propagation at its defaults above them.
constexpr const char* kScene = R"({
  "nodes": [{
    "name": "Head",
    "object": {"class": "Sphere", "parameters": {"radius": 20, "segs": 24}},
    "modifiers": [
      {"class": "Kv Guides from Surface", "parameters": {"count": 200, "guideLength": 12}},
      {"class": "Kv Hair from Guides", "parameters": {"denseCount": 20000, "count": 2000}},
      {"class": "Kv Strand Propagation"}
    ]
  }],
  "times": [0],
  "outputs": {"strands": [{"node": "Head", "kvh": "hair.kvh"}]}
})";

class PropagatedHair : public InFreshFolder {
protected:
    PropagatedHair() : InFreshFolder("kvmax_propagation_") {}

    // The bytes of the strands file the program writes with these options.
    std::string Strands(const std::string& options)
    {
        std::ofstream(folder / "scene.json") << kScene;
        const std::string command =
            "cd '" + folder.string() + "' && " + KVMAX_PROGRAM + " " + options + " scene.json >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        EXPECT_EQ(WEXITSTATUS(status), 0) << Slurp(folder / "err.txt");
        const std::string bytes = Slurp(folder / "hair.kvh");
        std::filesystem::remove(folder / "hair.kvh");
        return bytes;
    }
};

// 2,000 hairs and 100,000 side strands of four points; their object-space points read from strand space.
TEST_F(PropagatedHair, TheSameBytesOnOneAndEightThreads)
{
    const std::string one = Strands("--threads 1");
    ASSERT_GT(one.size(), 100000u * 4u * 12u);
    EXPECT_TRUE(Strands("--threads 8") == one) << "the strands differ between one and eight threads";
}

}  // namespace
