/*
 * Lets scripts run Python text in the process's interpreter, with its output in the listener.
 * Registration publishes a static interface, whose dispatcher hands the text to Execute. That
 * starts the interpreter if needed, takes the GIL, swaps the output streams, runs the text and
 * puts the streams back. The streams belong to the whole interpreter, so other Python threads
 * writing during a run reach the listener too.
 */
#include "platform/max/python/pythoninterface.h"

#include <Python.h>

#include <string>

#include "platform/max/fp/interface.h"
#include "platform/max/maxscript/listener.h"

namespace MaxPython {

namespace pythoninterface_detail {

enum : FunctionID { kExecute = 0 };

// sys.stdout and sys.stderr while a text runs: every write goes to the listener.
PyObject* WriteToListener(PyObject*, PyObject* arguments)
{
    const char* text = nullptr;
    // A failed parse has already set the Python exception, which the null return passes on.
    if (!PyArg_ParseTuple(arguments, "s", &text))
        return nullptr;
    if (the_listener && the_listener->edit_stream)
        the_listener->edit_stream->puts(text);
    return PyLong_FromSize_t(std::char_traits<char>::length(text));
}

// Python code may flush its output stream, so the method must exist even though write passes text
// straight on.
PyObject* FlushListener(PyObject*, PyObject*) { Py_RETURN_NONE; }

PyMethodDef listenerMethods[] = {
    {"write", &WriteToListener, METH_VARARGS, nullptr},
    {"flush", &FlushListener, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A module can serve as a stream because Python only looks up write and flush on it as attributes.
PyModuleDef listenerModule = {PyModuleDef_HEAD_INIT, "_maxlistener", nullptr, -1, listenerMethods,
                               nullptr, nullptr, nullptr, nullptr};

// Runs the text in __main__, as the host's Python prompt does; a Python error is printed to the
// listener and answers false.
bool Execute(const std::string& text)
{
    if (!Py_IsInitialized()) {
        // No signal handlers: Ctrl+C stays the host's. The GIL is given back, so every user takes it.
        Py_InitializeEx(0);
        PyEval_SaveThread();
    }
    const PyGILState_STATE gil = PyGILState_Ensure();
    PyObject* sys = PyImport_ImportModule("sys");
    PyObject* listener = PyModule_Create(&listenerModule);
    // These new references keep the former streams alive while sys points elsewhere.
    PyObject* savedOut = sys ? PyObject_GetAttrString(sys, "stdout") : nullptr;
    PyObject* savedErr = sys ? PyObject_GetAttrString(sys, "stderr") : nullptr;
    // A failed lookup above may leave an exception pending, which must not be mistaken for one
    // from the text.
    PyErr_Clear();
    if (listener) {
        PySys_SetObject("stdout", listener);
        PySys_SetObject("stderr", listener);
    }
    // Both pointers are borrowed and so not released below. The dictionary outlives the call:
    // names set by one text are visible to the next.
    PyObject* main = PyImport_AddModule("__main__");
    PyObject* globals = main ? PyModule_GetDict(main) : nullptr;
    PyObject* result = globals ? PyRun_String(text.c_str(), Py_file_input, globals, globals) : nullptr;
    const bool succeeded = result != nullptr;
    Py_XDECREF(result);
    // Printed before the streams are restored, or the traceback would miss the listener.
    if (!succeeded && PyErr_Occurred())
        PyErr_Print();
    if (savedOut)
        PySys_SetObject("stdout", savedOut);
    if (savedErr)
        PySys_SetObject("stderr", savedErr);
    Py_XDECREF(savedOut);
    Py_XDECREF(savedErr);
    Py_XDECREF(listener);
    Py_XDECREF(sys);
    PyErr_Clear();
    // Comes last, since every reference release above needs the GIL.
    PyGILState_Release(gil);
    return succeeded;
}

class PythonInterface final : public FPStaticInterface {
public:
    PythonInterface()
        : FPStaticInterface(Interface_ID(0x4D1F2A07, 0x6C3E0B15), L"python", 0, nullptr, FP_CORE,
                            {{kExecute, L"Execute", 0, TYPE_bool, {{L"text", TYPE_STRING}}}})
    {
    }

protected:
    FPStatus _dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) override
    {
        if (fid != kExecute)
            return FPS_NO_SUCH_FUNCTION;
        const char* text = p->params[0].s;
        // A null text runs as an empty one. A Python error shows only in the false result; the
        // call itself still reports FPS_OK.
        result = FPValue(TYPE_bool, Execute(text ? text : ""));
        return FPS_OK;
    }
};

}  // namespace pythoninterface_detail

void RegisterPythonInterface()
{
    // Function statics keep the interface alive after return and register it once, however often
    // this is called.
    static pythoninterface_detail::PythonInterface interface;
    static const bool registered = (MaxScript::RegisterCoreInterface(&interface), true);
    (void)registered;
}

}  // namespace MaxPython
