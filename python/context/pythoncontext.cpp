/*
 * Starts the embedded interpreter, runs scripts in globals of their own and sends what they print
 * to callbacks. Constructing a context goes through InitializePython, which asks the host first,
 * starts Python itself if none is running and enters both extension modules in the module table.
 * InitFromPythonScript then builds the globals, runs a path prelude and the script under an
 * OutputScope, and lets the subclass pick up the definitions. Helpers turn Python failures into
 * C++ exceptions, which end there as a logged error and false. The host runner, the hair module's
 * entry and the import result are process-wide.
 */
#include "python/context/pythoncontext.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "nativetools/log.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"
#include "python/context/pythonstate.h"
#include "python/kavrilon/tavrinkavrilon.h"

extern "C" PyObject* PyInit_tavrin_zelk();

namespace Tavrin::Plugins::Kavrilon {

namespace py = pybind11;

namespace pythoncontext_detail {

std::vector<std::string>& RecordedHostScripts()
{
    static std::vector<std::string> scripts;
    return scripts;
}

bool RecordHostScript(const char* script)
{
    RecordedHostScripts().emplace_back(script ? script : "");
    return true;
}

HostScriptRunner& HostRunner()
{
    static HostScriptRunner runner = &RecordHostScript;
    return runner;
}

// Read only while the modules are imported, and that result is kept for the process, so a later
// replacement changes nothing.
ExtensionModuleEntry& HairModuleEntry()
{
    static ExtensionModuleEntry entry = &PyInit_tavrin_kavrilon;
    return entry;
}

// Python 3 entries return the module without entering it in the module table; scripts import it
// from there.
bool StartModule(const char* name, ExtensionModuleEntry entry)
{
    PyObject* module = entry();
    // An entry can return a module and still leave an exception set; that counts as a failure, and
    // the new reference is dropped. The module may also be null here, hence the X form.
    if (LogPythonError()) {
        Py_XDECREF(module);
        return false;
    }
    if (!module) {
        TAVRIN_LOG_ERROR("Python module {} did not initialise", name);
        return false;
    }
    const int stored = PyDict_SetItemString(PyImport_GetModuleDict(), name, module);
    Py_DECREF(module);
    return stored == 0 && !LogPythonError();
}

bool ImportExtensionModules()
{
    // An exception that got out would leave the static in InitializePython unset, and the next
    // call would start the modules again.
    try {
        if (!StartModule("tavrin_kavrilon", HairModuleEntry()))
            return false;
        return StartModule("tavrin_zelk", &PyInit_tavrin_zelk);
    } catch (const std::exception& failure) {
        TAVRIN_LOG_ERROR("{}", failure.what());
        return false;
    }
}

// The body of a single-quoted Python literal whose value is the text itself.
std::string QuotedLiteralBody(const std::string& text)
{
    // The text is pasted into Python source, so C:\temp\it's becomes C:\\temp\\it\'s; unescaped,
    // \t would turn into a tab and the quote would end the literal.
    std::string body;
    body.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\': body += "\\\\"; break;
        case '\'': body += "\\'"; break;
        case '\n': body += "\\n"; break;
        case '\r': body += "\\r"; break;
        default: body += c;
        }
    }
    return body;
}

// Appends a directory unless it is already on the path, so runs repeated every frame do not grow it.
std::string AppendToPathStatement(const std::string& expression)
{
    return "if " + expression + " not in sys.path: sys.path.append( " + expression + " )\n";
}

// Runs statements in the globals; the returned object (None after a clean run).
py::object ExecuteStatements(const char* text, const py::object& globals)
{
    PyObject* decoded = PyUnicode_FromString(text);
    if (!decoded) {
        // The decode error is not the one reported; left pending it would fail the next call.
        PyErr_Clear();
        throw std::runtime_error("Could not allocate string object!");
    }
    const py::object unicode = py::reinterpret_steal<py::object>(decoded);
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(unicode.ptr(), &size);
    if (!utf8)
        throw py::error_already_set();
    // Python reports the script's lines one greater than written, as scripts have always seen them.
    std::string source = "# -*- coding: utf-8 -*-\n";
    source.append(utf8, static_cast<size_t>(size));
    PyObject* result = PyRun_StringFlags(source.c_str(), Py_file_input, globals.ptr(), globals.ptr(), nullptr);
    if (!result)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

// A file-like object whose write hands the text to a callback.
py::object CallbackStream(PythonContext::TextCallback callback)
{
    const py::object types = py::module_::import("types");
    return types.attr("SimpleNamespace")(
        py::arg("write") = py::cpp_function([callback](const std::string& text) {
            if (callback)
                callback(text);
            return text.size();
        }),
        py::arg("flush") = py::cpp_function([] {}));
}

}  // namespace pythoncontext_detail

void SetHostScriptRunner(HostScriptRunner runner)
{
    // Null brings the recording default back, so the slot is never null and InitializePython calls
    // it unchecked.
    pythoncontext_detail::HostRunner() = runner ? runner : &pythoncontext_detail::RecordHostScript;
}

const std::vector<std::string>& GetRecordedHostScripts() { return pythoncontext_detail::RecordedHostScripts(); }

void SetHairModuleEntry(ExtensionModuleEntry entry)
{
    pythoncontext_detail::HairModuleEntry() = entry;
}

void ReleaseGilState(PyGILState_STATE* state) { PyGILState_Release(*state); }

bool LogPythonError()
{
    if (!PyErr_Occurred())
        return false;
    // Constructing this object takes the pending error off the interpreter; text points into it,
    // so it must outlive the log call.
    const py::error_already_set error;
    const char* text = error.what();
    TAVRIN_LOG_ERROR("{}", text ? text : "Unknown exception");
    return true;
}

bool InitializePython()
{
    // Asked on every call and before the check below, so a Python the host starts here is found
    // running. The answer is ignored, since the check decides.
    pythoncontext_detail::HostRunner()("python.Execute \"pass\"");
    if (!Py_IsInitialized()) {
        // No signal handlers, so Ctrl+C still stops the host; the GIL is given back, so it is held
        // only inside the guards, as when the host started Python.
        Py_InitializeEx(0);
        PyEval_SaveThread();
    }
    const GilState gil;
    // The first outcome stands for the process: after a failure, later calls return false without
    // trying again.
    static const bool initialized = pythoncontext_detail::ImportExtensionModules();
    return initialized;
}

struct PythonContext::ScriptObjects {
    py::object mainModule;
    py::object globals;
    py::object result;

    ~ScriptObjects()
    {
        // The references are cleared by hand because the members' own destructors run after this
        // guard has released the GIL.
        const GilState gil;
        result = py::object();
        globals = py::object();
        mainModule = py::object();
    }
};

// Defined here because deleting needs the complete type, which the header only declares.
void PythonContext::ScriptObjectsDeleter::operator()(ScriptObjects* objects) const { delete objects; }

struct PythonContext::OutputScope::Saved {
    py::object stdoutStream;
    py::object stderrStream;
};

PythonContext::OutputScope::OutputScope(const PythonContext& context)
{
    const auto& first = context.firstRedirector_;
    const auto& second = context.secondRedirector_;
    if (!first && !second)
        return;
    const py::module_ sys = py::module_::import("sys");
    // Stays null when nothing is redirected, which tells the destructor to leave sys alone. The
    // saved references keep the original streams alive meanwhile.
    saved_ = std::make_unique<Saved>();
    saved_->stdoutStream = sys.attr("stdout");
    saved_->stderrStream = sys.attr("stderr");
    if (first)
        sys.attr("stdout") = pythoncontext_detail::CallbackStream(first->callback);
    if (second)
        sys.attr("stderr") = pythoncontext_detail::CallbackStream(second->callback);
}

PythonContext::OutputScope::~OutputScope()
{
    if (!saved_)
        return;
    // Restoring must not throw out of a destructor; a pending error stays the caller's.
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PySys_SetObject("stdout", saved_->stdoutStream.ptr());
    PySys_SetObject("stderr", saved_->stderrStream.ptr());
    PyErr_Restore(type, value, trace);
}

PythonContext::PythonContext()
{
    // The result is dropped, so a context is built even when an extension module failed to start.
    InitializePython();
    const GilState gil;
    scriptObjects_.reset(new ScriptObjects);
}

PythonContext::~PythonContext()
{
    secondRedirector_.reset();
    firstRedirector_.reset();
    scriptObjects_.reset();
}

void PythonContext::Reset()
{
    {
        const GilState gil;
        scriptObjects_.reset(new ScriptObjects);
    }
    firstRedirector_.reset();
    secondRedirector_.reset();
}

_object* PythonContext::GetScriptGlobals() const { return scriptObjects_->globals.ptr(); }

// True from construction on, also after Reset; it does not tell whether a script ran.
bool PythonContext::IsInitialized() const { return scriptObjects_ != nullptr; }

bool PythonContext::InitFromPythonScript(const char* text, const char* fileName,
                                         const Span<const std::string>* extraDirectories)
{
    using namespace pythoncontext_detail;
    // Nothing is logged for empty text, and the last run's globals stay in place.
    if (!text || !*text)
        return false;
    // Declared outside the try so the GIL is still held in the handlers, where the Python
    // exception is read and destroyed.
    const GilState gil;
    try {
        ScriptObjects& objects = *scriptObjects_;
        PyObject* main = PyImport_ImportModule("__main__");
        if (!main)
            throw py::error_already_set();
        objects.mainModule = py::reinterpret_steal<py::object>(main);

        PyObject* dictionary = PyDict_New();
        if (!dictionary)
            throw std::runtime_error("Could not allocate dict object!");
        const py::object globals = py::reinterpret_steal<py::object>(dictionary);
        // Only the builtins come from __main__, so names left by earlier runs are not seen.
        // __name__ is not set and resolves to the builtins module's, so a block guarded by a
        // comparison with '__main__' is skipped.
        const py::object builtins = objects.mainModule.attr("__dict__")["__builtins__"];
        if (PyObject_SetItem(globals.ptr(), py::str("__builtins__").ptr(), builtins.ptr()) != 0)
            throw py::error_already_set();
        if (fileName) {
            PyObject* name = PyUnicode_DecodeUTF8(fileName, static_cast<Py_ssize_t>(std::char_traits<char>::length(fileName)), nullptr);
            if (!name)
                throw py::error_already_set();
            const py::object file = py::reinterpret_steal<py::object>(name);
            if (PyObject_SetItem(globals.ptr(), py::str("__file__").ptr(), file.ptr()) != 0)
                throw py::error_already_set();
        }
        // Stored before the run, so a failing script leaves its partial globals here, while result
        // changes only after a clean run.
        objects.globals = globals;

        // Run as a source of its own, the prelude does not shift the script's line numbers. For
        // D:/s/a.py it appends D:/s; sys and os stay visible to the script.
        std::string prelude;
        if (fileName)
            prelude += "import sys, os\n" + AppendToPathStatement("os.path.dirname( os.path.abspath( __file__ ) )");
        if (extraDirectories)
            for (const std::string& directory : *extraDirectories)
                prelude += "import sys\n" + AppendToPathStatement("'" + QuotedLiteralBody(directory) + "'");

        {
            // Ends before InitializePythonObjects, and on an exception before the handlers log.
            const OutputScope output(*this);
            if (!prelude.empty())
                ExecuteStatements(prelude.c_str(), globals);
            objects.result = ExecuteStatements(text, globals);
        }
        return InitializePythonObjects();
    } catch (const std::exception& failure) {
        TAVRIN_LOG_ERROR("Python script evaluation failed: {}", failure.what());
    } catch (...) {
        TAVRIN_LOG_ERROR("Python script evaluation failed: unknown error");
    }
    return false;
}

void PythonContext::CreateOutputRedirectors(TextCallback callback)
{
    firstRedirector_.reset();
    secondRedirector_.reset();
    // Both streams share the callback. A run in progress has already copied its callback, so a
    // change shows at the next run.
    firstRedirector_ = std::make_shared<OutputRedirector>(OutputRedirector{callback});
    secondRedirector_ = std::make_shared<OutputRedirector>(OutputRedirector{callback});
}

std::wstring PythonContext::GetScriptsDirectory()
{
    const std::string fromEnvironment = Tavrin::GetEnvironmentVariable("KAVRILON_SCRIPTS_DIR");
    if (!fromEnvironment.empty())
        return Tavrin::Utf8ToUtf16(fromEnvironment);
    std::wstring directory = Tavrin::GetCommonAppDataPath();
    for (const wchar_t* part : {L"Tavrin", L"Kavrilon", L"scripts", L"Zelk"})
        directory = Tavrin::CombinePaths(directory, part);
    return directory;
}

}  // namespace Tavrin::Plugins::Kavrilon
