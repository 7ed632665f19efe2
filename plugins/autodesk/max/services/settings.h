#pragma once
// The plug-in's settings file "Kavrilon.ini" in the host's plug-in configuration folder, and the
// viewport settings read from it once per process.

#include <string>

#include "nativetools/settings.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

std::string GetSettingsFilePath();
// The process-wide settings file; its path is fixed at first use.
SettingsFile& GetSettingsFile();

void LoadViewportSettings();
int GetUsePolygonViewportHair();
// 0, 1 and 2 are written to the file as well; other modes stay in memory.
void SetUsePolygonViewportHair(int mode);
bool GetUseViewportFurShading();
void SetUseViewportFurShading(bool use);
int GetMaxPolygonViewportHairFaceCameraKey();
// 100, the default, removes the key from the file.
void SetMaxPolygonViewportHairFaceCameraKey(int limit);
std::string GetDefaultGroomsDir();

// Start-up's settings hook reads this file.
void InstallSettingsHook();

// Forgets what was loaded, so that the next getter reads the file again (tests).
void ResetViewportSettings();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
