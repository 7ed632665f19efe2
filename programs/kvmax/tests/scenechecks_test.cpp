#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "nativetools/stringtools.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/fp/interface.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/reference.h"
#include "programs/kvmax/kvmax.h"
#include "programs/kvmax/listclasses.h"
#include "programs/kvmax/tests/ownfolder.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    bool exited = false;  // false when a signal ended it
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the program in folder with the arguments (no shell), optionally with its address space
// limited so that a large allocation fails quickly.
Outcome RunProgram(const fs::path& folder, const std::vector<std::string>& arguments, rlim_t addressSpace = 0,
                   unsigned alarmSeconds = 0)
{
    const fs::path outFile = folder / "stdout.txt";
    const fs::path errFile = folder / "stderr.txt";
    std::vector<std::string> words{KVMAX_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(127);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (addressSpace) {
            const rlimit limit{addressSpace, addressSpace};
            setrlimit(RLIMIT_AS, &limit);
        }
        // A run that blocks ends with SIGALRM instead of hanging the test.
        if (alarmSeconds)
            alarm(alarmSeconds);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Outcome outcome{WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), Slurp(outFile), Slurp(errFile)};
    fs::remove(outFile);
    fs::remove(errFile);
    return outcome;
}

class SceneChecks : public InFreshFolder {
protected:
    SceneChecks() : InFreshFolder("kvmax_checks_") {}
    // The files of the folder other than the scene.
    std::vector<std::string> Written() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            if (entry.path().filename() != "scene.json")
                names.push_back(entry.path().filename().string());
        return names;
    }
};

// Every row fails with its exact last line on standard error, its exit code, no signal and no
// file written; the lines the plug-in's listener printed come before it where there are any.
TEST_F(SceneChecks, BadScenesEndWithOneLineAndWriteNothing)
{
    struct Case {
        int code;
        const char* message;
        bool onlyLine = true;
        rlim_t addressSpace = 0;
    };
    const std::string nodeA = R"({"nodes": [{"name": "A", )";
    const std::string outputs = R"(, "outputs": {"obj": "a.obj", "scene": "a.kvscene"}})";
    const std::string guides = R"("object": {"class": "Sphere"}, "modifiers": [{"class": "Kv Guides from Surface"}, )";
    const std::vector<std::pair<std::string, Case>> cases = {
        // The preset classes, offered by no panel, are named by their internal names; their
        // parameters are the gizmo's and their own.
        {nodeA + R"("object": {"class": "KavrHairPreset", "parameters": {"count": 5}}}])" + outputs,
         {1, "nodes[0].object.parameters.count: unknown parameter (known: gizmX, gizmY, gizmZ, distrObj, collapseGuides, category, fileName)"}},
        {nodeA + R"("object": {"class": "KavrPresetMaker", "parameters": {"count": 5}}}])" + outputs,
         {1, "nodes[0].object.parameters.count: unknown parameter (known: gizmX, gizmY, gizmZ, srcHair)"}},
        // Preset steps that name nothing usable: refused before the library is touched.
        {nodeA + R"("object": {"class": "Sphere"}}], "presets": 5)" + outputs,
         {1, "presets: expected a list of {\"create\", \"source\"} and {\"bake\", \"on\"} steps"}},
        {nodeA + R"("object": {"class": "Sphere"}}], "presets": [{"bake": "P", "on": "Nobody"}])" + outputs,
         {1, "presets[0].on: expected the name of a node of the scene"}},
        {nodeA + R"("object": {"class": "Sphere"}}], "presets": [{"create": "P", "source": "A"}])" + outputs,
         {1, "presets[0].create: no preset was written for 'P'"}},
        // A name longer than the maker's name field is refused, not cut.
        {nodeA + R"("object": {"class": "Sphere"}}], "presets": [{"create": ")" + std::string(300, 'p') + R"(", "source": "A"}])" + outputs,
         {1, "presets[0].create: the preset name is longer than the 127 characters a preset name holds"}},
        {nodeA + R"("object": {"class": "Sphere"}}], "presets": [{"make": "P"}])" + outputs,
         {1, "presets[0]: expected {\"create\": name, \"source\": node} or {\"bake\": name, \"on\": node}"}},
        // Strict JSON, refused with the parser's whole reason on one line: a trailing comma, a file cut short.
        {R"({"nodes": [{"name": "A"},], "outputs": {}})",
         {1, "not JSON: * Line 1, Column 26 Syntax error: value, object or array expected."}},
        {R"({"nodes": [{"name": "A", "object": {"class": "Sph)",
         {1, "not JSON: * Line 1, Column 46 Syntax error: value, object or array expected."}},
        // Nor what a lenient reader takes: comments (a comment's slashes inside a string are text), a
        // key given twice (a second "outputs" would replace the first), text after the scene.
        {"{\"nodes\": [{\"name\": \"A\"}], // mine\n\"outputs\": {}}", {1, "not JSON: * Line 1, Column 28 a comment (JSON has none)"}},
        {R"({"nodes": [{"name": "A/*B*/"}], /* mine */ "outputs": {}})", {1, "not JSON: * Line 1, Column 33 a comment (JSON has none)"}},
        {R"({"nodes": [{"name": "A"}], "outputs": {"obj": "a.obj"}, "outputs": {}})",
         {1, "not JSON: * Line 1, Column 57 Duplicate key: 'outputs'"}},
        {R"({"nodes": [{"name": "A"}], "outputs": {}} {"nodes": []})", {1, "not JSON: * Line 1, Column 43 Extra non-whitespace after JSON value."}},
        // Whole numbers beyond int, and values outside a parameter's declared range.
        {nodeA + guides + R"({"class": "Kv Hair from Guides", "parameters": {"count": 1e12}}]}])" + outputs,
         {1, "nodes[0].modifiers[1].parameters.count: expected a whole number between 1 and 999999999"}},
        {nodeA + R"("object": {"class": "Sphere", "parameters": {"segs": 100000}}}])" + outputs,
         {1, "nodes[0].object.parameters.segs: expected a whole number between 4 and 200"}},
        {nodeA + R"("object": {"class": "Sphere", "parameters": {"segs": true}}}])" + outputs,
         {1, "nodes[0].object.parameters.segs: expected a whole number between 4 and 200"}},
        {nodeA + R"("object": {"class": "Sphere"}, "modifiers": [{"class": "Kv Guides from Surface", "parameters": {"numSegs": 100000}}]}])" + outputs,
         {1, "nodes[0].modifiers[0].parameters.numSegs: expected a whole number between 2 and 9999"}},
        {nodeA + R"("object": {"class": "Sphere", "parameters": {"radius": -5}}}])" + outputs,
         {1, "nodes[0].object.parameters.radius: expected a number between 0 and 1000000"}},
        {nodeA + R"("object": {"class": "Sphere", "parameters": {"radius": {"keys": [[1e12, 5]]}}}}])" + outputs,
         {1, "nodes[0].object.parameters.radius.keys[0][0]: expected a whole number of ticks between -2147483648 and 2147483647"}},
        {nodeA + R"("position": {"keys": [[-3e9, [0, 0, 0]]]}}])" + outputs,
         {1, "nodes[0].position.keys[0][0]: expected a whole number of ticks between -2147483648 and 2147483647"}},
        {nodeA + R"("object": {"class": "Sphere"}}], "times": [0, 4294967296])" + outputs,
         {1, "times[1]: expected a whole number of ticks between -2147483648 and 2147483647"}},
        // Misspelt keys of a node, its object, a modifier and the scene.
        {nodeA + R"("positon": [0, 0, 1]}])" + outputs,
         {1, "nodes[0].positon: unknown key (known: name, parent, position, rotation, scale, object, modifiers, collapse, body, wireColor, material, diffuseMap)"}},
        // Physics bodies of a kind the host lacks, or without an object to shape them.
        {nodeA + R"("object": {"class": "Sphere"}, "body": "floating"}])" + outputs,
         {1, "nodes[0].body: expected \"kinematic\" or \"dynamic\""}},
        {nodeA + R"("body": "dynamic"}])" + outputs, {1, "nodes[0].body: a body needs an object on its node"}},
        {nodeA + R"("object": {"class": "Sphere", "parameter": {"radius": 2}}}])" + outputs,
         {1, "nodes[0].object.parameter: unknown key (known: class, parameters, obj, polygons, splines, hairFile, light)"}},
        {nodeA + R"("object": {"class": "Sphere"}, "modifiers": [{"class": "Offset", "paramters": {"amount": 2}}]}])" + outputs,
         {1, "nodes[0].modifiers[0].paramters: unknown key (known: class, parameters)"}},
        {R"({"nodes": [{"name": "A"}], "output": {"obj": "a.obj"}})",
         {1, "output: unknown key (known: nodes, times, outputs, grooms, script, exchange, edit, masterScale, effects, atmospherics, playback, create, materialEditor, presets)"}},
        {nodeA + R"("object": {"obj": "a.obj", "polygons": "yes"}}])" + outputs,
         {1, "nodes[0].object.polygons: expected true or false"}},
        // Inputs the plug-in cannot load, and an evaluation that runs out of memory: what the plug-in
        // reported comes first.
        {nodeA + R"("object": {"class": "Kv Baked Hair", "parameters": {"sourceFilePath1": "missing.abc"}}}])" + outputs,
         {1, "nodes[0]: 'A' could not be evaluated at 0 (the plug-in reported an error)", false}},
        {nodeA + R"("object": {"class": "Kv Baked Hair", "parameters": {"sourceFilePath1": "scene.json"}}}])" + outputs,
         {1, "nodes[0]: 'A' could not be evaluated at 0 (the plug-in reported an error)", false}},
        {nodeA + guides + R"({"class": "Kv Hair from Guides", "parameters": {"count": 99999999}}]}])" + outputs,
         {1, "nodes[0]: 'A' could not be evaluated at 0 (the plug-in reported an error)", false, rlim_t(4) << 30}},
    };
    const std::string prefix = "kvmax: " + (folder / "scene.json").string() + ": ";
    for (const auto& [json, c] : cases) {
        std::ofstream(folder / "scene.json") << json;
        const Outcome run = RunProgram(folder, {(folder / "scene.json").string()}, c.addressSpace);
        ASSERT_TRUE(run.exited) << "signal " << -run.code << " on " << json;
        EXPECT_EQ(run.code, c.code) << json << "\n" << run.err;
        const std::string last = prefix + c.message + "\n";
        ASSERT_GE(run.err.size(), last.size()) << json << "\n" << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - last.size()), last) << json;
        if (c.onlyLine)
            EXPECT_EQ(run.err, last) << json;
        else
            EXPECT_NE(run.err.find("Kavrilon Error: "), std::string::npos) << "the plug-in's report is printed: " << run.err;
        EXPECT_EQ(Written(), std::vector<std::string>()) << json;
    }
}

// A FIFO where a scene names a file to read is refused at once, as a device is: the reader would
// wait for a writer for good.
TEST_F(SceneChecks, AFifoNamedAsAnInputIsRefusedAtOnce)
{
    ASSERT_EQ(mkfifo((folder / "pipe.abc").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((folder / "pipe.kvh").c_str(), 0600), 0);
    const std::string head = R"({"nodes": [{"name": "A", "object": {"class": "Sphere"}, "modifiers": [{"class": "Kv Guides from Surface", "parameters": {"count": 10}})";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {head + R"(, {"class": "Kv Strand Animation", "parameters": {"animFilename": "pipe.abc"}}]}], "outputs": {}})", ""},
        {head + R"(]}], "exchange": [{"import": "pipe.kvh", "name": "B"}], "outputs": {}})",
         "exchange[0].import: the import of 'pipe.kvh' failed: Cannot import pipe.kvh: not a regular file"},
        {head + R"(]}], "exchange": [{"import": "pipe.abc", "name": "B"}], "outputs": {}})",
         "exchange[0].import: the import of 'pipe.abc' failed: Cannot import pipe.abc: not a regular file"},
    };
    for (const auto& [json, message] : cases) {
        std::ofstream(folder / "scene.json") << json;
        const Outcome run = RunProgram(folder, {(folder / "scene.json").string()}, 0, 60);
        ASSERT_TRUE(run.exited) << "signal " << -run.code << " on " << json;
        if (message.empty()) {
            // The modifier warns and leaves the strands as they came.
            EXPECT_EQ(run.code, 0) << run.err;
            EXPECT_NE((run.out + run.err).find("not a regular file"), std::string::npos) << run.out << run.err;
        } else {
            EXPECT_EQ(run.code, 1) << run.err;
            const std::string last = "kvmax: " + (folder / "scene.json").string() + ": " + message + "\n";
            ASSERT_GE(run.err.size(), last.size()) << run.err;
            EXPECT_EQ(run.err.substr(run.err.size() - last.size()), last);
        }
        fs::remove(folder / "a.obj");
    }
}

TEST_F(SceneChecks, AFailedCheckOfAScriptFunctionFailsTheScript)
{
    const Outcome failed = RunProgram(folder, {"-e", "KvResetClassParameters \"HairFromGuidesModifier\""});
    ASSERT_TRUE(failed.exited);
    EXPECT_EQ(failed.code, 1);
    EXPECT_NE(failed.out.find("Kavrilon Error: Assert failed: referenceTarget != nullptr\n"), std::string::npos) << failed.out;
    const std::string error = "-- Runtime error: the plug-in reported 1 failed check (above)\n";
    ASSERT_GE(failed.out.size(), error.size());
    EXPECT_EQ(failed.out.substr(failed.out.size() - error.size()), error) << failed.out;

    // Without an argument every class of the reset set is reset: no check fails.
    const Outcome reset = RunProgram(folder, {"-e", "KvResetClassParameters()"});
    EXPECT_EQ(reset.code, 0) << reset.out;
    EXPECT_EQ(reset.out, "OK\n");
}

// The index column is the plug-in's own table index (what LibClassDesc takes), also past a table row
// that gives no class in this set-up.
TEST(KvmaxListClasses, TheIndexColumnIsTheRegistrysIndex)
{
    DllDir& directory = GetCOREInterface()->GetDllDir();
    directory.LoadFolder(KAVRILON_MAX_PLUGIN_DIR);
    ASSERT_TRUE(directory.Errors().empty());
    ASSERT_GE(directory.Count(), 1);
    using ClassDescFn = ClassDesc* (*)(int);
    using NumberFn = int (*)();
    auto classDesc = reinterpret_cast<ClassDescFn>(dlsym(directory[0].handle, "LibClassDesc"));
    auto number = reinterpret_cast<NumberFn>(dlsym(directory[0].handle, "LibNumberClasses"));
    ASSERT_TRUE(classDesc && number);
    std::ostringstream out;
    kvmax::ListClasses(directory, out);
    std::istringstream lines(out.str());
    std::string line;
    std::getline(lines, line);  // the header
    int listed = 0;
    while (std::getline(lines, line)) {
        const std::string index = line.substr(0, line.find('\t'));
        if (index == "host")
            break;
        const int i = std::stoi(index);
        ASSERT_LT(i, number()) << line;
        ClassDesc* desc = classDesc(i);
        ASSERT_NE(desc, nullptr) << line;
        EXPECT_NE(line.find(fmt::format("\t0x{:08X},0x{:08X}\t", desc->ClassID().PartA(), desc->ClassID().PartB())),
                  std::string::npos)
            << line;
        ++listed;
    }
    // A gated row is what moved the list's positions away from the table's.
    int gated = 0;
    for (int i = 0; i < number(); ++i)
        gated += classDesc(i) == nullptr ? 1 : 0;
    EXPECT_GE(gated, 1) << "no row of the table is gated off here, so this test shows nothing";
    EXPECT_EQ(listed + gated, number());
    directory.UnloadAll();
}

// --describe prints each parameter block of every built class as its descriptors hold it.
TEST(KvmaxDescribe, EveryBuiltClassShowsItsBlockDescriptors)
{
    DllDir& directory = GetCOREInterface()->GetDllDir();
    directory.LoadFolder(KAVRILON_MAX_PLUGIN_DIR);
    ASSERT_TRUE(directory.Errors().empty());
    int built = 0;
    for (ClassDesc* desc : directory.Classes()) {
        std::ostringstream out;
        kvmax::DescribeClass(desc, out);
        std::vector<std::vector<std::string>> lines;
        std::istringstream text(out.str());
        for (std::string line; std::getline(text, line);) {
            std::vector<std::string> fields;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, '\t');)
                fields.push_back(cell);
            lines.push_back(fields);
        }
        const std::string name = desc->ClassName() ? desc->ClassName() : "";
        ASSERT_FALSE(lines.empty()) << name;
        ASSERT_EQ(lines[0].size(), 5u) << name;
        EXPECT_EQ(lines[0][0], "class");
        EXPECT_EQ(lines[0][1], name);
        void* made = desc->Create(FALSE);
        if (!made) {
            EXPECT_EQ(lines[0][4], "not part of this build") << name;
            continue;
        }
        static_cast<ReferenceTarget*>(made)->DeleteThis();
        ++built;
        EXPECT_EQ(lines[0][4], "built") << name;
        auto* described = dynamic_cast<ClassDesc2*>(desc);
        size_t at = 1;
        for (int b = 0; described && b < described->NumParamBlockDescs(); ++b) {
            const ParamBlockDesc2* block = described->GetParamBlockDesc(b);
            ASSERT_LT(at + 1, lines.size()) << name;
            EXPECT_EQ(lines[at], (std::vector<std::string>{"block", std::to_string(block->ID), block->int_name.data()})) << name;
            at += 2;  // and the header
            for (const ParamDef& def : block->paramdefs) {
                ASSERT_LT(at, lines.size()) << name << " ends before " << def.int_name.data();
                const std::vector<std::string>& line = lines[at++];
                ASSERT_EQ(line.size(), 7u) << name;
                const std::string where = name + "." + def.int_name.data();
                EXPECT_EQ(line[0], def.int_name.data()) << where;
                // The string table's label, the rollout's beside it where it says another.
                const MCHAR* label = def.local_name > 0 ? desc->GetRsrcString(def.local_name) : nullptr;
                const std::string named = label && *label ? label : "-";
                EXPECT_TRUE(line[1] == named || line[1].rfind(named + " (rollout \"", 0) == 0) << where << ": " << line[1];
                EXPECT_EQ(line[2].size() > 5 && line[2].substr(line[2].size() - 5) == " list", IsTabType(def.type)) << where << ": " << line[2];
                EXPECT_EQ(line[6], def.IsAnimatable() ? "yes" : "no") << where;
                // A new instance's value, the block's default beside it where the two differ.
                const size_t beside = line[4].find(" (block default ");
                const std::string blockDefault =
                    beside == std::string::npos ? line[4] : line[4].substr(beside + 16, line[4].size() - beside - 17);
                if (beside != std::string::npos) {
                    EXPECT_NE(line[4].substr(0, beside), blockDefault) << where;
                }
                const size_t to = line[5].find(" to ");
                EXPECT_EQ(to != std::string::npos, def.has_range) << where << ": " << line[5];
                // Numbers read back as the descriptor's values.
                const ParamStorage storage = StorageOf(BaseType(def.type));
                if (storage == ParamStorage::Int) {
                    EXPECT_EQ(std::stoi(blockDefault), def.def.i) << where;
                    if (def.has_range && to != std::string::npos) {
                        EXPECT_EQ(std::stoi(line[5].substr(0, to)), def.range_low.i) << where;
                        EXPECT_EQ(std::stoi(line[5].substr(to + 4)), def.range_high.i) << where;
                    }
                } else if (storage == ParamStorage::Float) {
                    EXPECT_EQ(std::stof(blockDefault), def.def.f) << where;
                    if (def.has_range && to != std::string::npos) {
                        EXPECT_EQ(std::stof(line[5].substr(0, to)), def.range_low.f) << where;
                        EXPECT_EQ(std::stof(line[5].substr(to + 4)), def.range_high.f) << where;
                    }
                } else if (storage == ParamStorage::String) {
                    EXPECT_EQ(blockDefault, "\"" + std::string(def.def.s.data()) + "\"") << where;
                }
                // A combo box's choices, numbered from 0, each with the label its block names; a
                // toolbar's, for a parameter without a control of its own, rising values in its range.
                int choices = 0;
                int last = def.has_range ? def.range_low.i - 1 : -1;
                while (at < lines.size() && !lines[at].empty() && lines[at][0] == "choice") {
                    ASSERT_EQ(lines[at].size(), 3u) << where;
                    if (def.ctrl_type == TYPE_NONE) {
                        const int value = std::stoi(lines[at][1]);
                        EXPECT_GT(value, last) << where;
                        EXPECT_LE(value, def.range_high.i) << where;
                        last = value;
                    } else {
                        EXPECT_EQ(lines[at][1], std::to_string(choices)) << where;
                    }
                    if (def.ctrl_type == TYPE_COMBOBOX) {
                        const MCHAR* text = desc->GetRsrcString(def.ctrl_ids[2 + static_cast<size_t>(choices)]);
                        EXPECT_EQ(lines[at][2], text && *text ? text : "-") << where;
                    }
                    ++choices;
                    ++at;
                }
                if (def.ctrl_type == TYPE_COMBOBOX && def.ctrl_ids.size() >= 2) {
                    EXPECT_EQ(choices, def.ctrl_ids[1]) << where;
                } else if (def.ctrl_type == TYPE_RADIO) {
                    EXPECT_EQ(choices, static_cast<int>(def.ctrl_ids.size())) << where;
                } else if (def.ctrl_type != TYPE_NONE || !def.has_range || BaseType(def.type) != TYPE_INT) {
                    EXPECT_EQ(choices, 0) << where;
                }
            }
        }
        // Then every published interface with each of its functions.
        for (int i = 0; i < desc->NumInterfaces(); ++i) {
            FPInterfaceDesc* published = desc->GetInterfaceAt(i)->GetDesc();
            ASSERT_LT(at, lines.size()) << name << " lists no interface " << i;
            ASSERT_EQ(lines[at].size(), 3u) << name;
            EXPECT_EQ(lines[at][0], "interface") << name;
            EXPECT_EQ(lines[at++][1], Tavrin::Utf16ToUtf8(published->internal_name)) << name;
            for (const FPFunctionDef& function : published->functions) {
                ASSERT_LT(at, lines.size()) << name;
                const std::vector<std::string>& line = lines[at++];
                ASSERT_EQ(line.size(), 4u) << name;
                EXPECT_EQ(line[0], "function") << name;
                EXPECT_EQ(line[1], Tavrin::Utf16ToUtf8(function.internal_name)) << name;
                EXPECT_EQ(line[2] == "-", function.params.empty()) << name << "." << line[1];
            }
        }
        EXPECT_EQ(at, lines.size()) << name << ": every line is a block's";
    }
    EXPECT_GE(built, 30);
    directory.UnloadAll();
}

// What a groomer reads off --describe: the rollout's label beside the internal name, the unit, a
// list parameter's choices with their labels and, after the blocks, the functions the class publishes.
TEST(KvmaxDescribe, ParametersShowLabelsUnitsAndChoicesAndClassesTheirFunctions)
{
    std::ostringstream collisions, editGuides, err;
    ASSERT_EQ(kvmax::Run({"--describe", "Kv Resolve Collisions"}, collisions, err), 0) << err.str();
    const std::string text = collisions.str();
    for (const char* line : {"\nresolveMode\tResolve Mode\tint\t-\t0\t", "\nchoice\t0\tStiff\nchoice\t1\tBend\nchoice\t2\tSoft\n",
                             "\nangleMax\tAngle Max\tangle\tradians (shown in degrees)\t"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    ASSERT_EQ(kvmax::Run({"--describe", "Kv Edit Guides"}, editGuides, err), 0) << err.str();
    const std::string guides = editGuides.str();
    EXPECT_NE(guides.find("\napplyAmount\tApply Amount\tpercent\tfraction (shown in percent, 1 is 100 %)\t1\t"), std::string::npos)
        << guides;
    EXPECT_NE(guides.find("\ninterface\t"), std::string::npos) << guides;
    int functions = 0;
    for (size_t at = guides.find("\nfunction\t"); at != std::string::npos; at = guides.find("\nfunction\t", at + 1))
        ++functions;
    EXPECT_EQ(functions, 75);
}

// Scenes, scripts and the parameter copy into operators hold values to the declared range in the
// unit the block stores: radians for angles, fractions for percentages. A default outside its range,
// an angle range in degrees (past a whole turn) or a percentage range in percent (up to 100) is a
// fault of the block.
TEST(KvmaxDescribe, EveryDefaultLiesInItsRangeInTheStoredUnit)
{
    DllDir& directory = GetCOREInterface()->GetDllDir();
    directory.LoadFolder(KAVRILON_MAX_PLUGIN_DIR);
    ASSERT_TRUE(directory.Errors().empty());
    int checked = 0;
    for (ClassDesc* desc : directory.Classes()) {
        void* made = desc->Create(FALSE);  // some classes make their blocks on first use
        if (!made)
            continue;
        static_cast<ReferenceTarget*>(made)->DeleteThis();
        auto* described = dynamic_cast<ClassDesc2*>(desc);
        for (int b = 0; described && b < described->NumParamBlockDescs(); ++b) {
            for (const ParamDef& def : described->GetParamBlockDesc(b)->paramdefs) {
                if (!def.has_range || IsTabType(def.type))
                    continue;
                const std::string where = std::string(desc->ClassName() ? desc->ClassName() : "") + "." + def.int_name.data();
                const ParamStorage storage = StorageOf(BaseType(def.type));
                if (storage == ParamStorage::Int) {
                    EXPECT_LE(def.range_low.i, def.def.i) << where;
                    EXPECT_LE(def.def.i, def.range_high.i) << where;
                } else if (storage == ParamStorage::Float) {
                    EXPECT_LE(def.range_low.f, def.def.f) << where;
                    EXPECT_LE(def.def.f, def.range_high.f) << where;
                    if (BaseType(def.type) == TYPE_ANGLE) {
                        EXPECT_GE(def.range_low.f, -6.2832f) << where << ": an angle range in degrees";
                        EXPECT_LE(def.range_high.f, 6.2832f) << where << ": an angle range in degrees";
                    }
                    if (BaseType(def.type) == TYPE_PCNT_FRAC) {
                        EXPECT_NE(def.range_high.f, 100.0f) << where << ": a fraction's range in percent";
                    }
                } else {
                    continue;
                }
                ++checked;
            }
        }
    }
    EXPECT_GE(checked, 100);
    directory.UnloadAll();
}

// What --describe gives for each parameter of a class: its label, the rollout's where that differs,
// the value a new instance gets and its choices as "value label".
struct Described {
    std::string label;
    std::string rollout;
    std::string value;
    std::vector<std::string> choices;
};

std::map<std::string, Described> DescribeParameters(const std::string& className)
{
    std::ostringstream out, err;
    EXPECT_EQ(kvmax::Run({"--describe", className}, out, err), 0) << err.str();
    std::map<std::string, Described> parameters;
    std::istringstream text(out.str());
    Described* last = nullptr;
    for (std::string line; std::getline(text, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            fields.push_back(cell);
        if (fields.size() == 7 && fields[0] != "internal name") {
            last = &parameters[fields[0]];
            const size_t rollout = fields[1].find(" (rollout \"");
            last->label = fields[1].substr(0, rollout);
            if (rollout != std::string::npos)
                last->rollout = fields[1].substr(rollout + 11, fields[1].size() - rollout - 13);
            last->value = fields[4];
        } else if (fields.size() == 3 && fields[0] == "choice" && last) {
            last->choices.push_back(fields[1] + " " + fields[2]);
        }
    }
    return parameters;
}

// Each class described once, its parameters looked up by internal name; null for one it lacks.
class DescribedClasses {
public:
    const Described* Find(const std::string& className, const std::string& parameter)
    {
        auto at = classes.find(className);
        if (at == classes.end())
            at = classes.emplace(className, DescribeParameters(className)).first;
        const auto found = at->second.find(parameter);
        return found == at->second.end() ? nullptr : &found->second;
    }

private:
    std::map<std::string, std::map<std::string, Described>> classes;
};

// A parameter the rollout sets with a row of check buttons lists the values it has a button for,
// each named by the button's tooltip; a list declared in the block lists its entries.
TEST(KvmaxDescribe, ChoicesCarryTheLabelsTheirRolloutShows)
{
    struct Case {
        const char* className;
        const char* parameter;
        std::vector<std::string> choices;
    };
    const Case cases[] = {
        {"Kv Hair from Guides", "method",
         {"0 Uniform Distribution", "1 Random (UV-based) Distribution", "2 Random (Area-based) Distribution",
          "3 Random (Per-face) Distribution", "4 Vertex Distribution", "5 Guides as Hair", "6 Face Center", "7 Even"}},
        {"Kv Hair from Guides", "guideArea",
         {"0 N closest guides interpolation", "1 Barycentric Interpolation", "2 Guide circle area interpolation"}},
        {"Kv Hair from Guides", "interpolation2", {"0 Polar Interpolation", "1 Affine Interpolation", "2 Segment Interpolation"}},
        {"Kv Hair from Guides", "interpNum",
         {"1 No guide interpolation", "2 Interpolate between two guides", "3 Interpolate between three guides"}},
        // The legacy setting has no control: the first evaluation turns it into the two above.
        {"Kv Hair from Guides", "interpolation", {}},
        // Without a button for 5, the rollout does not offer it.
        {"Kv Guides from Surface", "method",
         {"0 Uniform Distribution", "1 Random (UV-based) Distribution", "2 Random (Area-based) Distribution",
          "3 Random (Per-face) Distribution", "4 Vertex Distribution", "6 Face Center Distribution", "7 Even Distribution"}},
        {"Kv Generate Guide Data", "newChannelType", {"0 Per-Strand", "1 Per-Vertex"}},
        {"Kv Generate Guide Data", "targetData",
         {"0 Existing Channel", "1 New Channel", "2 Strand Groups", "3 Strand Ids", "4 Widths", "5 Texture Coordinates",
          "6 Strand Rotations"}},
        {"Kv Scatter", "distributionMethod", {"0 Random", "1 Channel", "2 Map"}},
        {"Kv Scatter", "targetWidthMethod", {"0 Reference", "1 Input Width", "2 Proportional"}},
    };
    DescribedClasses described;
    for (const Case& c : cases) {
        const Described* found = described.Find(c.className, c.parameter);
        ASSERT_NE(found, nullptr) << c.className << "." << c.parameter;
        EXPECT_EQ(found->choices, c.choices) << c.className << "." << c.parameter;
    }
    // Describing leaves nothing open in the panel.
    EXPECT_EQ(GetCOREInterface()->GetCurEditObject(), nullptr);
    EXPECT_EQ(described.Find("Kv Hair from Guides", "method")->label, "Distribution method");
}

// A parameter's default is what a new instance gets, as the host makes one: where the class sets
// another value than its block declares, the block's is shown beside it. Its label is the string
// table's, with the one its rollout shows beside it where that says another (the rollout's dialog
// procedure may rename the template's), and nothing added where the two agree but for a colon.
TEST(KvmaxDescribe, DefaultsAreANewInstancesAndLabelsSayWhatTheRolloutShows)
{
    struct Case {
        const char* className;
        const char* parameter;
        const char* label;
        const char* rollout;
        const char* value;
    };
    const Case cases[] = {
        {"Kv Hair from Guides", "method", "Distribution method", "", "7 (block default 2)"},
        {"Kv Hair from Guides", "useUVCoords", "Use UV coordinates", "Use UV Coords", "0 (block default 1)"},
        {"Kv Hair from Guides", "count", "Guide count", "View. Count:", "1000"},
        {"Kv Guides from Surface", "method", "Distribution method", "", "7 (block default 2)"},
        {"Kv Guides from Surface", "version", "Version", "", "2 (block default 0)"},
        {"Kv Guides from Surface", "count", "Guide count", "Root Count:", "300"},
        {"Kv Strand Symmetry", "groundMirroredStrands", "Ground Mirrored Strands", "", "1 (block default 0)"},
        {"Kv Ground Strands", "version", "-", "", "2 (block default 1)"},
        {"Kv Resolve Collisions", "resolveMode", "Resolve Mode", "", "0"},
        {"Kv Resolve Collisions", "angleMax", "Angle Max", "", "3.1415927"},
        // A shader's rollout is not opened: its template names the control.
        {"Kv Hair Draw", "radius", "Diameter", "Global Radius:", "0.5"},
        // A map a new instance makes for itself is named by its class.
        {"MR Hair", "shader", "Shader", "", "Kv Geo Hair (mentalRay) (block default none)"},
    };
    DescribedClasses described;
    for (const Case& c : cases) {
        const Described* found = described.Find(c.className, c.parameter);
        ASSERT_NE(found, nullptr) << c.className << "." << c.parameter;
        EXPECT_EQ(found->label, c.label) << c.className << "." << c.parameter;
        EXPECT_EQ(found->rollout, c.rollout) << c.className << "." << c.parameter;
        EXPECT_EQ(found->value, c.value) << c.className << "." << c.parameter;
    }
    EXPECT_EQ(GetCOREInterface()->GetCurEditObject(), nullptr);
}

// The older descriptors answer their parameters' labels from the plug-in's string table, as their
// rollouts and the host name them; only a parameter without a rollout control goes without one.
TEST(KvmaxDescribe, OlderDescriptorsLabelEveryParameterTheirRolloutsShow)
{
    struct Case {
        const char* className;
        std::set<std::string> withoutControl;
    };
    const Case cases[] = {
        {"Kv Hair Cheap", {}},
        {"Kv Hair Translucent", {}},
        {"Kv Hair Expensive", {}},
        {"Kv Hair Draw", {"diagData"}},
        {"Kv Hair Raytrace Fast", {"diagData"}},
        {"Kv Hair Raytrace Accurate", {"diagData"}},
        {"Kv Hair Shadow", {}},
        {"Kv Deep Shadow Maps", {}},
        {"Kv Raytraced Shadows", {}},
        {"Hair Preset", {"category", "fileName"}},
        {"Preset Maker", {}},
        {"MR Hair", {}},
        {"Kv Strand Cache", {"strandCount", "pointsPerStrandCount", "vertices"}},
    };
    for (const Case& c : cases) {
        const auto parameters = DescribeParameters(c.className);
        EXPECT_FALSE(parameters.empty()) << c.className;
        for (const std::string& name : c.withoutControl)
            EXPECT_EQ(parameters.count(name), 1u) << c.className << "." << name;
        for (const auto& [name, parameter] : parameters)
            EXPECT_EQ(parameter.label == "-", c.withoutControl.count(name) == 1) << c.className << "." << name << ": " << parameter.label;
    }
    const std::pair<const char*, std::pair<const char*, const char*>> labels[] = {
        {"Kv Hair Expensive", {"lobeSize", "Lobe Size"}},
        {"Kv Hair Expensive", {"intensLim", "Intensity Limit"}},
        {"Kv Hair Shadow", {"mapSize", "Shadow Map Size"}},
        {"Kv Hair Draw", {"radius", "Diameter"}},
        {"MR Hair", {"approx", "Approximation"}},
    };
    for (const auto& [className, label] : labels)
        EXPECT_EQ(DescribeParameters(className)[label.first].label, label.second) << className;
}

TEST(KvmaxDescribe, ClassesAreFoundByDisplayOrInternalName)
{
    std::ostringstream byName, byInternal, out, err;
    ASSERT_EQ(kvmax::Run({"--describe", "Kv Hair from Guides"}, byName, err), 0) << err.str();
    ASSERT_EQ(kvmax::Run({"--describe", "HairFromGuidesModifier"}, byInternal, err), 0) << err.str();
    EXPECT_EQ(byName.str(), byInternal.str());
    EXPECT_NE(byName.str().find("\ncount\tGuide count (rollout \"View. Count:\")\tint\t-\t1000\t"), std::string::npos) << byName.str();
    EXPECT_EQ(kvmax::Run({"--describe", "Kv Nothing"}, out, err), 2);
    EXPECT_EQ(err.str(), "kvmax: no class is named 'Kv Nothing' (see --list-classes)\n");
    EXPECT_EQ(out.str(), "");
}

}  // namespace
