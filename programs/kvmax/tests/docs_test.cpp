#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/max/classes/dlldir.h"
#include "platform/max/core/interface.h"
#include "programs/kvmax/listclasses.h"
#include "programs/kvmax/scenekeys.h"

namespace {

std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The reference's sections by heading: the lines under each "#"-heading up to the next heading.
std::map<std::string, std::vector<std::string>> Sections(const std::string& text)
{
    std::map<std::string, std::vector<std::string>> sections;
    std::vector<std::string>* current = nullptr;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#")) {
            const size_t title = line.find_first_not_of("# ");
            current = &sections[title == std::string::npos ? "" : line.substr(title)];
        } else if (current) {
            current->push_back(line);
        }
    }
    return sections;
}

// Every key the scene checks accept has a row in its table's section of the scene-file reference:
// a table row that starts with the key in quotes.
TEST(Docs, TheSceneFileReferenceDescribesEveryKeyTheScenesAccept)
{
    const std::string text = Slurp(KAVRILON_SOURCE_DIR "/docs/scene-file.md");
    ASSERT_FALSE(text.empty()) << "docs/scene-file.md is missing";
    const auto sections = Sections(text);
    for (const kvmax::SceneKeyTable* table : kvmax::SceneKeyTables()) {
        const auto section = sections.find(table->title);
        ASSERT_NE(section, sections.end()) << "no section \"" << table->title << "\" in docs/scene-file.md";
        for (const char* key : table->keys) {
            bool described = false;
            for (const std::string& line : section->second)
                described = described || line.starts_with(std::string("| \"") + key + "\" |");
            EXPECT_TRUE(described) << "\"" << key << "\" has no row in the section \"" << table->title << "\"";
        }
    }
}

// The README's list of classes that create nothing is the one --list-classes prints (built "no"),
// and every file of docs/ it links to exists.
TEST(Docs, TheReadmesClassesThatCreateNothingAreThoseTheClassListShows)
{
    const std::string readme = Slurp(KAVRILON_SOURCE_DIR "/README.md");
    const std::string lead = "- Classes of the plug-in's class table that this build does not make: ";
    const size_t at = readme.find(lead);
    ASSERT_NE(at, std::string::npos) << "README.md does not say which classes create nothing";
    const size_t from = at + lead.size();
    std::string listed = readme.substr(from, readme.find('.', from) - from);
    std::set<std::string> named;
    for (size_t start = 0; listed != "none" && start < listed.size();) {
        const size_t comma = std::min(listed.find(',', start), listed.size());
        std::string name = listed.substr(start, comma - start);
        name.erase(0, name.find_first_not_of(" \n"));
        named.insert(name);
        start = comma + 1;
    }
    DllDir& directory = GetCOREInterface()->GetDllDir();
    directory.LoadFolder(KAVRILON_MAX_PLUGIN_DIR);
    ASSERT_TRUE(directory.Errors().empty());
    std::ostringstream out;
    kvmax::ListClasses(directory, out);
    directory.UnloadAll();
    std::set<std::string> notBuilt;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            fields.push_back(cell);
        if (fields.size() == 8 && fields[7] == "no")
            notBuilt.insert(fields[6]);
    }
    EXPECT_EQ(named, notBuilt);

    for (size_t link = readme.find("](docs/"); link != std::string::npos; link = readme.find("](docs/", link + 1)) {
        const std::string target = readme.substr(link + 2, readme.find(')', link) - link - 2);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::string(KAVRILON_SOURCE_DIR) + "/" + target)) << target;
    }
}

}  // namespace
