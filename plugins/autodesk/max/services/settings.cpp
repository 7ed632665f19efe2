#include "plugins/autodesk/max/services/settings.h"

#include <cstdlib>
#include <map>

#include "nativetools/stringtools.h"
#include "platform/max/core/pathconfig.h"
#include "plugins/autodesk/max/services/pluginmodule.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {
namespace {

struct ViewportSettings {
    bool loaded = false;
    int32_t hairMode = 2;
    bool furShading = false;
    int32_t faceCameraLimit = 100;
    std::string groomsDir;
};

ViewportSettings& Viewport()
{
    static ViewportSettings settings;
    return settings;
}

}  // namespace

void InstallSettingsHook()
{
    // Each key afresh, trimmed by the single-key read.
    Hooks().setting = [](const char* key) -> std::optional<std::string> {
        std::string value;
        if (!GetSettingsFile().ReadSetting(key, value))
            return std::nullopt;
        return value;
    };
}

std::string GetSettingsFilePath()
{
    std::string folder = IPathConfigMgr::GetPathConfigMgr()->GetDir(APP_PLUGCFG_DIR);
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    return folder + "Kavrilon.ini";
}

SettingsFile& GetSettingsFile()
{
    static SettingsFile file(Utf8ToUtf16(GetSettingsFilePath()));
    return file;
}

void LoadViewportSettings()
{
    ViewportSettings& settings = Viewport();
    if (settings.loaded)
        return;
    std::map<std::string, std::string> values;
    GetSettingsFile().ReadAllSettings(values);  // a malformed line keeps what came before it

    auto mode = values.find("UsePolygonViewportHair");
    if (mode == values.end())
        settings.hairMode = 1;
    else
        settings.hairMode = (mode->second == "true" || mode->second == "2" || mode->second == "1") ? 1 : 0;

    auto fur = values.find("UseViewportFurShading");
    settings.furShading = fur != values.end() && fur->second == "true";

    auto limit = values.find("MaxPolygonViewportHairFaceCameraKey");
    settings.faceCameraLimit = limit == values.end() ? 100 : std::atoi(limit->second.c_str());

    std::wstring groomsDir;
    if (GetSettingsFile().ReadSetting("DefaultGroomsDir", groomsDir))
        settings.groomsDir = Utf16ToUtf8(groomsDir);
    settings.loaded = true;
}

int GetUsePolygonViewportHair()
{
    LoadViewportSettings();
    return Viewport().hairMode;
}

void SetUsePolygonViewportHair(int mode)
{
    Viewport().hairMode = mode;
    if (mode >= 0 && mode <= 2)
        GetSettingsFile().WriteSetting("UsePolygonViewportHair", std::to_string(mode));
}

bool GetUseViewportFurShading()
{
    LoadViewportSettings();
    return Viewport().furShading;
}

void SetUseViewportFurShading(bool use)
{
    Viewport().furShading = use;
    GetSettingsFile().WriteSetting("UseViewportFurShading", std::string(use ? "true" : "false"));
}

int GetMaxPolygonViewportHairFaceCameraKey()
{
    LoadViewportSettings();
    return Viewport().faceCameraLimit;
}

void SetMaxPolygonViewportHairFaceCameraKey(int limit)
{
    Viewport().faceCameraLimit = limit;
    if (limit == 100)
        GetSettingsFile().RemoveSetting("MaxPolygonViewportHairFaceCameraKey");
    else
        GetSettingsFile().WriteSetting("MaxPolygonViewportHairFaceCameraKey", std::to_string(limit));
}

std::string GetDefaultGroomsDir()
{
    LoadViewportSettings();
    return Viewport().groomsDir;
}

void ResetViewportSettings() { Viewport() = ViewportSettings{}; }

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
