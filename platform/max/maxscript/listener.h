#pragma once
// The MAXScript listener: its output stream keeps every text written to it, for tests and for
// kvmax to print.

#include <string>

class CharStream {
public:
    // A printf-style write with the host's wide conventions: %s takes a wide text, %hs a narrow
    // one; %d %i %u %x %c %f %g and %% as usual.
    void printf(const wchar_t* format, ...);
    void puts(const wchar_t* text);
    // The same for the host's UTF-8 texts: %s takes a UTF-8 text here.
    void printf(const char* format, ...);
    void puts(const char* text);
    void flush() {}

    const std::wstring& GetText() const { return text; }
    void Clear() { text.clear(); }

private:
    std::wstring text;
};

class Listener {
public:
    CharStream* edit_stream;
};

// The listener, or null while the host runs without one.
extern Listener* the_listener;

namespace MaxScript {
// Creates the listener (or, with false, removes it; writes are then dropped).
void SetListenerEnabled(bool enabled);
std::wstring GetListenerText();
void ClearListener();
}  // namespace MaxScript

// The host's print to the listener.
void mprintf(const wchar_t* format, ...);
void mprintf(const char* format, ...);
