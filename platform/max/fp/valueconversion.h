#pragma once
// Between MAXScript values and FPValues: declared types convert with MAXScript's conversion error;
// a value without a declared type takes its own kind.

#include "platform/max/fp/fpvalue.h"

class Value;

namespace MaxScript {

FPValue ToFPValue(Value* value, ParamType2 type);
FPValue ToFPValue(Value* value);
Value* ToValue(const FPValue& value);

// Lets scripts call core interfaces as name.function; called when the first one registers.
void InstallPublishedFunctionCalls();

}  // namespace MaxScript
