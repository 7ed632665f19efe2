#pragma once
// Running script text from C++, as plug-ins do: through the evaluator, never anything else.

#include "platform/max/fp/fpvalue.h"
#include "platform/max/values/maxtypes.h"

// Runs the script; the value of its last expression goes into result (when given) by its own
// kind. An error is written to the listener unless quietErrors is set; the answer is then FALSE
// and result is left TYPE_VOID.
int ExecuteMAXScriptScript(const MCHAR* script, int quietErrors = FALSE, FPValue* result = nullptr);
