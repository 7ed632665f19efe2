#include "plugins/autodesk/max/entry/startup.h"
#include "plugins/autodesk/max/legacy/sharedhairmaterial.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"

#include <dlfcn.h>
#include <fenv.h>

#include <algorithm>
#include <ctime>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/logformat.h"
#include "nativetools/profiler.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/notify.h"
#include "platform/max/core/pathconfig.h"
#include "platform/max/maxscript/executescript.h"
#include "platform/win32/imagelists.h"
#include "plugins/autodesk/max/kavrilon/private/alembicexport.h"
#include "plugins/autodesk/max/services/hostui.h"
#include "plugins/autodesk/max/services/resourcetable.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/entry/toolbar.h"
#include "plugins/autodesk/max/parameters/stackrecords.h"
#include "plugins/autodesk/max/legacy/strandsrenderdata.h"
#include "plugins/autodesk/max/services/xrefsurfacesetter.h"
#include "plugins/autodesk/max/qt/mainwindowslot.h"
#include "plugins/kavrilon/private/qt/groomdialogs.h"
#include "python/context/pythoncontext.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

const char* const kDiagramWindowClasses[12] = {
    "KavrThickDiagram", "KavrSimpleDiagram",   "KavrCombDiagram",      "KavrCurlDiagram",
    "KavrGravDiagram",  "KavrClustDiagram",    "KavrBraidDiagram",     "KavrBraidStrDiagram",
    "KavrStrClustDiagram", "KavrHPresetImageDiagram", "KavrDynDiagram", "KavrCGGDiagram",
};

namespace {

constexpr uint64_t kLogRestartBytes = 1000000;

bool commonControls = false;

// Prefixes every record that reaches the listener: "Kavrilon Error: ..." and so on.
class ScriptPrefixFormatter : public Log::IModifier {
public:
    void Modify(Log::Record& record) override
    {
        const wchar_t* tag = record.level == Log::Error ? L" Error: " : record.level == Log::Warning ? L" Warning: " : L": ";
        record.message = prefix + tag + record.message;
    }
    std::wstring prefix = L"Kavrilon";
};

// Only the thread that built the writer (the host's main thread) reaches the listener.
class ScriptWriter : public Log::IWriter {
public:
    void Write(const Log::Record& record) override
    {
        if (std::this_thread::get_id() != thread || !Hooks().listener)
            return;
        Hooks().listener(ToNarrowString(record.message));
    }
    std::thread::id thread = std::this_thread::get_id();
};

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void ApplyLevel(const char* key, Log::Logger& logger)
{
    const auto value = Hooks().setting ? Hooks().setting(key) : std::nullopt;
    if (!value)
        return;
    if (const int32_t level = Log::ParseLevel(*value); level != 0)
        logger.maxLevel = level;
}

std::string LocalTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32] = {};
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

bool RegisterDiagramWindowClasses()
{
    for (const char* name : kDiagramWindowClasses) {
        const bool registered =
            Hooks().registerWindowClass ? Hooks().registerWindowClass(name) : RegisterDiagramWindowClass(name);
        if (!registered)
            return false;
    }
    return true;
}

std::string LogFilePath()
{
    // The user's own folder of the host: a shared temporary folder would mix every user's records.
    std::string directory = IPathConfigMgr::GetPathConfigMgr()->GetDir(APP_PLUGCFG_DIR);
    const std::string file = "Kavrilon3dsMax.log";
    if (directory.empty())
        return file;
    return directory.back() == '/' ? directory + file : directory + "/" + file;
}

// The embedded context's one host call: it asks the host to start the Python it carries.
bool RunScriptThroughTheHost(const char* script) { return ExecuteMAXScriptScript(script, TRUE, nullptr) != FALSE; }

int Initialize()
{
    LoadLocalizedResources();
    // A plug-in's dialogs, bitmaps and cursors are there as soon as it is loaded, whoever asks first.
    GetResourceTable();
    if (!commonControls) {
        commonControls = true;
        InitCommonControls();
    }
    if (!RegisterDiagramWindowClasses())
        return FALSE;
    RegisterToolbarNotification(&GetToolbarMessageHandler());
    RegisterNotification(OnFilePostOpen, nullptr, NOTIFY_FILE_POST_OPEN);
    Tavrin::Plugins::Kavrilon::RegisterGroomDialogs();
    SetStackRecordSerializer(MakeStackRecordSerializer());
    Tavrin::Plugins::Kavrilon::SetHostScriptRunner(&RunScriptThroughTheHost);
    InstallAlembicExport();
    InstallStrandsRenderDataSource();
    if (Profile::Profiler* profiler = Profile::GetProfilerInstance()) {
        profiler->RegisterNamespace("Tavrin::Plugins::Autodesk::Max::Kavrilon");
        profiler->RegisterNamespace("Tavrin::Plugins::Kavrilon");
    }

    // The formatters and the listener's writer are installed once, however often start-up runs.
    static bool loggersInstalled = false;
    Log::Logger& script = ScriptLogger();
    Log::Logger& file = FileLogger();
    if (!loggersInstalled) {
        script.modifiers.insert(script.modifiers.begin(), std::make_shared<ScriptPrefixFormatter>());
        script.writers.push_back(std::make_shared<ScriptWriter>());
        file.modifiers.insert(file.modifiers.begin(), std::make_shared<Log::TemplateFormatter>());
        loggersInstalled = true;
    }
    // Settings and the log are saved there; a first start finds no such folder yet.
    std::error_code folderError;
    std::filesystem::create_directories(IPathConfigMgr::GetPathConfigMgr()->GetDir(APP_PLUGCFG_DIR), folderError);
    const std::string path = LogFilePath();
    const std::string header = fmt::format("\nLog starts on {}, Kavrilon {}, {}", LocalTimeText(), "6.2.0.19732 Release",
                                           IPathConfigMgr::GetPathConfigMgr()->GetDir(APP_MAXROOT_DIR));
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(path, error);
    const bool append = (error ? 0 : size) < kLogRestartBytes;
    auto writer = std::make_shared<Log::FileWriter>();
    writer->Open(ToWideString(path), append, header);
    file.writers.assign(1, writer);

    static Log::Logger debugger = [] {
        Log::Logger logger(Log::Verbose);
        logger.writers.push_back(std::make_shared<Log::SystemDebugWriter>());
        logger.modifiers.insert(logger.modifiers.begin(), std::make_shared<Log::TemplateFormatter>());
        return logger;
    }();
    static Log::LoggerAggregator aggregator(&FileLogger(), &debugger, &ScriptLogger());
    aggregator.maxLevel = Log::Verbose;
    Log::SetLogger(&aggregator);

    // The manager has logged each failure before it calls back.
    if (AssertManager* manager = AssertManagerInstance())
        manager->callback = OnAssertFailed;

    ApplyLevel("LogLevelFile", FileLogger());
    ApplyLevel("LogLevelScript", ScriptLogger());
    // The aggregator lets through what its most talkative logger keeps: a file asked for Debug gets it.
    aggregator.maxLevel = std::max({static_cast<int32_t>(Log::Verbose), FileLogger().maxLevel, ScriptLogger().maxLevel});
    if (const auto value = Hooks().setting ? Hooks().setting("EnableFloatingPointExceptions") : std::nullopt) {
        const std::string lowered = Lower(*value);
        if (lowered == "1" || lowered == "true") {
            feenableexcept(FE_DIVBYZERO);
            TAVRIN_LOG(Log::Info, "Enabled floating point exceptions");
        }
    }
    SetTestMode(IsFeatureEnabled("TestTools"));
    if (TestMode())
        TAVRIN_LOG(Log::Info, "Enabled test mode");
    return TRUE;
}

int Shutdown()
{
    UnRegisterNotification(OnFilePostOpen, nullptr, NOTIFY_FILE_POST_OPEN);
    Tavrin::Plugins::Kavrilon::UnregisterGroomDialogs();
    SetStackRecordSerializer({});
    Tavrin::Plugins::ReleaseMainWindowWidget();
    ReleaseSharedHairMaterials();
    return TRUE;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
