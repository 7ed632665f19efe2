#pragma once
// Runs arbitrary bytes through a settings file: the bytes up to the first NUL are the file, the next
// up to a NUL the key, the rest the value. The file is read every way, the key written and removed.
// Shared by the fuzz target and the regression test over its corpus.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "nativetools/settings.h"
#include "nativetools/stringtools.h"

namespace Tavrin::Fuzz {

// False when a write that was accepted does not read back, or a refused one changed the file.
inline bool RunSettingsBytes(const uint8_t* data, size_t size, const std::string& filePath)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t fileEnd = std::min(input.find('\0'), input.size());
    const std::string_view contents = input.substr(0, fileEnd);
    const std::string_view rest = input.substr(std::min(fileEnd + 1, input.size()));
    const size_t keyEnd = std::min(rest.find('\0'), rest.size());
    const std::string key(rest.substr(0, keyEnd));
    const std::string value(rest.substr(std::min(keyEnd + 1, rest.size())));
    {
        std::ofstream file(filePath, std::ios::binary | std::ios::trunc);
        file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    }
    auto read = [&] {
        std::ifstream file(filePath, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    const SettingsFile settings(Utf8ToUtf16(filePath));
    std::map<std::string, std::string> all;
    settings.ReadAllSettings(all);
    std::string found;
    settings.ReadSetting(key.c_str(), found);

    const bool refused = key.empty() || key.find_first_of("=\r\n") != std::string::npos || key.rfind("\xEF\xBB\xBF", 0) == 0 ||
                         value.find_first_of("\r\n") != std::string::npos;
    const bool written = settings.WriteSetting(key.c_str(), value);
    if (refused)
        return !written && read() == contents;
    if (!written)
        return false;
    std::string back;
    if (!settings.ReadSetting(key.c_str(), back) || back != std::string(Trim(std::string_view(value))))
        return false;
    return settings.RemoveSetting(key.c_str()) && !settings.ReadSetting(key.c_str(), back);
}

}  // namespace Tavrin::Fuzz
