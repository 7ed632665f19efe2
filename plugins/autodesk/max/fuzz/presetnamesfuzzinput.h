#pragma once
// What the preset name fuzz target and its corpus replay check: stored category and file names
// (bytes split at the first two zero bytes) resolve to a file of one category folder or to nothing,
// and any name escaped into a script literal reads back whole and closes nowhere early.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "plugins/autodesk/max/legacy/presetscript.h"

namespace presetnamesfuzz {

inline bool CheckPresetNames(std::span<const uint8_t> bytes)
{
    namespace Presets = Tavrin::Plugins::Autodesk::Max::Kavrilon::Presets;
    const std::string text(bytes.begin(), bytes.end());
    const size_t first = text.find('\0');
    const std::string category = text.substr(0, first);
    const std::string rest = first == std::string::npos ? std::string() : text.substr(first + 1);
    const size_t second = rest.find('\0');
    const std::string fileName = rest.substr(0, second);
    const std::string extension = second == std::string::npos ? std::string() : rest.substr(second + 1);

    const std::filesystem::path root = "/presets";
    if (const auto path = Presets::ResolvePresetFile(root, category, fileName, extension)) {
        const std::filesystem::path relative = path->lexically_normal().lexically_relative(root);
        int parts = 0;
        for (const auto& part : relative) {
            const std::string name = part.string();
            if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
                return false;
            ++parts;
        }
        if (parts != 2)
            return false;
    }

    for (const std::string& name : {category, fileName, extension}) {
        const std::string escaped = Presets::EscapeScriptString(name);
        std::string back;
        for (size_t i = 0; i < escaped.size(); ++i) {
            if (escaped[i] == '"')
                return false;  // an unescaped quote would end the literal
            if (escaped[i] == '\\') {
                if (++i == escaped.size())
                    return false;
            }
            back += escaped[i];
        }
        if (back != name)
            return false;
        if (Presets::IsValidPresetName(name) && !Presets::IsPlainPresetName(name))
            return false;
    }
    return true;
}

}  // namespace presetnamesfuzz
