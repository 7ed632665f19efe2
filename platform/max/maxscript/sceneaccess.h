#pragma once
// What scripts reach of the scene beyond names: properties of values (arrays, points, matrices,
// nodes, and the parameters of objects and modifiers by their internal names), the plug-in
// directory's classes by the names scripts give them, and instances made by calling a class.

#include <string_view>

#include "platform/max/maxscript/values.h"

class ReferenceTarget;

namespace MaxScript {

// An array's count; a point's x, y and z; a matrix's row1 to row4 and translation; a node's name,
// pos (position), transform, baseObject and modifiers, any other name being asked of its base
// object; an object's or modifier's parameters (every block's) and a modifier's name. Null when
// the value has no such property.
Value* GetProperty(Value* target, std::wstring_view name);
// The same names, but an array's count and a modifier's stack; false when the value has no such
// property. A number outside the parameter's declared range is refused.
bool SetProperty(Value* target, std::wstring_view name, Value* value);

// object["name"]: the parameter of that internal name as a value of its own, whose .value reads
// and assigns it; undefined when the object has no such parameter.
Value* SubAnimOf(MAXWrapper* object, std::wstring_view name);

// The class of what a node's stack gives at the current time (its base object's class when it
// gives nothing), or of a scene object a script holds; null for other values and unknown classes.
MAXClass* ClassOfValue(Value* value);

// The base object of a node's stack (below every derived object).
ReferenceTarget* BaseObjectOfNode(INode* node);

// The geometry, shape or modifier class of that name: the class name with underscores for spaces,
// without regard to case. Null when there is none.
MAXClass* FindClass(std::wstring_view name);
// An object class makes a node holding a new object (named by the class and a number unless
// name: says); a modifier class makes a modifier that addModifier puts on a stack. Keyword
// arguments set properties.
Value* MakeInstance(const MAXClass& made, Value** arg_list, int count);

// A scene object a script holds may still be used: it is in the scene, or a script made it and
// has not put it anywhere yet.
bool IsLive(Animatable* object);

}  // namespace MaxScript
