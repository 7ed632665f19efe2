// The reference production groom as a user runs it: examples/scenes/production-groom.json on the
// head examples/head/make-head writes, from the clone's layout (the scene reads "../head/head.obj"),
// at a density a test run affords.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "alembic/alembicloader.h"
#include "platform/max/meshes/mesh.h"
#include "programs/kvmax/objfile.h"
#include "programs/kvmax/tests/insidemesh.h"
#include "programs/kvmax/tests/ownfolder.h"

namespace {

namespace fs = std::filesystem;
using Tavrin::Plugins::Kavrilon::AlembicLoader;

class ProductionGroom : public InFreshFolder {
protected:
    ProductionGroom() : InFreshFolder("kvmax_production_") {}

    // The scene with its render density lowered to hairs, laid out as in the clone.
    void Lay(int hairs)
    {
        fs::create_directories(folder / "scenes");
        fs::create_directories(folder / "head");
        fs::create_directories(folder / "out");
        fs::copy_file(fs::path(KAVRILON_SOURCE_DIR) / "examples/head/head.obj", folder / "head/head.obj");
        std::string scene = Slurp(fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes/production-groom.json");
        const std::string shipped = "\"denseCount\": 20000";
        const size_t at = scene.find(shipped);
        ASSERT_NE(at, std::string::npos);
        scene.replace(at, shipped.size(), "\"denseCount\": " + std::to_string(hairs));
        std::ofstream(folder / "scenes/production-groom.json") << scene;
    }

    int Run(const std::string& command)
    {
        const std::string line = "cd '" + (folder / "scenes").string() + "' && " + command + " >'" + (folder / "log.txt").string() + "' 2>&1";
        const int status = std::system(line.c_str());
        log = Slurp(folder / "log.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string log;
};

// The head the project ships is the one its script writes.
TEST_F(ProductionGroom, TheShippedHeadIsWhatItsScriptWrites)
{
    fs::create_directories(folder / "scenes");
    ASSERT_EQ(Run("python3 '" KAVRILON_SOURCE_DIR "/examples/head/make-head' '" + (folder / "made.obj").string() + "'"), 0) << log;
    EXPECT_EQ(Slurp(folder / "made.obj"), Slurp(fs::path(KAVRILON_SOURCE_DIR) / "examples/head/head.obj"));
    // What the tutorial says of it: two groups, scalp first; a ring of coincident vertices at each pole.
    Mesh head;
    std::string error;
    ASSERT_TRUE(kvmax::ReadObjFile((folder / "made.obj").string(), head, error)) << error;
    std::set<MtlID> materials;
    for (int f = 0; f < head.getNumFaces(); ++f)
        materials.insert(head.faces[f].getMatID());
    EXPECT_EQ(materials, (std::set<MtlID>{0, 1}));
    EXPECT_EQ(head.verts[0], head.verts[63]);
    EXPECT_EQ(head.verts[head.getNumVerts() - 1], head.verts[head.getNumVerts() - 64]);
    // Its inside as the groom's checks see it: the pole rings' degenerate triangles left out.
    const Tavrin::Testing::InsideMesh inside((folder / "made.obj").string());
    EXPECT_EQ(inside.TriangleCount(), 2u * 64 * 48 - 2 * 64);
    EXPECT_TRUE(inside.Contains(Point3(0, 0, 0)));
    EXPECT_TRUE(inside.Contains(Point3(0.0f, 0.0f, 10.9f)));
    EXPECT_FALSE(inside.Contains(Point3(0.0f, 0.0f, 11.1f)));
    EXPECT_FALSE(inside.Contains(Point3(9, 0, 0)));
    EXPECT_EQ(inside.ClosestMaterial(Point3(0, 0, 11)), 0);
    EXPECT_EQ(inside.ClosestMaterial(Point3(0, 0, -11)), 1);
}

// Every step of the groom runs: the saved scene reads back as saved, every output is written, the
// hair grows on the scalp only and no point but a root lies inside the head at either time.
TEST_F(ProductionGroom, TheGroomRunsReadsBackAndKeepsItsHairOutsideTheHead)
{
    constexpr int kHairs = 4000;
    Lay(kHairs);
    ASSERT_EQ(Run(std::string("'") + KVMAX_PROGRAM + "' --output-dir '" + (folder / "out").string() + "' production-groom.json"), 0) << log;
    EXPECT_NE(log.find("kvmax: read back production-groom.kvscene: the same meshes and strands"), std::string::npos) << log;

    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(folder / "out")) {
        written.insert(entry.path().filename().string());
        EXPECT_GT(fs::file_size(entry.path()), 0u) << entry.path();
    }
    const std::set<std::string> expected{"production-groom.kvscene", "production-groom_0.png", "production-groom_4800.png",
                                         "production-groom-render_0.png", "production-groom-render_4800.png",
                                         "production-groom_0.kvh", "production-groom_4800.kvh", "production-groom.abc"};
    // The scene may keep companions beside it; nothing else is left.
    for (const std::string& name : expected)
        EXPECT_TRUE(written.count(name)) << name << " was not written:\n" << log;
    for (const std::string& name : written)
        EXPECT_TRUE(expected.count(name) || name.rfind("production-groom.kvscene", 0) == 0) << "left behind: " << name;

    AlembicLoader::LoadedHair hair;
    ASSERT_TRUE(AlembicLoader::LoadFromFile(hair, (folder / "out/production-groom.abc").wstring(), {}, false));
    ASSERT_EQ(hair.sampleTimes.size(), 2u);
    // The archive holds the render version: every hair, less none.
    EXPECT_EQ(hair.pointCounts.size(), static_cast<size_t>(kHairs));

    const Tavrin::Testing::InsideMesh head((folder / "head/head.obj").string());
    const size_t n = static_cast<size_t>(hair.vertexCount);
    for (size_t k = 0; k < hair.sampleTimes.size(); ++k) {
        size_t inside = 0, onFace = 0, first = 0;
        for (int count : hair.pointCounts) {
            const auto& root = hair.positions[k * n + first];
            if (head.ClosestMaterial(Point3(root[0], root[1], root[2])) != 0)
                ++onFace;
            for (int i = 1; i < count; ++i) {
                const auto& p = hair.positions[k * n + first + static_cast<size_t>(i)];
                inside += head.Contains(Point3(p[0], p[1], p[2])) ? 1 : 0;
            }
            first += static_cast<size_t>(count);
        }
        EXPECT_EQ(onFace, 0u) << "roots off the scalp at sample " << k;
        EXPECT_EQ(inside, 0u) << "points inside the head at sample " << k;
    }
}

}  // namespace
