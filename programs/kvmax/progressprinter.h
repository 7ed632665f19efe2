#pragma once
// The host's progress bar on a text stream: one line redrawn in place on a terminal, a plain line
// per change of percent otherwise (logs and pipes). Each modifier the pipeline evaluates is shown as
// a step of its own ("'Head': Kv Hair from Guides"): on a terminal while it runs, in a log once it
// has taken a second or more.

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace kvmax {

// Installs itself as the host's progress listener for its lifetime.
class ProgressPrinter {
public:
    ProgressPrinter(std::ostream& out, bool terminal);
    ~ProgressPrinter();
    ProgressPrinter(const ProgressPrinter&) = delete;
    ProgressPrinter& operator=(const ProgressPrinter&) = delete;

private:
    void Show(const std::string& title, int percent);
    void ShowModifier(const std::string& step, bool starting);

    std::ostream& out;
    bool terminal;
    // The titles of the open progress scopes, innermost last, and the percent last shown.
    std::vector<std::string> titles;
    int shown = -1;
    std::string shownTitle;
    bool lineOpen = false;
    // The modifier evaluation under way and when it started.
    std::string step;
    std::chrono::steady_clock::time_point stepStart;
};

}  // namespace kvmax
