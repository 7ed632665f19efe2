#pragma once
// What "Create Preset" reads of a groom: which modifier ends the guides, and the modifiers above it
// with the values that differ from their defaults, ready for the preset script.

#include <functional>
#include <optional>
#include <vector>

#include "platform/max/values/interval.h"
#include "plugins/autodesk/max/legacy/presetscript.h"

class IDerivedObject;
class Modifier;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon::Presets {

// Walks the stack from the lowest modifier (count - 1) to the top and answers the topmost modifier
// of the lowest run that yields guides; nothing when no modifier does, and then no preset is made.
std::optional<int> FindPresetGuidesModifier(int modifierCount, const std::function<bool(int)>& yieldsGuides);

// One modifier as the preset replays it: its script class name and its float, angle, percent, int
// and bool parameters at t, named by their internal names.
PresetModifier DescribePresetModifier(Modifier& modifier, TimeValue t);

// The modifiers from index `firstIndex` up to the top (index 0), in that order.
std::vector<PresetModifier> CollectPresetModifiers(IDerivedObject& derived, int firstIndex, TimeValue t);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon::Presets
