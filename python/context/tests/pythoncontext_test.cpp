/*
 * Runs Python script text through a context and checks the answer, the log records, the globals a
 * run leaves, the entries it adds to sys.path and the redirection of printed output. The runner
 * cases share a fixture: its logger is made global before the context is built, and the context's
 * override notes which names the run defined. Globals belong to one run, while sys.path,
 * sys.modules and the standard streams belong to the interpreter and carry over between tests. Two
 * further tests cover the lookup of the scripts directory and the logging of a pending Python
 * error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"
#include "python/context/tests/pythontesting.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::EvalPython;
using Testing::Texts;

// A context that keeps what each run defined.
class RecordingContext : public PythonContext {
public:
    // Called by the runner once a script has run, with that run's globals in place. Unlike the two
    // readers below it takes no GilState, so it relies on the caller holding the GIL.
    bool InitializePythonObjects() override
    {
        // Counted before anything else, so a test can tell a run that reached this hook from one
        // refused earlier, whatever the answer.
        ++pickUps;
        names.clear();
        // reinterpret_borrow takes a reference of its own, so the globals survive the temporary
        // dict going away at the end of the loop.
        for (const auto& item : Testing::py::reinterpret_borrow<Testing::py::dict>(GetScriptGlobals()))
            names.push_back(item.first.cast<std::string>());
        return answer;
    }
    bool HasGlobals() const
    {
        const GilState gil;
        return GetScriptGlobals() != nullptr;
    }
    Testing::py::object Global(const char* name) const
    {
        const GilState gil;
        return Testing::py::reinterpret_borrow<Testing::py::dict>(GetScriptGlobals())[name];
    }

    int pickUps = 0;
    bool answer = true;
    std::vector<std::string> names;
};

bool Has(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

int64_t PathLength() { return EvalPython("len(sys.path)", "import sys").cast<int64_t>(); }
// Counts equal entries: 0 means absent, 1 present without a duplicate. The directory is passed as
// an object, not pasted into source text, so quotes and backslashes in it need no escaping.
int64_t PathCount(const std::string& directory)
{
    const GilState gil;
    return Testing::py::module_::import("sys").attr("path").attr("count")(directory).cast<int64_t>();
}

class PythonRunner : public testing::Test {
protected:
    // Order matters in these three members: the logger must exist before it is made global, and
    // the context, declared last, is destroyed first, while the capture still stands.
    Tavrin::Testing::CaptureLogger log;
    Tavrin::Testing::ScopedGlobalLogger scoped{&log.logger};
    RecordingContext context;
};

TEST_F(PythonRunner, ScriptsAsATableOfTexts)
{
    struct Case {
        const char* name;
        const char* text;
        bool result;
        // Complete texts of the expected Error records. The syntax row leaves this empty because
        // it is checked by prefix instead.
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"clean", "x = 1\n", true, {}},
        {"empty", "", false, {}},
        // The traceback counts the coding line put in front of the script.
        {"raising", "a = 1\nraise ValueError('bad value')\n", false,
         {"Python script evaluation failed: ValueError: bad value\n\nAt:\n  <string>(3): <module>\n"}},
        {"raising in a function", "def f():\n    raise KeyError('k')\nf()\n", false,
         {"Python script evaluation failed: KeyError: 'k'\n\nAt:\n  <string>(3): f\n  <string>(4): <module>\n"}},
        {"syntax", "x = (\n", false, {}},
        {"invalid UTF-8", "x = '\xff\xfe'\n", false, {"Python script evaluation failed: Could not allocate string object!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One context and one log serve all rows, so records of the row before would otherwise be
        // counted again.
        log.writer->records.clear();
        EXPECT_EQ(context.InitFromPythonScript(c.text, nullptr, nullptr), c.result);
        const std::vector<std::string> errors = Testing::TextsAt(log, Log::Error);
        // The wording of a syntax error differs between Python versions, so only its start is
        // compared. rfind with position 0 can match nowhere but at the front, which makes it a
        // starts-with test.
        if (std::string(c.name) == "syntax") {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].rfind("Python script evaluation failed: SyntaxError: ", 0), 0u) << errors[0];
        } else {
            EXPECT_EQ(errors, c.errors);
        }
        // Texts takes every level up to Debug here, so equal sizes mean the run logged nothing
        // besides its errors.
        EXPECT_EQ(Texts(log).size(), errors.size());
        const GilState gil;
        EXPECT_EQ(PyErr_Occurred(), nullptr);
    }
}

TEST_F(PythonRunner, NullOrEmptyTextChangesNothing)
{
    ASSERT_TRUE(context.InitFromPythonScript("kept = 1\n", nullptr, nullptr));
    EXPECT_FALSE(context.InitFromPythonScript(nullptr, "script.py", nullptr));
    EXPECT_FALSE(context.InitFromPythonScript("", "script.py", nullptr));
    // Still 1: only the first script reached the hook. Null and empty text are refused before
    // that, and the globals of the earlier run stay readable.
    EXPECT_EQ(context.pickUps, 1);
    EXPECT_EQ(context.Global("kept").cast<int>(), 1);
    EXPECT_TRUE(log.Messages().empty());
}

TEST_F(PythonRunner, InvalidUtf8LeavesNoPendingErrorForTheNextRun)
{
    // \xc3 opens a two-byte sequence and the quote after it is no continuation byte, so the text
    // cannot be decoded.
    EXPECT_FALSE(context.InitFromPythonScript("x = '\xc3'\n", nullptr, nullptr));
    {
        const GilState gil;
        EXPECT_EQ(PyErr_Occurred(), nullptr);
    }
    // A call that fails when it finds an error pending.
    EXPECT_EQ(EvalPython("1 + 1").cast<int>(), 2);
    EXPECT_TRUE(context.InitFromPythonScript("y = 2\n", nullptr, nullptr));
    EXPECT_EQ(context.Global("y").cast<int>(), 2);
}

TEST_F(PythonRunner, EachRunHasFreshGlobalsButKeepsImportedModules)
{
    ASSERT_TRUE(context.InitFromPythonScript("import json\nfirst = 1\n", nullptr, nullptr));
    EXPECT_TRUE(Has(context.names, "first"));
    // The second script asks for json without importing it. It is found because sys.modules lives
    // in the interpreter, while the name first went away with the globals of the run before.
    ASSERT_TRUE(context.InitFromPythonScript("import sys\nsecond = 'json' in sys.modules\n", nullptr, nullptr));
    EXPECT_FALSE(Has(context.names, "first"));
    EXPECT_TRUE(context.Global("second").cast<bool>());
    EXPECT_TRUE(Has(context.names, "__builtins__"));
}

TEST_F(PythonRunner, FileNameAndExtraDirectoriesJoinThePathOnce)
{
    // Measured rather than assumed, since other tests in the same process may already have
    // extended the path.
    const int64_t before = PathLength();
    ASSERT_TRUE(context.InitFromPythonScript("x = 1\n", nullptr, nullptr));
    EXPECT_FALSE(Has(context.names, "__file__"));
    EXPECT_FALSE(Has(context.names, "sys"));  // no prelude ran
    EXPECT_EQ(PathLength(), before);

    // Quotes, backslashes and escapes Python would otherwise read land as written.
    const std::vector<std::string> directories = {"/tmp/kv'ctx\\dir", "/tmp/kv\\N{BULLET}\\x41", "/tmp/kv');import os;('",
                                                  "/tmp/kv\nline"};
    // A span only views the vector, so directories has to outlive the runs below.
    const Span<const std::string> extra(directories);
    // The first run adds the four directories and the folder of a.py, five entries in all. The
    // second and third find them present, so the length stays at before + 5.
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(context.InitFromPythonScript("y = __file__\n", "/tmp/kvscripts/a.py", &extra)) << Texts(log).size();
        EXPECT_EQ(context.Global("y").cast<std::string>(), "/tmp/kvscripts/a.py");
        for (const std::string& directory : directories)
            EXPECT_EQ(PathCount(directory), 1) << directory;
        EXPECT_EQ(PathCount("/tmp/kvscripts"), 1);
        // Appended, so lookup order is unchanged for what was there.
        EXPECT_EQ(PathLength(), before + 1 + static_cast<int64_t>(directories.size()));
    }
}

TEST_F(PythonRunner, FailuresOfTheSubclassAreTheRunnersAnswer)
{
    context.answer = false;
    EXPECT_FALSE(context.InitFromPythonScript("x = 1\n", nullptr, nullptr));
    EXPECT_TRUE(log.Messages().empty());
    // Throws an int, which no handler for std::exception can take. It has no message either, hence
    // the text "unknown error".
    class Throwing : public PythonContext {
        bool InitializePythonObjects() override { throw 3; }
    } throwing;
    EXPECT_FALSE(throwing.InitFromPythonScript("x = 1\n", nullptr, nullptr));
    EXPECT_EQ(Testing::TextsAt(log, Log::Error), std::vector<std::string>{"Python script evaluation failed: unknown error"});
}

namespace pythoncontext_test_detail {
// At namespace scope because the redirectors are given a plain function, which cannot carry state.
// It outlives a test, so its user clears it first.
std::string printed;
void Collect(const std::string& text) { printed += text; }
}  // namespace pythoncontext_test_detail

TEST_F(PythonRunner, PrintReachesTheRedirectorsWhileTheScriptRuns)
{
    using pythoncontext_test_detail::printed;
    printed.clear();
    EXPECT_FALSE(context.GetOutputRedirector(0));
    EXPECT_FALSE(context.GetOutputRedirector(1));
    ASSERT_TRUE(context.InitFromPythonScript("print('unseen by the sink')\n", nullptr, nullptr));
    EXPECT_EQ(printed, "");
    context.CreateOutputRedirectors(&pythoncontext_test_detail::Collect);
    ASSERT_TRUE(context.InitFromPythonScript("import sys\nprint('out', 1)\nsys.stderr.write('err\\n')\n", nullptr, nullptr));
    EXPECT_EQ(printed, "out 1\nerr\n");
    // Restored after the run, a failed one included.
    EXPECT_FALSE(context.InitFromPythonScript("print('x')\nraise RuntimeError('r')\n", nullptr, nullptr));
    // Compares identity, not behaviour: the stream objects the interpreter began with must be
    // back, even though the last script raised halfway.
    EXPECT_TRUE(EvalPython("sys.stdout is sys.__stdout__ and sys.stderr is sys.__stderr__", "import sys").cast<bool>());
    // Drops redirectors and globals alike, yet the base context still counts as initialised
    // afterwards.
    context.Reset();
    EXPECT_FALSE(context.GetOutputRedirector(0));
    EXPECT_FALSE(context.GetOutputRedirector(1));
    EXPECT_FALSE(context.HasGlobals());
    EXPECT_TRUE(context.IsInitialized());
}

TEST(PythonScriptsDirectory, FromTheEnvironmentElseTheSharedDataFolder)
{
    // An unset and an empty variable both come back as an empty string here, so the end of the
    // test unsets it in either case.
    const std::string saved = Tavrin::GetEnvironmentVariable("KAVRILON_SCRIPTS_DIR");
    const std::wstring fallback = Tavrin::CombinePaths(
        Tavrin::CombinePaths(Tavrin::CombinePaths(Tavrin::CombinePaths(Tavrin::GetCommonAppDataPath(), L"Tavrin"), L"Kavrilon"),
                             L"scripts"),
        L"Zelk");
    struct Case {
        const char* value;  // null: unset
        std::wstring expected;
    };
    const Case cases[] = {
        {"/opt/kv scripts/zelk ", L"/opt/kv scripts/zelk "},  // unchanged, not trimmed
        {"/opt/\xc3\xa9t\xc3\xa9", L"/opt/\u00e9t\u00e9"},
        {"", fallback},
        {nullptr, fallback},
    };
    for (const Case& c : cases) {
        if (c.value)
            ::setenv("KAVRILON_SCRIPTS_DIR", c.value, 1);
        else
            ::unsetenv("KAVRILON_SCRIPTS_DIR");
        EXPECT_EQ(PythonContext::GetScriptsDirectory(), c.expected) << (c.value ? c.value : "unset");
    }
    if (saved.empty())
        ::unsetenv("KAVRILON_SCRIPTS_DIR");
    else
        ::setenv("KAVRILON_SCRIPTS_DIR", saved.c_str(), 1);
    EXPECT_NE(fallback.find(L"Zelk"), std::wstring::npos);
}

TEST(PythonErrors, LogPythonErrorLogsAndClearsOnlyAPendingError)
{
    Tavrin::Testing::CaptureLogger log;
    const Tavrin::Testing::ScopedGlobalLogger scoped(&log.logger);
    // Held for the whole test because the error indicator is set and read directly through the C
    // API.
    const GilState gil;
    EXPECT_FALSE(LogPythonError());
    EXPECT_TRUE(log.Messages().empty());
    PyErr_SetString(PyExc_TypeError, "wrong kind");
    EXPECT_TRUE(LogPythonError());
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    // Sets an exception type without a value, so there is no message to log and the placeholder
    // text appears instead.
    PyErr_SetNone(PyExc_ValueError);
    EXPECT_TRUE(LogPythonError());
    EXPECT_EQ(Testing::TextsAt(log, Log::Error), (std::vector<std::string>{"TypeError: wrong kind", "ValueError: <EMPTY MESSAGE>"}));
    // Nothing at a level that leaves errors out.
    Tavrin::Testing::CaptureLogger quiet(Log::None);
    const Tavrin::Testing::ScopedGlobalLogger quietScope(&quiet.logger);
    PyErr_SetString(PyExc_TypeError, "unheard");
    // The answer tells whether an error was pending, not whether it was logged, and the error is
    // cleared although the level lets no record through.
    EXPECT_TRUE(LogPythonError());
    EXPECT_TRUE(quiet.Messages().empty());
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
