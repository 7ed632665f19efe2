#pragma once
// The host's progress bar on a text stream: one line redrawn in place on a terminal, a plain line
// per change of percent otherwise (logs and pipes). Each modifier the pipeline evaluates is shown as
// a step of its own ("'Head': Kv Hair from Guides"): on a terminal while it runs, in a log once it
// has taken a second or more. A bar the modifier opens while it runs shows its phases under the
// step's name ("'Head': Kv Hair from Guides: roots 40%"); in a log a line as each phase starts and
// at each quarter of it. On a terminal, lines the program writes to the stream meanwhile go above
// the redrawn one.

#include <chrono>
#include <memory>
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
    class LineKeeper;

    void Show(const std::string& title, int percent);
    void ShowModifier(const std::string& step, bool starting);
    // Whether the innermost bar was opened by the modifier step under way.
    bool InPhase() const { return !step.empty() && titles.size() > stepDepth; }
    void ShowPhase(const std::string& title, int percent);
    // The redrawn line, erased to the end (a shorter text follows a longer one), or only erased.
    void Draw(const std::string& text);
    void Erase();

    std::ostream& stream;
    // The stream's own buffer, which the printer writes to; on a terminal the stream writes
    // through the keeper instead.
    std::streambuf* const real;
    std::ostream out;
    std::unique_ptr<LineKeeper> keeper;
    bool terminal;
    // The titles of the open progress scopes, innermost last, and the percent last shown.
    std::vector<std::string> titles;
    int shown = -1;
    std::string shownTitle;
    // The redrawn line's text while it is on the terminal.
    bool lineOpen = false;
    std::string drawn;
    // The modifier evaluation under way, when it started and how many bars were open then.
    std::string step;
    std::chrono::steady_clock::time_point stepStart;
    size_t stepDepth = 0;
    // The step's phase last shown, and its percent (a quarter of it in a log).
    std::string phaseShown;
    int phasePercent = -1;
};

}  // namespace kvmax
