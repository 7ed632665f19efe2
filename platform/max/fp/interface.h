#pragma once
// Function publishing: an interface describes its functions (id, name, result type, parameters)
// and answers calls through its dispatcher. Mix-in interfaces belong to one object; core
// interfaces (FP_CORE) are process-wide and scripts call them as name.function.

#include <string>
#include <string_view>
#include <vector>

#include "platform/max/fp/fpvalue.h"
#include "platform/max/classes/classid.h"

class ClassDesc;

enum : uint32_t { FP_ACTIONS = 0x1, FP_MIXIN = 0x2, FP_CORE = 0x4, FP_STATIC_METHODS = 0x8 };

struct FPParamDef {
    std::wstring internal_name;
    ParamType2 type;
    bool keyword = false;  // a keyword parameter, taken by name, defaultValue when not given
    FPValue defaultValue{};
};

struct FPFunctionDef {
    FunctionID ID;
    std::wstring internal_name;
    int description = 0;
    ParamType2 result_type = TYPE_VOID;
    std::vector<FPParamDef> params;

    int PositionalCount() const;
};

class FPInterfaceDesc {
public:
    FPInterfaceDesc(Interface_ID id, std::wstring internalName, int descriptionId, ClassDesc* classDesc,
                    uint32_t flags, std::vector<FPFunctionDef> functions);
    virtual ~FPInterfaceDesc() = default;

    Interface_ID GetID() const { return id; }
    const FPFunctionDef* GetFunction(FunctionID functionId) const;
    // Names compare without regard to case.
    const FPFunctionDef* GetFunction(std::wstring_view name) const;

    Interface_ID id;
    std::wstring internal_name;
    int description;
    ClassDesc* cd;
    uint32_t flags;
    std::vector<FPFunctionDef> functions;
};

class FPInterface {
public:
    virtual ~FPInterface() = default;
    virtual FPInterfaceDesc* GetDesc() = 0;
    Interface_ID GetID() { return GetDesc()->GetID(); }

    // Calls function fid after checking each given argument's type against the declaration:
    // FPS_NO_SUCH_FUNCTION for an id the description lacks, FPS_FAIL (nothing runs) for an argument
    // of another type. Missing arguments are the dispatcher's to refuse (FPParams' index access).
    FPStatus Invoke(FunctionID fid, TimeValue t, FPValue& result, FPParams* params = nullptr);
    FPStatus Invoke(FunctionID fid, TimeValue t = 0, FPParams* params = nullptr);
    // The same by function name.
    FPStatus Invoke(std::wstring_view name, TimeValue t, FPValue& result, FPParams* params = nullptr);
    FPStatus Invoke(const MCHAR* name, TimeValue t, FPValue& result, FPParams* params = nullptr);

protected:
    virtual FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) = 0;
};

// An interface an object carries; its description is found by id.
class FPMixinInterface : public FPInterface {
public:
    virtual FPInterfaceDesc* GetDescByID(Interface_ID id) = 0;
    FPInterfaceDesc* GetDesc() override { return GetDescByID(GetMixinID()); }
    virtual Interface_ID GetMixinID() = 0;
};

// A process-wide interface that is its own description.
class FPStaticInterface : public FPInterface, public FPInterfaceDesc {
public:
    using FPInterfaceDesc::FPInterfaceDesc;
    FPInterfaceDesc* GetDesc() override { return this; }
};

namespace MaxScript {
// Core interfaces, found by id and by name (without regard to case). Registering makes the
// interface's functions callable from scripts as name.function.
void RegisterCoreInterface(FPInterface* fpi);
void UnregisterCoreInterface(FPInterface* fpi);
FPInterface* FindCoreInterface(Interface_ID id);
FPInterface* FindCoreInterface(std::wstring_view name);
}  // namespace MaxScript
