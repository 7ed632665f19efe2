#pragma once
// The files a scene run writes. Each is checked before anything is evaluated, written to a
// temporary beside it, and moved into place only once the whole run has succeeded, so a run that
// fails leaves no output half written.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Tavrin {
class AtomicFile;
}

namespace kvmax {

// False (why in error) when the folder path would go into is missing or cannot take a new file.
bool CheckOutputFolder(const std::string& path, std::string& error);

// Makes the folder --output-dir names, with its parents, as command-line tools do; false (why in
// error) only when the path cannot be a folder (a file is in the way, no permission).
bool MakeOutputFolder(const std::string& folder, std::string& error);

// The path of an output named in a scene: relative to base (the scene file's folder, or the one
// --output-dir names; empty for the current one). Empty when the name is absolute, climbs out of
// base through "..", or a folder on the way is a symbolic link leading out of base.
std::string OutputPathInside(const std::string& base, const std::string& name);

// In the program: an interrupt (Ctrl-C, a hang-up, a request to terminate) first removes the
// temporaries of the outputs not yet in place and puts back the files set aside for outputs written
// in place, then ends the process by the signal as it would have ended. Called before any other
// thread starts; without it (a test calling Run) the signals keep their own actions.
void UndoOutputsOnInterrupt();

class OutputFiles {
public:
    OutputFiles();
    // Discards every temporary not moved into place.
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // The temporary to write path's contents to; empty (why in error) when it cannot be made.
    std::string Stage(const std::string& path, std::string& error);
    // Stages path with bytes written through the safe writer itself, so that a short write, a
    // failed sync or close fails here or at CommitAll; false (why in error) when it cannot.
    bool StageBytes(const std::string& path, std::string_view bytes, std::string& error);
    // Moves every staged file into place, in staging order; false at the first that fails.
    bool CommitAll(std::string& error);

private:
    std::vector<std::unique_ptr<Tavrin::AtomicFile>> files;
    std::vector<uint64_t> undos;  // each file's, for an interrupt
};

// Files a scene save writes beside the scene under the scene's own name and "_" (a physics
// modifier's captured state): written beside the temporary, they follow the scene into place, or
// go when the run fails.
class SceneCompanions {
public:
    SceneCompanions() = default;
    // Removes those not moved into place.
    ~SceneCompanions();
    SceneCompanions(const SceneCompanions&) = delete;
    SceneCompanions& operator=(const SceneCompanions&) = delete;

    // Notes the companions a save to temporary wrote, to be named after target.
    void Track(const std::string& temporary, const std::string& target);
    // False (why in error) at the first that cannot be moved.
    bool MoveIntoPlace(std::string& error);

private:
    struct Companion {
        std::string from, to;
        uint64_t undo = 0;
    };
    std::vector<Companion> companions;
};

// Files written where they belong during the run because what the run builds reads them there (the
// File menu's exports, which the same run's imports and its saved scene name): a run that fails
// removes them and puts back what each replaced.
// Files beside path that a kvmax run set aside before writing over it and never put back, because
// the process ended without its undoing ("<file>.kvmax-previous<pid>-<n>", that process gone).
std::vector<std::string> SetAsideByEndedRuns(const std::string& path);

class PlacedFiles {
public:
    PlacedFiles() = default;
    // Unless kept: the new files go, the previous ones come back.
    ~PlacedFiles();
    PlacedFiles(const PlacedFiles&) = delete;
    PlacedFiles& operator=(const PlacedFiles&) = delete;

    // Before path is written: what is there is set aside. False (why in error) when it cannot be.
    bool Prepare(const std::string& path, std::string& error);
    // The run succeeded: the new files stay and what they replaced goes.
    void Keep();

private:
    struct Placed {
        std::string path, previous;  // previous empty: nothing was there
        uint64_t undo = 0;
    };
    std::vector<Placed> placed;
};

}  // namespace kvmax
