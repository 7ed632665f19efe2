#pragma once
// The embedded interpreter as simulation scripts see it: started once per process with the two
// extension modules, a runner that executes a script in fresh globals, and the hand-over of what the
// script defined to a subclass.

#include <memory>
#include <string>
#include <vector>

#include "nativetools/noncopyable.h"
#include "nativetools/span.h"

struct _object;

namespace Tavrin::Plugins::Kavrilon {

// Starts the interpreter when needed and initialises both extension modules, once per process;
// true when both initialised without a Python error.
bool InitializePython();

// Logs a pending Python error at Error and clears it; false (nothing logged) when none is pending.
// The caller holds the GIL.
bool LogPythonError();

// The one host call of the start: asks the host to start its own Python. Host-free programs keep
// the default, which only records the text; the plug-in's start-up points it at the MAXScript
// evaluator.
using HostScriptRunner = bool (*)(const char* script);
void SetHostScriptRunner(HostScriptRunner runner);
// The texts the default runner was given, in order.
const std::vector<std::string>& GetRecordedHostScripts();

class PythonContext : public Tavrin::Noncopyable {
public:
    // The three Python references of the last run (main module, globals, result); defined where
    // Python is.
    struct ScriptObjects;
    struct ScriptObjectsDeleter {
        void operator()(ScriptObjects* objects) const;
    };

    using TextCallback = void (*)(const std::string& text);
    struct OutputRedirector {
        TextCallback callback = nullptr;
    };

    PythonContext();
    virtual ~PythonContext();

    virtual void Reset();
    virtual bool IsInitialized() const;
    // Picks up what the script just run defined; the GIL is held.
    virtual bool InitializePythonObjects() = 0;

    // Runs a script (UTF-8) in a fresh global namespace; the file name (may be null) and each extra
    // directory (may be null) join the module search path. The result of InitializePythonObjects, or
    // false (logged) when the script could not run.
    bool InitFromPythonScript(const char* text, const char* fileName, const Span<const std::string>* extraDirectories);

    // While script code runs, standard output goes to the first callback and standard error to the
    // second.
    void CreateOutputRedirectors(TextCallback callback);
    const std::shared_ptr<OutputRedirector>& GetOutputRedirector(int index) const
    {
        return index == 0 ? firstRedirector_ : secondRedirector_;
    }

    // "KAVRILON_SCRIPTS_DIR" when set and not empty, else the shared application data folder's
    // Tavrin/Kavrilon/scripts/Zelk.
    static std::wstring GetScriptsDirectory();

protected:
    // The globals of the last run (borrowed), null before any run; the GIL is held.
    _object* GetScriptGlobals() const;

    // Points sys.stdout and sys.stderr at the redirectors for the life of the scope (when there are
    // any); the GIL is held.
    class OutputScope {
    public:
        explicit OutputScope(const PythonContext& context);
        ~OutputScope();
        OutputScope(const OutputScope&) = delete;
        OutputScope& operator=(const OutputScope&) = delete;

    private:
        struct Saved;
        std::unique_ptr<Saved> saved_;
    };

private:
    std::unique_ptr<ScriptObjects, ScriptObjectsDeleter> scriptObjects_;
    std::shared_ptr<OutputRedirector> firstRedirector_;
    std::shared_ptr<OutputRedirector> secondRedirector_;
};

}  // namespace Tavrin::Plugins::Kavrilon
