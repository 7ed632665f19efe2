#pragma once
// The operators of scripts on values: + - * / on numbers and points, comparisons.

#include <string>

#include "platform/max/maxscript/values.h"

namespace MaxScript {

// Integers stay integers (wrapping as 32-bit values do, dividing whole); a float makes the result
// a float. Points add and subtract, scale by numbers and multiply component by component. == and !=
// compare any values, < > <= >= numbers. Raises the runtime error "No "op" function for <value>".
Value* ApplyOperator(const std::wstring& op, Value* left, Value* right);
Value* Negate(Value* value);

}  // namespace MaxScript
