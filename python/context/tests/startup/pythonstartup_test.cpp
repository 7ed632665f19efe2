// Each case starts Python its own way, so each runs in a child process of its own: an interpreter
// once started stays for the life of a process.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "nativetools/stringtools.h"
#include "nativetools/tests/logcapture.h"
#include "python/context/pythonstate.h"
#include "python/context/zelkpythoncontext.h"
#include "python/zelklibrary.h"

// Checks what starting Python does when the host already runs it, when the plugin has to start it,
// and when the hair module refuses to initialise. Each case hands its body to InChild, which
// forks, runs it in the child and carries the collected problems back through a pipe, so the
// parent only compares a text with the empty string. The parent must never start Python itself,
// since its children would inherit that interpreter. The solver module's entry point is declared
// here so that cases can call it directly and see whether it has been initialised before.
extern "C" PyObject* PyInit_tavrin_zelk();

namespace Tavrin::Plugins::Kavrilon {
namespace {

namespace py = pybind11;

// Runs the case in a child; what it found wrong comes back through a pipe.
std::string InChild(const std::function<std::string()>& body)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string problems;
        // An exception must not leave this block: it would unwind into the child's copy of the
        // test runner, which would then carry on with the remaining tests.
        try {
            problems = body();
        } catch (const std::exception& failure) {
            problems = std::string("exception: ") + failure.what();
        }
        // An incomplete write ends the child with code 3. _exit skips exit handlers, static
        // destructors and the flushing of inherited stdio buffers, which belong to the parent.
        const ssize_t written = ::write(channel[1], problems.data(), problems.size());
        ::_exit(written == static_cast<ssize_t>(problems.size()) ? 0 : 3);
    }
    ::close(channel[1]);
    std::string problems;
    char buffer[512];
    // read returns 0 only once every write end is closed, which is why the parent closes its own
    // copy first. Draining the pipe before waitpid keeps a child with much to say from blocking on
    // a full pipe.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof(buffer))) > 0;)
        problems.append(buffer, static_cast<size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal writes nothing, so without this a crash would look like success.
    // The number is the raw wait status: on Linux, exit code 3 shows as 768.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        problems += " [child ended with status " + std::to_string(status) + "]";
    return problems;
}

// Gathers failures instead of stopping at the first, so one child reports them all. An empty text
// means the case passed.
struct Findings {
    std::string text;
    void Expect(bool condition, const std::string& what)
    {
        if (!condition)
            text += what + "; ";
    }
};

bool InModules(const char* name)
{
    const GilState gil;
    // Both calls give borrowed references, so there is nothing to release.
    return PyDict_GetItemString(PyImport_GetModuleDict(), name) != nullptr;
}

std::vector<std::string> ErrorTexts(Tavrin::Testing::CaptureLogger& log)
{
    std::vector<std::string> texts;
    for (const auto& record : log.writer->records)
        if (record.level == Log::Error)
            texts.push_back(Tavrin::Utf16ToUtf8(record.message));
    return texts;
}

// Filled in the child's memory only; the parent's copy stays empty, and so each case starts with
// an empty list.
std::vector<std::string> hostScripts;

// A host that runs Python already: the start-up's one host call starts it, as 3ds Max's does.
bool HostStartingPython(const char* script)
{
    hostScripts.emplace_back(script);
    if (!Py_IsInitialized()) {
        Py_InitializeEx(0);
        // A name placed in builtins is visible from every namespace of this interpreter, so the
        // assert in the test can find it only if no other interpreter was started.
        PyRun_SimpleString("import builtins\nbuiltins.started_by_host = True\n");
        // Py_InitializeEx leaves the GIL with this thread. It is released here so that the host
        // call returns without holding it.
        PyEval_SaveThread();
    }
    return true;
}

TEST(PythonStartup, TheHostAlreadyRunsPython)
{
    EXPECT_EQ(InChild([] {
                  Findings found;
                  SetHostScriptRunner(&HostStartingPython);
                  found.Expect(InitializePython(), "InitializePython false");
                  found.Expect(hostScripts == std::vector<std::string>{"python.Execute \"pass\""}, "host call");
                  found.Expect(GetRecordedHostScripts().empty(), "recorded without a host");
                  const GilState gil;
                  // The host's interpreter, not a second one.
                  found.Expect(PyRun_SimpleString("assert started_by_host\n") == 0, "not the host's interpreter");
                  found.Expect(InModules("tavrin_kavrilon") && InModules("tavrin_zelk"), "modules missing");
                  return found.text;
              }),
              "");
}

TEST(PythonStartup, ThePluginStartsPythonAndGivesTheGilBack)
{
    EXPECT_EQ(InChild([] {
                  Findings found;
                  // Fails if the parent had started Python before the fork.
                  found.Expect(!Py_IsInitialized(), "started before");
                  found.Expect(InitializePython(), "InitializePython false");
                  found.Expect(Py_IsInitialized() != 0, "not started");
                  found.Expect(PyGILState_Check() == 0, "GIL still held");
                  found.Expect(GetRecordedHostScripts() == std::vector<std::string>{"python.Execute \"pass\""},
                               "host call not recorded");
                  found.Expect(InitializePython(), "second call false");
                  found.Expect(GetRecordedHostScripts().size() == 2, "each call asks the host");
                  found.Expect(InModules("tavrin_kavrilon") && InModules("tavrin_zelk"), "modules missing");
                  {
                      const GilState gil;
                      found.Expect(PyRun_SimpleString("import tavrin_zelk, tavrin_kavrilon\n") == 0, "not importable");
                  }
                  // A second init of a module fails: its classes are registered already.
                  const GilState gil;
                  // Called directly because an import statement would simply return the module
                  // already in sys.modules.
                  PyObject* again = PyInit_tavrin_zelk();
                  found.Expect(again == nullptr && PyErr_ExceptionMatches(PyExc_ImportError), "second tavrin_zelk init");
                  PyErr_Clear();
                  return found.text;
              }),
              "");
}

// Follows the contract of a module init function: a null result together with a pending exception.
PyObject* FailingHairModule()
{
    PyErr_SetString(PyExc_ImportError, "hair module refused");
    return nullptr;
}

TEST(PythonStartup, AFailingHairModuleLeavesTheSolverModuleUnstartedForTheProcess)
{
    EXPECT_EQ(InChild([] {
                  Findings found;
                  Tavrin::Testing::CaptureLogger log;
                  const Tavrin::Testing::ScopedGlobalLogger scoped(&log.logger);
                  SetHairModuleEntry(&FailingHairModule);
                  found.Expect(!InitializePython(), "first call true");
                  found.Expect(!InitializePython(), "second call true");
                  // Two calls but one record: the second answers false without logging the refusal
                  // again.
                  found.Expect(ErrorTexts(log) == std::vector<std::string>{"ImportError: hair module refused"},
                               "one Error record");
                  found.Expect(!InModules("tavrin_kavrilon") && !InModules("tavrin_zelk"), "a module was entered");
                  {
                      // Never initialised: its entry still succeeds once.
                      const GilState gil;
                      // The entry succeeds only the first time in a process, as the case before
                      // shows, so a module returned here proves that the failed start never got
                      // this far.
                      PyObject* zelk = PyInit_tavrin_zelk();
                      found.Expect(zelk != nullptr, "tavrin_zelk was initialised before");
                      Py_XDECREF(zelk);
                      PyErr_Clear();
                  }
                  // Contexts are still made.
                  ZelkPythonContext context;
                  found.Expect(!context.IsInitialized(), "initialised without a script");
                  // The qualified call bypasses the override: the base is ready, while the derived
                  // context still waits for a script.
                  found.Expect(context.PythonContext::IsInitialized(), "base not initialised");
                  return found.text;
              }),
              "");
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
