#pragma once
// What the context tests share: the interpreter started once for the executable (with the real solver
// library loaded), Python snippets evaluated in a scratch namespace, and log capture.

#include <string>
#include <vector>

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include "nativetools/tests/logcapture.h"
#include "python/context/pythoncontext.h"
#include "python/context/pythonstate.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

namespace py = pybind11;

// The value of a Python expression, evaluated in a namespace of its own (after optional statements).
py::object EvalPython(const std::string& expression, const std::string& statements = std::string());

// Records of one level and above, narrowed to UTF-8, in order.
std::vector<std::string> Texts(Tavrin::Testing::CaptureLogger& log, int32_t maxLevel = Log::Debug);
std::vector<std::string> TextsAt(Tavrin::Testing::CaptureLogger& log, int32_t level);

}  // namespace Tavrin::Plugins::Kavrilon::Testing
