#pragma once
// The files of one of the plug-in's fuzz corpora (plugins/autodesk/max/fuzz/corpus/NAME), for the
// tests that replay them: none when the folder is absent.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

struct CorpusFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

inline std::optional<std::vector<CorpusFile>> ReadCorpus(const std::string& name)
{
    const std::filesystem::path folder = std::filesystem::path(KAVRILON_SOURCE_DIR) / "plugins/autodesk/max/fuzz/corpus" / name;
    if (!std::filesystem::exists(folder))
        return std::nullopt;
    std::vector<CorpusFile> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files.push_back({entry.path().filename().string(),
                         std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
    }
    return files;
}
