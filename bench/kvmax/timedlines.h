#pragma once
// The program's text with the moment each line was finished: the kvmax benchmarks time the
// program's own steps from its progress lines.

#include <chrono>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace Tavrin::Bench {

class TimedLines : public std::streambuf {
public:
    struct Line {
        std::chrono::steady_clock::time_point at;
        std::string text;
    };
    std::vector<Line> lines;

protected:
    int overflow(int c) override
    {
        if (c == traits_type::eof())
            return 0;
        if (c == '\n') {
            lines.push_back({std::chrono::steady_clock::now(), current_});
            current_.clear();
        } else {
            current_.push_back(static_cast<char>(c));
        }
        return c;
    }

private:
    std::string current_;
};

// When the first line starting with prefix was written, and when the line after it was: a
// progress step's start and end. The last line's time stands in for a line not written.
inline std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point> StepTimes(
    const TimedLines& lines, const std::string& prefix)
{
    const auto last = lines.lines.empty() ? std::chrono::steady_clock::now() : lines.lines.back().at;
    for (size_t i = 0; i < lines.lines.size(); ++i)
        if (lines.lines[i].text.rfind(prefix, 0) == 0)
            return {lines.lines[i].at, i + 1 < lines.lines.size() ? lines.lines[i + 1].at : last};
    return {last, last};
}

}  // namespace Tavrin::Bench
