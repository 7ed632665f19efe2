// Parameter values in a scene file: every parameter type the classes have takes the form
// docs/scene-file.md gives and reads back the same in a script, in the run and in the saved scene;
// what a scene cannot set is refused with one line.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "programs/kvmax/kvmax.h"
#include "programs/kvmax/tests/ownfolder.h"

namespace {

// What one run leaves behind: its return code and the complete text of both streams.
struct KvmaxRun {
    int code;
    std::string out;
    std::string err;
};

class SceneParameters : public InOwnFolder {
protected:
    SceneParameters() : InOwnFolder("kvmax_parameters_") {}
    // Runs the program inside the test process. The arguments are those after the program's name,
    // so the first is already the file to open.
    static KvmaxRun Kvmax(const std::vector<std::string>& arguments)
    {
        std::ostringstream out, err;
        const int code = kvmax::Run(arguments, out, err);
        return {code, out.str(), err.str()};
    }
    // Writes the scene to the current directory and passes its bare name, which is why the error
    // lines below begin with "scene.json" and not with a full path.
    KvmaxRun Scene(const std::string& json)
    {
        std::ofstream("scene.json") << json;
        return Kvmax({"scene.json"});
    }
};

// One value a scene sets and what a script prints of it.
struct TypeCase {
    // A label for failure messages; nothing is looked up by it.
    const char* type;
    const char* read;     // the script's expression
    const char* printed;  // what print gives
};

// Head: Guides from Surface, Strand Detail, Oscillator, Strand Gravity (the top, modifiers[1]).
// Mesh: Guides From Particles, Strand Animation, Mesh From Strands, Hair from Guides, Hair
// Clustering (the top). Their values, one or more per parameter type.
const char* const kTypesScene = R"({"nodes": [
  {"name": "Other"},
  {"name": "Head", "object": {"class": "Sphere", "parameters": {"radius": 12.5, "segs": 16}},
   "modifiers": [
     {"class": "Kv Guides from Surface", "parameters": {"count": 30, "guideLength": 10, "randomness": 0.25}},
     {"class": "Kv Strand Detail", "parameters": {"angleThreshold": 0.5}},
     {"class": "Kv Oscillator", "parameters": {"gravity": [0, 0, -1]}},
     {"class": "Kv Strand Gravity", "parameters": {"gravForce": 2.5, "forceChannel": 3, "wasInitialized": true,
        "gravDir": {"position": [1, 2, 3], "rotation": [0, 0, 0.7071068, 0.7071068], "scale": [2, 2, 2]},
        "strandGroupPattern": "1-3", "diagData": [-0.5, 1, 0, 1, 0.6, 0.4, 1, 0, 1.5, 0], "objects": ["Other"]}}]},
  {"name": "Mesh", "object": {"class": "Sphere"},
   "modifiers": [
     {"class": "Kv Guides From Particles", "parameters": {"startTime": 160}},
     {"class": "Kv Strand Animation", "parameters": {"animFilename": "none.abc"}},
     {"class": "Kv Mesh From Strands", "parameters": {"numChans": 2, "mapType": [1, 0], "createTextureAtlas": [true, false], "camera": "Other"}},
     {"class": "Kv Hair from Guides", "parameters": {"partPts": [[1, 2, 3], [4, 5, 6]]}},
     {"class": "Kv Hair Clustering", "parameters": {"globKnotsTM": [{"position": [1, 2, 3]}, {"scale": [2, 3, 4]}]}}]}],
 "outputs": {"scene": "types.kvscene"},
 "script": "types.ms"})";

TEST_F(SceneParameters, EveryParameterTypeTakesItsSceneFormAndReadsBack)
{
    // The script counts modifiers from 1 at the top of the stack, while the scene lists them from
    // the bottom up: of Mesh's five, the first listed is modifiers[5]. The order of the cases is
    // the order of the printed lines, and the first one's text also marks where they begin. Parts
    // left out of a matrix keep their neutral value: a position alone gives unit axes, a scale
    // alone gives the origin.
    const TypeCase cases[] = {
        {"float", "$Head.radius", "12.5"},
        {"percent", "$Head.modifiers[4].randomness", "0.25"},
        {"angle", "$Head.modifiers[3].angleThreshold", "0.5"},
        {"point3", "$Head.modifiers[2].gravity", "[0,0,-1]"},
        {"world", "$Head.modifiers[1].gravForce", "2.5"},
        {"int", "$Head.modifiers[1].forceChannel", "3"},
        {"bool", "$Head.modifiers[1].wasInitialized", "true"},
        // Scaled by 2, a quarter turn about Z, moved: as a node's transform is made.
        {"matrix3", "$Head.modifiers[1].gravDir", "(matrix3 [-2.38419e-07,2.0,0] [-2.0,-2.38419e-07,0] [0,0,2] [1,2,3])"},
        {"string", "$Head.modifiers[1].strandGroupPattern", "\"1-3\""},
        {"float list (a curve)", "$Head.modifiers[1].diagData", "#(-0.5, 1.0, 0.0, 1.0, 0.6, 0.4, 1.0, 0.0, 1.5, 0.0)"},
        {"node list", "$Head.modifiers[1].objects", "#($'Other')"},
        {"time", "$Mesh.modifiers[5].startTime", "160"},
        {"filename", "$Mesh.modifiers[4].animFilename", "\"none.abc\""},
        {"int list", "$Mesh.modifiers[3].mapType", "#(1, 0)"},
        {"bool list", "$Mesh.modifiers[3].createTextureAtlas", "#(true, false)"},
        {"node", "$Mesh.modifiers[3].camera", "$'Other'"},
        {"point3 list", "$Mesh.modifiers[2].partPts", "#([1,2,3], [4,5,6])"},
        {"matrix3 list", "$Mesh.modifiers[1].globKnotsTM",
         "#((matrix3 [1,0,0] [0,1,0] [0,0,1] [1,2,3]), (matrix3 [2,0,0] [0,3,0] [0,0,4] [0,0,0]))"},
    };
    // Built side by side, one line per case, so that line i of the output belongs to case i.
    std::string script, expected;
    for (const TypeCase& c : cases) {
        script += std::string("print ") + c.read + "\n";
        expected += std::string(c.printed) + "\n";
    }
    // The scene names this file under "script", so it has to exist before the scene runs.
    std::ofstream("types.ms") << script;
    const KvmaxRun built = Scene(kTypesScene);
    ASSERT_EQ(built.code, 0) << built.err;
    // The run prints other lines around the script's, so the comparison starts at the first value,
    // 12.5, and takes as many characters as are expected. This needs the run to print no 12.5
    // before the script does.
    const size_t from = built.out.find(cases[0].printed);
    ASSERT_NE(from, std::string::npos) << built.out;
    const std::string printed = built.out.substr(from, expected.size());
    EXPECT_EQ(printed, expected);
    // Comes from the program itself, which loads the scene it has just saved and compares the
    // results; without this line the saved file would be unproved at this point.
    EXPECT_NE(built.out.find("kvmax: read back types.kvscene: the same meshes and strands"), std::string::npos) << built.out;
    // Per case, so a failure names the type.
    for (size_t i = 0, at = 0; i < std::size(cases); ++i) {
        const size_t end = printed.find('\n', at);
        EXPECT_EQ(printed.substr(at, end - at), cases[i].printed) << cases[i].type;
        at = end == std::string::npos ? printed.size() : end + 1;
    }

    // The saved scene keeps every value.
    const KvmaxRun opened = Kvmax({"types.kvscene", "types.ms"});
    EXPECT_EQ(opened.code, 0) << opened.err;
    // This run loads the saved scene without any JSON and then runs the same script. Here the
    // whole output is compared, so opening a scene may print nothing of its own.
    EXPECT_EQ(opened.out, expected);
}

TEST_F(SceneParameters, WhatASceneCannotSetOrGivesInAnotherFormIsRefusedWithOneLine)
{
    struct Case {
        // The class name, set into the scene as the only modifier of the second node.
        const char* modifier;
        // A complete JSON member, name and value, placed as it stands between the braces of
        // "parameters".
        const char* parameters;
        // Continues the fixed start of the line, so it begins with the parameter's name and any
        // deeper path.
        const char* message;
    };
    // "Other" is nodes[0] and "Head", which carries the modifier, is nodes[1].
    const std::string at = "kvmax: scene.json: nodes[1].modifiers[0].parameters.";
    // A fault inside a list is named by its element: [0, 1, "x"] fails at diagData[2], because the
    // first two are numbers. Inside keys the path goes through the key, as in
    // gravDir.keys[0].scale. A list parameter given as keys is refused at "keys", before its
    // values matter.
    for (const Case& c : {
             Case{"Kv Dynamics", R"("nodeData": [])",
                  "nodeData: 'nodeData' is a reference target list parameter, which the class fills itself and a scene "
                  "file cannot set: a saved scene (.kvscene) keeps it"},
             Case{"Kv Strand Gravity", R"("gravDir": [1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0])",
                  "gravDir: expected a matrix as {\"position\": [x, y, z], \"rotation\": [x, y, z, w], \"scale\": [x, y, z]}"},
             Case{"Kv Strand Gravity", R"("gravDir": {"rotate": [0, 0, 0, 1]})",
                  "gravDir.rotate: unknown key (known: position, rotation, scale)"},
             Case{"Kv Strand Gravity", R"("gravDir": {"rotation": [0, 0, 0, 0]})",
                  "gravDir.rotation: a quaternion of length 0 is no rotation"},
             Case{"Kv Strand Gravity", R"("gravDir": {"keys": [[0, {"scale": [1, 2]}]]})",
                  "gravDir.keys[0].scale: expected three numbers"},
             Case{"Kv Strand Gravity", R"("diagData": 0.5)", "diagData: expected a list of float values"},
             Case{"Kv Strand Gravity", R"("diagData": [0, 1, "x"])", "diagData[2]: expected a number"},
             Case{"Kv Strand Gravity", R"("diagData": {"keys": [[0, [0, 1]]]})",
                  "diagData.keys: a list parameter is not animated: give the list itself"},
             Case{"Kv Strand Gravity", R"("objects": ["Other", "Nobody"])", "objects[1]: expected the name of a node listed before"},
             // The modifier's own node would make a loop: the list leaves it out, and the scene hears of it.
             Case{"Kv Strand Gravity", R"("objects": ["Head"])", "objects[0]: the node was refused"},
             Case{"Kv Guides from Surface", R"("randomness": 2)", "randomness: expected a number between 0 and 1"},
             Case{"Kv Mesh From Strands", R"("createTextureAtlas": [true, "yes"])", "createTextureAtlas[1]: expected true or false"},
             Case{"Kv Hair from Guides", R"("partPts": [[1, 2, 3], [1, 2]])", "partPts[1]: expected three numbers"},
         }) {
        // The checks below are the same for each case, so the trace tells which one failed.
        SCOPED_TRACE(c.parameters);
        // "Other" stands first because a node reference finds only nodes listed before it; this
        // leaves the second name in ["Other", "Nobody"] as the one at fault. The outputs are
        // empty, so the error can come only from reading the scene.
        const KvmaxRun run = Scene(std::string(R"({"nodes": [{"name": "Other"}, {"name": "Head", "object": {"class": "Sphere"},
            "modifiers": [{"class": ")") + c.modifier + R"(", "parameters": {)" + c.parameters + R"(}}]}], "outputs": {}})");
        EXPECT_EQ(run.code, 1);
        // Comparing the complete stream also shows that one line was written and nothing after it.
        EXPECT_EQ(run.err, at + c.message + "\n");
    }
}

}  // namespace
