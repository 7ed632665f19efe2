#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "deps/alembic/Abc/Archive.h"

namespace AlembicTest {

// A test's archive, closed (and the close checked) when the scope that writes it ends, after the
// objects and properties declared below it are released, so a failed close is seen.
class ClosingArchive : public Alembic::Abc::OArchive
{
public:
    using OArchive::OArchive;
    ClosingArchive(Alembic::Abc::OArchive&& archive) : OArchive(std::move(archive)) {}
    ClosingArchive(ClosingArchive&&) = default;
    ~ClosingArchive()
    {
        if (!valid())
        {
            return;
        }
        try
        {
            EXPECT_TRUE(close()) << getName();
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << getName() << ": " << e.what();
        }
    }
};

inline std::filesystem::path FixturesDir()
{
    return std::filesystem::path(KAVRILON_FIXTURES_DIR) / "alembic";
}

inline bool HaveFixtures()
{
    return std::filesystem::exists(FixturesDir() / "curves-static-linear.abc");
}

inline std::string ReadText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteBytes(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh file name under the temporary directory, removed with the object.
class TempFile
{
public:
    explicit TempFile(const std::string& stem)
        : path_(std::filesystem::temp_directory_path() /
                (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + ".abc"))
    {
    }
    ~TempFile()
    {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    std::string str() const { return path_.string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    static int& counter()
    {
        static int n = 0;
        return n;
    }
    std::filesystem::path path_;
};

// A fresh folder under the temporary directory, removed with the object.
class TempDir
{
public:
    explicit TempDir(const std::string& stem)
        : path_(std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(::getpid()) + "-dir"))
    {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Names of what the folder holds, sorted.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_))
        {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

} // namespace AlembicTest
