#include "platform/max/maxscript/primitives.h"

#include "platform/max/maxscript/exceptions.h"

#include <algorithm>
#include <cwctype>
#include <dlfcn.h>
#include <iterator>
#include <vector>
#include <memory>

KeyArgMarker keyarg_marker_value;

Primitive::Primitive(std::wstring name, PrimitiveFunction function)
    : Value(ValueKind::Function, StaticTag{}), name(std::move(name)), function(function)
{
}

Primitive::Primitive(std::wstring name, PrimitiveFunction function, int minimum, int maximum, std::wstring arguments)
    : Value(ValueKind::Function, StaticTag{}), name(std::move(name)), function(function), described(true),
      minimumArguments(minimum), maximumArguments(maximum), arguments(std::move(arguments))
{
}

KeyArgMarker::KeyArgMarker() : Value(ValueKind::KeyArgMarker, StaticTag{}) {}

namespace MaxScript {
namespace {


// Every registration of a name, oldest first; the newest answers. A library that unloads takes
// its registrations along and the earlier ones answer again.
std::map<std::wstring, std::vector<const Primitive*>>& GetRegistry()
{
    static std::map<std::wstring, std::vector<const Primitive*>> registry;
    return registry;
}

// Registrations of modules the host let go of, by module base, until the module loads again.
// Never destroyed: it is made after the registrations of loaded modules, whose destructors still
// read it at exit.
std::map<const void*, std::vector<const Primitive*>>& GetParked()
{
    static auto* parked = new std::map<const void*, std::vector<const Primitive*>>();
    return *parked;
}

}  // namespace

std::wstring FoldName(std::wstring_view name)
{
    std::wstring folded(name);
    for (wchar_t& c : folded)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return folded;
}

void RegisterPrimitive(const Primitive* primitive) { GetRegistry()[FoldName(primitive->name)].push_back(primitive); }

void UnregisterPrimitive(const Primitive* primitive)
{
    for (auto& [base, entries] : GetParked())
        entries.erase(std::remove(entries.begin(), entries.end(), primitive), entries.end());
    auto& registry = GetRegistry();
    auto found = registry.find(FoldName(primitive->name));
    if (found == registry.end())
        return;
    auto& entries = found->second;
    entries.erase(std::remove(entries.begin(), entries.end(), primitive), entries.end());
    if (entries.empty())
        registry.erase(found);
}

int UnregisterModulePrimitives(const void* moduleBase)
{
    auto& registry = GetRegistry();
    const auto inModule = [moduleBase](const Primitive* primitive) {
        Dl_info info{};
        return dladdr(reinterpret_cast<const void*>(primitive->function), &info) != 0 && info.dli_fbase == moduleBase;
    };
    std::vector<const Primitive*>& parked = GetParked()[moduleBase];
    const auto before = parked.size();
    for (auto it = registry.begin(); it != registry.end();) {
        auto& entries = it->second;
        for (const Primitive* primitive : entries)
            if (inModule(primitive))
                parked.push_back(primitive);
        entries.erase(std::remove_if(entries.begin(), entries.end(), inModule), entries.end());
        it = entries.empty() ? registry.erase(it) : std::next(it);
    }
    return static_cast<int>(parked.size() - before);
}

void RestoreModulePrimitives(const void* moduleBase)
{
    auto& parked = GetParked();
    const auto found = parked.find(moduleBase);
    if (found == parked.end())
        return;
    for (const Primitive* primitive : found->second)
        RegisterPrimitive(primitive);
    parked.erase(found);
}

const Primitive* FindPrimitive(std::wstring_view name)
{
    auto& registry = GetRegistry();
    auto found = registry.find(FoldName(name));
    return found == registry.end() ? nullptr : found->second.back();
}

PrimitiveRegistration::PrimitiveRegistration(const wchar_t* name, PrimitiveFunction function)
    : primitive(new Primitive(name, function))
{
    RegisterPrimitive(primitive);
}

PrimitiveRegistration::PrimitiveRegistration(const wchar_t* name, PrimitiveFunction function, int minimum, int maximum,
                                             const wchar_t* arguments)
    : primitive(new Primitive(name, function, minimum, maximum, arguments))
{
    RegisterPrimitive(primitive);
}

std::vector<const Primitive*> ModulePrimitives(const void* moduleBase)
{
    std::vector<const Primitive*> found;
    for (const auto& [name, entries] : GetRegistry()) {
        Dl_info info{};
        const Primitive* primitive = entries.back();
        if (dladdr(reinterpret_cast<const void*>(primitive->function), &info) != 0 && info.dli_fbase == moduleBase)
            found.push_back(primitive);
    }
    return found;
}

void CheckPrimitiveArguments(const Primitive& primitive, std::wstring_view calledAs, Value** arg_list, int count)
{
    if (!primitive.described)
        return;
    const int given = PositionalCount(arg_list, count);
    if (given < primitive.minimumArguments)
        throw ArgCountError(std::wstring(calledAs), primitive.minimumArguments, given);
    if (primitive.maximumArguments >= 0 && given > primitive.maximumArguments)
        throw ArgCountError(std::wstring(calledAs), primitive.maximumArguments, given);
}

PrimitiveRegistration::~PrimitiveRegistration()
{
    UnregisterPrimitive(primitive);
    delete primitive;
}

int PositionalCount(Value** arg_list, int count)
{
    for (int i = 0; i < count; ++i)
        if (arg_list[i] == &keyarg_marker_value)
            return i;
    return count;
}

Value* GetKeyArg(Value** arg_list, int count, std::wstring_view name)
{
    const Name* wanted = Name::intern(name);
    for (int i = PositionalCount(arg_list, count) + 1; i + 1 < count; i += 2)
        if (arg_list[i] == wanted)
            return arg_list[i + 1];
    return nullptr;
}

}  // namespace MaxScript
