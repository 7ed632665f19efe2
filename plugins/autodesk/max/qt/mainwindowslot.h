#pragma once
// What the plug-in's unload does to the Qt side without seeing Qt types.

namespace Tavrin::Plugins {

// The main-window widget slot lets its widget go: an owned one is deleted.
void ReleaseMainWindowWidget();

}  // namespace Tavrin::Plugins
