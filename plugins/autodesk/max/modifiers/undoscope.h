#pragma once
// A scoped undo hold for code that may run inside a hold already open: it begins one only when none
// is open, and accepts or cancels only the one it began.

#include <string>

class UndoScope {
public:
    UndoScope();
    // Accepts under the label when not told otherwise.
    explicit UndoScope(std::string label);
    ~UndoScope();
    UndoScope(const UndoScope&) = delete;
    UndoScope& operator=(const UndoScope&) = delete;

    // Whether this scope began the hold.
    bool Began() const { return began_; }
    void SetLabel(std::string label) { label_ = std::move(label); }
    // Ends the scope's own hold now, keeping its records (Accept) or rolling them back (Cancel).
    void Accept();
    void Cancel();

private:
    std::string label_;
    bool began_ = false;
};
