// The plug-in's global script functions, called by name through the host's script evaluator.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/capturelog.h"
#include "hair/hair.h"
#include "nativetools/assert.h"
#include "nativetools/parallel.h"
#include "nativetools/profiler.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/hostclassdesc.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/fp/interface.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/executescript.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/maxscript/nodes.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/max/maxscript/values.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/testing/testmodifiers.h"
#include "plugins/autodesk/max/entry/startup.h"
#include "plugins/autodesk/max/kavrilon/private/hairtemplates.h"
#include "plugins/autodesk/max/kavrilon/private/maxscriptfunctions.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"

namespace maxscriptfunctions_test {

using namespace Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Core::Testing::CaptureLog;
using StrandHair = Tavrin::Plugins::Kavrilon::Hair;
using Tavrin::Geometry::Vector3;

// An object that hands out its hair through the hair lookup, as strand objects do.
class ScriptHairObject : public GeomObject {
public:
    Class_ID ClassID() override { return Class_ID(0x7E5A0001, 0x7E5A0002); }
    // It converts to the strands input as hair objects do.
    bool IsSubClassOf(Class_ID classId) override
    {
        return classId == StrandsInputTypeClassId || GeomObject::IsSubClassOf(classId);
    }
    void* GetInterface(ULONG id) override
    {
        return id == static_cast<ULONG>(HairInterfaceId) ? static_cast<Tavrin::Kavrilon::IHair*>(&hair)
                                                         : GeomObject::GetInterface(id);
    }
    // Strands of 3 and 2 points with ids 20 and 10, strand transforms moving by x + 100 per strand,
    // groups 7 and 8, one per-strand texture channel.
    void Fill()
    {
        hair.SetUsesStrandTopology(true);
        hair.SetStrandCount(2);
        const Tavrin::Kavrilon::StrandTopology topologies[] = {{0, 3}, {3, 2}};
        hair.SetVertexCount(5);
        hair.SetStrandTopologies(0, 2, topologies);
        const Vector3 points[] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {1, 0, 0}, {1, 0, 1}};
        hair.SetVertices(0, 5, points, Tavrin::Kavrilon::IHair::CoordinateSpace::Strand);
        hair.SetUsesStrandIds(true);
        const int32_t ids[] = {20, 10};
        hair.SetStrandIds(0, 2, ids);
        hair.SetUsesStrandGroups(true);
        const int32_t groups[] = {7, 8};
        hair.SetStrandGroups(0, 2, groups);
        hair.SetUsesPerStrandTransformations(true);
        Tavrin::Geometry::Matrix34 transforms[2] = {Tavrin::Geometry::Matrix34::Identity(),
                                                   Tavrin::Geometry::Matrix34::Identity()};
        transforms[0](0, 3) = 100.0f;
        transforms[1](0, 3) = 200.0f;
        hair.SetStrandToObjectTransforms(0, 2, transforms);
        hair.SetTextureCoordinateChannelCount(1);
        const Vector3 uvs[] = {{0.25f, 0.5f, 0}, {0.75f, 1, 0}};
        hair.SetTextureCoordinates(0, 0, 2, uvs, Tavrin::Kavrilon::IHair::StrandDataType::PerStrand);
    }
    StrandHair hair;
};

// maxOps.getNodeByHandle, which the strands-renderable call uses.
class TestMaxOps : public FPStaticInterface {
public:
    TestMaxOps()
        : FPStaticInterface(Interface_ID(0x7E5A0003, 0x7E5A0004), L"maxOps", 0, nullptr, FP_CORE,
                            {{0, L"getNodeByHandle", 0, TYPE_INODE, {{L"handle", TYPE_INT}}}})
    {
    }

protected:
    FPStatus _dispatch_fn(FunctionID, TimeValue, FPValue& result, FPParams* p) override
    {
        result = FPValue(GetCOREInterface()->GetINodeByHandle(static_cast<ULONG>(p->params[0].i)));
        return FPS_OK;
    }
};

std::vector<std::string>& RenderableCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

def_visible_primitive(Kv_TestMakeStrandsRenderable, "KvMakeStrandsRenderable")
{
    check_arg_count(L"KvMakeStrandsRenderable", 1, count);
    RenderableCalls().push_back(get_valid_node(arg_list[0])->GetName());
    return &ok;
}

// A scene holding "Hairy" (hair) and "Box001" (a mesh without hair).
class ScriptScene {
public:
    ScriptScene()
    {
        core = GetCOREInterface();
        core->ResetScene();
        hairObject = new ScriptHairObject();
        hairObject->Fill();
        hairy = core->CreateObjectNode(hairObject, "Hairy");
        box = core->CreateObjectNode(static_cast<TriObject*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, triObjectClassID)), "Box001");
        MaxScript::ClearListener();
    }
    ~ScriptScene()
    {
        core->ResetScene();
        SetAlembicExportFunction({});
    }
    // The listener's text after running the script (errors included).
    static std::wstring Run(const std::string& script)
    {
        MaxScript::ClearListener();
        ExecuteMAXScriptScript(script.c_str(), FALSE);
        return MaxScript::GetListenerText();
    }
    Interface* core = nullptr;
    ScriptHairObject* hairObject = nullptr;
    INode* hairy = nullptr;
    INode* box = nullptr;
};

// The global logger for a test, keeping each record's level and text.
class LevelLog : public Tavrin::Log::IWriter {
public:
    LevelLog() : logger_(std::make_unique<Tavrin::Log::Logger>(Tavrin::Log::Debug))
    {
        logger_->writers.push_back(std::shared_ptr<Tavrin::Log::IWriter>(this, [](Tavrin::Log::IWriter*) {}));
        Tavrin::Log::SetLogger(logger_.get());
    }
    ~LevelLog() { Tavrin::Log::SetLogger(nullptr); }
    void Write(const Tavrin::Log::Record& record) override { records.emplace_back(record.level, record.message); }
    std::vector<std::pair<int32_t, std::wstring>> records;

private:
    std::unique_ptr<Tavrin::Log::Logger> logger_;
};

struct ScriptCase {
    const char* script;
    const wchar_t* listener;  // the text the listener shows, exactly
};

void ExpectListener(const std::vector<ScriptCase>& cases)
{
    for (const ScriptCase& c : cases)
        EXPECT_EQ(ScriptScene::Run(c.script), c.listener) << c.script;
}

TEST(ScriptFunctions, StrandReadsAndTheirRanges)
{
    ScriptScene scene;
    ExpectListener({
        {"print (KvGetStrandCount $Hairy)", L"2\n"},
        {"print (KvGetStrandCount $Box001)", L"undefined\n"},
        {"print (KvGetStrandPointCount $Hairy 1)", L"2\n"},
        {"print (KvGetStrandPointCount $Hairy 5)", L"-1\n"},
        {"print (KvGetStrandPointCount $Box001 0)", L"undefined\n"},
        {"print (KvGetVertices $Hairy false)", L"#([0,0,0], [0,0,1], [0,0,2], [1,0,0], [1,0,1])\n"},
        {"print (KvGetVertices $Hairy true)", L"#([100,0,0], [100,0,1], [100,0,2], [201,0,0], [201,0,1])\n"},
        {"print (KvGetStrandPointsSortedByStrandId $Hairy false)", L"#([1,0,0], [1,0,1], [0,0,0], [0,0,1], [0,0,2])\n"},
        {"print (KvGetStrandPoint $Hairy 1 1 false)", L"[1,0,1]\n"},
        {"print (KvGetStrandPoint $Hairy 1 1 true)", L"[201,0,1]\n"},
        {"print (KvGetStrandTransform $Hairy 1)", L"(matrix3 [1,0,0] [0,1,0] [0,0,1] [200,0,0])\n"},
        {"print (KvGetStrandTransform $Hairy 1).translation", L"[200,0,0]\n"},
        {"print (KvGetStrandGroupIndex $Hairy 1)", L"8\n"},
        {"print (KvGetTextureCoordinates $Hairy 0 1 1 0)", L"#([0.75,1,0])\n"},
        {"print (KvGetTextureCoordinates $Hairy 0 0 0 0)", L"#()\n"},
        {"print (KvGetTextureCoordinates $Box001 0 0 1 0)", L"undefined\n"},
        {"print (KvGetVersion 0)", L"\"6.2.0.19732\"\n"},
        {"print (KvGetVersion 1)", L"6200\n"},
        {"print (KvGetVersion 2)", L"undefined\n"},
    });
    // Every range the hair would be read past is refused before anything is read.
    const std::pair<const char*, const wchar_t*> refused[] = {
        {"KvGetTextureCoordinates $Hairy 0 0 3 0", L"range 0..3 lies outside the 2 items"},
        {"KvGetTextureCoordinates $Hairy 0 -1 1 0", L"range -1..0 lies outside"},
        {"KvGetTextureCoordinates $Hairy 0 1 -1 0", L"range 1..0 lies outside"},
        {"KvGetTextureCoordinates $Hairy 0 4 2 1", L"range 4..6 lies outside the 5 items"},
        {"KvGetTextureCoordinates $Hairy 0 2147483647 1 0", L"range 2147483647..2147483648 lies outside"},
        {"KvGetTextureCoordinates $Hairy 1 0 1 0", L"no texture coordinate channel 1"},
        {"KvGetTextureCoordinates $Hairy -1 0 1 0", L"no texture coordinate channel -1"},
        {"KvGetTextureCoordinates $Hairy 0 0 1 2", L"data type 2 is neither 0 nor 1"},
        {"KvGetStrandPoint $Hairy 2 0 false", L"strand index 2 is out of range"},
        {"KvGetStrandPoint $Hairy 0 3 false", L"point index 3 is out of range"},
        {"KvGetStrandPoint $Hairy -1 0 false", L"strand index -1 is out of range"},
        {"KvGetStrandTransform $Hairy 2", L"strand index 2 is out of range"},
        {"KvGetStrandGroupIndex $Hairy -1", L"strand index -1 is out of range"},
    };
    for (const auto& [script, message] : refused) {
        const std::wstring text = ScriptScene::Run(script);
        EXPECT_EQ(text.rfind(L"-- Runtime error: ", 0), 0u) << script;
        EXPECT_NE(text.find(message), std::wstring::npos) << script << ": " << Tavrin::Utf16ToUtf8(text);
    }
    EXPECT_EQ(ScriptScene::Run("print (KvGetTextureCoordinates $Hairy 0 0 5 1)").rfind(L"#([", 0), 0u)
        << "per vertex, five items exist";
}

TEST(ScriptFunctions, ArgumentCountAndConversionErrorsNameTheFunction)
{
    ScriptScene scene;
    ExpectListener({
        {"KvGetStrandCount()", L"-- Argument count error: KvGetStrandCount wanted 1, got 0\n"},
        {"KvGetVersion 0 1", L"-- Argument count error: KvGetVersion wanted 1, got 2\n"},
        {"KvCreateGroom \"a\" \"b\"", L"-- Argument count error: KvCreateGroom wanted 1, got 2\n"},
        {"KvCreateGroom \"a\" \"b\" 1", L"-- Argument count error: KvCreateGroom wanted 1, got 3\n"},
        {"KvGenerateGroom()", L"-- Argument count error: KvGenerateGroom wanted 1, got 0\n"},
        // Too few or too many, counted before the function runs, under the name as typed.
        {"KvAlembicExport()", L"-- Argument count error: KvAlembicExport wanted 6, got 0\n"},
        {"kvalembicexport \"a.abc\" true", L"-- Argument count error: kvalembicexport wanted 6, got 2\n"},
        {"KvHairExport()", L"-- Argument count error: KvHairExport wanted 5, got 0\n"},
        {"kvgetstrandpoint $Box 1 2 false 5", L"-- Argument count error: kvgetstrandpoint wanted 4, got 5\n"},
        {"KvLog \"a\" \"b\"", L"-- Argument count error: KvLog wanted 1, got 2\n"},
        {"KvProfiler \"enable\"", L"-- Argument count error: KvProfiler wanted 2, got 1\n"},
        {"KvProfiler \"save\"", L"-- Argument count error: KvProfiler wanted 2, got 1\n"},
        {"KvProfiler \"parallelFor\"", L"-- Argument count error: KvProfiler wanted 2, got 1\n"},
        {"KvPerformanceTest \"a\" \"b\"", L"-- Argument count error: KvPerformanceTest wanted 3, got 2\n"},
        {"KvGetDpiScalingFactor 1", L"-- Argument count error: KvGetDpiScalingFactor wanted 0, got 1\n"},
        {"KvGetVersion \"x\"", L"-- Unable to convert: \"x\" to type: Integer\n"},
        {"KvGetStrandCount 3", L"-- Unable to convert: 3 to type: MAXNode\n"},
    });
}

TEST(ScriptFunctions, AssertionCountAndLatestMessage)
{
    ScriptScene scene;
    CaptureLog log;
    ScriptScene::Run("KvGetAssertCount()");
    EXPECT_EQ(ScriptScene::Run("print (KvGetLatestAssertMessage())").empty(), false);
    for (int i = 0; i < 3; ++i)
        TAVRIN_CHECK(i < 0, "Failure {}", i);
    TAVRIN_CHECK(false);
    const int line = __LINE__ - 1;
    EXPECT_EQ(ScriptScene::Run("print (KvGetAssertCount())"), L"4\n");
    EXPECT_EQ(ScriptScene::Run("print (KvGetAssertCount())"), L"0\n");
    const std::wstring latest = ScriptScene::Run("format \"%\" (KvGetLatestAssertMessage())");
    EXPECT_EQ(latest.rfind(L"No message at ", 0), 0u) << Tavrin::Utf16ToUtf8(latest);
    EXPECT_NE(latest.find(L"maxscriptfunctions_test.cpp:" + std::to_wstring(line) + L" ("), std::wstring::npos)
        << Tavrin::Utf16ToUtf8(latest);
    EXPECT_EQ(latest.back(), L')');
}

TEST(ScriptFunctions, LogLevelsAndLogTexts)
{
    ScriptScene scene;
    const int32_t fileLevel = FileLogLevel(), scriptLevel = ScriptLogLevel();
    {
        CaptureLog log;
        ExpectListener({{"print (KvSetLogLevel 0 7)", L"undefined\n"}, {"print (KvSetLogLevel 2 4)", L"undefined\n"}});
        EXPECT_TRUE(log.Logged(L"Invalid log level."));
        EXPECT_TRUE(log.Logged(L"Invalid logger type. Expected 0 (Script) or 1 (File)."));
    }
    ExpectListener({{"print (KvSetLogLevel 0 2)", L"OK\n"}, {"print (KvSetLogLevel 1 6)", L"OK\n"}});
    EXPECT_EQ(ScriptLogLevel(), 2);
    EXPECT_EQ(FileLogLevel(), 6);
    ScriptScene::Run("KvSetLogLevel 1 0");
    EXPECT_EQ(FileLogLevel(), Tavrin::Log::Info) << "0 is the logger's default";
    SetFileLogLevel(fileLevel);
    SetScriptLogLevel(scriptLevel);

    LevelLog log;
    struct Case {
        const char* script;
        int32_t level;
    };
    const Case cases[] = {
        {"KvLog \"one\"", Tavrin::Log::Info},
        {"KvLog \"two\" level:\"error\"", Tavrin::Log::Error},
        {"KvLog \"three\" level:\"warning\"", Tavrin::Log::Warning},
        {"KvLog \"four\" level:\"verbose\"", Tavrin::Log::Verbose},
        {"KvLog \"five\" level:\"Error\"", Tavrin::Log::Info},  // compared exactly
        {"KvLog \"six\" level:#error", Tavrin::Log::Error},
    };
    const wchar_t* const texts[] = {L"one", L"two", L"three", L"four", L"five", L"six"};
    for (const Case& c : cases)
        EXPECT_EQ(ScriptScene::Run(c.script), L"") << c.script;
    ASSERT_EQ(log.records.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(log.records[i].second, texts[i]);
        EXPECT_EQ(log.records[i].first, cases[i].level) << cases[i].script;
    }
}

TEST(ScriptFunctions, ProfilerCommandsAndPerformanceTestErrors)
{
    ScriptScene scene;
    Tavrin::Profile::Profiler* profiler = Tavrin::Profile::GetProfilerInstance();
    ASSERT_NE(profiler, nullptr);
    const bool wasEnabled = profiler->IsEnabled();
    const bool wasParallel = Tavrin::ParallelForEnabled;
    ExpectListener({
        {"print (KvProfiler \"ENABLE\" true)", L"OK\n"},
        {"KvProfiler \"reset\"", L""},
        {"KvProfiler \"nothing\"", L""},
        {"KvProfiler \"parallelFor\" false", L""},
    });
    EXPECT_TRUE(profiler->IsEnabled());
    EXPECT_FALSE(Tavrin::ParallelForEnabled);
    ScriptScene::Run("KvProfiler \"Enable\" false");
    EXPECT_FALSE(profiler->IsEnabled());
    ScriptScene::Run("KvProfiler \"PARALLELFOR\" true");
    EXPECT_TRUE(Tavrin::ParallelForEnabled);
    {
        CaptureLog log;
        const std::wstring text = ScriptScene::Run("KvProfiler \"assertFail\"");
        EXPECT_TRUE(log.Logged(L"This a test ASSERT failure"));
        EXPECT_NE(text.find(L"Assert failed"), std::wstring::npos) << Tavrin::Utf16ToUtf8(text);
    }
    profiler->SetEnabled(wasEnabled);
    Tavrin::ParallelForEnabled = wasParallel;

    ExpectListener({
        {"KvPerformanceTest \"\" \"\" \"1\"", L"-- Runtime error: First argument <testName> cannot be empty\n"},
        {"KvPerformanceTest \"t\" \"\" \"\"", L"-- Runtime error: Third argument <testCode> cannot be empty\n"},
    });
}

TEST(ScriptFunctions, AlembicExportArgumentsBecomeTheSettings)
{
    ScriptScene scene;
    std::vector<KvAlembicExportSettings> exports;
    std::vector<std::vector<std::string>> exported;
    EXPECT_EQ(ScriptScene::Run("print (KvAlembicExport \"/tmp/a.abc\" false 0 10 false 1)"), L"undefined\n")
        << "without an exporter";
    SetAlembicExportFunction([&](const KvAlembicExportSettings& settings, const std::vector<INode*>& nodes) {
        exports.push_back(settings);
        std::vector<std::string> names;
        for (INode* node : nodes)
            names.emplace_back(node->GetName());
        exported.push_back(names);
        return true;
    });
    ExpectListener({
        {"print (KvAlembicExport \"/tmp/a.abc\" false 0 10 false)", L"-- Argument count error: KvAlembicExport wanted 6, got 5\n"},
        {"print (KvAlembicExport \"/tmp/a.abc\" false 0 10 false 1 false 1)", L"undefined\n"},  // HDF5
        {"print (KvAlembicExport \"/tmp/a.abc\" false 0 10 false 3)", L"undefined\n"},
        {"print (KvAlembicExport \"/tmp/a.abc\" false 0 10 false 1 false 2)", L"undefined\n"},
    });
    EXPECT_TRUE(exports.empty());
    ASSERT_EQ(ScriptScene::Run("print (KvAlembicExport \"/tmp/a.abc\" false 20 10 true 1)"), L"OK\n");
    ASSERT_EQ(exports.size(), 1u);
    const KvAlembicExportSettings& defaults = exports[0];
    EXPECT_EQ(defaults.filePath, L"/tmp/a.abc");
    EXPECT_EQ(defaults.startFrame, 20);
    EXPECT_EQ(defaults.endFrame, 20) << "the larger of start and end";
    EXPECT_TRUE(defaults.renderVersion);
    EXPECT_EQ(defaults.upAxis, 1);
    EXPECT_FALSE(defaults.perNode);
    EXPECT_EQ(defaults.backEnd, 0);
    EXPECT_TRUE(defaults.applyUpAxisTransform);
    EXPECT_FALSE(defaults.exportVelocities);
    EXPECT_FLOAT_EQ(defaults.motionCenter, 0.0f);
    EXPECT_FLOAT_EQ(defaults.motionLength, 0.5f);
    EXPECT_EQ(exported[0], std::vector<std::string>{"Hairy"}) << "only nodes with hair";

    scene.hairy->SetName("../It's: a/b");
    scene.core->SelectNode(scene.hairy, 1);
    ASSERT_EQ(ScriptScene::Run("print (KvAlembicExport \"/tmp/out/a.abc\" true 0 5 false 2 true 0 false true 0.25 1.5)"),
              L"OK\n");
    ASSERT_EQ(exports.size(), 2u);
    const KvAlembicExportSettings& all = exports[1];
    EXPECT_EQ(all.filePath, L"/tmp/out/a____It's_ a_b.ABC") << "one archive per node, its name made a file name";
    EXPECT_TRUE(all.selectedOnly);
    EXPECT_FALSE(all.applyUpAxisTransform);
    EXPECT_TRUE(all.exportVelocities);
    EXPECT_FLOAT_EQ(all.motionCenter, 0.25f);
    EXPECT_FLOAT_EQ(all.motionLength, 1.5f);
    scene.core->ClearNodeSelection();
    ASSERT_EQ(ScriptScene::Run("print (KvAlembicExport \"/tmp/a.abc\" true 0 5 false 2)"), L"OK\n");
    EXPECT_TRUE(exported.back().empty());
}

TEST(ScriptFunctions, SurfaceOverrideIsStoredEscapedAndNeverRun)
{
    ScriptScene scene;
    const char* surfaceName = "it's \\ $Box001'; KvLog \"ran\"; '";
    scene.core->CreateObjectNode(static_cast<TriObject*>(scene.core->CreateInstance(GEOMOBJECT_CLASS_ID, triObjectClassID)), surfaceName);
    MaxScript::SetGlobal(L"surface", new MAXNode(scene.core->GetINodeByName(surfaceName)));
    CaptureLog log;
    EXPECT_EQ(ScriptScene::Run("print (KvOverrideDistributionSurface $Hairy surface)"), L"OK\n");
    MSTR stored;
    ASSERT_TRUE(scene.hairy->GetUserPropString("KvSurfaceOverride", stored));
    EXPECT_EQ(std::string(stored.data()), "$'it\\'s \\\\ $Box001\\'; KvLog \"ran\"; \\''");
    std::wstring parsed;
    ASSERT_TRUE(MaxScript::ParseQuotedNodePath(Tavrin::Utf8ToUtf16(stored.data()), parsed));
    EXPECT_EQ(Tavrin::Utf16ToUtf8(parsed), surfaceName) << "the re-binding finds the surface by its name";
    EXPECT_FALSE(log.Logged(L"ran"));

    EXPECT_EQ(ScriptScene::Run("print (KvOverrideDistributionSurface $Hairy undefined)"), L"OK\n");
    ASSERT_TRUE(scene.hairy->GetUserPropString("KvSurfaceOverride", stored));
    EXPECT_EQ(std::string(stored.data()), "");
    EXPECT_EQ(ScriptScene::Run("print (KvOverrideDistributionSurface undefined undefined)"), L"undefined\n");
    EXPECT_TRUE(log.Logged(L"targetNode != nullptr"));
    MaxScript::SetGlobal(L"surface", &undefined);
}

TEST(ScriptFunctions, InstancingResetsDpiAndViewportMode)
{
    ScriptScene scene;
    ExpectListener({
        {"print (KvCanInstanceNode $Box001)", L"true\n"},
        {"print (KvGetDpiScalingFactor())", L"1.0\n"},
        {"print (KvUsePolygonViewportHair 7)", L"OK\n"},
        {"print (KvResetClassParameters $Box001)", L"undefined\n"},  // no descriptor of a node's class
        {"print (KvResetClassParameters())", L"OK\n"},
    });
    CaptureLog log;
    EXPECT_EQ(ScriptScene::Run("print (KvResetClassParameters 3)"), L"undefined\n");
    EXPECT_TRUE(log.Logged(L"referenceTarget != nullptr"));

    // The sphere's class is in the reset set: its remembered defaults go back.
    ClassDesc* sphere = GetSphereDesc();
    auto* made = static_cast<Object*>(sphere->Create(FALSE));
    ParamBlockDesc2* description = made->GetParamBlock(0)->GetDesc();
    const float declared = description->GetParamDef(sphere_radius).def.f;
    description->GetParamDef(sphere_radius).cur_def.f = declared + 5.0f;
    ScriptScene::Run("KvResetClassParameters()");
    EXPECT_FLOAT_EQ(description->GetParamDef(sphere_radius).cur_def.f, declared);
    made->DeleteThis();

    // A modifier of a stack is a reference target too: its class's remembered defaults go back.
    auto* offset = static_cast<Modifier*>(testing_host::GetOffsetModDesc()->Create(FALSE));
    GetOrCreateDerivedObject(scene.box)->AddModifier(offset);
    ParamDef& amount = offset->GetParamBlock(0)->GetDesc()->paramdefs[0];
    const float amountDeclared = amount.def.f;
    amount.cur_def.f = amountDeclared + 3.0f;
    EXPECT_EQ(ScriptScene::Run("print (KvResetClassParameters $Box001.modifiers[1])"), L"OK\n");
    EXPECT_FLOAT_EQ(amount.cur_def.f, amountDeclared);
}

TEST(ScriptFunctions, CreateAndGenerateGroomsFromScripts)
{
    ScriptScene scene;
    TestMaxOps maxOps;
    MaxScript::RegisterCoreInterface(&maxOps);
    RenderableCalls().clear();
    ExpectListener({
        {"print (KvCreateGroom \"<Groom name='Ball'><Stack><Sphere/></Stack></Groom>\")", L"OK\n"},
        {"print (KvCreateGroom \"<Groom><Stack/></Groom>\")", L"undefined\n"},
        {"print (KvCreateGroom \"<Groom name='Two'><Stack><Sphere optional='1'/></Stack></Groom>\" #($Box001, $Hairy) 1.0 1.0)",
         L"OK\n"},
        {"print (KvCreateGroom \"<Groom name='None'><Stack><Sphere/></Stack></Groom>\" undefined 1.0 1.0)", L"OK\n"},
    });
    EXPECT_NE(scene.core->GetINodeByName("Ball"), nullptr);
    EXPECT_EQ(scene.box->NumberOfChildren(), 1);
    EXPECT_EQ(scene.hairy->NumberOfChildren(), 1);
    EXPECT_NE(scene.core->GetINodeByName("None"), nullptr);
    EXPECT_TRUE(RenderableCalls().empty()) << "spheres are no strands";

    // A node whose result is strands is handed to the installed script by its handle.
    MakeStrandsRenderable(scene.hairy);
    MakeStrandsRenderable(scene.box);
    EXPECT_EQ(RenderableCalls(), std::vector<std::string>{"Hairy"});
    MaxScript::UnregisterCoreInterface(&maxOps);

    const std::wstring xml = ScriptScene::Run("format \"%\" (KvGenerateGroomXml $Box001)");
    EXPECT_NE(xml.find(L"<Groom name=\"Box001\">"), std::wstring::npos) << Tavrin::Utf16ToUtf8(xml);
    EXPECT_EQ(ScriptScene::Run("print (KvGenerateGroom $Box001 \"/no/such/folder/x\")"), L"undefined\n");
    EXPECT_EQ(ScriptScene::Run("print (KvChangeVRaySceneFileToStandalone \"/no/in\" \"/no/out\")"), L"undefined\n");
}

}  // namespace maxscriptfunctions_test
