#include "nativetools/settings.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"

namespace Tavrin {

namespace {

bool BeginsWithKey(const std::string& line, std::string_view key)
{
    return line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=';
}

}  // namespace

SettingsFile::SettingsFile(std::wstring path) : path(std::move(path)) {}

bool SettingsFile::Exists() const { return !path.empty() && FileExists(path); }

bool SettingsFile::ReadLines(std::vector<std::string>& lines) const
{
    std::ifstream stream(ToFileSystemPath(path), std::ios::binary);
    if (!stream.is_open())
        return false;
    Tavrin::ReadLines(stream, lines);
    return true;
}

bool SettingsFile::ReadSetting(const char* key, std::string& value) const
{
    std::ifstream stream(ToFileSystemPath(path), std::ios::binary);
    if (!stream.is_open() || !key)
        return false;
    std::string_view keyView(key);
    std::string line;
    while (std::getline(stream, line)) {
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

bool SettingsFile::ReadAllSettings(std::map<std::string, std::string>& settings) const
{
    std::ifstream stream(ToFileSystemPath(path), std::ios::binary);
    if (!stream.is_open())
        return false;
    std::string line;
    while (std::getline(stream, line)) {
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
    static std::atomic<uint32_t> counter{0};
    const std::string target = ToFileSystemPath(path);
    if (target.empty())
        return false;

    struct stat existing{};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    // Replacing by rename would succeed on a read-only file; refuse as writing in place would.
    if (exists && ::access(target.c_str(), W_OK) != 0)
        return false;

    const std::string temporary =
        target + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter.fetch_add(1));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    exists ? (existing.st_mode & 07777) : 0666);
    if (fd < 0)
        return false;
    ::close(fd);

    bool good = false;
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        good = stream.is_open() && WriteLines(stream, lines, "\r\n");
        stream.close();
        good = good && !stream.fail();
    }
    if (good) {
        fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        good = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
    }
    if (exists)
        (void)::chmod(temporary.c_str(), existing.st_mode & 07777);
    if (!good || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool SettingsFile::WriteSetting(const char* key, const std::string& value) const
{
    if (!key)
        return false;
    std::vector<std::string> lines;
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
    for (std::string& line : lines) {
        if (!BeginsWithKey(line, keyView))
            kept.push_back(std::move(line));
    }
    return ReplaceContents(kept);
}

}  // namespace Tavrin
