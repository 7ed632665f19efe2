#include "plugins/autodesk/max/services/physicsstrings.h"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {

struct Table {
    std::mutex mutex;
    std::deque<std::string> texts;  // a deque: handed-out pointers stay valid as it grows
    std::unordered_map<std::string, int> ids;
};

Table& GetTable()
{
    static Table table;
    return table;
}

}  // namespace

int InternPhysicsModifierString(const std::string& text)
{
    Table& table = GetTable();
    std::lock_guard lock(table.mutex);
    auto [at, added] = table.ids.try_emplace(text, kPhysicsStringBase + static_cast<int>(table.texts.size()));
    if (added)
        table.texts.push_back(text);
    return at->second;
}

const MCHAR* GetPhysicsModifierString(int id)
{
    Table& table = GetTable();
    std::lock_guard lock(table.mutex);
    const int index = id - kPhysicsStringBase;
    return index >= 0 && index < static_cast<int>(table.texts.size()) ? table.texts[static_cast<size_t>(index)].c_str()
                                                                       : nullptr;
}

void ClearPhysicsModifierStrings()
{
    Table& table = GetTable();
    std::lock_guard lock(table.mutex);
    table.texts.clear();
    table.ids.clear();
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
