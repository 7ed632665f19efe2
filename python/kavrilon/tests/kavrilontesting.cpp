/*
 * Runs Python code in an embedded interpreter and compares what it yields with expected text. A
 * global test environment, registered during static initialisation, starts the interpreter before
 * the first test. NewScope makes the dictionary that serves as a snippet's globals, RunSnippet
 * turns either a result or a raised error into a string, and ExpectSnippets checks that string
 * with SnippetMatches.
 */
#include "python/kavrilon/tests/kavrilontesting.h"

#include <gtest/gtest.h>

#include <pybind11/embed.h>

#include "python/kavrilon/tavrinkavrilon.h"

namespace Tavrin::Plugins::Kavrilon::Python::Testing {

namespace kavrilontesting_detail {

class InterpreterEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (Py_IsInitialized())
            return;
        // Built-in modules can only be added before the interpreter starts, so this has to precede
        // the initialisation.
        PyImport_AppendInittab("tavrin_kavrilon", &PyInit_tavrin_kavrilon);
        // Finalising would run the modules' destructors after the fixtures they refer to are gone.
        py::initialize_interpreter(false);
    }
};

// The test framework takes ownership of the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const interpreterEnvironment =
    ::testing::AddGlobalTestEnvironment(new InterpreterEnvironment);

}  // namespace kavrilontesting_detail

py::dict NewScope()
{
    py::dict scope;
    scope["k"] = py::module_::import("tavrin_kavrilon");
    return scope;
}

std::string RunSnippet(py::dict& scope, const std::string& code)
{
    try {
        py::exec(code, scope);
        // A snippet that does not assign "result" gets the value left by an earlier one, or a
        // KeyError if there is none.
        return py::repr(scope["result"]).cast<std::string>();
    } catch (py::error_already_set& error) {
        const std::string type = py::str(error.type().attr("__name__")).cast<std::string>();
        return type + ": " + py::str(error.value()).cast<std::string>();
    }
}

bool SnippetMatches(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return true;
    // An expectation containing a space, such as one with a message, must match in full.
    const bool bareError = expected.size() > 5 && expected.find(' ') == std::string::npos &&
                           expected.compare(expected.size() - 5, 5, "Error") == 0;
    return bareError && actual.compare(0, expected.size() + 1, expected + ":") == 0;
}

void ExpectSnippets(py::dict& scope, const std::vector<SnippetCase>& cases)
{
    for (const SnippetCase& c : cases) {
        const std::string actual = RunSnippet(scope, c.code);
        EXPECT_TRUE(SnippetMatches(actual, c.expected)) << c.code << "\n  gave: " << actual << "\n  expected: " << c.expected;
    }
}

void ImportSolverModule()
{
    // Put at the front of the path so that this folder is searched first.
    py::module_::import("sys").attr("path").attr("insert")(0, ZELK_MODULE_DIR);
    py::module_::import("tavrin_zelk");
}

}  // namespace Tavrin::Plugins::Kavrilon::Python::Testing
