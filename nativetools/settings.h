#pragma once
// Key=value settings files, read and rewritten on every access. Keys are matched exactly at the very
// beginning of a line; comment lines begin with ";"; lines end in CR LF, LF or CR, and a UTF-8
// byte-order mark is skipped. Rewrites go through a temporary file in the same folder and a rename
// (nativetools/atomicfile.h), so a failed write leaves the old file whole.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Tavrin {

class SettingsFile {
public:
    explicit SettingsFile(std::wstring path);

    bool Exists() const;
    // The trimmed rest of the first line that begins with key + "="; false when there is none.
    bool ReadSetting(const char* key, std::string& value) const;
    bool ReadSetting(const char* key, std::wstring& value) const;  // value stored as UTF-8
    // Every setting; false at a line without "=" (the entries before it stay in the map).
    bool ReadAllSettings(std::map<std::string, std::string>& settings) const;
    // Replaces the first line of the key or appends one; creates the file when missing. A key that is
    // empty or holds "=", CR or LF, or a value holding CR or LF, is refused (logged; file unchanged).
    bool WriteSetting(const char* key, const std::string& value) const;
    bool WriteSetting(const char* key, const std::wstring& value) const;
    // Removes every line of the key; true when the file does not exist.
    bool RemoveSetting(const char* key) const;

    static void SetLine(std::vector<std::string>& lines, std::string_view key, std::string_view value);

    const std::wstring& GetPath() const { return path; }

private:
    bool ReadLines(std::vector<std::string>& lines) const;
    bool ReplaceContents(const std::vector<std::string>& lines) const;

    std::wstring path;
};

}  // namespace Tavrin
