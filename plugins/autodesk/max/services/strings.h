#pragma once
// The plug-in's localized texts, fetched by string id and cached for the life of the process.

#include <cstdint>
#include <span>

// Never null: an id neither table holds gives an empty text. The pointer stays valid until exit.
const char* GetString(int32_t id);

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

struct BuiltInStringRow {
    int32_t id;
    const char* text;
};

// The built-in table, in id order as the rows file lists it.
std::span<const BuiltInStringRow> BuiltInStrings();

// The built-in table's text for id, or null.
const char* BuiltInString(int32_t id);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
