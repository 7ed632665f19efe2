/*
 * Drives RunSceneFile with whole scene files and checks its return code, its two text streams and
 * the files it writes. The fixture puts the JSON into scene.json, empties the streams and runs it,
 * so a test reads its results from the streams and from the current directory. The runs share the
 * one core interface of the process, which is why the tests also look at what a run leaves in it:
 * nodes after a failure, and the master scale. Expected geometry is worked out by hand or by
 * evaluating the saved scene again.
 */
#include "programs/kvmax/scenemode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/max/core/interface.h"
#include "platform/max/core/inode.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/viewport/pngfile.h"
#include "programs/kvmax/objfile.h"
#include "programs/kvmax/tests/ownfolder.h"

namespace {

namespace fs = std::filesystem;

// Runs a scene file in a fresh folder of its own, as the current directory.
class SceneMode : public InOwnFolder {
protected:
    SceneMode() : InOwnFolder("kvmax_scene_") {}
    // May be called several times in one test: scene.json is overwritten and the streams then hold
    // the last run only, while output files of earlier runs stay in the folder. The temporary
    // ofstream closes at the end of its statement, so the text is on disk before the run opens it.
    int Run(const std::string& json)
    {
        std::ofstream(folder / "scene.json") << json;
        out.str("");
        err.str("");
        return kvmax::RunSceneFile((folder / "scene.json").string(), out, err);
    }
    std::ostringstream out, err;
};

TEST_F(SceneMode, TheExampleWritesASceneThatEvaluatesToTheSameObj)
{
    // The example is read from the source tree but run as a copy in the test's folder, so its
    // outputs land there and not beside the original.
    std::string example = Slurp(fs::path(KAVRILON_SOURCE_DIR) / "examples/scenes/sphere-stack.json");
    ASSERT_FALSE(example.empty());
    ASSERT_EQ(Run(example), 0) << err.str();
    EXPECT_EQ(err.str(), "");
    ASSERT_TRUE(fs::exists("sphere-stack.kvscene"));
    // With more than one time in the scene, each output name gets the time in ticks before its
    // extension: sphere-stack.obj becomes sphere-stack_0.obj and sphere-stack_2400.obj.
    const std::string at2400 = Slurp("sphere-stack_2400.obj");
    ASSERT_FALSE(at2400.empty());
    EXPECT_NE(at2400, Slurp("sphere-stack_0.obj")) << "the offset is animated";

    // Read back independently: the loaded scene's meshes are the OBJ's.
    Interface* core = GetCOREInterface();
    std::string error;
    ASSERT_EQ(LoadScene(*core, "sphere-stack.kvscene", error), IO_OK) << error;
    std::vector<std::pair<std::string, Mesh>> meshes;
    // The order matters: the OBJ text is compared as a whole below, so the meshes must be gathered
    // in the order in which the run wrote the nodes.
    for (const char* name : {"Ball", "Floor"}) {
        INode* node = core->GetINodeByName(name);
        ASSERT_NE(node, nullptr);
        ObjectState os = node->EvalWorldState(2400);
        auto* tri = static_cast<TriObject*>(os.obj->ConvertToType(2400, triObjectClassID));
        // Taken as a copy, because the object it comes from may be deleted on the next line.
        Mesh mesh = tri->mesh;
        // ConvertToType may hand back the evaluated object itself or a new one. Only a new one is
        // the caller's to delete; the other still belongs to the node's pipeline.
        if (tri != os.obj)
            tri->DeleteThis();
        // The evaluated mesh is in object space, while the OBJ holds world positions, so each
        // vertex goes through the node's object transform at the same time of 2400.
        for (Point3& p : mesh.verts)
            p = p * node->GetObjectTM(2400);
        meshes.emplace_back(name, mesh);
    }
    // Comparing the text rather than the floats also covers the numbering and the formatting,
    // since both sides are made by the same kind of OBJ writer.
    EXPECT_EQ(kvmax::WriteObjText(meshes), at2400);
    // Takes the loaded nodes out of the shared core again, so they do not carry over into what
    // runs next in this process.
    core->ResetScene();

    // One viewport picture per time: the whole scene framed inside it, the ball moved between them.
    RasterImage pictures[2];
    for (int i = 0; i < 2; ++i) {
        const std::string name = i == 0 ? "sphere-stack_0.png" : "sphere-stack_2400.png";
        ASSERT_TRUE(ReadPng(name, pictures[i], &error)) << error;
        const RasterImage& picture = pictures[i];
        ASSERT_EQ(picture.width, 640);
        ASSERT_EQ(picture.height, 480);
        // The top left pixel serves as the background colour. The edge check below backs this up:
        // if the scene covered that corner but not the whole border, some edge pixel would differ
        // from it.
        const uint8_t* background = picture.At(0, 0);
        int drawn = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                // Compares the four bytes of a pixel, so a change in alpha alone counts as drawn
                // too.
                const bool differs = std::memcmp(picture.At(x, y), background, 4) != 0;
                drawn += differs ? 1 : 0;
                if (x == 0 || y == 0 || x == picture.width - 1 || y == picture.height - 1) {
                    EXPECT_FALSE(differs) << name << ": the scene reaches the edge at " << x << ", " << y;
                }
            }
        // An eighth of 640 by 480 is 38400 pixels. Together with the clear border this bounds the
        // framing from both sides: the scene may be neither cut off nor tiny.
        EXPECT_GT(drawn, picture.width * picture.height / 8) << name;
        EXPECT_NE(out.str().find("kvmax: wrote " + name + "\n"), std::string::npos);
    }
    // Both pictures could pass the checks above while showing the same moment, so they are also
    // compared with each other.
    EXPECT_NE(pictures[0].rgba, pictures[1].rgba);
}

TEST_F(SceneMode, BadInputFailsWithOneLineNamingThePath)
{
    struct Case {
        const char* json;
        // The part of the line after the scene file's name, starting with the path of the faulty
        // value. Null leaves the wording open: the return code, the single line and the empty
        // scene are still checked.
        const char* message;
    };
    const std::string sphere = R"("object": {"class": "Sphere"})";
    // Indices in the paths count from 0 and point as deep as the fault lies. With rotation keys at
    // times 5 and 5, the second key's time is at fault, so the path ends in keys[1][0]; equal
    // times fail because they must strictly rise. In times [0, 160, 0] the repeat is named,
    // times[2], not the first 0. A parent must stand earlier in the list, so a name that comes
    // later or not at all gives the same message.
    for (const Case& c : {
             // An empty list is refused like a missing one: a scene needs at least one node.
             Case{R"({"nodes": []})", "nodes: expected a list of nodes"},
             Case{R"({"nodes": [{"name": "A", "object": {"class": "Teapot"}}], "outputs": {}})",
                  "nodes[0].object.class: unknown class 'Teapot' (known: Sphere, Box, Plane, Editable Mesh, Editable Poly, Editable Spline, Gravity, Camera)"},
             Case{R"({"nodes": [{"name": "A", "object": {"class": "Sphere", "parameters": {"radus": 2}}}], "outputs": {}})",
                  "nodes[0].object.parameters.radus: unknown parameter (known: radius, segs, smooth, hemisphere, chop, recenter, mapcoords)"},
             Case{R"({"nodes": [{"name": "A", "object": {"class": "Sphere", "parameters": {"segs": 2.5}}}], "outputs": {}})",
                  "nodes[0].object.parameters.segs: expected a whole number between 4 and 200"},
             Case{R"({"nodes": [{"name": "A", "object": {"class": "Sphere"}, "modifiers": [{"class": "Offset", "parameters": {"amount": {"keys": [[0]]}}}]}], "outputs": {}})",
                  "nodes[0].modifiers[0].parameters.amount.keys[0]: expected [time in ticks, value]"},
             Case{R"({"nodes": [{"name": "A", "parent": "B"}], "outputs": {}})", "nodes[0].parent: no node of that name before this one"},
             Case{R"({"nodes": [{"name": "A", "position": [1, 2]}], "outputs": {}})", "nodes[0].position: expected three numbers"},
             Case{R"({"nodes": [{"name": "A", "position": {"keys": [[0, [1, 2, 3]], [5, [1]]]}}], "outputs": {}})",
                  "nodes[0].position.keys[1][1]: expected three numbers"},
             Case{R"({"nodes": [{"name": "A", "rotation": {"keys": [[5, [0, 0, 0, 1]], [5, [0, 0, 1, 0]]]}}], "outputs": {}})",
                  "nodes[0].rotation.keys[1][0]: key times must rise"},
             Case{R"({"nodes": [{"name": "A", "rotation": [0, 0, 0, 0]}], "outputs": {}})",
                  "nodes[0].rotation: a quaternion of length 0 is no rotation"},
             Case{R"({"nodes": [{"name": "A"}], "times": [0, 160, 0], "outputs": {}})",
                  "times[2]: 0 is listed twice: its outputs would overwrite each other"},
             Case{R"({"nodes": [{"name": "A"}], "playback": 1, "outputs": {}})", "playback: expected true or false"},
             Case{R"({"nodes": [{"name": "A"}], "create": [{"class": "Sphere", "pick": "B"}], "outputs": {}})",
                  "create[0].pick: expected the name of a node"},
             Case{R"({"nodes": [{"name": "A", "object": {"class": "Sphere"}}], "create": [{"class": "Sphere", "pick": "A"}], "outputs": {}})",
                  "create[0].class: the class is not created with the mouse"},
             Case{R"({"nodes": [{"name": "A"}], "times": [0.5], "outputs": {}})", "times[0]: expected a whole number of ticks between -2147483648 and 2147483647"},
             Case{R"({"nodes": [{"name": "A"}], "outputs": {"alembic": "a.abc"}})",
                  "outputs.alembic: unknown key (known: scene, obj, png, render, groom, strands, mentalray)"},
             Case{R"({"nodes": [{"name": "A", "object": {"class": "Sphere", "hairFile": "g.kvh"}}], "outputs": {}})", nullptr},
             Case{R"({"nodes": [{"name": "A", "object": {"class": "Sphere"}, "collapse": 1}], "outputs": {}})",
                  "nodes[0].collapse: expected true or false"},
             Case{R"({"nodes": [{"name": "A", "object": {"class": "Sphere"}, "collapse": true}], "outputs": {}})",
                  "nodes[0].collapse: the stack's result does not collapse"},
             Case{R"({"nodes": [{"name": "A"}], "outputs": {"strands": "a.kvh"}})",
                  "outputs.strands: expected a list of {\"node\", \"kvh\", \"abc\"}"},
             Case{R"({"nodes": [{"name": "A"}], "outputs": {"strands": [{"node": "B", "kvh": "a.kvh"}]}})",
                  "outputs.strands[0].node: expected the name of a node"},
             Case{R"({"nodes": [{"name": "A"}], "outputs": {"strands": [{"node": "A", "kvhs": "a.kvh"}]}})",
                  "outputs.strands[0].kvhs: unknown key (known: node, kvh, abc, viewport)"},
             Case{R"({"nodes": [{"name": "A"}], "outputs": {"groom": {"node": "A", "file": "a.kvgroom", "records": 1}}})",
                  "outputs.groom.records: unknown key (known: node, file)"},
             Case{R"({"nodes": [{"name": "A", "object": {"class": "Sphere"}}], "outputs": {"strands": [{"node": "A", "abc": "a.abc"}]}})",
                  "outputs.strands[0].abc: cannot write 'a.abc': the node holds no strands"},
             Case{R"({"nodes": [{"name": "A", "object": {"obj": "missing.obj"}}], "outputs": {}})", nullptr},
             Case{R"({"nodes": [{"name": "A"}], "outputs": {"mentalray": {"node": "A"}}})",
                  "outputs.mentalray: expected a list of {\"node\", \"kvh\", \"sameAs\"}"},
             Case{R"({"nodes": [{"name": "A"}], "outputs": {"mentalray": [{"node": "A", "kvh": "a.kvh", "same": "A"}]}})",
                  "outputs.mentalray[0].same: unknown key (known: node, kvh, sameAs)"},
             Case{R"({"nodes": [{"name": "A"}], "outputs": {"mentalray": [{"node": "A"}]}})",
                  "outputs.mentalray[0].kvh: expected a file name"},
             Case{R"({"nodes": [{"name": "A"}], "outputs": {"mentalray": [{"node": "A", "kvh": "a.kvh", "sameAs": "B"}]}})",
                  "outputs.mentalray[0].sameAs: expected the name of a node"},
             Case{R"({"nodes": [{"name": "A", "object": {"class": "Sphere"}}], "outputs": {"mentalray": [{"node": "A", "kvh": "a.kvh"}]}})",
                  "outputs.mentalray[0]: cannot write 'a.kvh': the node hands mental ray no geometry shader"},
             Case{R"({"nodes": [{"name": "A"}], "exchange": 3, "outputs": {}})",
                  "exchange: expected a list of {\"export\", \"nodes\"} and {\"import\", \"name\"}"},
             Case{R"({"nodes": [{"name": "A"}], "exchange": [{"export": "a.kvh"}], "outputs": {}})",
                  "exchange[0].nodes: expected the names of the nodes to export"},
             // No exporter takes the extension.
             Case{R"({"nodes": [{"name": "A"}], "exchange": [{"export": "a.xyz", "nodes": ["A"]}], "outputs": {}})",
                  "exchange[0].export: the export to 'a.xyz' failed: no exporter takes '.xyz' files"},
             Case{R"({"nodes": [{"name": "A"}], "exchange": [{"export": "a.abc", "nodes": ["A"], "renderVersion": 1}], "outputs": {}})",
                  "exchange[0].renderVersion: expected true or false"},
             Case{R"({"nodes": [{"name": "A"}], "exchange": [{"export": "a.kvh", "nodes": ["A"], "renderVersion": true}], "outputs": {}})",
                  "exchange[0].renderVersion: only the Alembic (.abc) exporter offers the render version"},
             Case{R"({"nodes": [{"name": "A"}], "exchange": [{"import": "a.kvh"}], "outputs": {}})",
                  "exchange[0].name: the imported node needs a name"},
             Case{R"({"nodes": [{"name": "A"}], "exchange": [{"import": "a.kvh", "name": "B"}], "outputs": {}})",
                  "exchange[0].import: the import of 'a.kvh' failed: there is no such file"},
         }) {
        EXPECT_EQ(Run(c.json), 1) << c.json;
        const std::string line = err.str();
        // One newline means that the error is reported once and that its text holds no line break
        // of its own.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        if (c.message) {
            // Compares the complete line: program name, full path of the scene file as it was
            // passed in, then the message.
            EXPECT_EQ(line, "kvmax: " + (folder / "scene.json").string() + ": " + c.message + "\n");
        }
        // Some cases fail only after nodes were made, for example at an output, so a failing run
        // has to clear the core before it returns.
        EXPECT_EQ(GetCOREInterface()->GetRootNode()->NumberOfChildren(), 0) << "a failed scene is not left behind";
    }
    (void)sphere;

    // Nesting past the reader's limit is a bad file like any other, not a crash.
    {
        // The brackets are balanced, so the text is at fault only for its depth of 5000. The
        // message is therefore the reader's "not JSON" and carries no path into the scene.
        const std::string deep = R"({"nodes": [{"name": "A"}], "outputs": {}, "x": )" + std::string(5000, '[') + std::string(5000, ']') + "}";
        EXPECT_EQ(Run(deep), 1);
        const std::string line = err.str();
        EXPECT_EQ(line.rfind("kvmax: " + (folder / "scene.json").string() + ": not JSON: ", 0), 0u) << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    }

    // A picture that cannot be written fails the run with the reason on the same line.
    EXPECT_EQ(Run(R"({"nodes": [{"name": "A", "object": {"class": "Sphere"}}], "outputs": {"png": "no/such/a.png"}})"), 1);
    const std::string line = err.str();
    // Only the start is fixed; what follows the last colon is the reason for the failed write.
    EXPECT_EQ(line.rfind("kvmax: " + (folder / "scene.json").string() + ": outputs.png: cannot write 'no/such/a.png': ", 0), 0u) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
}

// A small OBJ on a full disk: the run fails and the previous file keeps its bytes (the write's
// failure shows only when the file is flushed and closed).
TEST_F(SceneMode, AnObjThatCannotBeWrittenFailsTheRunAndKeepsTheOldFile)
{
    // Mounts a small file system of its own on a folder below the test's, so that filling it
    // leaves the rest of the machine's disk alone.
    SmallFileSystem disk(folder / "disk");
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a file system needs root (as CI runs)";
    // The scene and the old OBJ must both be written before Fill, as there is no room for them
    // afterwards. The scene lies on the small disk too, because its output x.obj is expected
    // beside it, not in the current directory.
    std::ofstream(folder / "disk" / "scene.json")
        << R"({"nodes": [{"name": "A", "object": {"class": "Box"}}], "outputs": {"obj": "x.obj"}})";
    std::ofstream(folder / "disk" / "x.obj") << "old";
    disk.Fill();
    // This test calls RunSceneFile directly, since Run would write scene.json one folder higher,
    // so it has to empty the streams itself.
    out.str("");
    err.str("");
    EXPECT_EQ(kvmax::RunSceneFile((folder / "disk" / "scene.json").string(), out, err), 1) << out.str();
    // A file may be reported as written only once its close has succeeded; a message sent earlier
    // would show up here.
    EXPECT_EQ(out.str().find("wrote x.obj"), std::string::npos) << out.str();
    EXPECT_NE(err.str().find("outputs"), std::string::npos) << err.str();
    EXPECT_EQ(Slurp(folder / "disk" / "x.obj"), "old");
}

TEST_F(SceneMode, ObjFilesAsBaseObjects)
{
    // Four corners in the plane z = 0, each with a texture vertex of its own number, so a mix-up
    // of the two indices would show in the faces written out.
    std::ofstream("quad.obj") << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3 4/4\n";
    ASSERT_EQ(Run(R"({"nodes": [{"name": "Q", "position": [0, 0, 2], "object": {"obj": "quad.obj"}}],
                      "outputs": {"obj": "out.obj"}})"), 0) << err.str();
    // The node's position is worked into the vertices, so z = 0 becomes 2. The quad comes out as
    // two triangles fanned from its first corner, 1 2 3 and 1 3 4, with the texture indices going
    // along.
    EXPECT_EQ(Slurp("out.obj"), "# kvmax\no Q\nv 0 0 2\nv 1 0 2\nv 1 1 2\nv 0 1 2\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                "f 1/1 2/2 3/3\nf 1/1 3/3 4/4\n");
    // Keyed positions move the node between their times, and the scene file keeps the keys.
    ASSERT_EQ(Run(R"({"nodes": [{"name": "Q", "position": {"keys": [[0, [0, 0, 0]], [4800, [0, 0, 10]]]},
                                  "object": {"obj": "quad.obj"}}],
                      "times": [2400], "outputs": {"obj": "moving.obj", "scene": "moving.kvscene"}})"), 0) << err.str();
    // 2400 is half of 4800, so z is half of 10 and the corner (1, 1, 0) lands at (1, 1, 5). With a
    // single time in the scene the output name gets no suffix.
    EXPECT_NE(Slurp("moving.obj").find("v 1 1 5\n"), std::string::npos) << Slurp("moving.obj");
    // Keyed rotations turn it by slerp between theirs, each keyed value held between its own keys:
    // half way to a half turn about z is a quarter turn, and the position keys go on alone.
    ASSERT_EQ(Run(R"({"nodes": [{"name": "Q", "position": {"keys": [[0, [0, 0, 0]], [4800, [0, 0, 10]]]},
                                  "rotation": {"keys": [[0, [0, 0, 0, 1]], [2400, [0, 0, 1, 0]]]},
                                  "object": {"obj": "quad.obj"}}],
                      "times": [1200, 3600], "outputs": {"obj": "turning.obj", "scene": "turning.kvscene"}})"), 0) << err.str();
    // Gives the line of the third vertex, the corner (1, 1, 0), or an empty string if there are
    // fewer. The space in "v " keeps the "vt" lines out of the count.
    const auto third = [](const std::string& obj) {
        std::istringstream lines(obj);
        std::string line;
        for (int found = 0; std::getline(lines, line);)
            if (line.rfind("v ", 0) == 0 && ++found == 3)
                return line;
        return std::string();
    };
    // At 1200 the rotation is half way to its key at 2400, a quarter turn, which takes (1, 1) to
    // (-1, 1), and z is 1200 / 4800 * 10 = 2.5. At 3600 the rotation has passed its last key and
    // holds the half turn, (-1, -1), while z has gone on to 7.5.
    for (const auto& [file, expected] : {std::pair{"turning_1200.obj", Point3(-1.0f, 1.0f, 2.5f)}, std::pair{"turning_3600.obj", Point3(-1.0f, -1.0f, 7.5f)}}) {
        // Drops the leading v, so that the stream starts at the numbers.
        std::istringstream v(third(Slurp(file)).substr(1));
        Point3 p;
        v >> p.x >> p.y >> p.z;
        EXPECT_LT(Length(p - expected), 1e-5f) << file << ": " << third(Slurp(file));
    }
    // Only one vertex exists, so corner 1 is valid and corner 2 is the first bad one. The message
    // counts lines from 1 and names the OBJ, not the scene.
    std::ofstream("bad.obj") << "v 0 0 0\nf 1 2 3\n";
    EXPECT_EQ(Run(R"({"nodes": [{"name": "Q", "object": {"obj": "bad.obj"}}], "outputs": {}})"), 1);
    EXPECT_NE(err.str().find("bad.obj:2: bad face corner '2'"), std::string::npos) << err.str();
}

// Position and rotation keyed at other, unevenly spaced times: at every time, each of them lies
// between its own keys, the other's keys changing nothing of it.
TEST_F(SceneMode, KeyedPositionAndRotationEachFollowTheirOwnKeys)
{
    std::ofstream("quad.obj") << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";
    // The six times cover the stretch before the first rotation key, both keys themselves, two
    // points between them and the stretch after the last.
    ASSERT_EQ(Run(R"({"nodes": [{"name": "Q", "position": {"keys": [[0, [0, 0, 0]], [4800, [0, 0, 10]]]},
                                  "rotation": {"keys": [[1200, [0, 0, 0, 1]], [3600, [0, 0, 1, 0]]]},
                                  "object": {"obj": "quad.obj"}}],
                      "times": [600, 1200, 1800, 2400, 3600, 4800], "outputs": {"obj": "q.obj"}})"), 0) << err.str();
    const float pi = 3.14159265f;
    struct Case {
        int time;
        float z;      // the position's own line from 0 to 10
        float angle;  // held before 1200 and after 3600, a half turn spread evenly between
    };
    // At 1800, for example, z is 1800 / 4800 * 10 = 3.75, and the angle is (1800 - 1200) / (3600 -
    // 1200), a quarter of the half turn, so pi / 4. If the rotation took over the position's keys,
    // 600 would already show a turn.
    for (const Case& c : {Case{600, 1.25f, 0.0f}, Case{1200, 2.5f, 0.0f}, Case{1800, 3.75f, pi / 4.0f}, Case{2400, 5.0f, pi / 2.0f},
                          Case{3600, 7.5f, pi}, Case{4800, 10.0f, pi}}) {
        const std::string file = "q_" + std::to_string(c.time) + ".obj";
        std::istringstream lines(Slurp(file));
        std::string line;
        // The body is empty: the loop ends with line holding the third vertex, the corner (1, 1,
        // 0).
        for (int found = 0; std::getline(lines, line) && !(line.rfind("v ", 0) == 0 && ++found == 3);)
            ;
        std::istringstream v(line.substr(1));
        Point3 p;
        v >> p.x >> p.y >> p.z;
        // The corner (1, 1, 0) turned about z by the angle, then moved up.
        const Point3 expected(std::cos(c.angle) - std::sin(c.angle), std::sin(c.angle) + std::cos(c.angle), c.z);
        // Measured as a distance, because sines and cosines in float leave small remainders where
        // the exact value is 0, and the OBJ text rounds as well.
        EXPECT_LT(Length(p - expected), 1e-4f) << file << ": " << line;
    }
}

TEST_F(SceneMode, TheMasterScaleLastsAsLongAsItsScene)
{
    Interface* core = GetCOREInterface();
    // Plays the host's own unit. It differs from the 100 the scenes ask for, so a scale that
    // outlived its scene would be seen.
    core->SetMasterScaleCentimeters(2.54);
    const std::string nodes = R"("nodes": [{"name": "A", "object": {"class": "Sphere"}}], "outputs": {})";
    // Zero, a negative number, a string and a list are refused, and so is 1e300, which is above 0
    // and still fits a double. Each gives the same message.
    for (const char* bad : {"0", "-1", "\"cm\"", "[100]", "1e300"}) {
        EXPECT_EQ(Run(std::string("{\"masterScale\": ") + bad + ", " + nodes + "}"), 1) << bad;
        EXPECT_EQ(err.str(), "kvmax: " + (folder / "scene.json").string() +
                                 ": masterScale: expected the centimetres of one system unit (a number above 0)\n");
    }
    ASSERT_EQ(Run("{\"masterScale\": 100, " + nodes + "}"), 0) << err.str();
    EXPECT_DOUBLE_EQ(core->GetMasterScale(UNITS_CENTIMETERS), 2.54) << "the next scene starts in the host's unit";
    // The scale here is valid and the node's parent is not, so this run fails for a reason that
    // has nothing to do with the scale.
    ASSERT_EQ(Run("{\"masterScale\": 100, \"nodes\": [{\"name\": \"A\", \"parent\": \"B\"}], \"outputs\": {}}"), 1);
    EXPECT_DOUBLE_EQ(core->GetMasterScale(UNITS_CENTIMETERS), 2.54) << "also after a failed scene";
}

}  // namespace
