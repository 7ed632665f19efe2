#pragma once
// The preset library from a scene: "presets" is a list of steps, each a user's actions in the
// preset classes' rollouts. {"create": name, "source": node} puts a preset maker around the node
// (sized by "size" [w, l, h], else the node's box; "gizmo" "male_head" or "female_head"; "image" a
// file name) and presses "Create Preset", which writes the library's "Custom" category;
// {"bake": name, "on": node} makes a hair preset of that preset ("category" defaults to "Custom"),
// chooses it in the rollup and presses "Bake Preset" on the node; the baked node takes "name", else
// the preset's name.

#include <jsoncpp/json/json.h>

#include <filesystem>
#include <ostream>

namespace kvmax {

void RunPresets(const Json::Value& steps, std::ostream& out);

// The host's plug-in configuration folder (the preset library's home), made when missing.
void EnsurePluginConfigFolder();

}  // namespace kvmax
