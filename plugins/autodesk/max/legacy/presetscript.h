#pragma once
// Host-free core of the preset library: where preset files may be found, the preset script the
// preset maker writes, and the head gizmo's outlines shared by the preset and the maker.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon::Presets {

// The library's home below the plug-in configuration folder.
std::filesystem::path PresetsFolder(const std::filesystem::path& pluginConfigFolder);

// One file or folder name: not empty, not "." or "..", no path separator, drive colon or control
// character. Stored names come from scene files and scripts, so nothing else may leave the folder.
bool IsPlainPresetName(std::string_view name);

// The file `fileName` of category `category` below the presets folder, or nothing when either name
// is not plain (or, when `extension` is given, the file name does not end with it, ignoring case).
std::optional<std::filesystem::path> ResolvePresetFile(const std::filesystem::path& presetsFolder,
                                                       std::string_view category, std::string_view fileName,
                                                       std::string_view extension = {});

// Category folders (sub-folders, sorted by name) and the "*.kvp" scripts of one category (sorted).
std::vector<std::string> ListPresetCategories(const std::filesystem::path& presetsFolder);
std::vector<std::string> ListPresetScripts(const std::filesystem::path& presetsFolder, std::string_view category);

// A preset name the maker may write files under: a plain name that also fits a script literal.
bool IsValidPresetName(std::string_view name);

// Text for inside a double-quoted script literal: backslashes and quotes escaped.
std::string EscapeScriptString(std::string_view text);

// Spaces and "-" replaced by "_".
std::string MakeScriptIdentifier(std::string_view name);

// A float the way "%g" writes it in the C locale, whatever the process locale is.
std::string FormatScriptNumber(double value);

enum class PresetParameterType { Float, Int, Bool };

struct PresetParameter {
    std::string name;  // script name of the parameter
    int16_t id = 0;
    PresetParameterType type = PresetParameterType::Float;
    bool animatable = true;
    bool isDefault = true;  // value equals the definition's default
    double floatValue = 0.0;
    int32_t intValue = 0;
};

struct PresetModifier {
    std::string className;  // script class name
    std::vector<std::vector<PresetParameter>> blocks;  // blocks with at least one parameter
};

struct PresetScriptSource {
    std::string presetName;
    std::string imageName;
    int32_t gizmoType = 0;
    float transform[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
    std::vector<PresetModifier> modifiers;  // from the one just above the guides to the top
};

// The preset script, lines ended with "\n".
std::string WritePresetScript(const PresetScriptSource& source);

// Where the maker writes `presetName` + `extension`: the output folder as typed, joined without a
// separator; nothing for a name that is not a valid preset name.
std::optional<std::filesystem::path> PresetOutputPath(std::string_view outputFolder, std::string_view presetName,
                                                      std::string_view extension);

// Writes (or truncates) a preset script file; false when it cannot be created.
bool WritePresetScriptFile(const std::filesystem::path& path, const std::string& text);

// The gizmo type a script names: "female_head" in any letter case is 1, any other name 0.
int32_t GizmoTypeFromName(std::string_view name);

// Head outlines of the gizmo: open polylines inside the cube [-1, 1]^3, type 0 male, 1 female.
int GetHeadOutlineCount(int gizmoType);
int GetHeadOutlinePointCount(int gizmoType, int polyline);
const float* GetHeadOutlinePoints(int gizmoType, int polyline);  // three floats a point

// Runs (offset, count) a polyline of `count` points is drawn in: at most 32 points, each sharing
// its first point with the previous run's last.
std::vector<std::pair<int, int>> PolylineChunks(int count);

// Gizmo size (width, length, height) after a drag whose screen y moved from y0 to y1.
struct GizmoSize {
    float width = 0.0f;
    float length = 0.0f;
    float height = 0.0f;
};
GizmoSize GizmoSizeFromDrag(float y0, float y1);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon::Presets
