#include "plugins/autodesk/max/legacy/presetscript.h"

#include "nativetools/atomicfile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon::Presets {

namespace fs = std::filesystem;

fs::path PresetsFolder(const fs::path& pluginConfigFolder) { return pluginConfigFolder / "Kavrilon" / "Presets"; }

bool IsPlainPresetName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

namespace {

bool PresetEndsWithNoCase(std::string_view text, std::string_view tail)
{
    if (text.size() < tail.size())
        return false;
    const std::string_view end = text.substr(text.size() - tail.size());
    return std::equal(end.begin(), end.end(), tail.begin(), [](char a, char b) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

std::vector<std::string> PresetSortedEntries(const fs::path& folder, bool directories, std::string_view extension)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kindError;
        const bool isDirectory = it->is_directory(kindError);
        if (kindError || isDirectory != directories)
            continue;
        const std::string name = it->path().filename().string();
        if (!IsPlainPresetName(name))
            continue;
        if (!extension.empty() && !PresetEndsWithNoCase(name, extension))
            continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::optional<fs::path> ResolvePresetFile(const fs::path& presetsFolder, std::string_view category,
                                          std::string_view fileName, std::string_view extension)
{
    if (!IsPlainPresetName(category) || !IsPlainPresetName(fileName))
        return std::nullopt;
    if (!extension.empty() && (fileName.size() <= extension.size() || !PresetEndsWithNoCase(fileName, extension)))
        return std::nullopt;
    return presetsFolder / fs::path(std::string(category)) / fs::path(std::string(fileName));
}

std::vector<std::string> ListPresetCategories(const fs::path& presetsFolder)
{
    return PresetSortedEntries(presetsFolder, true, {});
}

std::vector<std::string> ListPresetScripts(const fs::path& presetsFolder, std::string_view category)
{
    if (!IsPlainPresetName(category))
        return {};
    return PresetSortedEntries(presetsFolder / fs::path(std::string(category)), false, ".kvp");
}

bool IsValidPresetName(std::string_view name)
{
    // Names become file names beside each other: no quote either, which Windows would refuse.
    return IsPlainPresetName(name) && name.find_first_of("\"*?<>|") == std::string_view::npos;
}

std::string EscapeScriptString(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string MakeScriptIdentifier(std::string_view name)
{
    std::string identifier(name);
    std::replace_if(identifier.begin(), identifier.end(), [](char c) { return c == ' ' || c == '-'; }, '_');
    return identifier;
}

std::string FormatScriptNumber(double value)
{
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 6);
    return std::string(buffer.data(), result.ptr);
}

namespace {

void PresetLine(std::string& out, int tabs, std::string_view text)
{
    out.append(static_cast<size_t>(tabs), '\t');
    out += text;
    out += '\n';
}

std::string PresetParameterLine(const PresetParameter& parameter)
{
    if (parameter.isDefault)
        return {};
    const std::string target = "kvp[4][1][\"" + EscapeScriptString(MakeScriptIdentifier(parameter.name)) + "\"].value=";
    switch (parameter.type) {
    case PresetParameterType::Float:
        return parameter.animatable ? target + FormatScriptNumber(parameter.floatValue) : std::string();
    case PresetParameterType::Int:
    case PresetParameterType::Bool:
        if (!parameter.animatable)
            return "--KavrSetPBValI(kvp[4][1] " + std::to_string(parameter.id) + " " + std::to_string(parameter.intValue) + ")";
        if (parameter.type == PresetParameterType::Bool)
            return target + (parameter.intValue != 0 ? "true" : "false");
        return target + std::to_string(parameter.intValue);
    }
    return {};
}

}  // namespace

std::string WritePresetScript(const PresetScriptSource& source)
{
    std::string out;
    const std::string dashes(42, '-');
    PresetLine(out, 0, dashes);
    PresetLine(out, 0, "-- Generated with Kavrilon Preset Maker --");
    PresetLine(out, 0, dashes);
    PresetLine(out, 0, "");
    PresetLine(out, 0, "(");
    PresetLine(out, 1, "kvp=$");
    PresetLine(out, 0, "");
    PresetLine(out, 1, "if classOf(kvp) == Hair_Preset then");
    PresetLine(out, 1, "(");
    PresetLine(out, 2, "kvp.SetImage \"" + EscapeScriptString(source.imageName) + "\"");
    PresetLine(out, 2, "kvp.SetGuides \"" + EscapeScriptString(source.presetName) + ".kvh\"");
    PresetLine(out, 2, source.gizmoType != 0 ? "kvp.SetGizmo #female_head" : "kvp.SetGizmo #male_head");
    std::string matrix = "kvp.SetMatrix (matrix3";
    for (const auto& row : source.transform) {
        matrix += " [" + FormatScriptNumber(row[0]) + "," + FormatScriptNumber(row[1]) + "," + FormatScriptNumber(row[2]) + "]";
    }
    matrix += ")";
    PresetLine(out, 2, matrix);
    PresetLine(out, 0, "");
    PresetLine(out, 1, ") else (");
    PresetLine(out, 0, "");
    for (const PresetModifier& modifier : source.modifiers) {
        const std::string name = MakeScriptIdentifier(modifier.className);
        PresetLine(out, 2, "addModifier kvp (" + name + "())");
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
        if (lower == "kv_hair_from_guides")
            PresetLine(out, 2, "kvp[4][1].InvalidateCache()");
        for (const auto& block : modifier.blocks) {
            for (const PresetParameter& parameter : block) {
                const std::string line = PresetParameterLine(parameter);
                if (!line.empty())
                    PresetLine(out, 2, line);
            }
            PresetLine(out, 0, "");
        }
    }
    PresetLine(out, 1, ")");
    PresetLine(out, 0, "");
    PresetLine(out, 1, "forceCompleteRedraw");
    PresetLine(out, 0, ")");
    return out;
}

std::optional<fs::path> PresetOutputPath(std::string_view outputFolder, std::string_view presetName,
                                         std::string_view extension)
{
    if (!IsValidPresetName(presetName))
        return std::nullopt;
    return fs::path(std::string(outputFolder) + std::string(presetName) + std::string(extension));
}

bool WritePresetScriptFile(const fs::path& path, const std::string& text)
{
    // Whole or not at all: a failed write keeps the previous script.
    Tavrin::AtomicFile file;
    return file.Open(path.string()) && file.Write(text.data(), text.size()) && file.Commit();
}

int32_t GizmoTypeFromName(std::string_view name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower == "female_head" ? 1 : 0;
}

// ---- Head outlines ----

namespace {

using PresetOutline = std::vector<float>;

struct PresetOutlineSet {
    std::vector<PresetOutline> polylines;
};

void PresetPush(PresetOutline& line, float x, float y, float z)
{
    line.push_back(std::clamp(x, -1.0f, 1.0f));
    line.push_back(std::clamp(y, -1.0f, 1.0f));
    line.push_back(std::clamp(z, -1.0f, 1.0f));
}

// An arc of `count` points on the ellipse centre + a cos(t) + b sin(t), t from t0 to t1.
PresetOutline PresetArc(int count, const std::array<float, 3>& centre, const std::array<float, 3>& a,
                        const std::array<float, 3>& b, double t0, double t1)
{
    PresetOutline line;
    for (int k = 0; k < count; ++k) {
        const double t = count > 1 ? t0 + (t1 - t0) * k / (count - 1) : t0;
        const auto c = static_cast<float>(std::cos(t));
        const auto s = static_cast<float>(std::sin(t));
        PresetPush(line, centre[0] + a[0] * c + b[0] * s, centre[1] + a[1] * c + b[1] * s, centre[2] + a[2] * c + b[2] * s);
    }
    return line;
}

constexpr double kPresetPi = 3.14159265358979323846;

const PresetOutlineSet& MaleHead()
{
    static const PresetOutlineSet set = [] {
        PresetOutlineSet s;
        // 0: the hairline ring, from the forehead round to the back.
        PresetOutline ring;
        PresetPush(ring, -0.0018f, -0.5429f, 0.6975f);
        PresetPush(ring, 0.5210f, -0.4906f, 0.6968f);
        const PresetOutline rest = PresetArc(13, {0.0f, 0.0f, 0.62f}, {0.72f, 0.0f, 0.0f}, {0.0f, 0.72f, 0.0f},
                                             -0.15 * kPresetPi, kPresetPi);
        ring.insert(ring.end(), rest.begin(), rest.end());
        s.polylines.push_back(ring);
        // 1: the profile in the plane x = 0, chin to nape over the crown.
        s.polylines.push_back(PresetArc(33, {0.0f, 0.0f, 0.0f}, {0.0f, -0.78f, 0.0f}, {0.0f, 0.0f, 0.95f},
                                        -0.4 * kPresetPi, 1.25 * kPresetPi));
        // 2: the outline seen from the front, ear to ear over the top.
        s.polylines.push_back(PresetArc(25, {0.0f, 0.0f, 0.0f}, {0.8f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.95f},
                                        -0.2 * kPresetPi, 1.2 * kPresetPi));
        // 3, 4: the ears.
        s.polylines.push_back(PresetArc(17, {0.82f, 0.05f, 0.05f}, {0.0f, 0.12f, 0.0f}, {0.0f, 0.0f, 0.2f}, 0.0, 2.0 * kPresetPi));
        s.polylines.push_back(PresetArc(15, {-0.82f, 0.05f, 0.05f}, {0.0f, 0.12f, 0.0f}, {0.0f, 0.0f, 0.2f}, 0.0, 2.0 * kPresetPi));
        // 5: the neck's front.
        s.polylines.push_back(PresetArc(13, {0.0f, 0.1f, -0.85f}, {0.4f, 0.0f, 0.0f}, {0.0f, -0.35f, 0.0f}, 0.0, kPresetPi));
        // 6: the jaw line.
        s.polylines.push_back(PresetArc(23, {0.0f, -0.15f, -0.35f}, {0.75f, 0.0f, 0.0f}, {0.0f, -0.6f, -0.3f}, 0.0, kPresetPi));
        return s;
    }();
    return set;
}

const PresetOutlineSet& FemaleHead()
{
    static const PresetOutlineSet set = [] {
        PresetOutlineSet s;
        // 0: the profile in the plane x = 0 over the full gizmo (steps of pi/26 reach all four extremes).
        s.polylines.push_back(PresetArc(40, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, -0.5 * kPresetPi,
                                        -0.5 * kPresetPi + 39.0 * kPresetPi / 26.0));
        s.polylines.push_back(PresetArc(19, {0.0f, 0.0f, 0.55f}, {0.7f, 0.0f, 0.0f}, {0.0f, 0.7f, 0.0f}, 0.0, kPresetPi));
        s.polylines.push_back(PresetArc(29, {0.0f, 0.0f, 0.0f}, {0.78f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.95f}, -0.25 * kPresetPi,
                                        1.25 * kPresetPi));
        s.polylines.push_back(PresetArc(17, {0.8f, 0.05f, 0.0f}, {0.0f, 0.1f, 0.0f}, {0.0f, 0.0f, 0.18f}, 0.0, 2.0 * kPresetPi));
        s.polylines.push_back(PresetArc(17, {-0.8f, 0.05f, 0.0f}, {0.0f, 0.1f, 0.0f}, {0.0f, 0.0f, 0.18f}, 0.0, 2.0 * kPresetPi));
        s.polylines.push_back(PresetArc(23, {0.0f, -0.1f, -0.35f}, {0.7f, 0.0f, 0.0f}, {0.0f, -0.55f, -0.3f}, 0.0, kPresetPi));
        s.polylines.push_back(PresetArc(13, {0.0f, 0.1f, -0.85f}, {0.35f, 0.0f, 0.0f}, {0.0f, -0.3f, 0.0f}, 0.0, kPresetPi));
        // 7, 8: two short marks at the lips.
        PresetOutline upper;
        PresetPush(upper, -0.02f, -0.663f, -0.488f);
        PresetPush(upper, 0.02f, -0.663f, -0.488f);
        s.polylines.push_back(upper);
        PresetOutline lower;
        PresetPush(lower, -0.02f, -0.749f, -0.361f);
        PresetPush(lower, 0.02f, -0.749f, -0.361f);
        s.polylines.push_back(lower);
        return s;
    }();
    return set;
}

const PresetOutlineSet* PresetOutlinesOf(int gizmoType)
{
    if (gizmoType == 0)
        return &MaleHead();
    if (gizmoType == 1)
        return &FemaleHead();
    return nullptr;
}

}  // namespace

int GetHeadOutlineCount(int gizmoType)
{
    const PresetOutlineSet* set = PresetOutlinesOf(gizmoType);
    return set ? static_cast<int>(set->polylines.size()) : 0;
}

int GetHeadOutlinePointCount(int gizmoType, int polyline)
{
    const PresetOutlineSet* set = PresetOutlinesOf(gizmoType);
    if (!set || polyline < 0 || polyline >= static_cast<int>(set->polylines.size()))
        return 0;
    return static_cast<int>(set->polylines[static_cast<size_t>(polyline)].size() / 3);
}

const float* GetHeadOutlinePoints(int gizmoType, int polyline)
{
    if (GetHeadOutlinePointCount(gizmoType, polyline) == 0)
        return nullptr;
    return PresetOutlinesOf(gizmoType)->polylines[static_cast<size_t>(polyline)].data();
}

std::vector<std::pair<int, int>> PolylineChunks(int count)
{
    std::vector<std::pair<int, int>> runs;
    if (count < 2)
        return runs;
    for (int offset = 0; offset < count; offset += 31)
        runs.emplace_back(offset, std::min(32, count - offset));
    return runs;
}

GizmoSize GizmoSizeFromDrag(float y0, float y1)
{
    const float w = std::fabs(y1 - y0);
    return {w, 1.7f * w, 1.34f * w};
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon::Presets
