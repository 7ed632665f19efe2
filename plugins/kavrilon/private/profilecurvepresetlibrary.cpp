/*
 * Maps preset categories to folders on disk and turns a folder's files into the list a curve
 * editor shows. The library object holds the root folder, and a category becomes a subfolder of it
 * that is created when asked for. Listing strips the file extension from names and building a path
 * puts it back. CurvePresetList joins the global folder and an editor's own folder into one list;
 * its Load depends on the map filled by Rebuild to tell which folder a name belongs to.
 */
#include "plugins/kavrilon/private/profilecurvepresetlibrary.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/templates/template.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"
#include "plugins/kavrilon/private/iprofilecurve.h"

namespace Tavrin::Plugins {

ProfileCurvePresetLibrary::ProfileCurvePresetLibrary()
{
    rootDirectory_ = GetDefaultDirectory();
    if (!DirectoryExists(rootDirectory_))
        CreateDirectory(rootDirectory_);
}

std::wstring ProfileCurvePresetLibrary::GetDefaultDirectory() const
{
    // A value from the environment is taken as the whole path: no product or presets folder is
    // appended to it.
    const std::string fromEnvironment = GetEnvironmentVariable(environmentVariable_);
    if (!fromEnvironment.empty())
        return Utf8ToUtf16(fromEnvironment);
    return CombinePaths(CombinePaths(CombinePaths(GetCommonAppDataPath(), L"Tavrin"), productFolder_), presetsFolder_);
}

std::wstring ProfileCurvePresetLibrary::GetDirectory(const std::wstring& category)
{
    // An empty category stands for the root itself, which is returned without checking that it
    // still exists.
    if (category.empty())
        return rootDirectory_;
    std::wstring directory = CombinePaths(rootDirectory_, category);
    if (!DirectoryExists(directory))
        CreateDirectory(directory);
    return directory;
}

ProfileCurvePresetLibrary& GetProfileCurvePresetLibrary()
{
    // Construction may create the root folder, so the first call can touch the disk.
    static ProfileCurvePresetLibrary library;
    return library;
}

std::wstring PresetFilePath(const Core::IPresetLibrary& library, const std::wstring& directory, const std::wstring& name)
{
    // "Soft" and "Soft.curvePreset" give the same path, so a typed name may carry the extension or
    // not.
    return Core::AppendSuffixIfMissing(CombinePaths(directory, name), library.GetFileExtension());
}

std::vector<std::wstring> ListPresetNames(const Core::IPresetLibrary& library, const std::wstring& directory)
{
    namespace fs = std::filesystem;
    const std::string extension = Utf16ToUtf8(library.GetFileExtension());
    std::vector<std::string> files;
    // The error_code overloads make a missing or unreadable folder end the loop instead of
    // throwing.
    std::error_code error;
    for (fs::directory_iterator it(fs::path(ToFileSystemPath(directory)), error), end; !error && it != end;
         it.increment(error)) {
        // A failure here skips one entry; increment then sets error anew, so the listing goes on.
        if (!it->is_regular_file(error))
            continue;
        std::string name = it->path().filename().string();
        // "*" + extension: at least the extension, matched exactly.
        if (name.size() >= extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
            files.push_back(std::move(name));
    }
    // Plain character order puts capitals first: "Zebra" comes before "apple".
    std::sort(files.begin(), files.end());
    std::vector<std::wstring> names;
    names.reserve(files.size());
    // The filter above guarantees the length, so the subtraction cannot wrap: "Soft.curvePreset"
    // has 16 characters, less 12 for the extension leaves "Soft".
    for (const std::string& file : files)
        names.push_back(Utf8ToUtf16(std::string_view(file).substr(0, file.size() - extension.size())));
    return names;
}

}  // namespace Tavrin::Plugins

namespace Tavrin::Plugins::Kavrilon {

void CurvePresetList::Rebuild(Core::IPresetLibrary& library, const std::wstring& ownDirectory)
{
    names.clear();
    isGlobal.clear();
    names.emplace_back(kSelectEntry);
    for (std::wstring& name : ListPresetNames(library, library.GetDirectory(L"Global"))) {
        // The map entry is written before the move, which leaves name with unspecified content.
        isGlobal[name] = true;
        names.push_back(std::move(name));
    }
    std::vector<std::wstring> own = ListPresetNames(library, ownDirectory);
    if (own.empty())
        return;
    names.emplace_back(kSeparatorEntry);
    // Own names come second, so they overwrite a global flag of the same name. Such a name is
    // listed twice, but both entries resolve to one file.
    for (std::wstring& name : own) {
        isGlobal[name] = false;
        names.push_back(std::move(name));
    }
}

bool CurvePresetList::Load(IProfileCurve& curve, const std::wstring& name) const
{
    Core::IPresetLibrary* library = curve.getPresetLibrary();
    if (!library || name == kSelectEntry)
        return false;
    // A name missing from the map counts as not global. The separator text takes this route too
    // and normally stops at the FileExists check.
    const auto found = isGlobal.find(name);
    const bool global = found != isGlobal.end() && found->second;
    const std::wstring directory = library->GetDirectory(global ? L"Global" : curve.getPresetCategory());
    const std::wstring path = PresetFilePath(*library, directory, name);
    if (!FileExists(path))
        return false;
    return curve.loadPreset(path);
}

}  // namespace Tavrin::Plugins::Kavrilon
