#pragma once
// The help button of the plug-in's rollouts and the help pages they open.

#include <string>

#include "platform/win32/handles.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr int kHelpButtonControl = 1153;

// Control 1153 becomes the help icon button with the tooltip "Click for help"; a dialog without
// it is left alone.
void SetupHelpButton(HWND dialog);
// The path of the help page of a topic; nothing is shown. The last one composed is kept.
std::string ComposeHelpTopicPath(int topic);
const std::string& LastComposedHelpTopicPath();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
