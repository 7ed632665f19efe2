#pragma once
// Tests that write files run in a fresh folder of their own (InOwnFolder: as the current directory).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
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

// A small file system of its own at folder (root only: Mounted() is false elsewhere), filled by
// Fill() so that the next write of any size fails as a full disk does. Unmounted at the end.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::filesystem::path& folder) : folder(folder)
    {
        std::filesystem::create_directories(folder);
        mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallFileSystem()
    {
        if (mounted)
            ::umount2(folder.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool Mounted() const { return mounted; }
    void Fill()
    {
        std::ofstream filler(folder / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }

private:
    std::filesystem::path folder;
    bool mounted = false;
};
