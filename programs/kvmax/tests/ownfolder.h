#pragma once
// Tests that write files run in a fresh folder of their own, as the current directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

class InOwnFolder : public ::testing::Test {
protected:
    explicit InOwnFolder(const std::string& prefix) : prefix(prefix) {}
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    void TearDown() override
    {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path folder, previous;

private:
    std::string prefix;
};
