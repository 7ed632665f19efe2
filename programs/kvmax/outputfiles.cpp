#include "programs/kvmax/outputfiles.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "nativetools/atomicfile.h"

namespace kvmax {

bool CheckOutputFolder(const std::string& path, std::string& error)
{
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code failure;
    if (!std::filesystem::is_directory(folder, failure)) {
        error = "the folder '" + folder.string() + "' does not exist";
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        error = "the folder '" + folder.string() + "' is not writable";
        return false;
    }
    return true;
}

bool MakeOutputFolder(const std::string& folder, std::string& error)
{
    std::error_code failure;
    if (std::filesystem::is_directory(folder, failure))
        return true;
    std::filesystem::create_directories(folder, failure);
    if (failure || !std::filesystem::is_directory(folder)) {
        error = "cannot make the output folder '" + folder + "'" + (failure ? ": " + failure.message() : "");
        return false;
    }
    return true;
}

std::string OutputPathInside(const std::string& base, const std::string& name)
{
    const std::filesystem::path path(name);
    if (name.empty() || path.is_absolute())
        return {};
    int depth = 0;
    for (const std::filesystem::path& part : path) {
        if (part == "..")
            --depth;
        else if (part != "." && !part.empty())
            ++depth;
        if (depth < 0)
            return {};
    }
    const std::string joined = base.empty() ? name : (std::filesystem::path(base) / path).string();
    // The folders on the way are judged by where they lead: a link among them may not take the
    // file out of base. The file itself may be a link; it is replaced, not followed (Stage).
    std::error_code failure;
    const std::filesystem::path root = std::filesystem::canonical(base.empty() ? "." : base, failure);
    if (failure)
        return joined;
    const std::filesystem::path parent = std::filesystem::path(joined).parent_path();
    const std::filesystem::path folder =
        std::filesystem::weakly_canonical(std::filesystem::absolute(parent.empty() ? std::filesystem::path(".") : parent), failure);
    if (failure)
        return joined;
    if (std::mismatch(root.begin(), root.end(), folder.begin(), folder.end()).first != root.end())
        return {};
    return joined;
}

OutputFiles::OutputFiles() = default;
OutputFiles::~OutputFiles() = default;

std::string OutputFiles::Stage(const std::string& path, std::string& error)
{
    auto file = std::make_unique<Tavrin::AtomicFile>();
    if (!file->Open(path, false)) {
        error = file->Error();
        return std::string();
    }
    files.push_back(std::move(file));
    return files.back()->TemporaryPath();
}

bool OutputFiles::StageBytes(const std::string& path, std::string_view bytes, std::string& error)
{
    if (Stage(path, error).empty())
        return false;
    if (!files.back()->Write(bytes.data(), bytes.size())) {
        error = files.back()->Error();
        files.back()->Discard();
        return false;
    }
    return true;
}

bool OutputFiles::CommitAll(std::string& error)
{
    for (std::unique_ptr<Tavrin::AtomicFile>& file : files)
        if (file->IsOpen() && !file->Commit()) {
            error = file->Error();
            return false;
        }
    files.clear();
    return true;
}

SceneCompanions::~SceneCompanions()
{
    for (const Companion& c : companions) {
        std::error_code ignored;
        std::filesystem::remove(c.from, ignored);
    }
}

void SceneCompanions::Track(const std::string& temporary, const std::string& target)
{
    const std::filesystem::path staged(temporary);
    const std::string prefix = staged.filename().string() + "_";
    const std::filesystem::path folder = staged.has_parent_path() ? staged.parent_path() : std::filesystem::path(".");
    const std::filesystem::path into(target);
    const std::filesystem::path intoFolder = into.has_parent_path() ? into.parent_path() : std::filesystem::path(".");
    std::error_code failure;
    for (std::filesystem::directory_iterator it(folder, failure), end; !failure && it != end; it.increment(failure)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0 || !it->is_regular_file(failure))
            continue;
        companions.push_back({it->path().string(),
                              (intoFolder / (into.filename().string() + name.substr(prefix.size() - 1))).string()});
    }
}

bool SceneCompanions::MoveIntoPlace(std::string& error)
{
    while (!companions.empty()) {
        const Companion& c = companions.front();
        std::error_code failure;
        std::filesystem::rename(c.from, c.to, failure);
        if (failure) {
            error = "cannot move '" + c.from + "' to '" + c.to + "': " + failure.message();
            return false;
        }
        companions.erase(companions.begin());
    }
    return true;
}

PlacedFiles::~PlacedFiles()
{
    // Newest first: a path prepared twice gets back what was there before the run.
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        std::error_code ignored;
        std::filesystem::remove(it->path, ignored);
        if (!it->previous.empty())
            std::filesystem::rename(it->previous, it->path, ignored);
    }
}

bool PlacedFiles::Prepare(const std::string& path, std::string& error)
{
    Placed entry{path, {}};
    std::error_code failure;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, failure))) {
        entry.previous = path + ".kvmax-previous" + std::to_string(::getpid()) + "-" + std::to_string(placed.size());
        std::filesystem::rename(path, entry.previous, failure);
        if (failure) {
            error = "cannot set the previous '" + path + "' aside: " + failure.message();
            return false;
        }
    }
    placed.push_back(std::move(entry));
    return true;
}

void PlacedFiles::Keep()
{
    for (const Placed& p : placed)
        if (!p.previous.empty()) {
            std::error_code ignored;
            std::filesystem::remove(p.previous, ignored);
        }
    placed.clear();
}

}  // namespace kvmax
