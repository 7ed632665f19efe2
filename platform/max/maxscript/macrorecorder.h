#pragma once
// The macro recorder: while it records, every parameter a block changes is written down as a
// line of the listener's macro pane, "<owner class>.<parameter>". Code that changes parameters
// as no step of the user's (copying values between shaders, say) brackets the change with
// Disable and Enable; the two nest.

#include <mutex>
#include <string>
#include <vector>

class MacroRecorder {
public:
    void Disable();
    void Enable();
    bool Enabled() const;
    // Off until switched on, as the listener's macro recorder is.
    void SetRecording(bool on);
    bool Recording() const;
    void Record(std::string line);
    std::vector<std::string> Lines() const;
    void Clear();

private:
    mutable std::mutex lock_;
    int disabled_ = 0;
    bool recording_ = false;
    std::vector<std::string> lines_;
};

MacroRecorder* GetMacroRecorder();
