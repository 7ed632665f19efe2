#pragma once
// The physics modifier's own string table: texts interned at run time (its script parameters'
// display names) under ids from kPhysicsStringBase up. Its class descriptor asks it first for
// resource strings.

#include <string>

#include "platform/max/values/strings.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// Above every id of the plug-in's own string table, so that no interned text hides one.
constexpr int kPhysicsStringBase = 1 << 20;

// The id of text: a known text keeps its id, a new one takes the next.
int InternPhysicsModifierString(const std::string& text);
// The text of id; null for an id the table does not hold.
const MCHAR* GetPhysicsModifierString(int id);
// Empties the table (at plug-in unload).
void ClearPhysicsModifierStrings();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
