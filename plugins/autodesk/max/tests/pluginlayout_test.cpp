#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "plugins/autodesk/max/services/resourcetable.h"

// The plug-in's floors: the entry (exports, start-up, the class factories) knows every class, the
// classes use the services below them, and the services know no class. These read the includes of
// the tree as it stands, so an arrow back up shows here before it shows as a circle in the build.

namespace {

namespace fs = std::filesystem;

const fs::path kSource = KAVRILON_SOURCE_DIR;
const std::string kPlugin = "plugins/autodesk/max/";

struct Include {
    std::string file;  // relative to the source tree
    std::string target;
};

bool IsSource(const fs::path& path)
{
    const std::string extension = path.extension().string();
    return extension == ".cpp" || extension == ".h" || extension == ".inc";
}

// Every quoted include of the source files below folder.
std::vector<Include> IncludesBelow(const std::string& folder)
{
    std::vector<Include> includes;
    for (const auto& entry : fs::recursive_directory_iterator(kSource / folder)) {
        if (!entry.is_regular_file() || !IsSource(entry.path()))
            continue;
        const std::string file = fs::relative(entry.path(), kSource).generic_string();
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            const auto start = line.find_first_not_of(" \t");
            if (start == std::string::npos || line.compare(start, 10, "#include \"") != 0)
                continue;
            const auto open = start + 10;
            const auto close = line.find('"', open);
            if (close != std::string::npos)
                includes.push_back({file, line.substr(open, close - open)});
        }
    }
    return includes;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

TEST(PluginLayout, OnlyTheEntryAndItsTestsIncludeTheEntry)
{
    std::vector<std::string> upward;
    for (const char* folder : {"plugins", "programs", "bench"})
        for (const Include& include : IncludesBelow(folder))
            if (StartsWith(include.target, kPlugin + "entry/") && !StartsWith(include.file, kPlugin + "entry/") &&
                !StartsWith(include.file, kPlugin + "tests/"))
                upward.push_back(include.file + " -> " + include.target);
    EXPECT_TRUE(upward.empty()) << "first: " << upward.front() << " (" << upward.size() << " in all)";
}

TEST(PluginLayout, TheServicesIncludeNoClass)
{
    // Below the plug-in's own folders the services reach only each other and the guides interfaces.
    const std::vector<Include> includes = IncludesBelow(kPlugin + "services");
    ASSERT_FALSE(includes.empty());
    std::vector<std::string> upward;
    for (const Include& include : includes) {
        const bool plugin = StartsWith(include.target, "plugins/");
        const bool allowed = StartsWith(include.target, kPlugin + "services/") ||
                             StartsWith(include.target, kPlugin + "guides/");
        if (plugin && !allowed)
            upward.push_back(include.file + " -> " + include.target);
    }
    EXPECT_TRUE(upward.empty()) << "first: " << upward.front() << " (" << upward.size() << " in all)";
}

// The classes' dialogs reach the table from the entry; the lookup by id takes the first, so each id
// is there once.
TEST(PluginLayout, TheResourceTableHoldsEveryDialogOnce)
{
    const Win32::ResourceTable& table = Tavrin::Plugins::Autodesk::Max::Kavrilon::GetResourceTable();
    std::map<int, int> counts;
    for (int i = 0; i < table.dialogCount; ++i)
        ++counts[table.dialogs[i].id];
    for (const auto& [id, count] : counts)
        EXPECT_EQ(count, 1) << "dialog " << id;
    // The table's own settings dialog and a class's first and last (root distribution, weaver edge).
    for (int id : {186, 101, 512})
        EXPECT_EQ(counts.count(id), 1u) << "dialog " << id;
}

}  // namespace
