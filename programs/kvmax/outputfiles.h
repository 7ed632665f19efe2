#pragma once
// The files a scene run writes. Each is checked before anything is evaluated, written to a
// temporary beside it, and moved into place only once the whole run has succeeded, so a run that
// fails leaves no output half written.

#include <memory>
#include <string>
#include <vector>

namespace Tavrin {
class AtomicFile;
}

namespace kvmax {

// False (why in error) when the folder path would go into is missing or cannot take a new file.
bool CheckOutputFolder(const std::string& path, std::string& error);

// The path of an output named in a scene: relative to base (the scene file's folder, or the one
// --output-dir names; empty for the current one). Empty when the name is absolute or climbs out of
// base through "..".
std::string OutputPathInside(const std::string& base, const std::string& name);

class OutputFiles {
public:
    OutputFiles();
    // Discards every temporary not moved into place.
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // The temporary to write path's contents to; empty (why in error) when it cannot be made.
    std::string Stage(const std::string& path, std::string& error);
    // Moves every staged file into place, in staging order; false at the first that fails.
    bool CommitAll(std::string& error);

private:
    std::vector<std::unique_ptr<Tavrin::AtomicFile>> files;
};

}  // namespace kvmax
