#include "programs/kvmax/progressprinter.h"

#include <algorithm>
#include <cstdio>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/modifier.h"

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
    GetCOREInterface()->SetModifierEvaluationListener([this](INode* node, Modifier* modifier, bool starting) {
        MSTR name;
        if (modifier)
            modifier->GetClassName(name);
        ShowModifier((node ? "'" + std::string(node->GetName()) + "': " : std::string()) + name.data(), starting);
        out.flush();
    });
}

ProgressPrinter::~ProgressPrinter()
{
    GetCOREInterface()->SetProgressListener(nullptr);
    GetCOREInterface()->SetModifierEvaluationListener(nullptr);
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

void ProgressPrinter::ShowModifier(const std::string& name, bool starting)
{
    if (starting) {
        step = name;
        stepStart = std::chrono::steady_clock::now();
        if (terminal) {
            out << "\r\x1b[K" << "kvmax: " << step;
            lineOpen = true;
        }
        return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stepStart).count();
    if (terminal) {
        // Back to the progress the step interrupted.
        out << "\r\x1b[K";
        lineOpen = false;
        if (!titles.empty() && shown >= 0) {
            out << "kvmax: " << shownTitle << " " << shown << "%";
            lineOpen = true;
        }
    } else if (seconds >= 1.0) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.1f", seconds);
        out << "kvmax: " << name << " done in " << text << " s\n";
    }
    step.clear();
}

}  // namespace kvmax
