#pragma once
// Whole-file replacement that never leaves a half-written target: the bytes go to a temporary file in
// the target's folder, are flushed to disk and renamed over the target, so a failed or killed save
// keeps the previous file. A symbolic link is followed: its target is replaced and the link stays.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Tavrin {

class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::wstring_view path);
    ~AtomicFileWriter();  // removes the temporary unless committed
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary, with the permission bits of the target when it exists. Temporaries of the
    // same target left by processes that are gone are removed first. False for a target that could not
    // be written in place either (read-only), a path that cannot name a file, or a folder that takes no
    // new file.
    bool Open();
    bool Write(const void* data, size_t size);
    bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
    // Flushes and syncs the temporary and renames it over the target; on any failure the temporary is
    // removed and the target is untouched.
    bool Commit();

    // The file as the file system names it (after links); the temporary, for writers that open it
    // themselves between Open and Commit (after closing their handle).
    const std::string& TargetPath() const { return target_; }
    const std::string& TemporaryPath() const { return temporary_; }
    // What failed, for the log; empty while nothing did.
    const std::string& Error() const { return error_; }

private:
    bool Fail(const char* what);
    void Discard();

    std::string target_;
    std::string temporary_;
    std::string error_;
    int fd_ = -1;
    bool committed_ = false;
};

// Open, one write, commit; false with the reason in error (when given) on failure.
bool ReplaceFileContents(std::wstring_view path, std::string_view bytes, std::string* error = nullptr);

namespace Testing {
// Makes the n-th fallible step (creating, each write, sync, close, rename; counted from 1) of the
// following replacements fail; 0 makes none fail. Answers the steps taken since the previous call.
int32_t FailAtomicFileStep(int32_t step);
}  // namespace Testing

}  // namespace Tavrin
