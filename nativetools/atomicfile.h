#pragma once
// Replacing a file safely: the new contents go to a fresh temporary beside the target, are flushed
// and synced, and only then renamed over it. A failed or abandoned save removes the temporary and
// leaves the old file as it was.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Tavrin {

class AtomicFile {
public:
    AtomicFile() = default;
    // Discards an uncommitted temporary.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary for target (a symbolic link is replaced at what it points to), removing
    // temporaries that killed saves of it left behind. False,
    // with Error() saying why, when the target is read-only or the folder cannot take a new file.
    // With followLink false a symbolic link at target is itself replaced by the new file (outputs
    // that must not write where a link points). The folder is held open from here to the commit:
    // the temporary is made in it without following a link, and renamed over the name in it.
    bool Open(const std::string& target, bool followLink = true);
    bool IsOpen() const { return fd >= 0; }
    // Whole writes at the end, or at an offset already written; false on any short write.
    bool Write(const void* data, size_t size);
    bool WriteAt(uint64_t offset, const void* data, size_t size);
    // Syncs, closes and renames over the target; on failure the temporary is gone and the target
    // untouched. Either way the file is closed afterwards.
    bool Commit();
    void Discard();

    const std::string& Error() const { return error; }
    const std::string& TemporaryPath() const { return temporary; }
    const std::string& TargetPath() const { return target; }

    // Test seam: the next count writes, syncs and renames succeed and the one after fails as a
    // full disk would (a negative count turns it off). Returns how many of them were used since
    // the last call.
    static int64_t FailAfter(int64_t count);
    // Test seam: hook runs in every Open once the folder is held, before the name is looked at (a
    // test swaps a link in there); an empty hook turns it off.
    static void OnOpen(std::function<void(const std::string& target)> hook);

private:
    bool Fail(const std::string& what);
    void CloseFolder();

    int fd = -1;
    int folder = -1;
    std::string target;
    std::string name;  // the target's last component, in folder
    std::string temporary;
    std::string temporaryName;
    std::string error;
};

// Open, one write, commit, for a wide path; false with the reason in error (when given) on failure.
bool ReplaceFileContents(std::wstring_view path, std::string_view bytes, std::string* error = nullptr, bool followLink = true);

}  // namespace Tavrin
