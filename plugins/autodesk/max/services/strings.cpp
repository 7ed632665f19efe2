#include "plugins/autodesk/max/services/strings.h"

#include <map>
#include <mutex>
#include <string>

#include "plugins/autodesk/max/services/pluginmodule.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {

constexpr BuiltInStringRow kStrings[] = {
#include "plugins/autodesk/max/services/stringrows.inc"
};

}  // namespace

std::span<const BuiltInStringRow> BuiltInStrings() { return kStrings; }

const char* BuiltInString(int32_t id)
{
    for (const BuiltInStringRow& row : kStrings)
        if (row.id == id)
            return row.text;
    return nullptr;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

const char* GetString(int32_t id)
{
    using namespace Tavrin::Plugins::Autodesk::Max::Kavrilon;
    static std::mutex mutex;
    // Node-based: cached texts never move, so their pointers outlive the lock.
    static std::map<int32_t, std::string> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto at = cache.find(id);
    if (at != cache.end())
        return at->second.c_str();
    std::string text = LocalizedString(id);
    if (text.empty())
        if (const char* own = BuiltInString(id))
            text = own;
    return cache.emplace(id, std::move(text)).first->second.c_str();
}
