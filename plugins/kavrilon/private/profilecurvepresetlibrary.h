#pragma once
// Where curve presets live: a root folder (the "KAVRILON_PRESET_DIR" variable, else the common
// application-data folder) with one folder per category, "Global" shared by every curve.

#include <map>
#include <string>
#include <vector>

#include "core/presetlibrary.h"

namespace Tavrin::Plugins {

class ProfileCurvePresetLibrary : public Core::IPresetLibrary {
public:
    // The root folder is the default one, created (one level) when missing.
    ProfileCurvePresetLibrary();

    const std::wstring& GetFileExtension() const override { return fileExtension_; }
    const std::string& GetTypeName() const override { return typeName_; }
    std::wstring GetDefaultDirectory() const override;
    std::wstring GetDirectory(const std::wstring& category) override;
    void SetDirectory(const std::wstring& directory) override { rootDirectory_ = directory; }

private:
    std::wstring fileExtension_ = L".curvePreset";
    std::string typeName_ = "CurvePreset";
    std::wstring rootDirectory_;
    std::wstring productFolder_ = L"Kavrilon";
    std::wstring presetsFolder_ = L"CurvePresets";
    std::string environmentVariable_ = "KAVRILON_PRESET_DIR";
};

// The process-wide library, made on first use.
ProfileCurvePresetLibrary& GetProfileCurvePresetLibrary();

// The preset file of a name in a folder: the extension is appended unless the name ends with it.
std::wstring PresetFilePath(const Core::IPresetLibrary& library, const std::wstring& directory,
                            const std::wstring& name);

// Base names of the library's files in a folder (files only, sorted by name); empty for a folder
// that does not exist.
std::vector<std::wstring> ListPresetNames(const Core::IPresetLibrary& library, const std::wstring& directory);

}  // namespace Tavrin::Plugins

namespace Tavrin::Plugins::Kavrilon {

class IProfileCurve;

// The preset list a curve editor offers: "Select Preset", the global presets, then a separator and
// the presets of the editor's own folder. A name in both places counts as the editor's own.
struct CurvePresetList {
    static constexpr const wchar_t* kSelectEntry = L"Select Preset";
    static constexpr const wchar_t* kSeparatorEntry = L"- - - - - - - - - -";

    void Rebuild(Core::IPresetLibrary& library, const std::wstring& ownDirectory);
    // Loads the named preset into the curve: global names from "Global", others from the curve's
    // category folder; nothing for the select entry or a file that is missing there.
    bool Load(IProfileCurve& curve, const std::wstring& name) const;

    std::vector<std::wstring> names;
    std::map<std::wstring, bool> isGlobal;
};

}  // namespace Tavrin::Plugins::Kavrilon
