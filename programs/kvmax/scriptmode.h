#pragma once
// kvmax script.ms and kvmax -e "expression": MAXScript through the host's evaluator, the listener
// printed to the output afterwards.

#include <iosfwd>
#include <string>

namespace kvmax {

// Runs the file's text; 0 when it ran, 1 when the script failed or a plug-in function it called
// reported a failed check (the error is in the listener),
// 2 with one line on err when the file cannot be read.
int RunScriptFile(const std::string& path, std::ostream& out, std::ostream& err);
// Runs the expression and echoes its value, as the listener does for typed text.
int RunExpression(const std::string& expression, std::ostream& out);

}  // namespace kvmax
