/*
 * Looks up published functions by id or name, checks the arguments and passes the call to the
 * interface's dispatcher. The Invoke forms all end in the one that takes an id and a result, where
 * the type check sits. The core interfaces are a process-wide list of borrowed pointers, searched
 * in order of registration.
 */
#include "platform/max/fp/interface.h"

#include <algorithm>
#include <cwctype>

#include "nativetools/stringtools.h"
#include "platform/max/fp/valueconversion.h"

namespace {

bool SameName(std::wstring_view a, std::wstring_view b)
{
    // Sizes are compared first because std::equal reads b as far as a reaches. Case folding goes
    // character by character and follows the C locale in force.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
           });
}

// Types that carry the same value, as the host accepts them for one another.
ParamType2 ValueType(ParamType2 type)
{
    switch (type) {
    case TYPE_ANGLE:
    case TYPE_PCNT_FRAC:
    case TYPE_WORLD:
    case TYPE_COLOR_CHANNEL:
        return TYPE_FLOAT;
    case TYPE_TIMEVALUE:
    case TYPE_RADIOBTN_INDEX:
    case TYPE_INDEX:
    case TYPE_ENUM:
    case TYPE_DWORD:
        return TYPE_INT;
    case TYPE_bool:
        return TYPE_BOOL;
    case TYPE_FILENAME:
    case TYPE_TSTR:
    case TYPE_NAME:
        return TYPE_STRING;
    default:
        return type;
    }
}

std::vector<FPInterface*>& GetCoreInterfaces()
{
    static std::vector<FPInterface*> interfaces;
    return interfaces;
}

}  // namespace

int FPFunctionDef::PositionalCount() const
{
    return static_cast<int>(std::count_if(params.begin(), params.end(), [](const FPParamDef& p) { return !p.keyword; }));
}

FPInterfaceDesc::FPInterfaceDesc(Interface_ID id, std::wstring internalName, int descriptionId, ClassDesc* classDesc,
                                 uint32_t flags, std::vector<FPFunctionDef> functions)
    : id(id), internal_name(std::move(internalName)), description(descriptionId), cd(classDesc), flags(flags),
      functions(std::move(functions))
{
}

const FPFunctionDef* FPInterfaceDesc::GetFunction(FunctionID functionId) const
{
    for (const FPFunctionDef& function : functions)
        if (function.ID == functionId)
            return &function;
    return nullptr;
}

const FPFunctionDef* FPInterfaceDesc::GetFunction(std::wstring_view name) const
{
    // The first match wins, so of two functions whose names differ only in case, the later one can
    // be reached only by its id.
    for (const FPFunctionDef& function : functions)
        if (SameName(function.internal_name, name))
            return &function;
    return nullptr;
}

FPStatus FPInterface::Invoke(FunctionID fid, TimeValue t, FPValue& result, FPParams* params)
{
    const FPInterfaceDesc* desc = GetDesc();
    const FPFunctionDef* function = desc ? desc->GetFunction(fid) : nullptr;
    if (!function)
        return FPS_NO_SUCH_FUNCTION;
    const int given = params ? params->Count() : 0;
    const int declared = static_cast<int>(function->params.size());
    // Only positions that both sides have are checked: with two arguments for three parameters,
    // two are compared and the gap is left to the dispatcher. Extra arguments pass unchecked.
    for (int i = 0; i < std::min(given, declared); ++i) {
        const ParamType2 wanted = function->params[static_cast<size_t>(i)].type;
        const ParamType2 got = params->params[i].type;
        // Types compare by group: TYPE_FLOAT passes for a declared TYPE_ANGLE, while TYPE_INT for
        // TYPE_FLOAT fails. The value isn't converted. A parameter declared TYPE_FPVALUE takes any
        // type.
        if (wanted != TYPE_FPVALUE && ValueType(wanted) != ValueType(got))
            return FPS_FAIL;
    }
    return _dispatch_fn(fid, t, result, params);
}

FPStatus FPInterface::Invoke(FunctionID fid, TimeValue t, FPParams* params)
{
    FPValue result;
    return Invoke(fid, t, result, params);
}

FPStatus FPInterface::Invoke(std::wstring_view name, TimeValue t, FPValue& result, FPParams* params)
{
    const FPInterfaceDesc* desc = GetDesc();
    const FPFunctionDef* function = desc ? desc->GetFunction(name) : nullptr;
    if (!function)
        return FPS_NO_SUCH_FUNCTION;
    return Invoke(function->ID, t, result, params);
}

FPStatus FPInterface::Invoke(const MCHAR* name, TimeValue t, FPValue& result, FPParams* params)
{
    // The converted string is a temporary that lives until the whole call has returned, so the
    // view into it stays valid.
    return Invoke(std::wstring_view(Tavrin::Utf8ToUtf16(name ? name : "")), t, result, params);
}

namespace MaxScript {

void RegisterCoreInterface(FPInterface* fpi)
{
    InstallPublishedFunctionCalls();
    auto& interfaces = GetCoreInterfaces();
    // Registering twice keeps one entry. The list doesn't own the interface, which must be
    // unregistered before it is destroyed.
    if (fpi && std::find(interfaces.begin(), interfaces.end(), fpi) == interfaces.end())
        interfaces.push_back(fpi);
}

void UnregisterCoreInterface(FPInterface* fpi)
{
    auto& interfaces = GetCoreInterfaces();
    interfaces.erase(std::remove(interfaces.begin(), interfaces.end(), fpi), interfaces.end());
}

FPInterface* FindCoreInterface(Interface_ID id)
{
    for (FPInterface* fpi : GetCoreInterfaces())
        if (fpi->GetID() == id)
            return fpi;
    return nullptr;
}

FPInterface* FindCoreInterface(std::wstring_view name)
{
    // A registered interface must have a description, since the name is read straight from it.
    for (FPInterface* fpi : GetCoreInterfaces())
        if (SameName(fpi->GetDesc()->internal_name, name))
            return fpi;
    return nullptr;
}

}  // namespace MaxScript
