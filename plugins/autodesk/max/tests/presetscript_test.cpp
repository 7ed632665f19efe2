// The preset library's host-free core: stored names resolved inside the library only, the preset
// script line for line, and the head gizmo's outlines and drawing runs.

#include <gtest/gtest.h>

#include "nativetools/atomicfile.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale>
#include <string>
#include <vector>

#include <unistd.h>

#include "plugins/autodesk/max/fuzz/presetnamesfuzzinput.h"
#include "plugins/autodesk/max/legacy/presetscript.h"
#include "plugins/autodesk/max/tests/corpusreplay.h"

namespace presetscript_test {

namespace Presets = Tavrin::Plugins::Autodesk::Max::Kavrilon::Presets;
namespace fs = std::filesystem;

TEST(PresetNames, StoredNamesResolveOnlyToPlainFilesOfOneCategory)
{
    const fs::path root = "/lib/Presets";
    struct Row {
        const char* category;
        const char* file;
        const char* extension;
        bool resolves;
    };
    const Row rows[] = {
        {"Default", "Long Hair.kvp", ".kvp", true},
        {"Default", "UPPER.KVP", ".kvp", true},
        {"Custom", "Kurz \xC3\xBC.kvp", ".kvp", true},
        {"Default", "hair.kvh", "", true},
        {"", "a.kvp", ".kvp", false},
        {"Default", "", ".kvp", false},
        {".", "a.kvp", ".kvp", false},
        {"..", "a.kvp", ".kvp", false},
        {"Default", "..", "", false},
        {"Default/../..", "a.kvp", ".kvp", false},
        {"Default", "../../etc/evil.kvp", ".kvp", false},
        {"Default", "..\\..\\evil.kvp", ".kvp", false},
        {"/etc", "a.kvp", ".kvp", false},
        {"C:", "a.kvp", ".kvp", false},
        {"Default", "a.kvp\nrm", ".kvp", false},
        {"Default", "script.ms", ".kvp", false},
        {"Default", ".kvp", ".kvp", false},
        {"Default", "a.kvp.ms", ".kvp", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.category) + " | " + row.file);
        const auto path = Presets::ResolvePresetFile(root, row.category, row.file, row.extension);
        EXPECT_EQ(path.has_value(), row.resolves);
        if (path) {
            EXPECT_EQ(*path, root / row.category / row.file);
            EXPECT_EQ(path->parent_path().parent_path(), root);
        }
    }
}

TEST(PresetNames, PresetNamesAreRefusedWithControlsOrSeparators)
{
    const std::pair<const char*, bool> rows[] = {
        {"New Preset", true},   {"caf\xC3\xA9 long", true}, {"a'b", true},      {"", false},    {".", false},
        {"..", false},          {"a/b", false},            {"a\\b", false},    {"a:b", false}, {"a\tb", false},
        {"a\nb", false},        {"a\x7f", false},          {"say \"hi\"", false},
    };
    for (const auto& [name, valid] : rows) {
        EXPECT_EQ(Presets::IsValidPresetName(name), valid) << name;
    }
}

TEST(PresetLibrary, CategoriesAndScriptsAreListedSortedAndPlain)
{
    const fs::path root = fs::temp_directory_path() / ("kv_presetlib_" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const char* folder : {"Zeta", "Custom", "Default"}) {
        fs::create_directories(root / folder);
    }
    for (const char* file : {"b.kvp", "A.kvp", "c.KVP", "b.kvh", "notes.txt", "z.jpg"}) {
        std::ofstream(root / "Default" / file) << "x";
    }
    fs::create_directories(root / "Default" / "sub.kvp");
    std::ofstream(root / "no_image.jpg") << "x";

    EXPECT_EQ(Presets::ListPresetCategories(root), (std::vector<std::string>{"Custom", "Default", "Zeta"}));
    EXPECT_EQ(Presets::ListPresetScripts(root, "Default"), (std::vector<std::string>{"A.kvp", "b.kvp", "c.KVP"}));
    EXPECT_TRUE(Presets::ListPresetScripts(root, "Custom").empty());
    EXPECT_TRUE(Presets::ListPresetScripts(root, "..").empty());
    EXPECT_TRUE(Presets::ListPresetScripts(root, "Missing").empty());
    EXPECT_TRUE(Presets::ListPresetCategories(root / "Missing").empty());
    EXPECT_EQ(Presets::PresetsFolder("/cfg"), fs::path("/cfg/Kavrilon/Presets"));
    fs::remove_all(root);
}

TEST(PresetScript, NumbersAreWrittenAsPercentGInAnyLocale)
{
    // A comma-decimal C++ locale with grouping: a stream-based writer would pick it up.
    struct CommaPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    const std::pair<double, const char*> rows[] = {
        {1.0, "1"},           {0.5, "0.5"},         {1e-05, "1e-05"},         {1234567.0, "1.23457e+06"},
        {-2.25, "-2.25"},     {0.0, "0"},           {100000.0, "100000"},     {1000000.0, "1e+06"},
        {0.0001, "0.0001"},   {3.14159265, "3.14159"}, {-0.000012345, "-1.2345e-05"},
    };
    for (const auto& [value, text] : rows) {
        EXPECT_EQ(Presets::FormatScriptNumber(value), text) << value;
    }
    std::locale::global(previous);
}

Presets::PresetScriptSource SampleSource()
{
    Presets::PresetScriptSource source;
    source.presetName = "My Preset";
    source.imageName = "head.jpg";
    source.gizmoType = 1;
    const float transform[4][3] = {{0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.25f}, {1.5f, -2, 1e-05f}};
    std::copy(&transform[0][0], &transform[0][0] + 12, &source.transform[0][0]);

    using Type = Presets::PresetParameterType;
    Presets::PresetModifier frizz{"Kv Frizz", {}};
    frizz.blocks.push_back({
        {"Amount", 0, Type::Float, true, false, 0.75, 0},
        {"Scale", 1, Type::Float, true, true, 1.0, 0},      // default: no line
        {"Locked", 2, Type::Float, false, false, 2.0, 0},   // not animatable float: no line
        {"Seed", 3, Type::Int, true, false, 0.0, 42},
        {"Outer Only", 4, Type::Bool, true, false, 0.0, 1},
        {"Mode-Flag", -3, Type::Int, false, false, 0.0, 7},  // not animatable int: a comment call
    });
    frizz.blocks.push_back({{"Other", 0, Type::Int, true, true, 0.0, 0}});  // nothing changed: empty line still
    Presets::PresetModifier hair{"Kv Hair From Guides", {{{"Density", 0, Type::Float, true, false, 1234567.0, 0}}}};
    source.modifiers = {frizz, hair};
    return source;
}

TEST(PresetScript, ScriptIsTheTemplateLineForLine)
{
    const std::string expected =
        "------------------------------------------\n"
        "-- Generated with Kavrilon Preset Maker --\n"
        "------------------------------------------\n"
        "\n"
        "(\n"
        "\tkvp=$\n"
        "\n"
        "\tif classOf(kvp) == Hair_Preset then\n"
        "\t(\n"
        "\t\tkvp.SetImage \"head.jpg\"\n"
        "\t\tkvp.SetGuides \"My Preset.kvh\"\n"
        "\t\tkvp.SetGizmo #female_head\n"
        "\t\tkvp.SetMatrix (matrix3 [0.5,0,0] [0,0.5,0] [0,0,0.25] [1.5,-2,1e-05])\n"
        "\n"
        "\t) else (\n"
        "\n"
        "\t\taddModifier kvp (Kv_Frizz())\n"
        "\t\tkvp[4][1][\"Amount\"].value=0.75\n"
        "\t\tkvp[4][1][\"Seed\"].value=42\n"
        "\t\tkvp[4][1][\"Outer_Only\"].value=true\n"
        "\t\t--KavrSetPBValI(kvp[4][1] -3 7)\n"
        "\n"
        "\n"
        "\t\taddModifier kvp (Kv_Hair_From_Guides())\n"
        "\t\tkvp[4][1].InvalidateCache()\n"
        "\t\tkvp[4][1][\"Density\"].value=1.23457e+06\n"
        "\n"
        "\t)\n"
        "\n"
        "\tforceCompleteRedraw\n"
        ")\n";
    EXPECT_EQ(Presets::WritePresetScript(SampleSource()), expected);
    EXPECT_EQ(std::string(42, '-').size(), std::string("-- Generated with Kavrilon Preset Maker --").size());
}

TEST(PresetScript, NamesAreEscapedAndGizmoTypesChooseTheHead)
{
    Presets::PresetScriptSource source;
    source.presetName = "caf\xC3\xA9 \\ \"x\"";
    source.imageName = "a\"b\\c.png";
    const std::string script = Presets::WritePresetScript(source);
    EXPECT_NE(script.find("\t\tkvp.SetImage \"a\\\"b\\\\c.png\"\n"), std::string::npos) << script;
    EXPECT_NE(script.find("\t\tkvp.SetGuides \"caf\xC3\xA9 \\\\ \\\"x\\\".kvh\"\n"), std::string::npos) << script;
    EXPECT_NE(script.find("#male_head"), std::string::npos);
    EXPECT_NE(script.find("matrix3 [1,0,0] [0,1,0] [0,0,1] [0,0,0]"), std::string::npos);
    // No modifiers: the else branch closes straight away.
    EXPECT_NE(script.find("\t) else (\n\n\t)\n\n\tforceCompleteRedraw\n)\n"), std::string::npos);
    for (const int type : {1, 2, -1}) {
        source.gizmoType = type;
        EXPECT_NE(Presets::WritePresetScript(source).find("#female_head"), std::string::npos) << type;
    }
    EXPECT_EQ(Presets::MakeScriptIdentifier("Kv Hair-From Guides"), "Kv_Hair_From_Guides");
}

TEST(PresetScript, ScriptFilesGoBesideTheTypedFolderUnderValidNamesOnly)
{
    EXPECT_EQ(Presets::PresetOutputPath("/out/Custom/", "My Preset", ".kvp"), fs::path("/out/Custom/My Preset.kvp"));
    // A folder typed without its trailing separator is joined as typed.
    EXPECT_EQ(Presets::PresetOutputPath("/out/Custom", "Long", ".kvh"), fs::path("/out/CustomLong.kvh"));
    for (const char* hostile : {"../evil", "a/b", "", "..", "x\ny", "a\"b"}) {
        EXPECT_FALSE(Presets::PresetOutputPath("/out/", hostile, ".kvp")) << hostile;
    }

    const fs::path folder = fs::temp_directory_path() / ("kv_presetout_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / "p.kvp";
    ASSERT_TRUE(Presets::WritePresetScriptFile(file, "long text\n"));
    ASSERT_TRUE(Presets::WritePresetScriptFile(file, "(\n)\n"));  // truncates
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "(\n)\n");
    EXPECT_FALSE(Presets::WritePresetScriptFile(folder / "missing" / "p.kvp", "x"));
    // A write, sync or rename that fails as on a full disk fails the write and keeps the old script.
    for (int64_t budget = 0; budget < 3; ++budget) {
        Tavrin::AtomicFile::FailAfter(budget);
        EXPECT_FALSE(Presets::WritePresetScriptFile(file, "new text\n")) << budget;
        Tavrin::AtomicFile::FailAfter(-1);
        std::ifstream kept(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), "(\n)\n") << budget;
    }
    fs::remove_all(folder);

    const std::pair<const char*, int> gizmos[] = {
        {"male_head", 0}, {"female_head", 1}, {"Female_HEAD", 1}, {"femalehead", 0}, {"", 0}, {"female_head ", 0}};
    for (const auto& [name, type] : gizmos) {
        EXPECT_EQ(Presets::GizmoTypeFromName(name), type) << name;
    }
}

TEST(PresetGizmo, OutlinesKeepTheirCountsBoundsAndTellingRows)
{
    const std::vector<int> counts[] = {{15, 33, 25, 17, 15, 13, 23}, {40, 19, 29, 17, 17, 23, 13, 2, 2}};
    int total = 0;
    for (int type = 0; type < 2; ++type) {
        ASSERT_EQ(Presets::GetHeadOutlineCount(type), static_cast<int>(counts[type].size()));
        for (int line = 0; line < Presets::GetHeadOutlineCount(type); ++line) {
            const int n = Presets::GetHeadOutlinePointCount(type, line);
            EXPECT_EQ(n, counts[type][static_cast<size_t>(line)]) << type << "/" << line;
            const float* points = Presets::GetHeadOutlinePoints(type, line);
            ASSERT_NE(points, nullptr);
            for (int k = 0; k < 3 * n; ++k) {
                EXPECT_TRUE(std::isfinite(points[k]) && points[k] >= -1.0f && points[k] <= 1.0f) << type << "/" << line;
            }
            total += n;
        }
    }
    EXPECT_EQ(total, 303);
    EXPECT_EQ(Presets::GetHeadOutlineCount(2), 0);
    EXPECT_EQ(Presets::GetHeadOutlinePointCount(0, 7), 0);
    EXPECT_EQ(Presets::GetHeadOutlinePoints(2, 0), nullptr);

    const float* male0 = Presets::GetHeadOutlinePoints(0, 0);
    const float male0Start[6] = {-0.0018f, -0.5429f, 0.6975f, 0.5210f, -0.4906f, 0.6968f};
    for (int k = 0; k < 6; ++k) {
        EXPECT_FLOAT_EQ(male0[k], male0Start[k]);
    }
    // The profiles lie in x = 0; the female one spans the gizmo in y and z.
    for (const auto& [type, line] : {std::pair{0, 1}, std::pair{1, 0}}) {
        const float* p = Presets::GetHeadOutlinePoints(type, line);
        float lo[3] = {1, 1, 1};
        float hi[3] = {-1, -1, -1};
        for (int k = 0; k < Presets::GetHeadOutlinePointCount(type, line); ++k) {
            EXPECT_EQ(p[3 * k], 0.0f);
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::min(lo[c], p[3 * k + c]);
                hi[c] = std::max(hi[c], p[3 * k + c]);
            }
        }
        if (type == 1) {
            EXPECT_NEAR(lo[1], -1.0f, 1e-5f);
            EXPECT_NEAR(hi[1], 1.0f, 1e-5f);
            EXPECT_NEAR(lo[2], -1.0f, 1e-5f);
            EXPECT_NEAR(hi[2], 1.0f, 1e-5f);
        }
    }
    const float marks[2][3] = {{0.0f, -0.663f, -0.488f}, {0.0f, -0.749f, -0.361f}};
    for (int m = 0; m < 2; ++m) {
        const float* p = Presets::GetHeadOutlinePoints(1, 7 + m);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(0.5f * (p[c] + p[3 + c]), marks[m][c], 1e-3f);
        }
    }
}

TEST(PresetGizmo, PolylinesAreDrawnInRunsOf32SharingAPoint)
{
    using Runs = std::vector<std::pair<int, int>>;
    const std::pair<int, Runs> rows[] = {
        {0, {}},
        {1, {}},
        {2, {{0, 2}}},
        {31, {{0, 31}}},
        {32, {{0, 32}, {31, 1}}},
        {33, {{0, 32}, {31, 2}}},
        {63, {{0, 32}, {31, 32}, {62, 1}}},
        {64, {{0, 32}, {31, 32}, {62, 2}}},
    };
    for (const auto& [count, runs] : rows) {
        EXPECT_EQ(Presets::PolylineChunks(count), runs) << count;
    }
}

TEST(PresetGizmo, OnlyTheScreenYDistanceSizesTheGizmo)
{
    const Presets::GizmoSize size = Presets::GizmoSizeFromDrag(10.0f, 4.0f);
    EXPECT_FLOAT_EQ(size.width, 6.0f);
    EXPECT_FLOAT_EQ(size.length, 10.2f);
    EXPECT_FLOAT_EQ(size.height, 8.04f);
    const Presets::GizmoSize flat = Presets::GizmoSizeFromDrag(3.0f, 3.0f);
    EXPECT_EQ(flat.width + flat.length + flat.height, 0.0f);
}

TEST(PresetNames, NameCorpusResolvesInsideTheLibraryAndEscapesWhole)
{
    const auto corpus = ReadCorpus("presetnames");
    if (!corpus)
        GTEST_SKIP() << "no corpus";
    ASSERT_FALSE(corpus->empty());
    for (const CorpusFile& file : *corpus) {
        EXPECT_TRUE(presetnamesfuzz::CheckPresetNames(file.bytes)) << file.name;
    }
}

}  // namespace presetscript_test
