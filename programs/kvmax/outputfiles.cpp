#include "programs/kvmax/outputfiles.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "nativetools/atomicfile.h"

namespace kvmax {

namespace {

// What an interrupted run undoes, newest first: remove goes; restore, set aside, comes back to
// remove's name. A staged temporary takes the companions a save wrote beside it along.
struct Undo {
    std::string remove, restore;
    bool staged = false;
};

std::mutex& UndoMutex()
{
    // Never destroyed: an interrupt may come while the process ends.
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::map<uint64_t, Undo>& Undos()
{
    static auto* undos = new std::map<uint64_t, Undo>;
    return *undos;
}

uint64_t AddUndo(std::string remove, std::string restore, bool staged)
{
    static uint64_t next = 0;
    const std::lock_guard<std::mutex> lock(UndoMutex());
    Undos().emplace(++next, Undo{std::move(remove), std::move(restore), staged});
    return next;
}

void DropUndo(uint64_t id)
{
    const std::lock_guard<std::mutex> lock(UndoMutex());
    Undos().erase(id);
}

// A file, the temporaries this process's saves of it had begun (the plug-in writes its files
// through a temporary of its own) and, for a staged temporary, whose name is this run's own, the
// companions a scene save writes beside it.
void RemoveWritten(const std::string& path, bool staged)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    const std::filesystem::path file(path);
    const std::string name = file.filename().string();
    const std::string begun = name + ".tmp" + std::to_string(::getpid()) + "-", companion = name + "_";
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::vector<std::filesystem::path> found;
    for (std::filesystem::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored)) {
        const std::string other = it->path().filename().string();
        if (other.compare(0, begun.size(), begun) == 0 || (staged && other.compare(0, companion.size(), companion) == 0))
            found.push_back(it->path());
    }
    for (const std::filesystem::path& p : found)
        std::filesystem::remove(p, ignored);
}

// On its own thread, where the termination signals arrive (every other thread blocks them).
void* WatchInterrupts(void* signals)
{
    const sigset_t set = *static_cast<const sigset_t*>(signals);
    int signal = 0;
    while (::sigwait(&set, &signal) != 0) {
    }
    // Held to the end: nothing is staged once the undoing has begun.
    UndoMutex().lock();
    std::map<uint64_t, Undo>& undos = Undos();
    for (auto it = undos.rbegin(); it != undos.rend(); ++it) {
        RemoveWritten(it->second.remove, it->second.staged);
        if (!it->second.restore.empty()) {
            std::error_code ignored;
            std::filesystem::rename(it->second.restore, it->second.remove, ignored);
        }
    }
    ::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

}  // namespace

void UndoOutputsOnInterrupt()
{
    // A closed pipe (kvmax ... | head) or a file-size limit would end the process with the user's
    // files set aside; ignored, the write fails and the run says so.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    static sigset_t signals;
    sigemptyset(&signals);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&signals, s);
    if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0)
        return;
    // A small stack: under a limit on the address space every thread's counts.
    pthread_attr_t attributes;
    pthread_t watcher;
    const bool made = ::pthread_attr_init(&attributes) == 0 && ::pthread_attr_setstacksize(&attributes, 256 * 1024) == 0 &&
                      ::pthread_create(&watcher, &attributes, WatchInterrupts, &signals) == 0;
    ::pthread_attr_destroy(&attributes);
    if (made)
        ::pthread_detach(watcher);
    else
        ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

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

OutputFiles::~OutputFiles()
{
    files.clear();
    for (const uint64_t undo : undos)
        DropUndo(undo);
}

std::string OutputFiles::Stage(const std::string& path, std::string& error)
{
    auto file = std::make_unique<Tavrin::AtomicFile>();
    if (!file->Open(path, false)) {
        error = file->Error();
        return std::string();
    }
    undos.push_back(AddUndo(file->TemporaryPath(), {}, true));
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
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i]->IsOpen() && !files[i]->Commit()) {
            error = files[i]->Error();
            return false;
        }
        DropUndo(undos[i]);
        undos[i] = 0;
    }
    files.clear();
    undos.clear();
    return true;
}

SceneCompanions::~SceneCompanions()
{
    for (const Companion& c : companions) {
        std::error_code ignored;
        std::filesystem::remove(c.from, ignored);
        DropUndo(c.undo);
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
                              (intoFolder / (into.filename().string() + name.substr(prefix.size() - 1))).string(),
                              AddUndo(it->path().string(), {}, false)});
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
        DropUndo(c.undo);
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
        DropUndo(it->undo);
    }
}

std::vector<std::string> SetAsideByEndedRuns(const std::string& path)
{
    const std::filesystem::path file(path);
    const std::string prefix = file.filename().string() + ".kvmax-previous";
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::vector<std::string> found;
    std::error_code failure;
    for (std::filesystem::directory_iterator it(folder, failure), end; !failure && it != end; it.increment(failure)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        // "<pid>-<n>": a run still going keeps its own.
        const std::string rest = name.substr(prefix.size());
        const size_t dash = rest.find('-');
        if (dash == std::string::npos || dash == 0 || rest.find_first_not_of("0123456789-") != std::string::npos)
            continue;
        const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            found.push_back(file.has_parent_path() ? it->path().string() : name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool PlacedFiles::Prepare(const std::string& path, std::string& error)
{
    Placed entry{path, {}, 0};
    std::error_code failure;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, failure))) {
        entry.previous = path + ".kvmax-previous" + std::to_string(::getpid()) + "-" + std::to_string(placed.size());
        std::filesystem::rename(path, entry.previous, failure);
        if (failure) {
            error = "cannot set the previous '" + path + "' aside: " + failure.message();
            return false;
        }
    }
    entry.undo = AddUndo(entry.path, entry.previous, false);
    placed.push_back(std::move(entry));
    return true;
}

void PlacedFiles::Keep()
{
    for (const Placed& p : placed) {
        // The new file stays whatever comes now.
        DropUndo(p.undo);
        if (!p.previous.empty()) {
            std::error_code ignored;
            std::filesystem::remove(p.previous, ignored);
        }
    }
    placed.clear();
}

}  // namespace kvmax
