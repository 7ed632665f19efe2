#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "deps/alembic/AbcCoreFactory/All.h"
#include "deps/alembic/AbcGeom/All.h"
#include "platform/max/core/interface.h"
#include "programs/kvmax/outputfiles.h"
#include "programs/kvmax/progressprinter.h"
#include "programs/kvmax/strandoutputs.h"
#include "programs/kvmax/tests/ownfolder.h"

namespace {

namespace fs = std::filesystem;
namespace Abc = Alembic::Abc;
namespace AbcGeom = Alembic::AbcGeom;

// Guides grown on a sphere, hair from them: 400 strands rendered, 40 in the viewport.
const std::string kHead = R"({"name": "Head", "object": {"class": "Sphere", "parameters": {"radius": 20, "segs": 16}},
  "modifiers": [{"class": "Kv Guides from Surface", "parameters": {"count": 60, "guideLength": 10}},
                {"class": "Kv Hair from Guides", "parameters": {"denseCount": 400, "count": 40}}]})";
// The reference head grown with guides on its scalp and hair from them: a node holding hair, no mesh.
const std::string kHairHead = R"({"name": "Head", "object": {"obj": ")" KAVRILON_SOURCE_DIR R"(/examples/head/head.obj"},
  "modifiers": [{"class": "Kv Guides from Surface", "parameters": {"count": 30, "guideLength": 3, "useMatID": true, "matID": 1}},
                {"class": "Kv Hair from Guides", "parameters": {"denseCount": 200, "count": 60}}]})";
// A mesh for the OBJ output of scenes whose other nodes hold hair.
const std::string kMeshBall = R"({"name": "MeshBall", "object": {"class": "Sphere", "parameters": {"radius": 3}}, "position": [0, 0, -30]})";
// Guides along a spline whose length grows from 20 to 35 between 0 and 4800.
const std::string kPath = R"({"name": "Path", "object": {"splines": [[[0, 0, 0], [40, 0, 0], [40, 30, 10]]]},
  "modifiers": [{"class": "Kv Guides on Spline",
                 "parameters": {"count": 20, "randSeed": 7, "length": {"keys": [[0, 20], [4800, 35]]}, "numPts": 6}}]})";

// Runs the program on a scene in a fresh folder, its current directory, with a host home of its own.
class Outputs : public InFreshFolder {
protected:
    Outputs() : InFreshFolder("kvmax_outputs_") {}
    void SetUp() override
    {
        InFreshFolder::SetUp();
        fs::create_directories(folder / "home");
    }

    int Run(const std::string& arguments)
    {
        const std::string command = "cd '" + folder.string() + "' && XDG_CONFIG_HOME='" + (folder / "home").string() +
                                    "' " + KVMAX_PROGRAM + " " + arguments + " >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        out = Slurp(folder / "out.txt");
        err = Slurp(folder / "err.txt");
        fs::remove(folder / "out.txt");
        fs::remove(folder / "err.txt");
        return WEXITSTATUS(status);
    }
    int RunScene(const std::string& json)
    {
        std::ofstream(folder / "scene.json") << json;
        return Run("scene.json");
    }
    // Every file of the folder but the scene and the host's home, with its size and a hash of its bytes.
    std::set<std::string> Files() const
    {
        std::set<std::string> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name == "scene.json" || name == "home")
                continue;
            const std::string bytes = entry.is_regular_file() ? Slurp(entry.path()) : std::string();
            files.insert(name + (entry.is_regular_file() ? " " + std::to_string(bytes.size()) + " " +
                                                               std::to_string(std::hash<std::string>()(bytes))
                                                         : "/"));
        }
        return files;
    }
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const std::string& file : Files())
            names.insert(file.substr(0, file.find(' ')));
        return names;
    }

    std::string out, err;
};

Abc::IArchive OpenArchive(const fs::path& path)
{
    Alembic::AbcCoreFactory::IFactory factory;
    return factory.getArchive(path.string());
}

TEST_F(Outputs, StrandsGoToOneAnimatedArchiveWhoseBoundsFollowThePoints)
{
    ASSERT_EQ(RunScene(R"({"nodes": [)" + kPath + R"(], "times": [2400, 0, 4800],
                          "outputs": {"strands": [{"node": "Path", "kvh": "path.kvh", "abc": "path.abc"}]}})"),
              0)
        << err;
    EXPECT_EQ(Names(), (std::set<std::string>{"path.abc", "path_0.kvh", "path_2400.kvh", "path_4800.kvh"}));
    EXPECT_NE(out.find("kvmax: wrote path.abc\n"), std::string::npos) << out;

    Abc::IArchive archive = OpenArchive(folder / "path.abc");
    ASSERT_TRUE(archive.valid());
    const std::string application = archive.getTop().getMetaData().get("_ai_Application");
    EXPECT_EQ(application, "Kavrilon 6.2.0.19732 AlembicExporter v6.2.0.19732 (kvmax)");
    AbcGeom::ICurves curves(archive.getTop(), "Path");
    ASSERT_TRUE(curves.valid());
    const AbcGeom::ICurvesSchema& schema = curves.getSchema();
    ASSERT_EQ(schema.getNumSamples(), 3u);
    double previousTop = -1e30;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(schema.getTimeSampling()->getSampleTime(static_cast<Abc::index_t>(i)), 0.5 * double(i), 1e-9);
        AbcGeom::ICurvesSchema::Sample sample;
        schema.get(sample, Abc::ISampleSelector(static_cast<Abc::index_t>(i)));
        EXPECT_EQ(sample.getNumCurves(), 20u);
        Abc::Box3d points;
        for (const Abc::V3f& p : *sample.getPositions())
            points.extendBy(Abc::V3d(p.x, p.y, p.z));
        const Abc::Box3d bounds = sample.getSelfBounds();
        // The bounds hold the points and reach no further than the strands' width.
        for (int a = 0; a < 3; ++a) {
            EXPECT_LE(bounds.min[a], points.min[a]);
            EXPECT_GE(bounds.max[a], points.max[a]);
            EXPECT_NEAR(bounds.min[a], points.min[a], 1.0);
            EXPECT_NEAR(bounds.max[a], points.max[a], 1.0);
        }
        const double top = points.max[0] - points.min[0] + points.max[2] - points.min[2];
        EXPECT_GT(top, previousTop) << "the strands grow";
        previousTop = top;
    }
}

// The number of curves in an archive's first sample of its one object.
size_t ArchiveCurves(const fs::path& path, const char* object)
{
    AbcGeom::ICurves curves(OpenArchive(path).getTop(), object);
    if (!curves.valid() || curves.getSchema().getNumSamples() == 0)
        return 0;
    AbcGeom::ICurvesSchema::Sample sample;
    curves.getSchema().get(sample);
    return sample.getNumCurves();
}

// The points of an archive's curves object at one sample; empty when it has none.
std::vector<Abc::V3f> ArchivePoints(const fs::path& path, const char* object, size_t sample)
{
    AbcGeom::ICurves curves(OpenArchive(path).getTop(), object);
    if (!curves.valid() || curves.getSchema().getNumSamples() <= sample)
        return {};
    AbcGeom::ICurvesSchema::Sample read;
    curves.getSchema().get(read, Abc::ISampleSelector(static_cast<Abc::index_t>(sample)));
    const auto positions = read.getPositions();
    return std::vector<Abc::V3f>(positions->get(), positions->get() + positions->size());
}

// The "strands" archive and the File menu's export hold the same world-space points: a node keyed
// to move carries its strands along in both.
TEST_F(Outputs, ArchivesOfAMovingNodeHoldTheStrandsWhereTheNodePutsThem)
{
    const std::string moving = R"({"name": "Path", "position": {"keys": [[0, [50, 0, 0]], [4800, [150, -20, 0]]]},
      "object": {"splines": [[[0, 0, 0], [40, 0, 0], [40, 30, 10]]]},
      "modifiers": [{"class": "Kv Guides on Spline", "parameters": {"count": 20, "randSeed": 7, "length": 20, "numPts": 6}}]})";
    const std::string still = R"({"name": "Still", "object": {"splines": [[[0, 0, 0], [40, 0, 0], [40, 30, 10]]]},
      "modifiers": [{"class": "Kv Guides on Spline", "parameters": {"count": 20, "randSeed": 7, "length": 20, "numPts": 6}}]})";
    ASSERT_EQ(RunScene(R"({"nodes": [)" + moving + ", " + still + R"(], "times": [0, 4800],
                          "exchange": [{"export": "menu.abc", "nodes": ["Path"]}],
                          "outputs": {"strands": [{"node": "Path", "abc": "path.abc"}, {"node": "Still", "abc": "still.abc"}]}})"),
              0)
        << err;
    const std::vector<Abc::V3f> origin = ArchivePoints(folder / "still.abc", "Still", 0);
    ASSERT_FALSE(origin.empty());
    const std::pair<size_t, Abc::V3f> expected[] = {{0, Abc::V3f(50, 0, 0)}, {1, Abc::V3f(150, -20, 0)}};
    for (const auto& [sample, offset] : expected) {
        SCOPED_TRACE(sample);
        const std::vector<Abc::V3f> points = ArchivePoints(folder / "path.abc", "Path", sample);
        ASSERT_EQ(points.size(), origin.size());
        for (size_t i = 0; i < points.size(); ++i)
            ASSERT_LT((points[i] - (origin[i] + offset)).length(), 1e-3f) << "point " << i;
    }
    const std::vector<Abc::V3f> menu = ArchivePoints(folder / "menu.abc", "Path", 0);
    ASSERT_EQ(menu.size(), origin.size());
    for (size_t i = 0; i < menu.size(); ++i)
        ASSERT_LT((menu[i] - (origin[i] + Abc::V3f(50, 0, 0))).length(), 1e-3f) << "point " << i;
}

// The summary's box spans every point of every node: a groom of more points than the summary reads
// at once (its box checked against the viewport archive's points, the node at the origin) beside
// small nodes whose boxes are known.
TEST_F(Outputs, TheSummaryBoxesEveryPointOfEveryNode)
{
    ASSERT_EQ(RunScene(R"({"nodes": [
      {"name": "Curves", "position": [0, 60, 0], "object": {"splines": [[[0, 0, 0], [10, 5, 20], [0, 10, 40]], [[20, 0, 0], [30, 0, 30]]]}},
      {"name": "ShapeGuides", "object": {"class": "Guides from Shape", "parameters": {"shapes": ["Curves"], "pointCount": 5}}},
      {"name": "Lines", "object": {"splines": [[[0, 0, 0], [0, 0, 10]], [[0, 0, 0], [0, 0, 10]], [[0, 0, 0], [0, 0, 10]],
                                              [[0, 0, 0], [0, 0, 10]], [[0, 0, 0], [0, 0, 10]], [[0, 0, 0], [0, 0, 10]],
                                              [[0, 0, 0], [0, 0, 10]], [[0, 0, 0], [0, 0, 50]]]}},
      {"name": "LongGuides", "object": {"class": "Guides from Shape", "parameters": {"shapes": ["Lines"], "pointCount": 9999}}},
      {"name": "Head", "object": {"class": "Sphere", "parameters": {"radius": 20, "segs": 16}},
       "modifiers": [{"class": "Kv Guides from Surface", "parameters": {"count": 60, "guideLength": 10}},
                     {"class": "Kv Hair from Guides", "parameters": {"denseCount": 20000, "count": 20000}}]}],
      "outputs": {"strands": [{"node": "Head", "abc": "head.abc", "viewport": true}]}})"),
              0)
        << err;
    EXPECT_NE(out.find("'ShapeGuides' at 0: 2 viewport strands, 10 points, box (0.000 60.000 0.000)-(30.000 70.000 40.000)\n"),
              std::string::npos)
        << out;
    // Strands over two of the summary's reads, the one reaching furthest wholly in the second.
    EXPECT_NE(out.find("'LongGuides' at 0: 8 viewport strands, 79992 points, box (0.000 0.000 0.000)-(0.000 0.000 50.000)\n"),
              std::string::npos)
        << out;
    const std::vector<Abc::V3f> points = ArchivePoints(folder / "head.abc", "Head", 0);
    ASSERT_GT(points.size(), size_t(3) << 16) << "the groom spans several of the summary's reads";
    Abc::V3f low = points.front(), high = points.front();
    for (const Abc::V3f& p : points)
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], p[k]);
            high[k] = std::max(high[k], p[k]);
        }
    char box[256];
    std::snprintf(box, sizeof(box), "'Head' at 0: 20000 viewport strands, %zu points, box (%.3f %.3f %.3f)-(%.3f %.3f %.3f)\n",
                  points.size(), low[0], low[1], low[2], high[0], high[1], high[2]);
    EXPECT_NE(out.find(box), std::string::npos) << "expected " << box << "in\n" << out;
}

// A curve-driven groom: guides made from four splines by Guides from Shape stay where the splines
// lie, also once Kv Adopt External Guides reads them as its control strands, and the head's guides
// follow the splines as they move.
TEST_F(Outputs, GuidesFromShapeKeepTheirCurvesInPlaceAndAdoptedGuidesFollowThem)
{
    ASSERT_EQ(RunScene(R"({"nodes": [
      {"name": "Curves", "position": {"keys": [[0, [0, 60, 0]], [4800, [0, 60, 30]]]},
       "object": {"splines": [[[0, 0, 0], [10, 5, 20], [0, 10, 40]], [[20, 0, 0], [30, 0, 30]],
                              [[40, 0, 0], [40, 10, 30]], [[60, 0, 0], [65, 0, 30]]]}},
      {"name": "ShapeGuides", "object": {"class": "Guides from Shape", "parameters": {"shapes": ["Curves"], "pointCount": 5}}},
      {"name": "Head", "object": {"class": "Sphere", "parameters": {"radius": 20, "segs": 16}},
       "modifiers": [{"class": "Kv Guides from Surface", "parameters": {"count": 30, "guideLength": 10}},
                     {"class": "Kv Adopt External Guides", "parameters": {"controlObject": "ShapeGuides"}}]}],
      "times": [0, 4800], "outputs": {}})"),
              0)
        << err;
    EXPECT_NE(out.find("'ShapeGuides' at 0: 4 viewport strands, 20 points, box (0.000 60.000 0.000)-(65.000 70.000 40.000)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("'ShapeGuides' at 4800: 4 viewport strands, 20 points, box (0.000 60.000 30.000)-(65.000 70.000 70.000)\n"),
              std::string::npos)
        << out;
    const auto box = [&](const std::string& lead) {
        const size_t at = out.find(lead);
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    const std::string still = box("'Head' at 0: "), moved = box("'Head' at 4800: ");
    ASSERT_FALSE(still.empty()) << out;
    ASSERT_FALSE(moved.empty()) << out;
    EXPECT_NE(still.substr(still.find(':')), moved.substr(moved.find(':'))) << "the adopted guides follow the curves";
}

// Guides from Shape publishes no scripting interface: its hair file is the File menu export's, and
// read back as baked guides it gives the same strands.
TEST_F(Outputs, AGuidesFromShapeNodeIsAStrandsOutputThatReadsBackTheSame)
{
    ASSERT_EQ(RunScene(R"({"nodes": [
      {"name": "Curves", "position": [0, 60, 0],
       "object": {"splines": [[[0, 0, 0], [10, 5, 20], [0, 10, 40]], [[20, 0, 0], [30, 0, 30]], [[40, 0, 0], [40, 10, 30]]]}},
      {"name": "ShapeGuides", "object": {"class": "Guides from Shape", "parameters": {"shapes": ["Curves"], "pointCount": 5}}}],
      "outputs": {"strands": [{"node": "ShapeGuides", "kvh": "shape.kvh", "abc": "shape.abc"}]}})"),
              0)
        << err;
    EXPECT_NE(out.find("kvmax: wrote shape.kvh\n"), std::string::npos) << out;
    EXPECT_NE(out.find("kvmax: wrote shape.abc\n"), std::string::npos) << out;
    const std::string strands = "3 viewport strands, 15 points, box (0.000 60.000 0.000)-(40.000 70.000 40.000)\n";
    EXPECT_NE(out.find("'ShapeGuides' at 0: " + strands), std::string::npos) << out;
    ASSERT_EQ(RunScene(R"({"nodes": [{"name": "Back", "object": {"class": "BakedGuidesObject", "hairFile": "shape.kvh"}}],
      "outputs": {}})"),
              0)
        << err;
    EXPECT_NE(out.find("'Back' at 0: " + strands), std::string::npos) << out;
}

// A groom on the reference head with its guides on the scalp, a brush stroke and a cut: the session
// applies each edit to its cached guides in turn, the scene read back replays the merged record on
// the guides below, and the two differ in the last bits of some points. A saved scene reads back at
// any density; at these, points held against each other rounded to a thousandth fell on both sides
// of a rounding step and failed the read-back.
TEST_F(Outputs, AGroomStrokedAndCutReadsBackAtEveryDensity)
{
    fs::copy_file(fs::path(KAVRILON_SOURCE_DIR) / "examples/head/head.obj", folder / "head.obj");
    for (int hairs : {2000, 4000}) {
        SCOPED_TRACE(hairs);
        const std::string count = std::to_string(hairs);
        ASSERT_EQ(RunScene(R"js({"nodes": [{"name": "Head", "object": {"obj": "head.obj"},
          "modifiers": [{"class": "Kv Guides from Surface",
                         "parameters": {"count": 300, "useMatID": true, "matID": 1, "guideLength": 15, "numSegs": 12}},
                        {"class": "Kv Surface Comb"},
                        {"class": "Kv Edit Guides"},
                        {"class": "Kv Hair from Guides",
                         "parameters": {"denseCount": )js" + count + R"js(, "count": )js" + count + R"js(, "useMatID": true, "matID": 1}}]}],
          "edit": {"node": "Head", "modifier": "Kv Edit Guides", "level": 3, "script": [
            "edit = $Head.modifiers[#Kv_Edit_Guides]",
            "edit.SetBrushType 1",
            "edit.SetBrushSize 200 200",
            "edit.DragBrush [320,200] [420,200] 4",
            "edit.SelectRoots #{1..150}",
            "edit.CutStrands()"]},
          "outputs": {"scene": "groom.kvscene"}})js"),
                  0)
            << err;
        EXPECT_NE(out.find("kvmax: read back groom.kvscene: the same meshes and strands\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("'Head' at 0: 0 strands"), std::string::npos) << out;
    }
}

// The read-back's comparison takes the last bits as the same and names the first strand and point
// that differ, with how far apart they are; counts and nodes that differ are named too.
TEST(StrandsFingerprintDifference, NamesTheFirstNodeStrandAndPointThatDiffer)
{
    const kvmax::NodeStrands head{"Head", {2, 3}, {0, 0, 0, 0, 0, 10, 5, 5, 0, 5, 5, 8, 5, 5, 16}};
    const kvmax::NodeStrands tail{"Tail", {1}, {100, 0, 0}};
    const auto moved = [&](size_t coordinate, float by) {
        kvmax::NodeStrands changed = head;
        changed.coordinates[coordinate] += by;
        return changed;
    };
    kvmax::NodeStrands notANumber = head;
    notANumber.coordinates[4] = std::nanf("");
    kvmax::NodeStrands shorter = head;
    shorter.pointCounts = {2, 2};
    shorter.coordinates.resize(12);
    struct Case {
        const char* what;
        std::vector<kvmax::NodeStrands> again;
        std::string difference;
    };
    const Case cases[] = {
        {"the same", {head, tail}, ""},
        // 16 and 5 carry a float's last bit at about 2e-6 and 5e-7.
        {"last bits", {moved(14, 4e-6f), tail}, ""},
        {"within the relative tolerance", {moved(12, 1.5e-3f), tail}, ""},
        {"a tip moved", {moved(13, 0.25f), tail}, "in 'Head' strand 1 point 2 is 0.25 away: (5 5.25 16) read back against (5 5 16) saved"},
        {"a point moved by 0.002", {moved(3, 0.002f), tail},
         "in 'Head' strand 0 point 1 is 0.002 away: (0.002 0 10) read back against (0 0 10) saved"},
        {"a strand shorter", {shorter, tail}, "in 'Head' strand 1 has 2 points read back against 3 saved"},
        {"a strand fewer", {kvmax::NodeStrands{"Head", {2}, {0, 0, 0, 0, 0, 10}}, tail},
         "in 'Head' 1 strands read back against 2 saved"},
        {"a node missing", {head}, "no strands in 'Tail' read back"},
        {"a node more", {head, tail, tail}, "strands in 'Tail' read back, which the saved scene did not have"},
        {"another node", {tail, head}, "strands in 'Tail' read back where the saved scene had 'Head'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kvmax::StrandsFingerprintDifference({head, tail}, c.again), c.difference);
    }
    // A float's last bits apart on the two sides of a thousandth's rounding step are the same.
    EXPECT_EQ(kvmax::StrandsFingerprintDifference({{"Head", {1}, {2.0004997f, 0, 0}}}, {{"Head", {1}, {2.0005002f, 0, 0}}}), "");
    // Not a number where both have it is the same; where a number was saved it is a difference.
    EXPECT_EQ(kvmax::StrandsFingerprintDifference({notANumber}, {notANumber}), "");
    EXPECT_EQ(kvmax::StrandsFingerprintDifference({head}, {notANumber}),
              "in 'Head' strand 0 point 1 is nan away: (0 nan 10) read back against (0 0 10) saved");
    // Where several points differ, the first is named.
    kvmax::NodeStrands twice = moved(5, 1.0f);
    twice.coordinates[14] += 1.0f;
    EXPECT_EQ(kvmax::StrandsFingerprintDifference({head}, {twice}),
              "in 'Head' strand 0 point 1 is 1 away: (0 0 11) read back against (0 0 10) saved");
}

// An OBJ's "usemtl" groups are material ids in order of first use from 1, so Guides from Surface
// keeps the faces of another group bald; an id no face has is named as such.
TEST_F(Outputs, ObjMaterialGroupsChooseWhereGuidesGrow)
{
    std::ofstream(folder / "two.obj") << "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\n"
                                         "v 20 0 0\nv 30 0 0\nv 30 10 0\nv 20 10 0\n"
                                         "usemtl skin\nf 1 2 3 4\nusemtl scalp\nf 5 6 7 8\nusemtl skin\nf 1 3 4\n";
    const auto scene = [](int id) {
        return R"({"nodes": [{"name": "Patch", "object": {"obj": "two.obj"},
                   "modifiers": [{"class": "Kv Guides from Surface",
                                  "parameters": {"count": 40, "guideLength": 5, "useMatID": true, "matID": )" +
               std::to_string(id) + R"(}}]}], "outputs": {}})";
    };
    for (const auto& [id, low, high] : {std::tuple{1, 0.0f, 10.0f}, std::tuple{2, 20.0f, 30.0f}}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(RunScene(scene(id)), 0) << err;
        const size_t at = out.find("'Patch' at 0: ");
        ASSERT_NE(at, std::string::npos) << out;
        float x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
        ASSERT_EQ(std::sscanf(out.c_str() + out.find("box (", at), "box (%f %f %f)-(%f %f %f)", &x0, &y0, &z0, &x1, &y1, &z1), 6)
            << out;
        EXPECT_GE(x0, low - 1e-3f) << out;
        EXPECT_LE(x1, high + 1e-3f) << out;
    }
    EXPECT_EQ(RunScene(scene(3)), 1);
    EXPECT_NE(err.find("Guides From Mesh: no face of the mesh has material id 3; no guides were made"), std::string::npos) << err;
}

// An exchange round trip compares the strands a render sees, so a baked import that shows a tenth
// in the viewport still matches; a mismatch says what differs. A failed run takes its exports back
// and leaves what was there before.
TEST_F(Outputs, ExchangeRoundTripsCompareRenderStrandsAndAFailedRunTakesItsExportsBack)
{
    const std::string other = R"({"name": "Other", "object": {"splines": [[[0, 0, 0], [40, 0, 0], [40, 30, 10]]]},
      "modifiers": [{"class": "Kv Guides on Spline", "parameters": {"count": 12, "randSeed": 7, "length": 20, "numPts": 6}}]})";
    const std::string shifted = R"({"name": "Shifted", "position": [0, 0, 5], "object": {"splines": [[[0, 0, 0], [40, 0, 0], [40, 30, 10]]]},
      "modifiers": [{"class": "Kv Guides on Spline", "parameters": {"count": 20, "randSeed": 7, "length": 20, "numPts": 6}}]})";
    const auto scene = [&](const std::string& sameAs) {
        return R"({"nodes": [)" + kPath + ", " + other + ", " + shifted + ", " + kMeshBall + R"(],
                  "exchange": [{"export": "p.abc", "nodes": ["Path"]}, {"export": "p.kvh", "nodes": ["Path"]},
                               {"import": "p.abc", "name": "Back", "sameAs": ")" + sameAs + R"("}],
                  "outputs": {"obj": "p.obj"}})";
    };
    ASSERT_EQ(RunScene(scene("Path")), 0) << err;
    EXPECT_NE(out.find("kvmax: imported p.abc: the same strands as 'Path'\n"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_regular_file(folder / "p.abc"));
    EXPECT_TRUE(fs::is_regular_file(folder / "p.kvh"));

    std::ofstream(folder / "p.abc") << "the previous archive";
    fs::remove(folder / "p.kvh");
    fs::remove(folder / "p.obj");
    const auto before = Files();
    struct Case {
        std::string sameAs, difference;
    };
    const Case cases[] = {
        {"Other", "20 render strands against 12"},
        {"Shifted", "strand 0 point 0 differs: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sameAs);
        EXPECT_EQ(RunScene(scene(c.sameAs)), 1);
        const std::string lead = "kvmax: scene.json: exchange[2].sameAs: the strands read from 'p.abc' are not those of '" +
                                 c.sameAs + "': " + c.difference;
        EXPECT_EQ(err.substr(0, lead.size()), lead) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(Files(), before) << "the exports are gone and the previous archive is back";
        EXPECT_EQ(Slurp(folder / "p.abc"), "the previous archive");
    }
}

// A closed pipe on the output (kvmax ... | head) or a file-size limit fails a write, never ends the
// process with the user's file set aside; a file an ended run set aside is named to the user.
TEST_F(Outputs, PipesLimitsAndEndedRunsLeaveNoUsersFileSetAside)
{
    const std::string scene = R"({"nodes": [)" + kPath + R"(, {"name": "Ball", "object": {"class": "Sphere", "parameters": {"segs": 64}}}],
                  "exchange": [{"export": "old.abc", "nodes": ["Path"]}],
                  "outputs": {"obj": "ball.obj"}})";
    std::ofstream(folder / "scene.json") << scene;
    const auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name != "scene.json" && name != "home" && name != "old.abc" && name != "ball.obj" && name != "out.txt" &&
                name != "err.txt")
                names.push_back(name);
        }
        return names;
    };
    struct Case {
        const char* what;
        std::string command;
        int status;
    };
    const std::string program = std::string("'") + KVMAX_PROGRAM + "' scene.json";
    const Case cases[] = {
        {"the reader of its output gone", "bash -c \"" + program + " | true; exit \\${PIPESTATUS[0]}\"", 0},
        {"under a file-size limit", "bash -c 'ulimit -f 8; exec " + program + "'", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(folder / "old.abc") << "the user's own";
        fs::remove(folder / "ball.obj");
        const std::string line = "cd '" + folder.string() + "' && XDG_CONFIG_HOME='" + (folder / "home").string() + "' " + c.command +
                                 " >out.txt 2>err.txt";
        const int status = std::system(line.c_str());
        err = Slurp(folder / "err.txt");
        ASSERT_TRUE(WIFEXITED(status)) << err;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << err;
        EXPECT_EQ(leftovers(), std::vector<std::string>()) << err;
        if (c.status == 0) {
            EXPECT_NE(Slurp(folder / "old.abc"), "the user's own");
            EXPECT_TRUE(fs::is_regular_file(folder / "ball.obj"));
        } else {
            EXPECT_EQ(Slurp(folder / "old.abc"), "the user's own");
            EXPECT_FALSE(fs::exists(folder / "ball.obj"));
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
    }
    // A file set aside by a run that has ended (its process gone) is named before this run writes
    // there, and left as it is; one of a run still going is that run's business.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string kept = "old.abc.kvmax-previous" + std::to_string(ended) + "-0";
    const std::string running = "ball.obj.kvmax-previous" + std::to_string(::getpid()) + "-0";
    std::ofstream(folder / kept) << "set aside";
    std::ofstream(folder / running) << "still in use";
    ASSERT_EQ(Run("scene.json"), 0) << err;
    EXPECT_NE(out.find("kvmax: '" + kept + "' holds what 'old.abc' held before a run that ended without putting it back"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find(running), std::string::npos) << out;
    EXPECT_EQ(Slurp(folder / kept), "set aside");
    EXPECT_EQ(Slurp(folder / running), "still in use");
}

// The reference head groomed as a studio does: guides on the scalp, 2000 hairs from them, of which
// the viewport shows about a tenth; the node stands off the origin, so world space shows.
const std::string kGroomedHead = R"({"name": "Head", "position": [5, -3, 2], "object": {"obj": "head.obj"},
  "modifiers": [{"class": "Kv Guides from Surface", "parameters": {"count": 60, "useMatID": true, "matID": 1, "guideLength": 5}},
                {"class": "Kv Hair from Guides", "parameters": {"denseCount": 2000, "count": 200}}]})";

// An Alembic exchange export that asks for the render version holds the whole groom, as the
// exporter's "Export Render Version" writes it, and its import is the same strands; without it the
// archive holds the viewport's share, and the failed round trip names both counts with their kind.
TEST_F(Outputs, AnAlembicExportWithTheRenderVersionRoundTripsTheWholeGroom)
{
    fs::copy_file(KAVRILON_SOURCE_DIR "/examples/head/head.obj", folder / "head.obj");
    const auto scene = [&](const std::string& exchange) {
        return R"({"nodes": [)" + kGroomedHead + R"(], "exchange": [)" + exchange + R"(], "outputs": {}})";
    };
    ASSERT_EQ(RunScene(scene(R"({"export": "render.abc", "nodes": ["Head"], "renderVersion": true},
                                {"import": "render.abc", "name": "Back", "sameAs": "Head"},
                                {"export": "viewport.abc", "nodes": ["Head"], "renderVersion": false})")),
              0)
        << err;
    EXPECT_NE(out.find("kvmax: imported render.abc: the same strands as 'Head'\n"), std::string::npos) << out;
    EXPECT_EQ(ArchiveCurves(folder / "render.abc", "Head"), 2000u);
    const size_t viewport = ArchiveCurves(folder / "viewport.abc", "Head");
    EXPECT_GT(viewport, 0u);
    EXPECT_LT(viewport, 400u);
    EXPECT_NE(out.find("kvmax: 'Head' at 0: " + std::to_string(viewport) + " viewport strands, "), std::string::npos) << out;

    EXPECT_EQ(RunScene(scene(R"({"export": "viewport.abc", "nodes": ["Head"]},
                                {"import": "viewport.abc", "name": "Back", "sameAs": "Head"})")),
              1);
    EXPECT_EQ(err, "kvmax: scene.json: exchange[1].sameAs: the strands read from 'viewport.abc' are not those of 'Head': " +
                       std::to_string(viewport) + " render strands against 2000\n");
}

// A failed export or import ends the run with one line naming the file and why, and leaves no file.
TEST_F(Outputs, FailedExportsAndImportsSayWhyInOneLine)
{
    fs::copy_file(KAVRILON_SOURCE_DIR "/examples/head/head.obj", folder / "head.obj");
    std::ofstream(folder / "junk.abc") << "not an archive";
    std::ofstream(folder / "junk.kvh") << "not hair at all";
    const std::string ball = R"({"name": "Ball", "object": {"class": "Sphere", "parameters": {"radius": 20}}})";
    const std::string both = kGroomedHead + ", " + ball;
    struct Case {
        std::string nodes, step;
        std::string message;  // after "kvmax: scene.json: exchange[0]."
    };
    const Case cases[] = {
        {both, R"({"import": "missing.abc", "name": "B"})", "import: the import of 'missing.abc' failed: there is no such file"},
        {both, R"({"import": "missing.kvh", "name": "B"})", "import: the import of 'missing.kvh' failed: there is no such file"},
        {both, R"({"import": "junk.abc", "name": "B"})", "import: the import of 'junk.abc' failed: Invalid Alembic archive type"},
        {both, R"({"import": "junk.kvh", "name": "B"})", "import: the import of 'junk.kvh' failed: Not a valid Kavrilon file: junk.kvh"},
        {both, R"({"import": "head.obj", "name": "B"})",
         "import: the import of 'head.obj' failed: no importer takes '.obj' files (only .abc, .kvh)"},
        {both, R"({"export": "head.xyz", "nodes": ["Head"]})",
         "export: the export to 'head.xyz' failed: no exporter takes '.xyz' files (only .abc, .kvh)"},
        {both, R"({"export": "ball.abc", "nodes": ["Ball"]})",
         "export: the export to 'ball.abc' failed: Please select a valid hair object to export"},
        {both, R"({"export": "ball.abc", "nodes": ["Ball"], "renderVersion": true})",
         "export: the export to 'ball.abc' failed: none of the nodes holds hair"},
        {both, R"({"export": "ball.kvh", "nodes": ["Ball"]})",
         "export: the export to 'ball.kvh' failed: Please select a valid hair object to export"},
        {ball, R"({"export": "ball.abc", "nodes": ["Ball"]})",
         "export: the export to 'ball.abc' failed: There are no Kavrilon hair objects present inside the scene"},
        {ball, R"({"export": "ball.abc", "nodes": ["Ball"], "renderVersion": true})",
         "export: the export to 'ball.abc' failed: There are no Kavrilon hair objects present inside the scene"},
    };
    const auto before = Files();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(RunScene(R"({"nodes": [)" + c.nodes + R"(], "exchange": [)" + c.step + R"(], "outputs": {}})"), 1);
        EXPECT_EQ(err, "kvmax: scene.json: exchange[0]." + c.message + "\n");
        EXPECT_EQ(Files(), before);
    }

    // A folder that takes no more bytes: the exporter's own reason, on the same line.
    SmallFileSystem disk(folder / "disk");
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a file system needs root (as CI runs)";
    disk.Fill();
    for (const char* name : {"disk/head.abc", "disk/head.kvh"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(RunScene(R"({"nodes": [)" + kGroomedHead + R"(], "exchange": [{"export": ")" + name +
                           R"(", "nodes": ["Head"]}], "outputs": {}})"),
                  1);
        const std::string lead = "kvmax: scene.json: exchange[0].export: the export to '" + std::string(name) + "' failed: ";
        EXPECT_EQ(err.substr(0, lead.size()), lead) << err;
        EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_FALSE(fs::exists(folder / name));
    }
}

// A modifier that fails while a step before the evaluation step evaluates its node (an export, a
// scene script) fails the run at that step: its failed result is never taken as the groom, and the
// user's file the export would have replaced is back.
TEST_F(Outputs, AModifierFailingBeforeTheEvaluationStepFailsTheRun)
{
    const std::string head = R"({"name": "Head", "object": {"class": "Sphere", "parameters": {"radius": 20}},
      "modifiers": [{"class": "Kv Guides from Surface", "parameters": {"count": 3, "guideLength": 5}},
                    {"class": "Kv Strand Detail", "parameters": {"viewCount": 999999999, "renderCount": 999999999}}]})";
    const std::string failed = "the plug-in reported an error: Detail would make 2999999997 or more points, more than a hair can hold\n";
    struct Case {
        std::string step, at;
    };
    const Case cases[] = {
        {R"("exchange": [{"export": "export.abc", "nodes": ["Head"]}])", "exchange[0].export: the export to 'export.abc' failed: "},
        {R"("script": ["KvGetStrandCount $Head"])", "script: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        std::ofstream(folder / "export.abc") << "the user's own";
        EXPECT_EQ(RunScene(R"({"nodes": [)" + head + "], " + c.step + R"(, "outputs": {"strands": [{"node": "Head", "kvh": "h.kvh"}]}})"), 1);
        const std::string last = "kvmax: scene.json: " + c.at + failed;
        ASSERT_GE(err.size(), last.size()) << err;
        EXPECT_EQ(err.substr(err.size() - last.size()), last) << err;
        EXPECT_EQ(Slurp(folder / "export.abc"), "the user's own");
        EXPECT_FALSE(fs::exists(folder / "h.kvh"));
    }
}

TEST_F(Outputs, StrandsAreTheWholeGroomUnlessTheViewportIsAskedFor)
{
    ASSERT_EQ(RunScene(R"({"nodes": [)" + kHead + R"(], "outputs": {"strands": [
                 {"node": "Head", "abc": "render.abc", "kvh": "render.kvh"},
                 {"node": "Head", "abc": "viewport.abc", "viewport": true}]}})"),
              0)
        << err;
    EXPECT_EQ(ArchiveCurves(folder / "render.abc", "Head"), 400u);
    const size_t viewport = ArchiveCurves(folder / "viewport.abc", "Head");
    EXPECT_NE(out.find("'Head' at 0: " + std::to_string(viewport) + " viewport strands"), std::string::npos)
        << "the viewport's share is what the viewport evaluates: " << out;
    EXPECT_LT(viewport, 100u);
    EXPECT_GT(Slurp(folder / "render.kvh").size(), 5 * Slurp(folder / "viewport.abc").size() / 4)
        << "the native file holds the whole groom too";

    std::ofstream(folder / "scene.json") << "{}";
    EXPECT_EQ(RunScene(R"({"nodes": [)" + kHead + R"(], "outputs": {"strands": [{"node": "Head", "abc": "a.abc", "viewport": 1}]}})"), 1);
    EXPECT_EQ(err, "kvmax: scene.json: outputs.strands[0].viewport: expected true or false\n");
}

// A failing run prints one line naming the scene's path and the reason, exits 1 and leaves the
// folder as it was: no output, no temporary, an older output untouched.
TEST_F(Outputs, FailingRunsSayWhyInOneLineAndWriteNothing)
{
    std::ofstream(folder / "junk.kvh") << "not hair at all";
    std::ofstream(folder / "old_0.kvh") << "older output";
    fs::create_directories(folder / "taken_4800.obj");
    const std::string guides = R"({"name": "G", "object": {"class": "BakedGuidesObject", "hairFile": "junk.kvh"}})";
    const std::string kBall = R"({"name": "Ball", "object": {"class": "Sphere", "parameters": {"radius": 20}}})";
    const std::string noHair = R"({"name": "Head", "object": {"class": "Sphere", "parameters": {"radius": 20}},
      "modifiers": [{"class": "Kv Guides from Surface", "parameters": {"count": 30}},
                    {"class": "Kv Hair from Guides", "parameters": {"denseCount": 0, "count": 0}}]})";
    struct Case {
        std::string nodes;
        std::string outputs;
        std::string message;  // after "kvmax: scene.json: "; @ stands for the folder
    };
    const Case cases[] = {
        {guides, "{}", "nodes[0].object.hairFile: Hair.Load: cannot read junk.kvh"},
        {kPath, R"({"strands": [{"node": "Path", "kvh": "missing/p.kvh"}]})",
         "outputs.strands[0].kvh: cannot write 'missing/p_0.kvh': the folder 'missing' does not exist"},
        {kPath, R"({"strands": [{"node": "Path", "abc": "missing/p.abc"}]})",
         "outputs.strands[0].abc: cannot write 'missing/p.abc': the folder 'missing' does not exist"},
        {kPath, R"({"scene": "junk.kvh/p.kvscene"})",
         "outputs.scene: cannot write 'junk.kvh/p.kvscene': the folder 'junk.kvh' does not exist"},
        // A count of 0 is refused with the parameter's range before anything is evaluated.
        {noHair, R"({"strands": [{"node": "Head", "kvh": "h.kvh"}]})",
         "nodes[0].modifiers[1].parameters.count: expected a whole number between 1 and 999999999"},
        {kBall, R"({"strands": [{"node": "Ball", "kvh": "b.kvh"}]})",
         "outputs.strands[0].kvh: cannot write 'b_0.kvh': the object holds no strands"},
        // The strands are made and staged before the mesh output fails: they must not be left behind.
        {kPath + ", " + kBall, R"({"strands": [{"node": "Path", "kvh": "old.kvh", "abc": "p.abc"}], "obj": "taken.obj", "png": "p.png"})",
         "outputs.obj: cannot write 'taken_4800.obj': not a regular file: taken_4800.obj"},
        // A NUL would cut the name short at the first C-string boundary and write another file.
        {kPath, R"({"obj": "old\u0000.obj"})", "outputs.obj: a file name holding a NUL character"},
        // Hair alone has no mesh to write: an empty file would read as success.
        {kHairHead, R"({"obj": "head.obj", "png": "head.png"})",
         "outputs.obj: 'Head' holds hair, not a mesh: add Kv Mesh From Strands to its modifiers"},
        {kPath, R"({"obj": "path.obj"})", "outputs.obj: 'Path' holds hair, not a mesh: add Kv Mesh From Strands to its modifiers"},
        {kPath, R"({"scene": "old\u0000.kvscene"})", "outputs.scene: a file name holding a NUL character"},
        {kPath, R"({"strands": [{"node": "Path", "kvh": "old\u0000.kvh"}]})",
         "outputs.strands[0].kvh: a file name holding a NUL character"},
        {kPath, R"({"groom": {"node": "Path", "file": "old\u0000.kvgroom"}})",
         "outputs.groom: a file name holding a NUL character"},
        // Two outputs of one file: the picture would be lost behind the mesh; the scene file itself;
        // a groom's name with the suffix its writer adds; names that are folders.
        {kPath + ", " + kBall, R"({"obj": "a.png", "png": "a.png"})", "outputs.png: 'a_0.png' is also written by outputs.obj"},
        {kPath + ", " + kBall, R"({"strands": [{"node": "Path", "abc": "p.abc"}, {"node": "Path", "abc": "./p.abc"}]})",
         "outputs.strands[1].abc: './p.abc' is also written by outputs.strands[0].abc"},
        {kPath + ", " + kBall, R"({"scene": "scene.json"})", "outputs.scene: 'scene.json' is the scene file itself"},
        {kPath + ", " + kBall, R"({"obj": "x.kvgroom", "groom": {"node": "Path", "file": "x_0"}})",
         "outputs.groom: 'x_0.kvgroom' is also written by outputs.obj"},
        {kPath, R"({"groom": {"node": "Path", "file": "sub/"}})", "outputs.groom.file: expected a file name, not a folder"},
        {kPath, R"({"groom": {"node": "Path", "file": "."}})", "outputs.groom.file: expected a file name, not a folder"},
    };
    const auto before = Files();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputs);
        EXPECT_EQ(RunScene(R"({"nodes": [)" + c.nodes + R"(], "times": [0, 4800], "outputs": )" + c.outputs + "}"), 1);
        std::string expected = "kvmax: scene.json: " + c.message + "\n";
        if (const size_t at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, folder.string());
        EXPECT_EQ(err, expected);
        EXPECT_EQ(Files(), before);
    }
}

// Outputs are named relative to the scene file's folder, or to the folder --output-dir names; a name
// that leaves it (absolute, or through "..") is refused with its place in the scene, writing nothing.
TEST_F(Outputs, OutputsLandBesideTheSceneOrInTheOutputFolderAndNeverOutside)
{
    fs::create_directories(folder / "sub");
    fs::create_directories(folder / "elsewhere");
    const auto write = [&](const std::string& outputs) {
        std::ofstream(folder / "sub" / "scene.json") << R"({"nodes": [)" + kPath + ", " + kMeshBall + R"(], "outputs": )" + outputs + "}";
    };
    write(R"({"obj": "p.obj", "strands": [{"node": "Path", "kvh": "p.kvh"}]})");
    ASSERT_EQ(Run("sub/scene.json"), 0) << err;
    EXPECT_TRUE(fs::is_regular_file(folder / "sub" / "p.obj"));
    EXPECT_TRUE(fs::is_regular_file(folder / "sub" / "p.kvh"));
    EXPECT_FALSE(fs::exists(folder / "p.obj"));
    ASSERT_EQ(Run("--output-dir elsewhere sub/scene.json"), 0) << err;
    EXPECT_TRUE(fs::is_regular_file(folder / "elsewhere" / "p.obj"));
    EXPECT_TRUE(fs::is_regular_file(folder / "elsewhere" / "p.kvh"));

    std::ofstream(folder / "victim.obj") << "someone else's";
    const std::string victim = (folder / "victim.obj").string();
    struct Case {
        std::string outputs, at, name;
    };
    const Case cases[] = {
        {R"({"obj": ")" + victim + R"("})", "outputs.obj", victim},
        {R"({"obj": "../victim.obj"})", "outputs.obj", "../victim.obj"},
        {R"({"scene": "a/../../victim.kvscene"})", "outputs.scene", "a/../../victim.kvscene"},
        {R"({"strands": [{"node": "Path", "kvh": "../victim.kvh"}]})", "outputs.strands[0].kvh", "../victim.kvh"},
        {R"({"strands": [{"node": "Path", "abc": ")" + victim + R"(.abc"}]})", "outputs.strands[0].abc", victim + ".abc"},
        {R"({"groom": {"node": "Path", "file": "../victim.kvgroom"}})", "outputs.groom", "../victim.kvgroom"},
    };
    for (const char* arguments : {"sub/scene.json", "--output-dir elsewhere sub/scene.json"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(arguments) + " " + c.outputs);
            write(c.outputs);
            EXPECT_EQ(Run(arguments), 1);
            EXPECT_EQ(err, "kvmax: sub/scene.json: " + c.at + ": '" + c.name + "' is outside the output folder\n");
            EXPECT_EQ(Slurp(folder / "victim.obj"), "someone else's");
            EXPECT_FALSE(fs::exists(folder / "victim.kvscene"));
            EXPECT_FALSE(fs::exists(folder / "victim.kvh"));
            EXPECT_FALSE(fs::exists(folder / "victim.kvgroom"));
            EXPECT_FALSE(fs::exists(folder / "victim.obj.abc"));
        }
    }
}

// A groom output is the file the groom writer makes: ".kvgroom" is added to a name without it, and
// that file is what is set aside and reported; a file of the name as given is someone else's and stays.
TEST_F(Outputs, AGroomOutputIsTheFileItsWriterMakesAndAFileOfTheGivenNameStays)
{
    const std::string ball = R"({"name": "Ball", "object": {"class": "Sphere", "parameters": {"radius": 7}},
      "modifiers": [{"class": "Kv Guides from Surface", "parameters": {"count": 20}}]})";
    struct Case {
        std::string file, written;
    };
    const Case cases[] = {{"groom.txt", "groom.txt.kvgroom"}, {"ball.kvgroom", "ball.kvgroom"}, {"Upper.KVGROOM", "Upper.KVGROOM.kvgroom"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::ofstream(folder / c.file) << "someone else's";
        std::ofstream(folder / c.written) << "the old groom";
        ASSERT_EQ(RunScene(R"({"nodes": [)" + ball + R"(], "outputs": {"groom": {"node": "Ball", "file": ")" + c.file + R"("}}})"), 0)
            << err;
        EXPECT_NE(out.find("kvmax: wrote " + (folder / c.written).string() + "\n"), std::string::npos) << out;
        EXPECT_NE(Slurp(folder / c.written).find("<Groom"), std::string::npos);
        if (c.file != c.written) {
            EXPECT_EQ(Slurp(folder / c.file), "someone else's");
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find("kvmax-previous"), std::string::npos) << entry.path();
    }
}

// --output-dir makes the folder it names, parents and all; only a path that cannot be a folder is refused.
TEST_F(Outputs, TheOutputFolderIsMadeWithItsParents)
{
    std::ofstream(folder / "scene.json") << R"({"nodes": [)" + kPath + ", " + kMeshBall + R"(], "outputs": {"obj": "p.obj"}})";
    ASSERT_EQ(Run("--output-dir new/deeper scene.json"), 0) << err;
    EXPECT_TRUE(fs::is_regular_file(folder / "new" / "deeper" / "p.obj"));
    std::ofstream(folder / "a-file") << "in the way";
    EXPECT_EQ(Run("--output-dir a-file/render scene.json"), 2);
    EXPECT_EQ(err.rfind("kvmax: cannot make the output folder 'a-file/render': ", 0), 0u) << err;
    EXPECT_EQ(Run("--output-dir a-file scene.json"), 2);
    EXPECT_EQ(err.rfind("kvmax: cannot make the output folder 'a-file'", 0), 0u) << err;
    EXPECT_EQ(Slurp(folder / "a-file"), "in the way");
}

// A folder that ships symbolic links out of itself: a folder link on the way is judged by where it
// leads, and a link in place of an output is replaced by the output, never written through.
TEST_F(Outputs, SymbolicLinksDoNotTakeOutputsOutOfTheFolder)
{
    fs::create_directories(folder / "sub");
    fs::create_directories(folder / "victim");
    std::ofstream(folder / "victim" / "x") << "someone else's";
    fs::create_directory_symlink("../victim", folder / "sub" / "link");
    fs::create_symlink("../victim/x", folder / "sub" / "out.obj");
    const auto write = [&](const std::string& outputs) {
        std::ofstream(folder / "sub" / "scene.json") << R"({"nodes": [)" + kPath + ", " + kMeshBall + R"(], "outputs": )" + outputs + "}";
    };
    for (const auto& [outputs, at, name] : {std::tuple<std::string, std::string, std::string>{R"({"obj": "link/x"})", "outputs.obj", "link/x"},
                                            {R"({"scene": "link/s.kvscene"})", "outputs.scene", "link/s.kvscene"},
                                            {R"({"strands": [{"node": "Path", "kvh": "link/p.kvh"}]})", "outputs.strands[0].kvh", "link/p.kvh"},
                                            {R"({"groom": {"node": "Path", "file": "link/g.kvgroom"}})", "outputs.groom", "link/g.kvgroom"}}) {
        SCOPED_TRACE(outputs);
        write(outputs);
        EXPECT_EQ(Run("sub/scene.json"), 1);
        EXPECT_EQ(err, "kvmax: sub/scene.json: " + at + ": '" + name + "' is outside the output folder\n");
        EXPECT_EQ(Slurp(folder / "victim" / "x"), "someone else's");
        EXPECT_EQ(std::distance(fs::directory_iterator(folder / "victim"), fs::directory_iterator()), 1);
    }
    // A link in place of each kind of output, the exchange's export among them.
    const std::vector<std::string> outputs = {"out.obj", "s.kvscene", "p.kvh", "p.abc", "g.kvgroom", "e.kvh"};
    for (const std::string& name : outputs)
        if (!fs::is_symlink(folder / "sub" / name))
            fs::create_symlink("../victim/x", folder / "sub" / name);
    std::ofstream(folder / "sub" / "scene.json")
        << R"({"nodes": [)" + kPath + ", " + kMeshBall +
               R"(], "exchange": [{"export": "e.kvh", "nodes": ["Path"]}], "outputs": {"obj": "out.obj", "scene": "s.kvscene",
             "strands": [{"node": "Path", "kvh": "p.kvh", "abc": "p.abc"}], "groom": {"node": "Path", "file": "g.kvgroom"}}})";
    ASSERT_EQ(Run("sub/scene.json"), 0) << err;
    for (const std::string& name : outputs) {
        EXPECT_FALSE(fs::is_symlink(folder / "sub" / name)) << name;
        EXPECT_FALSE(Slurp(folder / "sub" / name).empty()) << name;
    }
    EXPECT_EQ(Slurp(folder / "victim" / "x"), "someone else's");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "victim"), fs::directory_iterator()), 1);
}

TEST_F(Outputs, TheHostsProgressIsPrinted)
{
    ASSERT_EQ(RunScene(R"({"nodes": [)" + kHead + "," + kPath + R"(], "times": [0, 4800], "outputs": {}})"), 0) << err;
    // Not a terminal: a plain line per step, four nodes' evaluations in all.
    for (const char* line : {"kvmax: evaluating the scene 0%\n", "kvmax: evaluating the scene 25%\n",
                             "kvmax: evaluating the scene 50%\n", "kvmax: evaluating the scene 100%\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_EQ(out.find('\r'), std::string::npos);
}

TEST(KvmaxProgress, ATerminalSeesOneLineRedrawnAndALogOneLinePerStep)
{
    struct Case {
        bool terminal;
        std::string expected;
    };
    const Case cases[] = {
        {true, "\r\x1b[Kkvmax: Loading 0%\r\x1b[Kkvmax: Loading 40%\r\x1b[Kkvmax: Saving 40%\r\x1b[Kkvmax: Saving 100%\n"},
        {false, "kvmax: Loading 0%\nkvmax: Loading 40%\nkvmax: Saving 40%\nkvmax: Saving 100%\n"},
    };
    Interface* core = GetCOREInterface();
    for (const Case& c : cases) {
        std::ostringstream text;
        {
            kvmax::ProgressPrinter printer(text, c.terminal);
            core->ProgressStart("Loading", TRUE, [](void*) -> DWORD {
                Interface* host = GetCOREInterface();
                host->ProgressUpdate(40);
                host->ProgressUpdate(40);  // no change, nothing shown
                host->ProgressUpdate(40, TRUE, "Saving");
                host->ProgressUpdate(140);
                return 1;
            }, nullptr);
            core->ProgressEnd();
        }
        EXPECT_EQ(text.str(), c.expected) << c.terminal;
        // Gone with the printer.
        core->ProgressStart("Later", TRUE, nullptr, nullptr);
        core->ProgressEnd();
        EXPECT_EQ(text.str(), c.expected);
    }
}

// A message written in pieces while the terminal's line is up: the line is taken down before its
// first piece and drawn again once it ends a line; in a log it simply follows.
TEST(KvmaxProgress, AMessageGoesAboveTheRedrawnLine)
{
    struct Case {
        bool terminal;
        std::string expected;
    };
    const Case cases[] = {
        {true, "\r\x1b[Kkvmax: Loading 0%\r\x1b[Kkvmax: Loading 40%\r\x1b[Kkvmax: node 3 done\n\r\x1b[Kkvmax: Loading 40%"
               "\r\x1b[Kkvmax: Loading 60%\nkvmax: after\n"},
        {false, "kvmax: Loading 0%\nkvmax: Loading 40%\nkvmax: node 3 done\nkvmax: Loading 60%\nkvmax: after\n"},
    };
    Interface* core = GetCOREInterface();
    for (const Case& c : cases) {
        std::ostringstream text;
        {
            kvmax::ProgressPrinter printer(text, c.terminal);
            core->ProgressStart("Loading", TRUE, nullptr, nullptr);
            core->ProgressUpdate(40);
            text << "kvmax: " << "node " << 3 << " done\n";
            core->ProgressUpdate(60);
            core->ProgressEnd();
            text << "kvmax: after\n";
        }
        EXPECT_EQ(text.str(), c.expected) << c.terminal;
        // The stream writes to its own buffer again once the printer is gone.
        text << "x";
        EXPECT_EQ(text.str(), c.expected + "x");
    }
}

TEST_F(Outputs, TheConfigurationFolderIsMadeSoSettingsSaveAndTheLogGoesThere)
{
    const fs::path config = folder / "home" / "kvmax" / "plugcfg";
    ASSERT_EQ(Run("--help"), 0);
    EXPECT_NE(out.find("The plug-in's log: " + (config / "Kavrilon3dsMax.log").string() + "\n"), std::string::npos) << out;
    ASSERT_FALSE(fs::exists(config));
    ASSERT_EQ(Run("-e 'KvUsePolygonViewportHair 2'"), 0) << err;
    EXPECT_NE(Slurp(config / "Kavrilon.ini").find("UsePolygonViewportHair=2"), std::string::npos);
    EXPECT_NE(Slurp(config / "Kavrilon3dsMax.log").find("Log starts on "), std::string::npos);
}

// What a save wrote beside the scene's temporary under its name follows the scene into place, or
// goes with a failed run; other files of the folder stay as they are.
TEST(KvmaxSceneCompanions, FollowTheSceneIntoPlaceOrGo)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("kvmax_companions_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string temporary = (folder / "head.kvscene.tmp7-0").string();
    const std::string target = (folder / "head.kvscene").string();
    for (const bool committed : {true, false}) {
        SCOPED_TRACE(committed ? "committed" : "failed");
        for (const char* name : {"head.kvscene.tmp7-0", "head.kvscene.tmp7-0_Kv Zelk Physics_ab.h5",
                                 "head.kvscene.tmp7-0x_other.h5", "head.kvscene.tmp7-01_other.h5"})
            std::ofstream(folder / name) << name;
        {
            kvmax::SceneCompanions companions;
            companions.Track(temporary, target);
            std::string error;
            if (committed) {
                EXPECT_TRUE(companions.MoveIntoPlace(error)) << error;
            }
        }
        EXPECT_EQ(fs::exists(folder / "head.kvscene_Kv Zelk Physics_ab.h5"), committed);
        EXPECT_FALSE(fs::exists(folder / "head.kvscene.tmp7-0_Kv Zelk Physics_ab.h5"));
        for (const char* kept : {"head.kvscene.tmp7-0", "head.kvscene.tmp7-0x_other.h5", "head.kvscene.tmp7-01_other.h5"})
            EXPECT_TRUE(fs::exists(folder / kept)) << kept;
        if (committed) {
            EXPECT_EQ(Slurp(folder / "head.kvscene_Kv Zelk Physics_ab.h5"), "head.kvscene.tmp7-0_Kv Zelk Physics_ab.h5");
        }
        fs::remove(folder / "head.kvscene_Kv Zelk Physics_ab.h5");
    }
    fs::remove_all(folder);
}

// The preset maker's gizmo box is the step's "size" where given, else the source's bounds: the
// recorded matrix maps the source into the box, whose half sizes it divides by.
TEST_F(Outputs, APresetsSizeIsTheMakersGizmoBox)
{
    const auto matrixLine = [&](const std::string& name) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder / "home"))
            if (entry.path().filename() == name + ".kvp") {
                std::istringstream lines(Slurp(entry.path()));
                for (std::string line; std::getline(lines, line);)
                    if (line.find("kvp.SetMatrix") != std::string::npos)
                        return line.substr(line.find("kvp."));
            }
        return std::string("no preset ") + name;
    };
    const std::string head = R"({"nodes": [{"name": "Head", "object": {"class": "Sphere", "parameters": {"radius": 10, "segs": 12}},
      "modifiers": [{"class": "Kv Guides from Surface", "parameters": {"count": 20, "guideLength": 5}}]}], "times": [0],)";
    ASSERT_EQ(RunScene(head + R"( "presets": [{"create": "Sized", "source": "Head", "size": [20, 40, 80]}], "outputs": {}})"), 0)
        << err;
    EXPECT_EQ(matrixLine("Sized"), "kvp.SetMatrix (matrix3 [0.1,0,0] [0,0.05,0] [0,0,0.025] [0,0,0])");
    // Without a size the box is the sphere's, its guides standing out of it.
    ASSERT_EQ(RunScene(head + R"( "presets": [{"create": "Bounded", "source": "Head"}], "outputs": {}})"), 0) << err;
    EXPECT_NE(matrixLine("Bounded"), matrixLine("Sized"));
    EXPECT_EQ(matrixLine("Bounded").rfind("kvp.SetMatrix (matrix3 [", 0), 0u) << matrixLine("Bounded");
}

// Mesh from Strands, as the refusal of a hair-only OBJ advises, makes the hair node a mesh the OBJ
// holds; beside a mesh node, a hair node is left out of the meshes.
TEST_F(Outputs, AHairNodeIsWrittenAsObjThroughMeshFromStrands)
{
    const std::string ball = R"({"name": "Ball", "object": {"class": "Sphere", "parameters": {"radius": 5}}, "position": [40, 0, 0]})";
    std::string meshed = kHairHead;
    meshed.insert(meshed.rfind(']'), R"(, {"class": "Kv Mesh From Strands"})");
    const auto objects = [&](const std::string& nodes) {
        std::vector<std::string> names;
        if (RunScene(R"({"nodes": [)" + nodes + R"(], "times": [0], "outputs": {"obj": "meshes.obj"}})") != 0)
            return std::vector<std::string>{"failed: " + err};
        std::istringstream lines(Slurp(folder / "meshes.obj"));
        int vertices = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("o ", 0) == 0)
                names.push_back(line.substr(2));
            vertices += line.rfind("v ", 0) == 0 ? 1 : 0;
        }
        if (vertices == 0)
            names.push_back("no vertices");
        fs::remove(folder / "meshes.obj");
        return names;
    };
    EXPECT_EQ(objects(meshed), std::vector<std::string>{"Head"});
    EXPECT_EQ(objects(kHairHead + ", " + ball), std::vector<std::string>{"Ball"});
}

// A preset baked without a "name" gives its node the preset's name, which later steps and outputs
// find it by; a second such node would make that name ambiguous and is refused.
TEST_F(Outputs, ABakedPresetWithoutANameTakesThePresetsName)
{
    const std::string nodes = R"({"nodes": [{"name": "Source", "object": {"class": "Sphere", "parameters": {"radius": 10, "segs": 12}},
      "modifiers": [{"class": "Kv Guides from Surface", "parameters": {"count": 20, "guideLength": 5}}]},
      {"name": "Head", "object": {"obj": ")" KAVRILON_SOURCE_DIR R"(/examples/head/head.obj"}, "position": [40, 0, 0]}], "times": [0],)";
    const std::string create = R"({"create": "Groom Preset", "source": "Source"})";
    const std::string bake = R"({"bake": "Groom Preset", "on": "Head"})";
    ASSERT_EQ(RunScene(nodes + R"( "presets": [)" + create + ", " + bake +
                       R"(], "outputs": {"strands": [{"node": "Groom Preset", "kvh": "baked.kvh"}]}})"),
              0)
        << err;
    EXPECT_NE(out.find("kvmax: baked preset Custom/Groom Preset on 'Head' as 'Groom Preset'\n"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_regular_file(folder / "baked.kvh"));
    EXPECT_EQ(RunScene(nodes + R"( "presets": [)" + create + ", " + bake + ", " + bake + R"(], "outputs": {}})"), 1);
    EXPECT_EQ(err, "kvmax: scene.json: presets[2].bake: a node named 'Groom Preset' is already in the scene: give the baked node a \"name\"\n");
    // Made again where nothing can be written: the preset made before is no success of this run.
    fs::path made;
    for (const auto& entry : fs::recursive_directory_iterator(folder / "home"))
        if (entry.path().filename() == "Groom Preset.kvp")
            made = entry.path();
    ASSERT_FALSE(made.empty()) << "no preset in the configuration folder";
    const std::string kept = Slurp(made);
    std::ofstream(folder / "scene.json") << nodes + R"( "presets": [)" + create + R"(], "outputs": {}})";
    // The log goes through a pipe, outside the limit.
    const std::string line = "cd '" + folder.string() + "' && XDG_CONFIG_HOME='" + (folder / "home").string() +
                             "' bash -c \"bash -c 'ulimit -f 0; exec " + KVMAX_PROGRAM +
                             " scene.json' 2>&1 | cat >log.txt; exit \\${PIPESTATUS[0]}\"";
    const int status = std::system(line.c_str());
    const std::string log = Slurp(folder / "log.txt");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << log;
    EXPECT_NE(log.find("presets[0].create: no preset was written for 'Groom Preset' (the one made before is left as it was)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("created preset"), std::string::npos) << log;
    EXPECT_EQ(Slurp(made), kept);
}

}  // namespace
