#include "programs/kvmax/progressprinter.h"

#include <algorithm>

#include "platform/max/core/interface.h"

namespace kvmax {

ProgressPrinter::ProgressPrinter(std::ostream& stream, bool isTerminal) : out(stream), terminal(isTerminal)
{
    GetCOREInterface()->SetProgressListener([this](const ProgressEvent& event) {
        switch (event.kind) {
        case ProgressEvent::Start:
            titles.push_back(event.title);
            shown = -1;
            Show(event.title, 0);
            break;
        case ProgressEvent::Update:
            // An update may retitle its scope.
            if (!titles.empty() && !event.title.empty())
                titles.back() = event.title;
            Show(titles.empty() ? event.title : titles.back(), event.percent);
            break;
        case ProgressEvent::End:
            if (lineOpen) {
                out << "\n";
                lineOpen = false;
            }
            if (!titles.empty())
                titles.pop_back();
            shown = -1;
            break;
        }
        out.flush();
    });
}

ProgressPrinter::~ProgressPrinter()
{
    GetCOREInterface()->SetProgressListener(nullptr);
    if (lineOpen)
        out << "\n";
}

void ProgressPrinter::Show(const std::string& title, int percent)
{
    percent = std::clamp(percent, 0, 100);
    if (percent == shown && title == shownTitle)
        return;
    shown = percent;
    shownTitle = title;
    if (terminal) {
        // Erased to the end, as a shorter title follows a longer one.
        out << "\r\x1b[K" << "kvmax: " << title << " " << percent << "%";
        lineOpen = true;
    } else {
        out << "kvmax: " << title << " " << percent << "%\n";
    }
}

}  // namespace kvmax
