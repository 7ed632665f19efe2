#pragma once
// The evaluator of the MAXScript this host runs: literals (numbers, strings, names #foo, true,
// false, undefined, ok), arrays #(...), points [x,y,z], node references $'name', $name and
// $selection, calls of primitives, classes and published functions (interface.function) with
// positional and keyword arguments, f() for a call without arguments, properties (a.b, read and
// assigned) and indexing (a[i]), the functions scene objects publish (modifier.function), + - * /
// and comparisons, if/then/else, for ... in/= ... [to ... [by ...]] do, assignment (also += -= *= /=),
// "not", and parenthesised sequences separated by ";" or line breaks. Any other form raises the
// runtime error "<form> is not supported by this host"; the whole text is parsed before anything
// runs. Errors of a text of several lines end with the line they came from.

#include <string>
#include <string_view>

#include "platform/max/maxscript/values.h"

class Animatable;

namespace MaxScript {

// A published function as scripts call it: the arguments as a primitive gets them.
using PublishedFunction = Value* (*)(const void* function, Value** arg_list, int count);
// Finds interface.function for scripts; installed by function publishing.
using PublishedFunctionFinder = bool (*)(std::wstring_view interfaceName, std::wstring_view functionName,
                                         const void*& function, PublishedFunction& call);
void SetPublishedFunctionFinder(PublishedFunctionFinder finder);
// Finds a function of the interfaces a scene object publishes, for object.function; installed by
// function publishing.
using MethodFinder = bool (*)(Animatable* object, std::wstring_view functionName, const void*& function,
                              PublishedFunction& call);
void SetMethodFinder(MethodFinder finder);
// Finds a function of an interface a published function answered, for value.function.
using InterfaceMethodFinder = bool (*)(FPInterface* fpi, std::wstring_view functionName, const void*& function,
                                       PublishedFunction& call);
void SetInterfaceMethodFinder(InterfaceMethodFinder finder);

// Runs the text and answers the value of its last expression; raises MAXScriptException.
// Values made by the run stay alive until the next CollectGarbage.
Value* Evaluate(std::wstring_view text);

// Global variables, by name without regard to case; undefined when never set.
Value* GetGlobal(std::wstring_view name);
void SetGlobal(std::wstring_view name, Value* value);
void ClearGlobals();

// Frees the values that neither a global nor one of the given values reaches.
void CollectGarbage(const std::vector<const Value*>& keep = {});

// Runs a text as the listener does: errors are written to the listener and answered false; with
// echo, the result's form is written on a line of its own.
bool RunInListener(std::wstring_view text, bool echo);

}  // namespace MaxScript
