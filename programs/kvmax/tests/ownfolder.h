#pragma once
// Tests that write files run in a fresh folder of their own (InOwnFolder: as the current directory).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

// A file's bytes; empty when it cannot be read.
inline std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class InFreshFolder : public ::testing::Test {
protected:
    explicit InFreshFolder(const std::string& prefix) : prefix(prefix) {}
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;

private:
    std::string prefix;
};

class InOwnFolder : public InFreshFolder {
protected:
    explicit InOwnFolder(const std::string& prefix) : InFreshFolder(prefix) {}
    void SetUp() override
    {
        InFreshFolder::SetUp();
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    void TearDown() override
    {
        std::filesystem::current_path(previous);
        InFreshFolder::TearDown();
    }

    std::filesystem::path previous;
};
