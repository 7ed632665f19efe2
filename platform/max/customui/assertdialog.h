#pragma once
// The host's assertion dialog. Without a screen it records each report (and prints it on
// standard error) so that tests and batch runs see what a user would have been shown.

#include <string>
#include <vector>

void assert1(int line, const char* file, const char* function = nullptr, const char* message = nullptr);

namespace MaxSDK::Testing {
struct AssertReport {
    int line;
    std::string file;
    std::string function;
    std::string message;
};
std::vector<AssertReport>& AssertReports();
}  // namespace MaxSDK::Testing
