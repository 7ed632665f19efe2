#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace
