#include "plugins/autodesk/max/services/pluginmodule.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "nativetools/log.h"
#include "platform/max/core/pathconfig.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {

constexpr const char* kBuiltInFeatures[] = {"WeaverObject", "WeavePatternObject"};

bool resourcesLoaded = false;
bool testMode = false;
void* localizedModule = nullptr;

}  // namespace

Log::Logger& FileLogger()
{
    static Log::Logger logger(0);
    return logger;
}

Log::Logger& ScriptLogger()
{
    static Log::Logger logger(0);
    return logger;
}

StartupHooks& Hooks()
{
    static StartupHooks hooks;
    return hooks;
}

bool TestMode() { return testMode; }
void SetTestMode(bool enabled) { testMode = enabled; }
int32_t FileLogLevel() { return FileLogger().maxLevel; }
int32_t ScriptLogLevel() { return ScriptLogger().maxLevel; }
void SetFileLogLevel(int32_t level) { FileLogger().maxLevel = level <= 0 ? Log::Info : level; }
void SetScriptLogLevel(int32_t level) { ScriptLogger().maxLevel = level <= 0 ? Log::Info : level; }

bool IsFeatureEnabled(const char* name)
{
    const std::string wanted = name ? name : "";
    for (const char* feature : kBuiltInFeatures)
        if (wanted == feature)
            return true;
    const char* value = std::getenv("KV_3DSMAX_ENABLED_FEATURES");
    if (!value || wanted.empty())
        return false;
    // Whole names only, so that "NoTestTools" does not enable TestTools; names are separated by
    // anything that cannot be part of one (commas, semicolons, spaces).
    const auto partOfName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    const std::string text(value);
    for (size_t at = 0; at < text.size();) {
        if (!partOfName(text[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && partOfName(text[end]))
            ++end;
        if (text.compare(at, end - at, wanted) == 0)
            return true;
        at = end;
    }
    return false;
}

HINSTANCE ModuleHandle()
{
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&ModuleHandle), &info);
    return reinterpret_cast<HINSTANCE>(info.dli_fbase);
}

HINSTANCE ResourceModuleHandle()
{
    return localizedModule ? reinterpret_cast<HINSTANCE>(localizedModule) : ModuleHandle();
}

std::string GetModuleFilePath()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&GetModuleFilePath), &info) || !info.dli_fname)
        return std::string();
    return std::filesystem::absolute(info.dli_fname).string();
}

void LoadLocalizedResources()
{
    if (resourcesLoaded)
        return;
    resourcesLoaded = true;
    const std::string language = MaxSDK::Util::GetLanguagePackDirName();
    if (language == "en-US")
        return;
    // The module's extension becomes ".<language>.so": the localized module sits beside it.
    const std::filesystem::path module = GetModuleFilePath();
    if (module.empty() || module.extension() != ".so")
        return;
    std::filesystem::path localized = module;
    localized.replace_extension("." + language + ".so");
    localizedModule = dlopen(localized.c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::string LocalizedString(int id)
{
    if (!localizedModule)
        return std::string();
    // A localized module exports its table as one lookup function.
    using Lookup = const char* (*)(int);
    auto lookup = reinterpret_cast<Lookup>(dlsym(localizedModule, "KavrilonLocalizedString"));
    const char* text = lookup ? lookup(id) : nullptr;
    return text ? text : std::string();
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
