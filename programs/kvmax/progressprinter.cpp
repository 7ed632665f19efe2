#include "programs/kvmax/progressprinter.h"

#include <algorithm>
#include <cstdio>
#include <streambuf>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/modifier.h"

namespace kvmax {

// What the program writes to the stream while the redrawn line is up: the line is erased first
// and drawn again below once the text ends a line, so a message is not glued to the progress.
class ProgressPrinter::LineKeeper : public std::streambuf {
public:
    explicit LineKeeper(ProgressPrinter& owner) : printer(owner) {}

protected:
    int overflow(int c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* text, std::streamsize n) override
    {
        if (n <= 0)
            return 0;
        if (printer.lineOpen) {
            const std::string keep = printer.drawn;
            printer.Erase();
            waiting = keep;
        }
        const std::streamsize written = printer.real->sputn(text, n);
        if (text[n - 1] == '\n' && !waiting.empty()) {
            printer.Draw(waiting);
            waiting.clear();
        }
        return written;
    }
    int sync() override { return printer.real->pubsync(); }

private:
    ProgressPrinter& printer;
    // The line taken down for a message not yet ended.
    std::string waiting;
};

ProgressPrinter::ProgressPrinter(std::ostream& target, bool isTerminal)
    : stream(target), real(target.rdbuf()), out(target.rdbuf()), terminal(isTerminal)
{
    if (terminal) {
        keeper = std::make_unique<LineKeeper>(*this);
        stream.rdbuf(keeper.get());
    }
    GetCOREInterface()->SetProgressListener([this](const ProgressEvent& event) {
        switch (event.kind) {
        case ProgressEvent::Start:
            titles.push_back(event.title);
            if (InPhase()) {
                phaseShown.clear();
                ShowPhase(event.title, 0);
                break;
            }
            shown = -1;
            Show(event.title, 0);
            break;
        case ProgressEvent::Update:
            // An update may retitle its scope.
            if (!titles.empty() && !event.title.empty())
                titles.back() = event.title;
            if (InPhase())
                ShowPhase(titles.back(), event.percent);
            else
                Show(titles.empty() ? event.title : titles.back(), event.percent);
            break;
        case ProgressEvent::End:
            // A phase's line is redrawn by the step's end; the bar it ran under is left as it was.
            if (InPhase()) {
                titles.pop_back();
                break;
            }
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
    if (keeper)
        stream.rdbuf(real);
    if (lineOpen)
        out << "\n";
    out.flush();
}

void ProgressPrinter::Draw(const std::string& text)
{
    out << "\r\x1b[K" << text;
    drawn = text;
    lineOpen = true;
}

void ProgressPrinter::Erase()
{
    out << "\r\x1b[K";
    drawn.clear();
    lineOpen = false;
}

void ProgressPrinter::Show(const std::string& title, int percent)
{
    percent = std::clamp(percent, 0, 100);
    if (percent == shown && title == shownTitle)
        return;
    shown = percent;
    shownTitle = title;
    const std::string text = "kvmax: " + title + " " + std::to_string(percent) + "%";
    if (terminal)
        Draw(text);
    else
        out << text << "\n";
}

void ProgressPrinter::ShowPhase(const std::string& title, int percent)
{
    percent = std::clamp(percent, 0, 100);
    // A log hears of each quarter; a terminal of each percent.
    const int told = terminal ? percent : percent / 25 * 25;
    if (title == phaseShown && told == phasePercent)
        return;
    phaseShown = title;
    phasePercent = told;
    const std::string text = "kvmax: " + step + ": " + title + " " + std::to_string(told) + "%";
    if (terminal)
        Draw(text);
    else
        out << text << "\n";
}

void ProgressPrinter::ShowModifier(const std::string& name, bool starting)
{
    if (starting) {
        step = name;
        stepStart = std::chrono::steady_clock::now();
        stepDepth = titles.size();
        if (terminal)
            Draw("kvmax: " + step);
        return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stepStart).count();
    if (terminal) {
        // Back to the progress the step interrupted.
        Erase();
        if (!titles.empty() && shown >= 0)
            Draw("kvmax: " + shownTitle + " " + std::to_string(shown) + "%");
    } else if (seconds >= 1.0) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.1f", seconds);
        out << "kvmax: " << name << " done in " << text << " s\n";
    }
    step.clear();
}

}  // namespace kvmax
