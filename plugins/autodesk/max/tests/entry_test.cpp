#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fenv.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "alembic/alembicexporter.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/profiler.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/pathconfig.h"
#include "platform/max/customui/assertdialog.h"
#include "platform/max/fp/interface.h"
#include "platform/max/pipeline/object.h"
#include "platform/max/core/notify.h"
#include "platform/max/core/pathconfig.h"
#include "platform/win32/testing/scripteduser.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/entry/exports.h"
#include "plugins/autodesk/max/services/physicsstrings.h"
#include "plugins/autodesk/max/entry/startup.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Kavrilon = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Plugins::Autodesk::Max::kClassCount;

namespace {

// The plug-in as the host sees it: loaded from its file by the plug-in directory.
TEST(PluginLibrary, LoadsThroughTheDirectoryAndListsItsClasses)
{
    unsetenv("KV_3DSMAX_ENABLED_FEATURES");
    const int toolbarCallbacks = NumRegisteredNotifications(NOTIFY_CUI_MENUS_POST_LOAD);
    DllDir directory;
    ASSERT_TRUE(directory.LoadLibrary(KAVRILON_MAX_PLUGIN_FILE)) << (directory.Errors().empty() ? "" : directory.Errors()[0]);
    const PluginLibrary& library = directory[0];
    EXPECT_EQ(library.description, "TAVRIN Kavrilon");
    EXPECT_EQ(library.version, 1179659776u);
    EXPECT_EQ(library.canAutoDefer, 0u);
    const std::vector<ClassDesc*> classes = directory.Classes();
    ASSERT_EQ(classes.size(), 68u) << "every class but the test-only one";

    std::set<std::pair<SClass_ID, Class_ID>> identities;
    for (ClassDesc* desc : classes) {
        EXPECT_TRUE(identities.insert({desc->SuperClassID(), desc->ClassID()}).second) << desc->InternalName();
        EXPECT_STRNE(desc->ClassName(), "") << desc->InternalName();
        EXPECT_EQ(desc->SubClassID(), Class_ID(0xFFFFFFFF, 0xFFFFFFFF));
    }
    ClassDesc* hairObject = directory.FindClass(GEOMOBJECT_CLASS_ID, Class_ID(0x65C071FC, 0x27DC3EB0));
    ASSERT_NE(hairObject, nullptr);
    EXPECT_EQ(hairObject->IsPublic(), 0);
    EXPECT_STREQ(hairObject->Category(), "Primitive");
    EXPECT_STREQ(hairObject->ClassName(), "HairObject");
    ClassDesc* guides = directory.FindClass(OSM_CLASS_ID, Class_ID(0x3F0D7D07, 0x55B2FEFD));
    ASSERT_NE(guides, nullptr);
    EXPECT_STREQ(guides->ClassName(), "Kv Guides from Surface");
    EXPECT_STREQ(guides->Category(), "TAVRIN Kavrilon");
    ClassDesc* preset = directory.FindClass(GEOMOBJECT_CLASS_ID, Class_ID(0x19C44C52, 0x4FE812D2));
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->IsPublic(), 0) << "presets come from the library, not the creation panel";
    void* madePreset = preset->Create(FALSE);
    ASSERT_NE(madePreset, nullptr);
    static_cast<Object*>(static_cast<Animatable*>(madePreset))->DeleteThis();
    ClassDesc* mentalRay = directory.FindClass(GEOMOBJECT_CLASS_ID, Class_ID(0x49B046A3, 0x378039FB));
    ASSERT_NE(mentalRay, nullptr);
    EXPECT_EQ(mentalRay->IsPublic(), 0) << "this host has no mental ray";
    ClassDesc* clump = directory.FindClass(OSM_CLASS_ID, Class_ID(0x155E5FC2, 0x660DEF52));
    ASSERT_NE(clump, nullptr);
    ASSERT_EQ(clump->NumInterfaces(), 1);
    EXPECT_EQ(clump->GetInterfaceAt(0)->GetDesc()->internal_name, L"ClumpModifier");
    EXPECT_EQ(clump->GetInterfaceAt(0)->GetDesc()->GetID(), Interface_ID(0x08EE6671, 0xF8B72AE7));
    ClassDesc* physics = directory.FindClass(OSM_CLASS_ID, Class_ID(0x0EE23DE9, 0xFA432946));
    ASSERT_NE(physics, nullptr);
    EXPECT_STREQ(physics->GetRsrcString(950), "Kv Zelk Physics");

    // The entry points as exported, past the class table.
    auto classDesc = reinterpret_cast<ClassDesc* (*)(int)>(dlsym(library.handle, "LibClassDesc"));
    ASSERT_NE(classDesc, nullptr);
    EXPECT_EQ(classDesc(69), nullptr);
    EXPECT_EQ(classDesc(-1), nullptr);
    EXPECT_EQ(classDesc(0), classDesc(0)) << "one descriptor object per class";
    EXPECT_EQ(NumRegisteredNotifications(NOTIFY_CUI_MENUS_POST_LOAD), toolbarCallbacks + 1);
    directory.UnloadAll();
    // The plug-in never unregisters its toolbar callback; the host drops it at shut-down.
    EXPECT_EQ(NumRegisteredNotifications(NOTIFY_CUI_MENUS_POST_LOAD), toolbarCallbacks);
}

// For another host language the plug-in loads the module named for it beside its own file: texts come
// from it where it has them, and generic descriptors hand it out as their resources; legacy
// descriptors keep the plug-in's own module.
TEST(PluginLibrary, ALocalizedModuleBesideThePluginGivesItsTextsAndResources)
{
    unsetenv("KV_3DSMAX_ENABLED_FEATURES");
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kv_localized_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path plugin = folder / std::filesystem::path(KAVRILON_MAX_PLUGIN_FILE).filename();
    std::filesystem::path localized = plugin;
    localized.replace_extension(".de-DE.so");
    std::filesystem::copy_file(KAVRILON_MAX_PLUGIN_FILE, plugin);
    std::filesystem::copy_file(KAVRILON_LOCALIZED_TEST_MODULE, localized);
    MaxSDK::Util::SetLanguagePackDirName("de-DE");
    {
        DllDir directory;
        ASSERT_TRUE(directory.LoadLibrary(plugin.c_str())) << (directory.Errors().empty() ? "" : directory.Errors()[0]);
        EXPECT_EQ(directory[0].description, "TAVRIN Kavrilon (de)");
        ClassDesc* physics = directory.FindClass(OSM_CLASS_ID, Class_ID(0x0EE23DE9, 0xFA432946));
        ClassDesc* guides = directory.FindClass(OSM_CLASS_ID, Class_ID(0x3F0D7D07, 0x55B2FEFD));
        ClassDesc* legacy = directory.FindClass(GEOMOBJECT_CLASS_ID, Class_ID(0x56BDA05F, 0x7447A77F));
        ASSERT_NE(physics, nullptr);
        ASSERT_NE(guides, nullptr);
        ASSERT_NE(legacy, nullptr);
        EXPECT_STREQ(physics->GetRsrcString(950), "Kv Zelk Physik");
        EXPECT_STREQ(legacy->GetRsrcString(950), "Kv Zelk Physics") << "legacy descriptors read the plug-in's own strings";
        EXPECT_STREQ(guides->ClassName(), "Kv Guides from Surface") << "an id the module lacks";
        void* module = dlopen(localized.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(module, nullptr) << "loaded with the plug-in";
        EXPECT_EQ(guides->HInstance(), reinterpret_cast<HINSTANCE>(module));
        Dl_info own{};
        ASSERT_NE(dladdr(dlsym(directory[0].handle, "LibClassDesc"), &own), 0);
        EXPECT_EQ(legacy->HInstance(), reinterpret_cast<HINSTANCE>(own.dli_fbase));
        dlclose(module);
        directory.UnloadAll();
    }
    MaxSDK::Util::SetLanguagePackDirName("en-US");
    std::filesystem::remove_all(folder);
}

TEST(ClassTable, RowsKeepTheirPublishedIdentities)
{
    // A few rows whose identities other parts and stored scenes depend on.
    struct Case {
        int index;
        const char* internalName;
        SClass_ID superClass;
        Class_ID classId;
    };
    const Case cases[] = {
        {2, "GuidesFromShapeModifier", OSM_CLASS_ID, Class_ID(0x5F41E553, 0x5469622B)},
        {52, "GuidesFromShapeObject", GEOMOBJECT_CLASS_ID, Class_ID(0x28FEB915, 0x3B70BAEC)},
        {35, "HairExporter", SCENE_EXPORT_CLASS_ID, Class_ID(0x70BBDA95, 0x370BC6F1)},
        {44, "AlembicExporter", SCENE_EXPORT_CLASS_ID, Class_ID(0x70BBDA95, 0x370BC6F2)},
        {66, "ForceRender", OSM_CLASS_ID, Class_ID(0x06806152, 0x73F95F61)},
        {68, "ScatterModifier", OSM_CLASS_ID, Class_ID(0x9F4D2279, 0x7DEC6644)},
    };
    for (const Case& c : cases) {
        ClassDesc* desc = Tavrin::Plugins::Autodesk::Max::TableDescriptor(c.index);
        ASSERT_NE(desc, nullptr);
        EXPECT_STREQ(desc->InternalName(), c.internalName) << c.index;
        EXPECT_EQ(desc->SuperClassID(), c.superClass) << c.index;
        EXPECT_EQ(desc->ClassID(), c.classId) << c.index;
    }
    for (int index : {32, 36, 37, 40, 41})
        EXPECT_EQ(Tavrin::Plugins::Autodesk::Max::TableDescriptor(index)->IsPublic(), 0) << index;
    EXPECT_EQ(LibNumberClasses(), kClassCount);
}

// Whole names of the variable's list enable their features; a name inside a longer word does not.
TEST(Features, WholeNamesOfTheVariableEnableTheirFeatures)
{
    struct Case {
        const char* value;
        const char* feature;
        bool enabled;
    };
    const Case cases[] = {
        {nullptr, "TestTools", false},
        {"TestTools", "TestTools", true},
        {"MyTestToolsSet", "TestTools", false},
        {"NoTestTools", "TestTools", false},
        {"TestTools,Other", "Other", true},
        {"Other; TestTools", "TestTools", true},
        {"WeaverObject TestTools", "TestTools", true},
        {"TestTools2", "TestTools", false},
        {"testtools", "TestTools", false},
        {nullptr, "WeaverObject", true},
        {nullptr, "weaverobject", false},
    };
    for (const Case& c : cases) {
        if (c.value)
            setenv("KV_3DSMAX_ENABLED_FEATURES", c.value, 1);
        else
            unsetenv("KV_3DSMAX_ENABLED_FEATURES");
        EXPECT_EQ(Kavrilon::IsFeatureEnabled(c.feature), c.enabled) << (c.value ? c.value : "(unset)") << " " << c.feature;
    }
    unsetenv("KV_3DSMAX_ENABLED_FEATURES");
}

TEST(Strings, CachedTextsAndUnknownIds)
{
    EXPECT_STREQ(GetString(1), "TAVRIN Kavrilon");
    const char* unknown = GetString(999999);
    EXPECT_STREQ(unknown, "");
    EXPECT_EQ(GetString(999999), unknown);
    EXPECT_EQ(GetString(6), GetString(6));
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() / ("kv_startup_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        setenv("TEMP", folder.c_str(), 1);
        previousConfig = IPathConfigMgr::GetPathConfigMgr()->GetDir(APP_PLUGCFG_DIR);
        // Not made here: start-up makes it.
        IPathConfigMgr::GetPathConfigMgr()->SetDir(APP_PLUGCFG_DIR, (folder / "plugcfg").string());
        unsetenv("KV_3DSMAX_ENABLED_FEATURES");
        Kavrilon::Hooks() = {};
    }
    void TearDown() override
    {
        Kavrilon::Hooks() = {};
        Tavrin::Log::SetLogger(nullptr);
        unsetenv("TEMP");
        unsetenv("KV_3DSMAX_ENABLED_FEATURES");
        IPathConfigMgr::GetPathConfigMgr()->SetDir(APP_PLUGCFG_DIR, previousConfig);
        std::filesystem::remove_all(folder);
    }
    void Settings(std::map<std::string, std::string> values)
    {
        Kavrilon::Hooks().setting = [values](const char* key) -> std::optional<std::string> {
            auto at = values.find(key);
            return at == values.end() ? std::nullopt : std::optional<std::string>(at->second);
        };
    }
    std::filesystem::path folder;
    std::string previousConfig;
};

TEST_F(StartupTest, AFailedWindowClassEndsStartUp)
{
    std::vector<std::string> registered;
    Kavrilon::Hooks().registerWindowClass = [&](const char* name) {
        registered.push_back(name);
        return registered.size() < 3;
    };
    EXPECT_EQ(LibInitialize(), FALSE);
    EXPECT_EQ(registered, (std::vector<std::string>{"KavrThickDiagram", "KavrSimpleDiagram", "KavrCombDiagram"}));
    EXPECT_FALSE(std::filesystem::exists(Kavrilon::LogFilePath())) << "nothing after the failure runs";
}

// Start-up names the plug-in's two namespaces to the current profiler, so its sections show short
// names: a profiler set before start-up gets them, in this order, and again at each start-up. (The
// loaded plug-in file keeps its copy of the native tools to itself, so this is the entry as linked.)
TEST_F(StartupTest, TheProfilerGetsThePluginsNamespaces)
{
    struct Case {
        const char* name;
        const char* shortName;
    };
    const Case cases[] = {
        {"Tavrin::Plugins::Autodesk::Max::Kavrilon::HairObject::Eval", "HairObject::Eval"},
        {"Tavrin::Plugins::Kavrilon::Clumper::Run", "Clumper::Run"},
        {"Tavrin::Plugins::Autodesk::Max::Other::Run", "Tavrin::Plugins::Autodesk::Max::Other::Run"},
        {"Tavrin::Plugins::KavrilonX::Run", "Tavrin::Plugins::KavrilonX::Run"},
    };
    Tavrin::Profile::Profiler fresh;
    Tavrin::Profile::SetProfilerInstance(&fresh);
    EXPECT_EQ(LibInitialize(), TRUE);
    EXPECT_EQ(fresh.namespacePrefixes,
              (std::vector<std::string>{"Tavrin::Plugins::Autodesk::Max::Kavrilon::", "Tavrin::Plugins::Kavrilon::"}));
    for (const Case& c : cases) {
        EXPECT_STREQ(fresh.StripNamespacePrefix(c.name), c.shortName);
    }
    // Start-up again adds the pair again: the list keeps what it is given.
    EXPECT_EQ(LibInitialize(), TRUE);
    EXPECT_EQ(fresh.namespacePrefixes,
              (std::vector<std::string>{"Tavrin::Plugins::Autodesk::Max::Kavrilon::", "Tavrin::Plugins::Kavrilon::",
                                        "Tavrin::Plugins::Autodesk::Max::Kavrilon::", "Tavrin::Plugins::Kavrilon::"}));
    Tavrin::Profile::SetProfilerInstance(nullptr);
}

TEST_F(StartupTest, LevelsFromTheSettings)
{
    struct Case {
        const char* fileValue;
        int32_t fileLevel;
    };
    const Case cases[] = {{"verb", Tavrin::Log::Verbose}, {"", Tavrin::Log::Verbose}, {"loud", Tavrin::Log::Verbose},
                          {"Error", Tavrin::Log::Error}, {"none", Tavrin::Log::None}};
    for (const Case& c : cases) {
        Settings({{"LogLevelFile", c.fileValue}, {"LogLevelScript", "None"}});
        ASSERT_EQ(LibInitialize(), TRUE);
        EXPECT_EQ(Kavrilon::FileLogLevel(), c.fileLevel) << "LogLevelFile=" << c.fileValue;
        EXPECT_EQ(Kavrilon::ScriptLogLevel(), Tavrin::Log::None);
    }
}

TEST_F(StartupTest, FloatingPointExceptionsOnlyForOneOrTrue)
{
    struct Case {
        const char* value;
        bool enabled;
    };
    const Case cases[] = {{"TRUE", true}, {"1", true}, {"true", true}, {"yes", false}, {"on", false}, {"01", false}};
    for (const Case& c : cases) {
        fedisableexcept(FE_ALL_EXCEPT);
        Settings({{"EnableFloatingPointExceptions", c.value}});
        ASSERT_EQ(LibInitialize(), TRUE);
        EXPECT_EQ((fegetexcept() & FE_DIVBYZERO) != 0, c.enabled) << c.value;
    }
    fedisableexcept(FE_ALL_EXCEPT);
}

TEST_F(StartupTest, TestModeAndTheListener)
{
    std::vector<std::string> lines;
    Kavrilon::Hooks().listener = [&](const std::string& line) {
        lines.push_back(line);
        return true;
    };
    Settings({{"LogLevelScript", "Info"}});
    setenv("KV_3DSMAX_ENABLED_FEATURES", "Other,TestTools", 1);
    ASSERT_EQ(LibInitialize(), TRUE);
    EXPECT_TRUE(Kavrilon::TestMode());
    EXPECT_NE(LibClassDesc(66), nullptr);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Kavrilon: Enabled test mode");
    TAVRIN_LOG(Tavrin::Log::Error, "file not found");
    EXPECT_EQ(lines.back(), "Kavrilon Error: file not found");
    // A worker thread's records never reach the listener, which is the main thread's.
    const size_t shown = lines.size();
    std::thread([] { TAVRIN_LOG(Tavrin::Log::Error, "from a worker"); }).join();
    EXPECT_EQ(lines.size(), shown);
    unsetenv("KV_3DSMAX_ENABLED_FEATURES");
    ASSERT_EQ(LibInitialize(), TRUE);
    EXPECT_EQ(LibClassDesc(66), nullptr);
}

// After start-up an archive the exporter cannot make is told in the listener, and in a message box
// unless the host is quiet.
TEST_F(StartupTest, AnArchiveThatCannotBeMadeIsToldInTheListenerAndABox)
{
    std::vector<std::string> lines;
    Kavrilon::Hooks().listener = [&](const std::string& line) {
        lines.push_back(line);
        return true;
    };
    ASSERT_EQ(LibInitialize(), TRUE);
    Win32::Testing::ScriptedUser user;
    using Tavrin::Plugins::Kavrilon::AlembicExporter;
    for (const BOOL quiet : {FALSE, TRUE}) {
        SCOPED_TRACE(quiet);
        GetCOREInterface()->SetQuietMode(quiet);
        lines.clear();
        user.messageBoxes.clear();
        AlembicExporter::Parameters p;
        p.filePath = (folder / "missing" / "groom.abc").wstring();
        p.getNodeState = [](void*, double, float, bool&) { return AlembicExporter::AlembicNodeState{}; };
        EXPECT_FALSE(AlembicExporter::Export(p, {{std::make_shared<int>(0), L"Hair", {}}}, {0.0}));
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Kavrilon Error: Unable to create abc file"), 1);
        if (quiet) {
            EXPECT_TRUE(user.messageBoxes.empty());
        } else {
            ASSERT_EQ(user.messageBoxes.size(), 1u);
            EXPECT_EQ(user.messageBoxes[0].text, L"Unable to create abc file");
        }
    }
    GetCOREInterface()->SetQuietMode(FALSE);
}

TEST_F(StartupTest, FailuresReachTheHostsAssertionDialogOnceAndNeverInTestOrQuietMode)
{
    auto& reports = MaxSDK::Testing::AssertReports();
    ASSERT_EQ(LibInitialize(), TRUE);
    reports.clear();
    const auto fail = [] {
        for (int i = 0; i < 3; ++i)
            TAVRIN_CHECK(i < 0, "strand {} has no root", 7);
    };
    fail();
    ASSERT_EQ(reports.size(), 1u) << "the first hit of a failure only";
    EXPECT_NE(reports[0].message.find("strand 7 has no root"), std::string::npos) << reports[0].message;
    EXPECT_NE(reports[0].file.find("entry_test.cpp"), std::string::npos);
    EXPECT_GT(reports[0].line, 0);
    EXPECT_FALSE(reports[0].function.empty());

    reports.clear();
    GetCOREInterface()->SetQuietMode(TRUE);
    TAVRIN_CHECK(false, "quiet");
    GetCOREInterface()->SetQuietMode(FALSE);
    setenv("KV_3DSMAX_ENABLED_FEATURES", "TestTools", 1);
    ASSERT_EQ(LibInitialize(), TRUE);
    TAVRIN_CHECK(false, "test mode");
    unsetenv("KV_3DSMAX_ENABLED_FEATURES");
    ASSERT_EQ(LibInitialize(), TRUE);
    EXPECT_TRUE(reports.empty());
}

TEST(ClassTable, DescriptorsPublishTheirClassesInterfaces)
{
    struct Case {
        int index;
        Interface_ID id;
        const wchar_t* name;
        int description;
        size_t functions;
    };
    const Case cases[] = {
        {6, Interface_ID(0x261938BD, 0x74071179), L"HairFromGuidesModifier", 0, 5},
        {7, Interface_ID(0x61E00C1E, 0x774E1AB5), L"MeshFromStrandsModifier", 21, 2},
        {8, Interface_ID(0x59B16A5E, 0x123614C3), L"EditGuidesModifier", 1005, 75},
        {9, Interface_ID(0x61E00C1E, 0x774E1AB4), L"SurfaceCombModifier", 28, 11},
        {11, Interface_ID(0x54691309, 0x36E767BF), L"StrandAnimationModifier", 365, 1},
        {16, Interface_ID(0x64E15816, 0x06CD7B13), L"GroundStrandsModifier", 300, 1},
        {19, Interface_ID(0xC1FF799E, 0xBF5861F3), L"HairClusteringModifier", 139, 2},
        {26, Interface_ID(0x61E00C1E, 0x774E1AB4), L"KavrRender", 0, 4},
        {28, Interface_ID(0x61E00C1E, 0x774E1AB4), L"KavrRender", 0, 4},
        {32, Interface_ID(0x4498190B, 0x25DD715A), L"BakedGuidesObject", 60, 1},
        {33, Interface_ID(0x6E631408, 0x341A500E), L"BakedHairObject", 64, 1},
        {36, Interface_ID(0x2C581AC5, 0x53337975), L"KavrHairPreset", 0, 5},
        {38, Interface_ID(0x4498190B, 0x25DD715A), L"GuidesFromMeshObject", 304, 1},
        {40, Interface_ID(0x6E631408, 0x341A500E), L"HairObject", 0, 1},
        {41, Interface_ID(0x4498190B, 0x25DD715A), L"GuidesObject", 0, 1},
        {45, Interface_ID(0x64E15816, 0x06CD7B12), L"HairShellsModifier", 217, 2},
        {47, Interface_ID(0x64E15816, 0x06CD7B14), L"HairFromMeshStripsObject", 461, 8},
        {48, Interface_ID(0x64E15816, 0x06CD7B15), L"HairFromParticlesObject", 575, 3},
        {55, Interface_ID(0x1AA8C620, 0x03295ECB), L"WeaverObject", 0, 2},
        {62, Interface_ID(0x08EE6671, 0xF8B72AE7), L"ClumpModifier", 870, 3},
        {64, Interface_ID(0x2F6A5C31, 0x1B9E4D07), L"ZelkPhysicsModifier", 0, 1},
    };
    std::set<int> published;
    for (const Case& c : cases) {
        ClassDesc* descriptor = Tavrin::Plugins::Autodesk::Max::TableDescriptor(c.index);
        ASSERT_EQ(descriptor->NumInterfaces(), 1) << c.index;
        FPInterfaceDesc* desc = descriptor->GetInterfaceAt(0)->GetDesc();
        EXPECT_EQ(desc->GetID(), c.id) << c.index;
        EXPECT_EQ(desc->internal_name, c.name);
        EXPECT_EQ(desc->description, c.description) << c.index;
        EXPECT_EQ(desc->flags, static_cast<uint32_t>(FP_MIXIN));
        EXPECT_EQ(desc->cd, descriptor) << "owned by its class's descriptor";
        ASSERT_EQ(desc->functions.size(), c.functions) << c.index;
        std::set<int> ids;
        for (const FPFunctionDef& function : desc->functions) {
            EXPECT_TRUE(ids.insert(function.ID).second) << c.index << " repeats function " << function.ID;
            EXPECT_EQ(desc->GetFunction(function.internal_name), &function);
        }
        EXPECT_EQ(*ids.rbegin(), static_cast<int>(c.functions) - 1) << "ids run from 0 without gaps";
        published.insert(c.index);
    }
    for (int i = 0; i < kClassCount; ++i)
        if (!published.count(i)) {
            // The mental ray shader map's descriptor carries the two interfaces mental ray asks of
            // its class, and nothing scripts call.
            EXPECT_EQ(Tavrin::Plugins::Autodesk::Max::TableDescriptor(i)->NumInterfaces(), i == 43 ? 2 : 0) << i;
        }

    // A few signatures scripts depend on.
    const auto function = [](int index, const wchar_t* name) {
        return Tavrin::Plugins::Autodesk::Max::TableDescriptor(index)->GetInterfaceAt(0)->GetDesc()->GetFunction(
            std::wstring_view(name));
    };
    const FPFunctionDef* sink = function(9, L"createsinkatcoordinate");
    ASSERT_NE(sink, nullptr) << "names compare without regard to case";
    EXPECT_EQ(sink->ID, 4);
    ASSERT_EQ(sink->params.size(), 4u);
    EXPECT_EQ(sink->params[1].internal_name, L"direction");
    EXPECT_EQ(sink->params[1].type, TYPE_POINT3);
    const FPFunctionDef* brush = function(8, L"DragBrush");
    ASSERT_NE(brush, nullptr);
    EXPECT_EQ(brush->ID, 64);
    ASSERT_EQ(brush->params.size(), 3u);
    EXPECT_EQ(brush->params[0].type, TYPE_POINT2);
    EXPECT_EQ(function(8, L"GetStrandShape")->result_type, TYPE_POINT3_TAB);
    EXPECT_EQ(function(45, L"AddShell")->params[0].type, TYPE_INODE);
    EXPECT_EQ(function(40, L"GetHair")->result_type, TYPE_INTERFACE);

    // Calls go to an instance's mix-in; the description alone runs nothing.
    FPValue result;
    EXPECT_EQ(Tavrin::Plugins::Autodesk::Max::TableDescriptor(16)->GetInterfaceAt(0)->Invoke(FunctionID{0}, TimeValue{0}, result), FPS_FAIL);
}

TEST(ClassTable, ThePhysicsModifierAsksItsOwnStringTableFirst)
{
    Kavrilon::ClearPhysicsModifierStrings();
    ClassDesc* physics = Tavrin::Plugins::Autodesk::Max::TableDescriptor(64);
    ClassDesc* clump = Tavrin::Plugins::Autodesk::Max::TableDescriptor(62);
    const int stiffness = Kavrilon::InternPhysicsModifierString("Stiffness");
    EXPECT_EQ(Kavrilon::InternPhysicsModifierString("Damping"), stiffness + 1);
    EXPECT_EQ(Kavrilon::InternPhysicsModifierString("Stiffness"), stiffness) << "a known text keeps its id";
    EXPECT_STREQ(physics->GetRsrcString(stiffness), "Stiffness");
    EXPECT_STREQ(physics->GetRsrcString(950), "Kv Zelk Physics") << "other ids fall back to the plug-in's table";
    EXPECT_STREQ(clump->GetRsrcString(stiffness), GetString(stiffness)) << "only the physics row has the hook";
    Kavrilon::ClearPhysicsModifierStrings();
}

TEST_F(StartupTest, TheLogFileStartsAfreshAtAMillionBytes)
{
    struct Case {
        size_t size;
        bool appended;
    };
    for (const Case& c : {Case{999999, true}, Case{1000000, false}}) {
        const std::string path = Kavrilon::LogFilePath();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << std::string(c.size, 'x');
        }
        ASSERT_EQ(LibInitialize(), TRUE);
        std::ifstream in(path, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content.size() > c.size, c.appended) << c.size;
        // The header's leading line break is written as the file's CR LF.
        const size_t header = content.find("\r\nLog starts on ");
        ASSERT_NE(header, std::string::npos);
        EXPECT_EQ(header, c.appended ? c.size : 0u) << c.size;
        EXPECT_NE(content.find(", Kavrilon 6.2.0.19732 Release, "), std::string::npos);
        Tavrin::Log::SetLogger(nullptr);
    }
}

}  // namespace
