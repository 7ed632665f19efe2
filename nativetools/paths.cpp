#include "nativetools/paths.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"

namespace fs = std::filesystem;

namespace Tavrin {

namespace {

fs::path ToFsPath(std::wstring_view path) { return fs::path(ToFileSystemPath(path)); }

struct SpecialFolders {
    std::mutex mutex;
    std::map<int32_t, std::wstring> overrides;
};

SpecialFolders& GetSpecialFolders()
{
    static SpecialFolders folders;
    return folders;
}

std::wstring EnvironmentPath(const char* name)
{
    return ToWideString(GetEnvironmentVariable(name));
}

std::wstring HomePath()
{
    std::wstring home = EnvironmentPath("HOME");
    return home.empty() ? std::wstring(L"/tmp") : home;
}

std::wstring DefaultSpecialFolder(int32_t id)
{
    switch (id) {
    case SpecialFolderProfile:
        return HomePath();
    case SpecialFolderDocuments:
        return CombinePaths(HomePath(), L"Documents");
    case SpecialFolderLocalAppData: {
        std::wstring data = EnvironmentPath("XDG_DATA_HOME");
        return data.empty() ? CombinePaths(HomePath(), L".local/share") : data;
    }
    case SpecialFolderCommonAppData: {
        std::wstring config = EnvironmentPath("XDG_CONFIG_HOME");
        return config.empty() ? CombinePaths(HomePath(), L".config") : config;
    }
    case SpecialFolderProgramFiles:
        return L"/usr/local";
    default:
        return {};
    }
}

template <class Char>
std::basic_string<Char> CombineImpl(std::basic_string_view<Char> first, std::basic_string_view<Char> second)
{
    first = Trim(first);
    second = Trim(second);
    if (second.empty())
        return std::basic_string<Char>(first);
    if (first.empty())
        return std::basic_string<Char>(second);
    std::basic_string<Char> result(first);
    Char last = first.back();
    if (last != Char('\\') && last != Char('/'))
        result.push_back(Char('/'));
    result.append(second);
    return result;
}

bool HasDrivePrefix(std::wstring_view path) { return path.size() >= 2 && path[1] == L':'; }

// Start of the file-name part: after the drive prefix and the last separator.
size_t FileNameStart(std::wstring_view path)
{
    size_t start = HasDrivePrefix(path) ? 2 : 0;
    size_t separator = path.find_last_of(GetPathSeparators());
    if (separator != std::wstring_view::npos && separator + 1 > start)
        start = separator + 1;
    return start;
}

}  // namespace

std::string ToFileSystemPath(std::wstring_view path)
{
    // The system would stop reading the name at the NUL and act on another file.
    if (path.find(L'\0') != std::wstring_view::npos)
        return {};
    return Utf16ToUtf8(path);
}

bool FileExists(std::wstring_view path)
{
    std::error_code error;
    fs::file_status status = fs::status(ToFsPath(path), error);
    return !error && fs::exists(status) && !fs::is_directory(status);
}

bool IsRegularFile(std::wstring_view path)
{
    std::error_code error;
    return fs::is_regular_file(ToFsPath(path), error) && !error;
}

bool DirectoryExists(std::wstring_view path)
{
    std::error_code error;
    return fs::is_directory(ToFsPath(path), error);
}

bool CreateDirectory(std::wstring_view path)
{
    if (path.empty())
        return false;
    if (DirectoryExists(path))
        return true;
    return ::mkdir(ToFileSystemPath(path).c_str(), 0777) == 0;
}

bool RemoveDirectory(std::wstring_view path) { return ::rmdir(ToFileSystemPath(path).c_str()) == 0; }

bool DeleteFile(std::wstring_view path)
{
    if (DirectoryExists(path))
        return false;
    return ::unlink(ToFileSystemPath(path).c_str()) == 0;
}

std::wstring GetCurrentDirectory()
{
    std::error_code error;
    fs::path current = fs::current_path(error);
    if (error)
        return {};
    return Utf8ToUtf16(current.string());
}

bool SetCurrentDirectory(std::wstring_view path)
{
    return ::chdir(ToFileSystemPath(path).c_str()) == 0;
}

std::wstring GetTempDirectory()
{
    for (const char* name : {"TEMP", "TMPDIR"}) {
        std::wstring value = EnvironmentPath(name);
        if (!value.empty())
            return value;
    }
    return L"/tmp";
}

uint64_t GetFileSize(std::wstring_view path)
{
    std::error_code error;
    fs::path fsPath = ToFsPath(path);
    if (!fs::is_regular_file(fsPath, error))
        return 0;
    uintmax_t size = fs::file_size(fsPath, error);
    return error ? 0 : static_cast<uint64_t>(size);
}

bool OpenOutputFileStream(std::ofstream& stream, std::wstring_view path, std::ios::openmode mode)
{
    if (stream.is_open()) {
        stream.setstate(std::ios::failbit);
        return false;
    }
    stream.open(ToFileSystemPath(path), mode | std::ios::out);
    return stream.good();
}

std::wstring GetSpecialFolderPath(int32_t id)
{
    std::wstring path;
    {
        SpecialFolders& folders = GetSpecialFolders();
        std::lock_guard<std::mutex> lock(folders.mutex);
        auto found = folders.overrides.find(id);
        if (found != folders.overrides.end())
            path = found->second;
    }
    if (path.empty())
        path = DefaultSpecialFolder(id);
    if (path.empty())
        return {};
    std::error_code error;
    fs::create_directories(ToFsPath(path), error);
    return DirectoryExists(path) ? path : std::wstring();
}

void SetSpecialFolderPath(int32_t id, std::wstring_view path)
{
    SpecialFolders& folders = GetSpecialFolders();
    std::lock_guard<std::mutex> lock(folders.mutex);
    if (path.empty())
        folders.overrides.erase(id);
    else
        folders.overrides[id] = std::wstring(path);
}

std::wstring GetUserProfilePath() { return GetSpecialFolderPath(SpecialFolderProfile); }
std::wstring GetDocumentsPath() { return GetSpecialFolderPath(SpecialFolderDocuments); }
std::wstring GetLocalAppDataPath() { return GetSpecialFolderPath(SpecialFolderLocalAppData); }
std::wstring GetCommonAppDataPath() { return GetSpecialFolderPath(SpecialFolderCommonAppData); }
std::wstring GetProgramFilesPath() { return GetSpecialFolderPath(SpecialFolderProgramFiles); }

std::wstring GetCommonAppDataPath(std::wstring_view first, std::wstring_view second)
{
    std::wstring path = GetCommonAppDataPath();
    if (!first.empty())
        path = CombinePaths(path, first);
    if (!second.empty())
        path = CombinePaths(path, second);
    return path;
}

wchar_t GetPathSeparator() { return L'/'; }

std::wstring_view GetPathSeparators() { return L"\\/"; }

bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsAbsolutePath(std::wstring_view path)
{
    if (path.empty())
        return false;
    if (IsPathSeparator(path[0]))
        return true;
    return path.size() > 2 && path[1] == L':' && IsPathSeparator(path[2]);
}

std::wstring GetAbsolutePath(std::wstring_view path)
{
    if (path.empty())
        return GetCurrentDirectory();
    if (IsPathSeparator(path[0]) || HasDrivePrefix(path))
        return std::wstring(path);
    if (path.size() >= 2 && path[0] == L'.' && IsPathSeparator(path[1]))
        path.remove_prefix(2);
    return CombinePaths(GetCurrentDirectory(), path);
}

std::wstring GetDirectoryPart(std::wstring_view path)
{
    if (path.empty())
        return {};
    std::wstring_view drive;
    std::wstring_view rest = path;
    if (HasDrivePrefix(path)) {
        drive = path.substr(0, 2);
        rest = path.substr(2);
    }
    size_t separator = rest.find_last_of(GetPathSeparators());
    std::wstring result(drive);
    if (separator == std::wstring_view::npos)
        return result;
    if (separator == 0) {
        result.push_back(GetPathSeparator());
        return result;
    }
    result.append(rest.substr(0, separator));
    return result;
}

std::wstring GetFileNamePart(std::wstring_view path) { return std::wstring(path.substr(FileNameStart(path))); }

std::wstring GetFileNameWithoutExtension(std::wstring_view path)
{
    std::wstring_view name = path.substr(FileNameStart(path));
    return std::wstring(name.substr(0, name.rfind(L'.')));
}

std::wstring RemoveExtension(std::wstring_view path)
{
    size_t start = FileNameStart(path);
    size_t dot = path.rfind(L'.');
    if (dot == std::wstring_view::npos || dot < start)
        return std::wstring(path);
    return std::wstring(path.substr(0, dot));
}

std::wstring GetExtension(std::wstring_view path)
{
    size_t start = FileNameStart(path);
    size_t dot = path.rfind(L'.');
    if (dot == std::wstring_view::npos || dot < start)
        return {};
    return std::wstring(path.substr(dot));
}

std::wstring CombinePaths(std::wstring_view first, std::wstring_view second)
{
    return CombineImpl<wchar_t>(first, second);
}

std::string CombinePaths(std::string_view first, std::string_view second)
{
    return CombineImpl<char>(first, second);
}

}  // namespace Tavrin
