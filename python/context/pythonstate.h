#pragma once
// What code that holds Python references needs of the embedded interpreter: the GIL's scope guard
// and the extension-module entries the start-up calls.

#include <Python.h>

namespace Tavrin::Plugins::Kavrilon {

// The scope-exit action of every function that takes a GIL state, so the state is released on every
// way out, exceptions included.
void ReleaseGilState(PyGILState_STATE* state);

// Takes the GIL for a scope (states nest).
class GilState {
public:
    GilState() : state_(PyGILState_Ensure()) {}
    ~GilState() { ReleaseGilState(&state_); }
    GilState(const GilState&) = delete;
    GilState& operator=(const GilState&) = delete;

private:
    PyGILState_STATE state_;
};

// The init functions of the two extension modules, called in this order once per process. A start
// may replace the hair module's before the first InitializePython (tests of a failing init).
using ExtensionModuleEntry = PyObject* (*)();
void SetHairModuleEntry(ExtensionModuleEntry entry);

}  // namespace Tavrin::Plugins::Kavrilon
