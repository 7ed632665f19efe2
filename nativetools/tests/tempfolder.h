#pragma once
// A fresh folder under the system temporary directory for one test, removed afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"

namespace Tavrin::Testing {

class TempFolder {
public:
    TempFolder()
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path = std::filesystem::temp_directory_path() /
               ("kavrilon-" + std::to_string(GetCurrentProcessId()) + "-" + info->test_suite_name() + "-" +
                info->name());
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempFolder()
    {
        std::error_code error;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     error);
        std::filesystem::remove_all(path, error);
    }
    std::wstring Wide(const std::string& name = {}) const
    {
        return Utf8ToUtf16(name.empty() ? path.string() : (path / name).string());
    }
    void Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream stream(path / name, std::ios::binary);
        stream << bytes;
    }
    std::string Read(const std::string& name) const
    {
        std::ifstream stream(path / name, std::ios::binary);
        std::ostringstream text;
        text << stream.rdbuf();
        return text.str();
    }

    std::filesystem::path path;
};

}  // namespace Tavrin::Testing
