#pragma once
// Files, folders and the path grammar. Paths are wide texts; both '/' and '\' are separators when
// reading, '/' is written.

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace Tavrin {

// The file-system form of a wide path (UTF-8); empty, which names no file, for a path holding a NUL.
std::string ToFileSystemPath(std::wstring_view path);

bool FileExists(std::wstring_view path);
// A regular file (after links), not a FIFO, device or folder: what a reader may open without blocking.
bool IsRegularFile(std::wstring_view path);
bool DirectoryExists(std::wstring_view path);
// Creates only the last component; true when the path already is a directory.
bool CreateDirectory(std::wstring_view path);
bool RemoveDirectory(std::wstring_view path);
bool DeleteFile(std::wstring_view path);
std::wstring GetCurrentDirectory();
bool SetCurrentDirectory(std::wstring_view path);
// TEMP, else TMPDIR, else /tmp.
std::wstring GetTempDirectory();
// Size in bytes; 0 when the file cannot be read.
uint64_t GetFileSize(std::wstring_view path);
// Opens stream on path with mode plus output; fails (failbit) when the stream already has a file open.
bool OpenOutputFileStream(std::ofstream& stream, std::wstring_view path, std::ios::openmode mode);

// Special folders, created when missing; empty when that fails or the id is unknown.
enum SpecialFolder : int32_t {
    SpecialFolderDocuments = 5,
    SpecialFolderLocalAppData = 28,
    SpecialFolderCommonAppData = 35,
    SpecialFolderProgramFiles = 38,
    SpecialFolderProfile = 40,
};
std::wstring GetSpecialFolderPath(int32_t id);
// Points a special folder somewhere else (for tests and the stand-in host); empty restores the default.
void SetSpecialFolderPath(int32_t id, std::wstring_view path);
std::wstring GetUserProfilePath();
std::wstring GetDocumentsPath();
std::wstring GetLocalAppDataPath();
std::wstring GetCommonAppDataPath();
std::wstring GetCommonAppDataPath(std::wstring_view first, std::wstring_view second);
std::wstring GetProgramFilesPath();

// Path grammar.
wchar_t GetPathSeparator();
std::wstring_view GetPathSeparators();
bool IsPathSeparator(wchar_t c);
bool IsAbsolutePath(std::wstring_view path);
std::wstring GetAbsolutePath(std::wstring_view path);
std::wstring GetDirectoryPart(std::wstring_view path);
std::wstring GetFileNamePart(std::wstring_view path);
std::wstring GetFileNameWithoutExtension(std::wstring_view path);
// The extension is searched in the file-name part only.
std::wstring RemoveExtension(std::wstring_view path);
std::wstring GetExtension(std::wstring_view path);
std::wstring CombinePaths(std::wstring_view first, std::wstring_view second);
std::string CombinePaths(std::string_view first, std::string_view second);

}  // namespace Tavrin
