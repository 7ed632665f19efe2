/*
 * Tests saving, loading and listing of curve presets against real files in scratch folders. An
 * in-memory curve stands in for the editor control and counts how often its data is set, which
 * shows whether a rejected file touched it at all. The tests go from the text format through
 * failed saves and malformed input to folder choice and the preset list, and end with a run over a
 * folder of fuzzing inputs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <pugixml.hpp>

#include "nativetools/assert.h"
#include "nativetools/atomicfile.h"
#include "nativetools/paths.h"
#include "plugins/kavrilon/private/profilecurvepresetlibrary.h"
#include "plugins/kavrilon/testing/memoryprofilecurve.h"

namespace {

using Tavrin::Plugins::ProfileCurvePresetLibrary;
using Tavrin::Plugins::Kavrilon::CurvePresetList;
using Tavrin::Testing::MemoryProfileCurve;
using Tavrin::Testing::ScratchPresetFolder;

// A file that cannot be opened reads as empty text, so comparisons against known content fail
// instead of throwing.
std::string ReadPresetText(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void WritePresetText(const std::filesystem::path& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // test loads it. The folder must already exist.
    std::ofstream(path) << text;
}

// Declaration order matters: curve takes the address of library, so library has to be constructed
// before it and destroyed after it.
class CurvePresets : public ::testing::Test {
protected:
    // Points the library at the scratch folder so that the tests stay out of the machine's real
    // preset folders.
    void SetUp() override { library.SetDirectory(folder.Wide()); }

    ScratchPresetFolder folder{"curvepresets"};
    ProfileCurvePresetLibrary library;
    MemoryProfileCurve curve{&library};
};

TEST_F(CurvePresets, KeysRoundTripAsTheirAttributeTexts)
{
    struct Case {
        std::vector<float> positions, values;
        std::vector<int32_t> kinds;
        const char *positionsText, *valuesText, *kindsText;
    };
    // Numbers are written with six significant digits: 0.123456789 becomes 0.123457 and 1234567
    // becomes 1.23457e+06. A round trip is therefore close, not exact, for the floats, while the
    // integer kinds must match exactly.
    const Case cases[] = {
        {{0.0f, 0.6f, 1.0f}, {1.0f, 0.4f, 0.0f}, {2, 2, 2}, "0 0.6 1", "1 0.4 0", "2 2 2"},
        {{}, {}, {}, "", "", ""},
        {{0.00001f, 0.123456789f}, {1234567.0f, -0.5f}, {0, 3}, "1e-05 0.123457", "1.23457e+06 -0.5", "0 3"},
    };
    for (const Case& c : cases) {
        const std::wstring path = folder.Wide() + L"/case.curvePreset";
        curve.setData(c.positions, c.values, c.kinds);
        ASSERT_TRUE(curve.savePreset(path));
        const std::string text = ReadPresetText(folder.path / "case.curvePreset");
        // rfind with position 0 can match just at the start, so this is a prefix test.
        EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>", 0), 0u) << text;
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(text.c_str()));
        const pugi::xml_node preset = document.child("CurvePreset");
        // pugixml returns an empty text for an absent attribute too, so the case without keys does
        // not tell an empty attribute from a missing one.
        EXPECT_STREQ(preset.attribute("positions").value(), c.positionsText);
        EXPECT_STREQ(preset.attribute("values").value(), c.valuesText);
        EXPECT_STREQ(preset.attribute("interpolations").value(), c.kindsText);

        MemoryProfileCurve loaded{&library};
        // Filled beforehand so that the case without keys must clear old data rather than find the
        // curve already empty.
        loaded.setData({0.5f}, {0.5f}, {1});
        ASSERT_TRUE(loaded.loadPreset(path));
        EXPECT_EQ(loaded.kinds, c.kinds);
        ASSERT_EQ(loaded.positions.size(), c.positions.size());
        for (size_t i = 0; i < c.positions.size(); ++i) {
            // The tolerance grows with the value above 1: 1234567 comes back as 1234570, off by 3,
            // where about 12.3 is allowed.
            EXPECT_NEAR(loaded.positions[i], c.positions[i], 1e-5f * std::max(1.0f, std::abs(c.positions[i])));
            EXPECT_NEAR(loaded.values[i], c.values[i], 1e-5f * std::max(1.0f, std::abs(c.values[i])));
        }
    }
}

// A save that fails part way (a full disk) or cannot start answers false with the reason and
// leaves the preset already there whole.
TEST_F(CurvePresets, AFailedSaveLeavesTheOldPresetWholeAndSaysWhy)
{
    const std::filesystem::path file = folder.path / "kept.curvePreset";
    curve.setData({0.0f, 1.0f}, {1.0f, 0.0f}, {2, 2});
    ASSERT_TRUE(curve.savePreset(file.wstring()));
    const std::string before = ReadPresetText(file);
    // Different from the saved keys, so a write that reached the old file would show in the text
    // comparison.
    curve.setData({0.0f, 0.5f, 1.0f}, {0.0f, 1.0f, 0.0f}, {1, 1, 1});
    // The two values make the save fail at its first step and after one step has succeeded.
    for (const int64_t okBefore : {0, 1}) {
        SCOPED_TRACE(okBefore);
        Tavrin::AtomicFile::FailAfter(okBefore);
        std::string error;
        EXPECT_FALSE(curve.savePreset(file.wstring(), &error));
        // The failure setting is shared state; it is put back before the checks so that it cannot
        // reach a later save.
        Tavrin::AtomicFile::FailAfter(-1);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(ReadPresetText(file), before);
        size_t files = 0;
        // Adds 1 for a regular file and 0 for anything else; a leftover temporary would raise the
        // sum to 2.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path))
            files += entry.is_regular_file();
        EXPECT_EQ(files, 1u) << "no temporary stays behind";
    }
    std::string error;
    EXPECT_FALSE(curve.savePreset((folder.path / "missing" / "x.curvePreset").wstring(), &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(CurvePresets, UnreadableFilesLeaveTheCurveUnchanged)
{
    // Each text breaks one rule. Number lists take exactly one blank between items and none at the
    // end; 1e999 does not fit a float and nan is refused; 99999999999 does not fit 32 bits, and 7
    // is an integer but not an accepted kind.
    const char* files[] = {
        R"(<CurvePreset positions="0  1" values="1 0" interpolations="1 1"/>)",  // two blanks
        R"(<CurvePreset positions="0 1 " values="1 0" interpolations="1 1"/>)",
        R"(<CurvePreset positions="0 x" values="1 0" interpolations="1 1"/>)",
        R"(<CurvePreset positions="0 1" values="1 1e999" interpolations="1 1"/>)",
        R"(<CurvePreset positions="0 nan" values="1 0" interpolations="1 1"/>)",
        R"(<CurvePreset positions="0 1" values="1 0" interpolations="1 -"/>)",
        R"(<CurvePreset positions="0 1" values="1 0" interpolations="1 99999999999"/>)",
        R"(<CurvePreset positions="0 1" values="1 0" interpolations="1 7"/>)",
        R"(<CurvePreset positions="0 1" values="1" interpolations="1 1"/>)",  // counts differ
        R"(<CurvePreset positions="0 1" values="1 0")",                         // not XML
    };
    for (const char* text : files) {
        WritePresetText(folder.path / "bad.curvePreset", text);
        curve.setData({0.25f}, {0.75f}, {3});
        const int dataSets = curve.dataSets;
        EXPECT_FALSE(curve.loadPreset(folder.Wide() + L"/bad.curvePreset")) << text;
        // An unchanged count proves that the file was rejected before any data was set, which
        // comparing positions alone would not show.
        EXPECT_EQ(curve.dataSets, dataSets) << text;
        EXPECT_EQ(curve.positions, std::vector<float>{0.25f}) << text;
    }
    EXPECT_FALSE(curve.loadPreset(folder.Wide() + L"/missing.curvePreset"));
}

TEST_F(CurvePresets, AWellFormedFileWithoutKeysClearsTheCurve)
{
    // A foreign root element and absent attributes count as zero keys, not as errors: the load
    // succeeds and replaces the old key with nothing.
    for (const char* text : {"<Other/>", "<CurvePreset/>", R"(<CurvePreset positions="" values="" interpolations=""/>)"}) {
        WritePresetText(folder.path / "empty.curvePreset", text);
        curve.setData({0.25f}, {0.75f}, {3});
        EXPECT_TRUE(curve.loadPreset(folder.Wide() + L"/empty.curvePreset")) << text;
        EXPECT_TRUE(curve.positions.empty()) << text;
    }
}

TEST_F(CurvePresets, SavingNeedsAPathAndAWritableFolder)
{
    auto* manager = Tavrin::AssertManagerInstance();
    const uint32_t failures = manager->GetFailureCount();
    EXPECT_FALSE(curve.savePreset(L""));
    // An empty path is a caller's mistake and raises the failure count by one. The missing folder
    // below is an ordinary failure: it answers false and leaves the count where it was.
    EXPECT_EQ(manager->GetFailureCount(), failures + 1);
    EXPECT_FALSE(curve.savePreset(folder.Wide() + L"/no/such/folder/a.curvePreset"));
    EXPECT_EQ(manager->GetFailureCount(), failures + 1);
}

TEST(CurvePresetLibrary, FoldersComeFromTheVariableOrTheCommonDataFolder)
{
    ScratchPresetFolder root("presetlibrary");
    const std::wstring rootWide = root.Wide();
    ::setenv("KAVRILON_PRESET_DIR", root.path.c_str(), 1);
    {
        // Constructed inside its own block, after the variable is set, so that the next block
        // starts with a fresh library once the variable is gone.
        ProfileCurvePresetLibrary library;
        EXPECT_EQ(library.GetDefaultDirectory(), rootWide);
        EXPECT_EQ(library.GetDirectory(L""), rootWide);
        EXPECT_EQ(library.GetDirectory(L"Global"), rootWide + L"/Global");
        // Nothing in the test makes this folder, so asking the library for a category directory
        // must have created it.
        EXPECT_TRUE(std::filesystem::is_directory(root.path / "Global"));

        MemoryProfileCurve curve{&library};
        curve.setData({0.5f}, {0.5f}, {1});
        CurvePresetList list;
        ASSERT_TRUE(curve.savePreset(Tavrin::Plugins::PresetFilePath(library, library.GetDirectory(L"Global"), L"Soft")));
        EXPECT_TRUE(std::filesystem::exists(root.path / "Global" / "Soft.curvePreset"));
    }
    ::unsetenv("KAVRILON_PRESET_DIR");
    // With the variable unset the default comes from the common data folder, redirected here into
    // the scratch root, plus a fixed subpath.
    Tavrin::SetSpecialFolderPath(Tavrin::SpecialFolderCommonAppData, rootWide);
    {
        ProfileCurvePresetLibrary library;
        EXPECT_EQ(library.GetDefaultDirectory(), rootWide + L"/Tavrin/Kavrilon/CurvePresets");
    }
    // The redirection outlives this test, so it must not go on naming a scratch folder that
    // belongs to root.
    Tavrin::SetSpecialFolderPath(Tavrin::SpecialFolderCommonAppData, L"");
}

TEST_F(CurvePresets, TheListOffersGlobalPresetsThenTheEditorsOwn)
{
    const std::wstring global = library.GetDirectory(L"Global");
    const std::wstring own = library.GetDirectory(curve.getPresetCategory());
    // The number identifies the file: it becomes the curve's single position and value, so after a
    // load 0.3 means the editor's own "Both" and 0.2 the global one.
    const std::pair<std::wstring, float> files[] = {
        {global + L"/Shared.curvePreset", 0.1f}, {global + L"/Both.curvePreset", 0.2f},
        {own + L"/Both.curvePreset", 0.3f},      {own + L"/Alpha.curvePreset", 0.4f},
    };
    for (const auto& [path, value] : files) {
        curve.setData({value}, {value}, {1});
        ASSERT_TRUE(curve.savePreset(path));
    }
    // Neither file may appear in the list: one has another extension, the other differs in case,
    // and the match is case-sensitive.
    WritePresetText(folder.path / "Global" / "Other.txt", "x");
    WritePresetText(folder.path / "Global" / "Upper.CURVEPRESET", "x");

    CurvePresetList list;
    list.Rebuild(library, own);
    // Names are sorted within their section, although Shared was saved before Both and Both before
    // Alpha. A name present in both folders is listed twice.
    EXPECT_EQ(list.names, (std::vector<std::wstring>{L"Select Preset", L"Both", L"Shared", L"- - - - - - - - - -",
                                                     L"Alpha", L"Both"}));
    // The map is keyed by name, so "Both" has a single entry and the editor's own file decides it.
    EXPECT_FALSE(list.isGlobal.at(L"Both"));
    // Either "Both" loads the editor's own.
    EXPECT_TRUE(list.Load(curve, L"Both"));
    EXPECT_EQ(curve.positions, std::vector<float>{0.3f});
    EXPECT_TRUE(list.Load(curve, L"Shared"));
    EXPECT_EQ(curve.positions, std::vector<float>{0.1f});
    // The heading is an entry of names but not a preset, so loading it must fail.
    EXPECT_FALSE(list.Load(curve, L"Select Preset"));

    // Without presets of its own the list has no separator.
    list.Rebuild(library, folder.Wide() + L"/nowhere");
    EXPECT_EQ(list.names, (std::vector<std::wstring>{L"Select Preset", L"Both", L"Shared"}));
    EXPECT_TRUE(list.isGlobal.at(L"Both"));

    // A list of another folder still loads names from the curve's category folder.
    ScratchPresetFolder elsewhere("curvepresets-elsewhere");
    curve.setData({0.9f}, {0.9f}, {1});
    ASSERT_TRUE(curve.savePreset(elsewhere.Wide() + L"/Alpha.curvePreset"));
    ASSERT_TRUE(curve.savePreset(elsewhere.Wide() + L"/OnlyThere.curvePreset"));
    list.Rebuild(library, elsewhere.Wide());
    EXPECT_TRUE(list.Load(curve, L"Alpha"));
    // 0.4 is the key of Alpha in the category folder; 0.9 would mean that the file had come from
    // the folder the list was built from.
    EXPECT_EQ(curve.positions, std::vector<float>{0.4f});
    // The name is listed but has no file in the category folder, so the load fails and the curve
    // keeps its 0.4.
    EXPECT_FALSE(list.Load(curve, L"OnlyThere"));
    EXPECT_EQ(curve.positions, std::vector<float>{0.4f});
}

TEST_F(CurvePresets, TheFuzzingCorpusLoadsOrLeavesTheCurveAlone)
{
    // KAVRILON_SOURCE_DIR must be defined by the build, as the inputs are read from the source
    // tree.
    const std::filesystem::path corpus = std::filesystem::path(KAVRILON_SOURCE_DIR) / "plugins/kavrilon/fuzz/corpus/presetload";
    ASSERT_TRUE(std::filesystem::is_directory(corpus));
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        curve.setData({0.25f}, {0.75f}, {3});
        const int dataSets = curve.dataSets;
        // Both outcomes are accepted, since the inputs may be valid or not. A rejected one must
        // leave the data-set count alone; an accepted one must leave the three key arrays equally
        // long.
        if (!curve.loadPreset(Tavrin::Utf8ToUtf16(entry.path().string()))) {
            EXPECT_EQ(curve.dataSets, dataSets) << entry.path();
            continue;
        }
        EXPECT_EQ(curve.positions.size(), curve.values.size()) << entry.path();
        EXPECT_EQ(curve.values.size(), curve.kinds.size()) << entry.path();
    }
}

}  // namespace
