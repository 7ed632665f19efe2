/*
 * Reads and edits a text file of settings without caching anything: a read loads the whole file
 * into a list of lines and searches it, and an edit loads it, changes the list and writes the
 * whole file back. ReadLines and ReplaceContents are the two ends of that path, and ReadSetting,
 * SetLine and RemoveSetting share one rule for matching a line to a key. The only state is the
 * path, so a change made to the file from outside is seen at the next call.
 */
#include "nativetools/settings.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "nativetools/atomicfile.h"
#include "nativetools/log.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"

namespace Tavrin {

namespace {

// The size test comes first so that line[key.size()] exists. With the key "rate", the line
// "rate=5" matches, while "rates=5", " rate=5" and "rate =5" do not.
bool BeginsWithKey(const std::string& line, std::string_view key)
{
    return line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=';
}

// Lines end in CR LF, LF or a lone CR; a leading UTF-8 byte-order mark is not part of the first key.
bool ReadSettingsLines(const std::wstring& path, std::vector<std::string>& lines)
{
    // Binary mode keeps CR and LF as they stand in the file, since the loop below recognises the
    // line ends itself.
    std::ifstream stream(ToFileSystemPath(path), std::ios::binary);
    if (!stream.is_open())
        return false;
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    size_t begin = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // A final line break adds no empty line: "a\r\n" gives the single line "a" and moves begin to
    // 3, the size of the text. Without a final break, begin ends one past the size, which also
    // stops the loop.
    while (begin < text.size()) {
        const size_t end = std::min(text.find_first_of("\r\n", begin), text.size());
        lines.emplace_back(text, begin, end - begin);
        begin = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return true;
}

// A key with "=" or a line break, or a value with a line break, would write other keys than asked.
bool CanWrite(std::string_view key, std::string_view value)
{
    // The first problem found is the one logged. A byte-order mark counts as one because a key on
    // the first line would lose those three bytes when the file is read back.
    const char* problem = nullptr;
    if (key.empty())
        problem = "an empty key";
    else if (key.find_first_of("=\r\n") != std::string_view::npos)
        problem = "a key with \"=\" or a line break";
    else if (key.compare(0, 3, "\xEF\xBB\xBF") == 0)
        problem = "a key that begins with a byte-order mark";
    else if (value.find_first_of("\r\n") != std::string_view::npos)
        problem = "a value with a line break";
    if (problem == nullptr)
        return true;
    TAVRIN_LOG_ERROR("Setting {} was not written: settings files cannot hold {}", key, problem);
    return false;
}

}  // namespace

SettingsFile::SettingsFile(std::wstring path) : path(std::move(path)) {}

bool SettingsFile::Exists() const { return !path.empty() && FileExists(path); }

bool SettingsFile::ReadLines(std::vector<std::string>& lines) const { return ReadSettingsLines(path, lines); }

bool SettingsFile::ReadSetting(const char* key, std::string& value) const
{
    std::vector<std::string> lines;
    if (!key || !ReadLines(lines))
        return false;
    std::string_view keyView(key);
    // The first match wins, and value is assigned only then, so a failed read leaves the caller's
    // value as it was.
    for (const std::string& line : lines) {
        if (BeginsWithKey(line, keyView)) {
            value.assign(Trim(std::string_view(line).substr(keyView.size() + 1)));
            return true;
        }
    }
    return false;
}

bool SettingsFile::ReadSetting(const char* key, std::wstring& value) const
{
    std::string narrow;
    if (!ReadSetting(key, narrow))
        return false;
    value = Utf8ToUtf16(narrow);
    return true;
}

// Adds to the map without clearing it, and a repeated key ends with the value of its last line.
// Only the ends of a line are trimmed: " a = 1 " gives the key "a " and the value " 1".
bool SettingsFile::ReadAllSettings(std::map<std::string, std::string>& settings) const
{
    std::vector<std::string> lines;
    if (!ReadLines(lines))
        return false;
    for (const std::string& line : lines) {
        std::string_view trimmed = Trim(std::string_view(line));
        if (trimmed.empty() || trimmed.front() == ';')
            continue;
        size_t equals = trimmed.find('=');
        if (equals == std::string_view::npos)
            return false;
        settings[std::string(trimmed.substr(0, equals))] = std::string(trimmed.substr(equals + 1));
    }
    return true;
}

void SettingsFile::SetLine(std::vector<std::string>& lines, std::string_view key, std::string_view value)
{
    std::string setting = std::string(key) + "=" + std::string(value);
    for (std::string& line : lines) {
        if (BeginsWithKey(line, key)) {
            line = std::move(setting);
            return;
        }
    }
    lines.push_back(std::move(setting));
}

bool SettingsFile::ReplaceContents(const std::vector<std::string>& lines) const
{
    // Each line is written with CR LF, whatever ended it before, and a byte-order mark skipped by
    // the reading is not put back.
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    std::string error;
    if (ReplaceFileContents(path, text, &error))
        return true;
    TAVRIN_LOG_WARNING("Settings file {} was not written: {}", ToNarrowString(path), error);
    return false;
}

bool SettingsFile::WriteSetting(const char* key, const std::string& value) const
{
    // The null test must come before CanWrite, whose string_view parameter cannot be built from a
    // null pointer.
    if (!key || !CanWrite(key, value))
        return false;
    std::vector<std::string> lines;
    // The result is ignored because a missing file leaves the list empty, and the new setting then
    // becomes its only line.
    ReadLines(lines);
    SetLine(lines, key, value);
    return ReplaceContents(lines);
}

bool SettingsFile::WriteSetting(const char* key, const std::wstring& value) const
{
    return WriteSetting(key, Utf16ToUtf8(value));
}

bool SettingsFile::RemoveSetting(const char* key) const
{
    std::vector<std::string> lines;
    if (!ReadLines(lines) || !key)
        return true;
    std::string_view keyView(key);
    std::vector<std::string> kept;
    // Every match is dropped, since a duplicate left behind would become the line that ReadSetting
    // finds.
    for (std::string& line : lines) {
        if (!BeginsWithKey(line, keyView))
            kept.push_back(std::move(line));
    }
    return ReplaceContents(kept);
}

}  // namespace Tavrin
