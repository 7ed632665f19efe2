#pragma once
// Primitives: C++ functions that scripts call by name, registered by def_visible_primitive:
//
//   def_visible_primitive(kv_about, "KavrAbout")
//   {
//       ShowAbout();
//       return &ok;
//   }
//
// defines kv_about_cf(Value** arg_list, int count) and registers it under "KavrAbout" while the
// module loads. Keyword arguments follow the positional ones in arg_list: a marker, then name and
// value pairs; count covers all of them.
//
// def_visible_primitive_args(kv_log, "KvLog", 1, 1, "text:string [keyword level:integer]") also says what
// the function takes: from 1 to 1 positional arguments (-1: no upper bound), and their names and
// types for listings. The evaluator refuses a call outside those counts, naming the function as
// the script typed it.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/max/maxscript/values.h"

using PrimitiveFunction = Value* (*)(Value** arg_list, int count);

class Primitive : public Value {
public:
    Primitive(std::wstring name, PrimitiveFunction function);
    Primitive(std::wstring name, PrimitiveFunction function, int minimum, int maximum, std::wstring arguments);
    std::wstring Print() const override { return name + L"()"; }
    Value* apply(Value** arg_list, int count) const { return function(arg_list, count); }
    const std::wstring name;
    const PrimitiveFunction function;
    // What a described primitive takes; described is false for one registered without them.
    const bool described = false;
    const int minimumArguments = 0;
    const int maximumArguments = -1;
    const std::wstring arguments;
};

class KeyArgMarker : public Value {
public:
    KeyArgMarker();
    std::wstring Print() const override { return L"<keyarg marker>"; }
};
extern KeyArgMarker keyarg_marker_value;

namespace MaxScript {

// MAXScript names compare without regard to case: this is the folded form both sides compare.
std::wstring FoldName(std::wstring_view name);

// Names compare without regard to case. The latest registration of a name answers; unregistering
// it brings back the one before.
void RegisterPrimitive(const Primitive* primitive);
void UnregisterPrimitive(const Primitive* primitive);
// Sets aside every primitive whose function lies in the module loaded at moduleBase: a plug-in the
// host lets go of stays mapped, and its functions must stop shadowing the ones registered before
// it. Loading the still-mapped module again runs no registrations, so the restore puts them back.
int UnregisterModulePrimitives(const void* moduleBase);
void RestoreModulePrimitives(const void* moduleBase);
const Primitive* FindPrimitive(std::wstring_view name);
// The primitives whose functions lie in the module loaded at moduleBase, by name.
std::vector<const Primitive*> ModulePrimitives(const void* moduleBase);
// Raises ArgCountError, under the name the script used, when a described primitive is given a
// positional count it does not take.
void CheckPrimitiveArguments(const Primitive& primitive, std::wstring_view calledAs, Value** arg_list, int count);

struct PrimitiveRegistration {
    PrimitiveRegistration(const wchar_t* name, PrimitiveFunction function);
    PrimitiveRegistration(const wchar_t* name, PrimitiveFunction function, int minimum, int maximum, const wchar_t* arguments);
    ~PrimitiveRegistration();
    Primitive* primitive;
};

// The count of positional arguments (those before the keyword marker).
int PositionalCount(Value** arg_list, int count);
// The value of a keyword argument, or null when it was not given.
Value* GetKeyArg(Value** arg_list, int count, std::wstring_view name);

}  // namespace MaxScript

#define def_visible_primitive(fn, name)                                                          \
    Value* fn##_cf(Value** arg_list, int count);                                                 \
    static ::MaxScript::PrimitiveRegistration fn##_registration(L"" name, fn##_cf);              \
    Value* fn##_cf([[maybe_unused]] Value** arg_list, [[maybe_unused]] int count)

#define def_visible_primitive_args(fn, name, minimum, maximum, arguments)                                   \
    Value* fn##_cf(Value** arg_list, int count);                                                            \
    static ::MaxScript::PrimitiveRegistration fn##_registration(L"" name, fn##_cf, minimum, maximum, L"" arguments); \
    Value* fn##_cf([[maybe_unused]] Value** arg_list, [[maybe_unused]] int count)

#define key_arg(name) ::MaxScript::GetKeyArg(arg_list, count, L"" #name)
#define key_arg_or_default(name, fallback) \
    (::MaxScript::GetKeyArg(arg_list, count, L"" #name) ? ::MaxScript::GetKeyArg(arg_list, count, L"" #name) : (fallback))
#define check_arg_count_with_keys(fn, wanted, count) \
    check_arg_count(L"" #fn, (wanted), ::MaxScript::PositionalCount(arg_list, (count)))
