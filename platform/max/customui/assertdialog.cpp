/*
 * Records each reported assertion in a process-wide list, echoes it to standard error and returns
 * to the caller.
 */
#include "platform/max/customui/assertdialog.h"

#include <cstdio>

namespace MaxSDK::Testing {
std::vector<AssertReport>& AssertReports()
{
    static std::vector<AssertReport> reports;
    return reports;
}
}  // namespace MaxSDK::Testing

void assert1(int line, const char* file, const char* function, const char* message)
{
    // Null strings are stored as empty, since std::string can't be built from null.
    MaxSDK::Testing::AssertReports().push_back({line, file ? file : "", function ? function : "", message ? message : ""});
    std::fprintf(stderr, "assertion: %s(%d) %s: %s\n", file ? file : "", line, function ? function : "",
                 message ? message : "");
}
