#pragma once
// The hair module's entry and its registration, for the embedded interpreter that starts it and for
// the importable module built for tests.

#include <Python.h>

#include <pybind11/pybind11.h>

namespace Tavrin::Plugins::Kavrilon::Python {

// The fifteen entries in their fixed order. Registering twice throws, since pybind11 refuses a type it
// already knows.
void RegisterKavrilonModule(pybind11::module_& module);

}  // namespace Tavrin::Plugins::Kavrilon::Python

// The interpreter check first (an ImportError naming the versions), then the module; failures are left
// as the pending Python error with a null result.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_tavrin_kavrilon();
