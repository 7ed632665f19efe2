#pragma once
// Python snippets run against objects built in C++: one interpreter per test program, started with
// the hair module, never finalised.

#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "python/kavrilon/opaquevectors.h"

namespace Tavrin::Plugins::Kavrilon::Python::Testing {

namespace py = pybind11;

// A scope that has imported tavrin_kavrilon as "k".
py::dict NewScope();
// Runs the code in the scope; the repr of its "result", or "ErrorType: message" when it raised.
std::string RunSnippet(py::dict& scope, const std::string& code);
// Equal, or for an expected bare error name ("TypeError") an actual of that error with any message.
bool SnippetMatches(const std::string& actual, const std::string& expected);

struct SnippetCase {
    const char* code;
    const char* expected;
};
// Each case run in turn in the one scope, so later cases see what earlier ones assigned.
void ExpectSnippets(py::dict& scope, const std::vector<SnippetCase>& cases);

// Imports tavrin_zelk from the build's module folder.
void ImportSolverModule();

}  // namespace Tavrin::Plugins::Kavrilon::Python::Testing
