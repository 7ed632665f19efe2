/*
 * Holds the documentation to what the program does: it reads the reference pages and the README as
 * text, cuts them into sections and table rows, and compares those with what kvmax reports or
 * writes. Two tests load the plug-in folder into the host's directory, capture the class listing
 * as tab-separated text and unload again before comparing. The last test goes the other way: block
 * sizes parsed from the documentation drive a small binary reader, which must then consume freshly
 * written hair files to the last byte. Headings, column counts and some phrases are matched
 * literally, so rewording a page can fail a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/max/classes/dlldir.h"
#include "platform/max/core/interface.h"
#include "programs/kvmax/kvmax.h"
#include "programs/kvmax/listclasses.h"
#include "programs/kvmax/scenekeys.h"
#include "programs/kvmax/tests/ownfolder.h"

namespace {

// The reference's sections by heading: the lines under each "#"-heading up to the next heading.
std::map<std::string, std::vector<std::string>> Sections(const std::string& text)
{
    std::map<std::string, std::vector<std::string>> sections;
    // Null until the first heading, so text above it is dropped. The pointer stays good while
    // further headings are added, because a std::map does not move its elements.
    std::vector<std::string>* current = nullptr;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#")) {
            // Heading depth is ignored: "## Strand blocks" gives title 3 and the key "Strand
            // blocks". A line of nothing but "#" and spaces gives npos, which substr would throw
            // on, so it goes under the empty key. Two headings with the same title share one
            // entry.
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
        // A missing section ends the test, since the iterator could not be used below; a missing
        // row only records a failure, so one run names all the undescribed keys of the sections it
        // reaches.
        ASSERT_NE(section, sections.end()) << "no section \"" << table->title << "\" in docs/scene-file.md";
        for (const char* key : table->keys) {
            bool described = false;
            // The match is literal, one space on either side: the key "nodes" needs a line
            // starting with | "nodes" |, and a cell padded to align the column does not count.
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
    // The list ends at the first full stop after the lead, so a class name in it cannot contain
    // one. It may wrap over several lines.
    std::string listed = readme.substr(from, readme.find('.', from) - from);
    std::set<std::string> named;
    // The word "none" stands for an empty list and leaves the set empty, which then has to match a
    // class listing without a "no".
    for (size_t start = 0; listed != "none" && start < listed.size();) {
        // The last name has no comma after it; min turns npos into the end of the text, so start
        // becomes size + 1 and the loop stops. For "A, B" the commas are taken at 1 and 4, giving
        // "A" and " B".
        const size_t comma = std::min(listed.find(',', start), listed.size());
        std::string name = listed.substr(start, comma - start);
        // Drops the space after a comma, or the line break where the list wraps; otherwise the
        // name would not equal the one in the class listing.
        name.erase(0, name.find_first_not_of(" \n"));
        named.insert(name);
        start = comma + 1;
    }
    DllDir& directory = GetCOREInterface()->GetDllDir();
    directory.LoadFolder(KAVRILON_MAX_PLUGIN_DIR);
    ASSERT_TRUE(directory.Errors().empty());
    std::ostringstream out;
    kvmax::ListClasses(directory, out);
    // The listing is already plain text in out, so nothing below needs the plug-ins loaded.
    directory.UnloadAll();
    std::set<std::string> notBuilt;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            fields.push_back(cell);
        // Column 7 says whether the class is built and column 6 is the name the README uses. Lines
        // with another number of cells are passed over.
        if (fields.size() == 8 && fields[7] == "no")
            notBuilt.insert(fields[6]);
    }
    // Equality works both ways: it fails for a class the README omits and for one it still names
    // although the build now makes it.
    EXPECT_EQ(named, notBuilt);

    for (size_t link = readme.find("](docs/"); link != std::string::npos; link = readme.find("](docs/", link + 1)) {
        // Skips the "](" and stops before the ")": with link at 10 and the ")" at 21, the target
        // is the 9 characters from 12, such as "docs/a.md". An anchor after the file name would
        // count as part of the name and fail the check.
        const std::string target = readme.substr(link + 2, readme.find(')', link) - link - 2);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::string(KAVRILON_SOURCE_DIR) + "/" + target)) << target;
    }
}

// The cells of a table row ("| a | b |"), trimmed; empty for a line that is no row.
std::vector<std::string> Cells(const std::string& line)
{
    std::vector<std::string> cells;
    if (!line.starts_with("|"))
        return cells;
    // Starts behind the leading bar and needs a closing bar for each cell, so text after the last
    // bar is ignored. "| a | b |" is cut at 4 and 8 into " a " and " b ".
    for (size_t from = 1, bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1) {
        std::string cell = line.substr(from, bar - from);
        // A blank cell is emptied here, as npos erases everything; the next line then gets npos +
        // 1, which is 0, and erases nothing more.
        cell.erase(0, cell.find_first_not_of(' '));
        cell.erase(cell.find_last_not_of(' ') + 1);
        cells.push_back(cell);
    }
    return cells;
}

// Every parameter type a class of the plug-in or the host has (as --describe prints it) has a row in
// the scene-file reference's table of parameter forms: a list by its item type ("float list" by
// "float"), or the "any list" row.
TEST(Docs, TheSceneFileReferenceGivesTheFormOfEveryParameterType)
{
    const auto sections = Sections(Slurp(KAVRILON_SOURCE_DIR "/docs/scene-file.md"));
    ASSERT_TRUE(sections.contains("Parameter values"));
    std::set<std::string> documented;
    for (const std::string& line : sections.at("Parameter values")) {
        const std::vector<std::string> cells = Cells(line);
        // Only three-column rows describe parameter forms. A bar inside a cell would split it and
        // make the row drop out.
        if (cells.size() != 3)
            continue;
        // One row may cover several types: a first cell "a, b" documents both "a" and "b".
        std::istringstream names(cells[0]);
        for (std::string name; std::getline(names, name, ',');) {
            name.erase(0, name.find_first_not_of(' '));
            documented.insert(name);
        }
    }
    // The odd ending comes from the split above: the cell's text is cut at its first comma, so
    // only the part before it is in the set.
    ASSERT_TRUE(documented.contains("any list (\"float list\"")) << "no row for lists";

    DllDir& directory = GetCOREInterface()->GetDllDir();
    directory.LoadFolder(KAVRILON_MAX_PLUGIN_DIR);
    ASSERT_TRUE(directory.Errors().empty());
    std::ostringstream classes;
    kvmax::ListClasses(directory, classes);
    std::map<std::string, std::string> types;  // type -> a parameter of it, for the message
    std::istringstream lines(classes.str());
    std::string header;
    // Takes the column titles off, so that the loop sees class rows only.
    std::getline(lines, header);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            fields.push_back(cell);
        // Only classes that this build makes are described. Column 3 is what the lookup takes,
        // while column 6 is the name shown in the message.
        if (fields.size() != 8 || fields[7] != "yes")
            continue;
        std::ostringstream described;
        kvmax::DescribeClass(kvmax::FindDescribedClass(directory, fields[3]), described);
        std::istringstream rows(described.str());
        for (std::string row; std::getline(rows, row);) {
            std::vector<std::string> parts;
            std::istringstream items(row);
            for (std::string item; std::getline(items, item, '\t');)
                parts.push_back(item);
            // Parameter rows have seven cells with the type in the third; the row of column titles
            // is told by its first cell. emplace keeps the first parameter found for a type, so
            // the message gives one example.
            if (parts.size() == 7 && parts[0] != "internal name")
                types.emplace(parts[2], fields[6] + "." + parts[0]);
        }
    }
    directory.UnloadAll();
    // Without this, an empty map would let the loop below pass without checking a single type.
    ASSERT_TRUE(types.contains("matrix3")) << "the classes were not described";
    for (const auto& [type, example] : types) {
        const bool list = type.ends_with(" list");
        // " list" is 5 characters, so "float list" (10) leaves "float". The general row for lists
        // is not enough by itself: the item type needs a row too, unless the list type is named
        // outright.
        const std::string item = list ? type.substr(0, type.size() - 5) : type;
        const bool found = documented.contains(type) || (list && documented.contains(item));
        EXPECT_TRUE(found) << "the type \"" << type << "\" (" << example << ") has no row in \"Parameter values\"";
    }
}

// A native hair file read with what docs/native-hair-file.md says alone: the header and counts
// line, the strand blocks by the sizes its table gives, the channel blocks, then the vertices.
struct DocumentedHairFile {
    uint32_t flags = 0;
    // globalPointCount is the number of points of each strand when the file has no 0x4 block.
    int64_t strands = 0, vertices = 0, strandChannels = 0, vertexChannels = 0, frames = 0, globalPointCount = 0;
    // One entry a strand, filled only when the file has the 0x4 block; likewise the transforms
    // with 0x8.
    std::vector<int32_t> firstVertex, pointCount;
    std::vector<std::vector<float>> transforms;  // 12 floats a strand: X, Y, Z axes and translation
    std::vector<float> points;                   // 3 floats a vertex
};

using BlockSizes = std::map<uint32_t, int64_t>;  // flag -> binary bytes per strand, in the table's order

// Takes the flag from a row's first cell, in hexadecimal, and the size from the number that begins
// its third. The map sorts by flag, so blocks are read in ascending flag value whatever the order
// of the rows, and a repeated flag keeps its last size.
BlockSizes DocumentedBlockSizes(const std::vector<std::string>& section)
{
    BlockSizes sizes;
    for (const std::string& line : section) {
        const std::vector<std::string> cells = Cells(line);
        if (cells.size() >= 3 && cells[0].starts_with("0x"))
            sizes[static_cast<uint32_t>(std::stoul(cells[0], nullptr, 16))] = std::stoll(cells[2]);
    }
    return sizes;
}

::testing::AssertionResult ReadDocumented(const std::string& bytes, const BlockSizes& sizes, DocumentedHairFile& file)
{
    if (bytes.size() < 5 || std::memcmp(bytes.data(), "KVHF\0", 5) != 0)
        return ::testing::AssertionFailure() << "no KVHF magic and zero byte";
    std::istringstream text(bytes.substr(5));
    int64_t version = 0;
    char comma = 0;
    if (!(text >> version >> file.flags) || version != 6200 || text.get() != '\n')
        return ::testing::AssertionFailure() << "the header is not \" 6200 FLAGS\\n\"";
    if (!(text >> file.strands >> file.vertices >> file.strandChannels >> file.vertexChannels >> file.frames >>
          file.globalPointCount >> comma) ||
        comma != ',')
        return ::testing::AssertionFailure() << "the counts line is not six numbers and a comma";
    if (file.flags & 0x1)
        return ::testing::AssertionFailure() << "a text file; the binary layout is read here";
    // tellg counts from behind the 5 magic bytes, so they are added back. The binary part starts
    // right after the comma: if 30 characters were read, at is 35.
    size_t at = 5 + static_cast<size_t>(text.tellg());
    // Moves through the file with a bounds check; a null out skips the bytes unread. On failure
    // the position stays where it was.
    const auto take = [&](int64_t count, void* out) {
        if (count < 0 || at + static_cast<size_t>(count) > bytes.size())
            return false;
        if (out)
            std::memcpy(out, bytes.data() + at, static_cast<size_t>(count));
        at += static_cast<size_t>(count);
        return true;
    };
    // Only blocks whose flag is set take up space in the file. Those other than 0x4 and 0x8 are
    // stepped over by their documented size, so a wrong size shifts all that follows.
    for (const auto& [flag, size] : sizes) {
        if (!(file.flags & flag))
            continue;
        std::vector<char> block(static_cast<size_t>(file.strands * size));
        if (!take(file.strands * size, block.data()))
            return ::testing::AssertionFailure() << "the file ends inside block " << flag;
        for (int64_t s = 0; s < file.strands; ++s) {
            // Records are copied out with memcpy, as the char buffer promises no alignment for
            // wider types. The copies take 8 bytes for 0x4 and 48 for 0x8, so the documented sizes
            // must be at least that.
            const char* record = block.data() + s * size;
            if (flag == 0x4) {
                int32_t pair[2];
                std::memcpy(pair, record, sizeof(pair));
                file.firstVertex.push_back(pair[0]);
                file.pointCount.push_back(pair[1]);
            } else if (flag == 0x8) {
                std::vector<float> rows(12);
                std::memcpy(rows.data(), record, 48);
                file.transforms.push_back(rows);
            }
        }
    }
    // Strand channels come before vertex channels. Each channel takes 32 bytes plus one 4-byte
    // value an element: 2 channels on 40 strands are 2 * 32 + 40 * 2 * 4 = 384 bytes.
    for (const auto& [channels, elements] : {std::pair{file.strandChannels, file.strands}, std::pair{file.vertexChannels, file.vertices}})
        if (channels > 0 && !take(channels * 32 + elements * channels * 4, nullptr))
            return ::testing::AssertionFailure() << "the file ends inside the channel blocks";
    file.points.resize(static_cast<size_t>(file.vertices * 3));
    if (!take(file.vertices * 12, file.points.data()))
        return ::testing::AssertionFailure() << "the file ends inside the vertices";
    // Leftover bytes mean that a documented size is too small or a block is not described, even if
    // all reads above succeeded.
    if (at != bytes.size())
        return ::testing::AssertionFailure() << bytes.size() - at << " bytes follow the vertices";
    return ::testing::AssertionSuccess();
}

// The test opens scene.json and the .kvh files by bare name, so it depends on running inside a
// folder of its own.
class NativeHairFileDocs : public InOwnFolder {
protected:
    NativeHairFileDocs() : InOwnFolder("kvmax_kvh_docs_") {}
};

// A guides file (with its channel blocks) and a hair file that kvmax wrote of a sphere's strands,
// read with nothing but the layout the reference gives: the sizes add up to the file, the strands
// lie inside the vertices, and every root, in the object by its strand's transform, is on the sphere.
TEST_F(NativeHairFileDocs, TheReferenceReadsTheFilesKvmaxWrites)
{
    const auto sections = Sections(Slurp(KAVRILON_SOURCE_DIR "/docs/native-hair-file.md"));
    ASSERT_TRUE(sections.contains("Strand blocks")) << "docs/native-hair-file.md has no section \"Strand blocks\"";
    const BlockSizes sizes = DocumentedBlockSizes(sections.at("Strand blocks"));
    ASSERT_EQ(sizes.size(), 5u) << "the strand block table lists five blocks";

    // The temporary stream is closed at the end of this statement, so the scene is fully on disk
    // before Run reads it.
    std::ofstream("scene.json") << R"({"nodes": [
        {"name": "Guides", "object": {"class": "Sphere", "parameters": {"radius": 20, "segs": 32}},
         "modifiers": [{"class": "Kv Guides from Surface", "parameters": {"count": 40, "guideLength": 10}}]},
        {"name": "Hair", "object": {"class": "Sphere", "parameters": {"radius": 20, "segs": 32}},
         "modifiers": [{"class": "Kv Guides from Surface", "parameters": {"count": 40, "guideLength": 10}},
                       {"class": "Kv Hair from Guides", "parameters": {"count": 200, "denseCount": 200}}]}],
      "outputs": {"strands": [{"node": "Guides", "kvh": "guides.kvh"}, {"node": "Hair", "kvh": "hair.kvh"}]}})";
    std::ostringstream out, err;
    ASSERT_EQ(kvmax::Run({"scene.json"}, out, err), 0) << err.str();

    for (const char* name : {"guides.kvh", "hair.kvh"}) {
        SCOPED_TRACE(name);
        DocumentedHairFile file;
        ASSERT_TRUE(ReadDocumented(Slurp(name), sizes, file));
        EXPECT_EQ(file.frames, 1);
        EXPECT_EQ((file.flags & 0x2) != 0, std::string(name) == "guides.kvh") << "the guides flag";
        if (std::string(name) == "guides.kvh")
            EXPECT_GE(file.strandChannels, 1) << "guides hold a root channel";
        else
            EXPECT_EQ(file.strandChannels + file.vertexChannels, 0);
        ASSERT_GT(file.strands, 0);
        std::vector<int64_t> roots;
        if (file.flags & 0x4) {
            // Strands must lie back to back: each starts where the one before ended, and the last
            // ends at the vertex count. Point counts of 5 and 7 need first vertices 0 and 5 and 12
            // vertices in all.
            int64_t next = 0;
            for (size_t s = 0; s < file.firstVertex.size(); ++s) {
                EXPECT_EQ(file.firstVertex[s], next) << "strand " << s;
                next = file.firstVertex[s] + file.pointCount[s];
                roots.push_back(file.firstVertex[s]);
            }
            EXPECT_EQ(next, file.vertices);
        } else {
            // Without the 0x4 block all strands are equally long, so the root is found by
            // multiplying: at 10 points a strand, strand 3 starts at vertex 30.
            EXPECT_EQ(file.strands * file.globalPointCount, file.vertices);
            for (int64_t s = 0; s < file.strands; ++s)
                roots.push_back(s * file.globalPointCount);
        }
        for (size_t s = 0; s < roots.size(); ++s) {
            const float* p = &file.points[static_cast<size_t>(roots[s]) * 3];
            float q[3] = {p[0], p[1], p[2]};
            // With this block the points are in their strand's frame, and are brought to the
            // object as x * X + y * Y + z * Z + translation, the axes being floats 0-2, 3-5 and
            // 6-8. Without it they are compared as stored.
            if (file.flags & 0x8) {
                const std::vector<float>& m = file.transforms[s];
                for (int k = 0; k < 3; ++k)
                    q[k] = p[0] * m[k] + p[1] * m[3 + k] + p[2] * m[6 + k] + m[9 + k];
            }
            const float radius = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
            // The tolerance is for flat facets: between 32 segments around, the middle of a chord
            // lies 20 * (1 - cos 5.625 degrees), about 0.1, inside the sphere, and a facet dips in
            // both directions.
            EXPECT_NEAR(radius, 20.0f, 0.2f) << "root of strand " << s;
        }
    }
}

}  // namespace
