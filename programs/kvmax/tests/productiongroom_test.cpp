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

#include "platform/max/meshes/mesh.h"
#include "programs/kvmax/objfile.h"
#include "programs/kvmax/tests/insidemesh.h"
#include "programs/kvmax/tests/ownfolder.h"

namespace {

namespace fs = std::filesystem;

// The point of triangle abc nearest p (the regions of its vertices, edges and face in turn).
Point3 ClosestOnTriangle(const Point3& p, const Point3& a, const Point3& b, const Point3& c)
{
    const Point3 ab = b - a, ac = c - a, ap = p - a;
    const float d1 = DotProd(ab, ap), d2 = DotProd(ac, ap);
    if (d1 <= 0 && d2 <= 0)
        return a;
    const Point3 bp = p - b;
    const float d3 = DotProd(ab, bp), d4 = DotProd(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return b;
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return a + ab * (d1 / (d1 - d3));
    const Point3 cp = p - c;
    const float d5 = DotProd(ab, cp), d6 = DotProd(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return a + ac * (d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const float denominator = 1.0f / (va + vb + vc);
    return a + ab * (vb * denominator) + ac * (vc * denominator);
}

// The material id (the host's, from 0) of the face nearest a root; a root on an edge between the
// groups takes the lower id.
MtlID NearestMaterial(const Mesh& mesh, const Point3& p)
{
    float nearest = 1e30f;
    MtlID material = 0xFFFF;
    for (int f = 0; f < mesh.getNumFaces(); ++f) {
        const Face& face = mesh.faces[f];
        const float d = Length(p - ClosestOnTriangle(p, mesh.verts[face.v[0]], mesh.verts[face.v[1]], mesh.verts[face.v[2]]));
        if (d < nearest - 1e-5f || (d <= nearest + 1e-5f && face.getMatID() < material))
            material = face.getMatID();
        nearest = std::min(nearest, d);
    }
    return material;
}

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
    // Its inside as the groom's checks see it.
    kvmax::testing::InsideMesh inside;
    ASSERT_TRUE(inside.ReadObj((folder / "made.obj").string(), error)) << error;
    EXPECT_TRUE(inside.Contains({0.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(inside.Contains({0.0f, 0.0f, 10.9f}));
    EXPECT_FALSE(inside.Contains({0.0f, 0.0f, 11.1f}));
    EXPECT_FALSE(inside.Contains({9.0f, 0.0f, 0.0f}));
    EXPECT_EQ(NearestMaterial(head, Point3(0.0f, 0.0f, 11.0f)), 0);
    EXPECT_EQ(NearestMaterial(head, Point3(0.0f, -12.0f, 0.0f)), 1);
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

    Mesh mesh;
    std::string error;
    ASSERT_TRUE(kvmax::ReadObjFile((folder / "head/head.obj").string(), mesh, error)) << error;
    kvmax::testing::InsideMesh head;
    ASSERT_TRUE(head.ReadObj((folder / "head/head.obj").string(), error)) << error;
    for (const size_t sample : {0u, 1u}) {
        SCOPED_TRACE(sample);
        kvmax::testing::Strands strands;
        ASSERT_TRUE(kvmax::testing::ReadAbcStrands((folder / "out/production-groom.abc").string(), "Head", sample, strands, error))
            << error;
        // The archive holds the render version: every hair (the even distribution on the scalp comes
        // within a few of the count asked for), not the viewport's share.
        EXPECT_NEAR(static_cast<double>(strands.counts.size()), kHairs, kHairs * 0.01);
        const kvmax::testing::InsideCount inside = kvmax::testing::CountInside(head, strands);
        EXPECT_EQ(inside.pointsInside, 0u) << inside.strandsInside.size() << " strands reach inside the head";
        // Hair from Guides distributes its own roots: masked like the guides, it grows on the scalp alone.
        size_t first = 0, onFace = 0;
        for (size_t i = 0; i < strands.counts.size(); first += static_cast<size_t>(strands.counts[i]), ++i)
            if (i % 8 == 0) {
                const kvmax::testing::Point& root = strands.points[first];
                onFace += NearestMaterial(mesh, Point3(root[0], root[1], root[2])) != 0 ? 1 : 0;
            }
        EXPECT_EQ(onFace, 0u) << "roots on the face";
    }
}

}  // namespace
