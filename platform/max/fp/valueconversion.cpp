#include "platform/max/fp/valueconversion.h"

#include "platform/max/classes/classdesc.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/interface.h"
#include "platform/max/fp/interface.h"
#include "platform/max/refs/animatable.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/max/maxscript/values.h"
#include "platform/max/values/bitarray.h"
#include "platform/max/values/point2.h"
#include "platform/max/values/tab.h"

namespace MaxScript {
namespace {

Value* CallPublished(const void* function, Value** arg_list, int count);

// The function is found again by name at call time; hand over the interface and the name.
bool Bind(FPInterface* fpi, std::wstring_view functionName, const void*& function, PublishedFunction& call)
{
    static thread_local std::pair<FPInterface*, std::wstring> target;
    target = {fpi, std::wstring(functionName)};
    function = &target;
    call = CallPublished;
    return true;
}

bool FindPublished(std::wstring_view interfaceName, std::wstring_view functionName, const void*& function,
                   PublishedFunction& call)
{
    FPInterface* fpi = FindCoreInterface(interfaceName);
    if (!fpi || !fpi->GetDesc()->GetFunction(functionName))
        return false;
    return Bind(fpi, functionName, function, call);
}

// The object's mix-ins are those its class describes; the object hands out each by its id.
bool FindMethod(Animatable* object, std::wstring_view functionName, const void*& function, PublishedFunction& call)
{
    ClassDesc* desc = object ? GetCOREInterface()->GetDllDir().FindClass(object->SuperClassID(), object->ClassID()) : nullptr;
    for (int i = 0; desc && i < desc->NumInterfaces(); ++i) {
        FPInterface* published = desc->GetInterfaceAt(i);
        if (!published || !(published->GetDesc()->flags & FP_MIXIN))
            continue;
        BaseInterface* carried = object->GetInterface(published->GetID());
        auto* fpi = carried ? reinterpret_cast<FPMixinInterface*>(carried) : nullptr;
        if (fpi && fpi->GetDesc() && fpi->GetDesc()->GetFunction(functionName))
            return Bind(fpi, functionName, function, call);
    }
    return false;
}

bool FindInterfaceMethod(FPInterface* fpi, std::wstring_view functionName, const void*& function, PublishedFunction& call)
{
    if (!fpi || !fpi->GetDesc() || !fpi->GetDesc()->GetFunction(functionName))
        return false;
    return Bind(fpi, functionName, function, call);
}

// Tables a function answers without keeping them are the caller's: freed once converted.
void FreeCallerOwnedTable(FPValue& result)
{
    if (result.OwnsObject() || !result.ptr)
        return;
    if (result.type == TYPE_POINT3_TAB) {
        for (int i = 0; i < result.p3_tab->Count(); ++i)
            delete (*result.p3_tab)[i];
        delete result.p3_tab;
    } else if (result.type == TYPE_INODE_TAB) {
        delete result.n_tab;
    } else {
        return;
    }
    result.ptr = nullptr;
}

struct Point3Table {
    std::vector<Point3> points;
    Tab<Point3*> tab;
};

const Array& RequireArray(Value* value, const wchar_t* type)
{
    if (!is_array(value))
        throw ConversionError(value, type);
    return *static_cast<const Array*>(value);
}

Value* CallPublished(const void* function, Value** arg_list, int count)
{
    const auto [fpi, name] = *static_cast<const std::pair<FPInterface*, std::wstring>*>(function);
    const FPFunctionDef& def = *fpi->GetDesc()->GetFunction(name);
    const int positional = PositionalCount(arg_list, count);
    check_arg_count(def.internal_name.c_str(), def.PositionalCount(), positional);
    FPParams params;
    int next = 0;
    for (const FPParamDef& param : def.params) {
        if (!param.keyword) {
            params.params.append(ToFPValue(arg_list[next++], param.type));
            continue;
        }
        Value* given = GetKeyArg(arg_list, count, param.internal_name);
        params.params.append(given ? ToFPValue(given, param.type) : param.defaultValue);
    }
    FPValue result;
    const FPStatus status = fpi->Invoke(def.ID, 0, result, &params);
    if (status != FPS_OK) {
        FreeCallerOwnedTable(result);
        throw RuntimeError(L"Interface function failed: " + fpi->GetDesc()->internal_name + L"." + def.internal_name);
    }
    Value* value = nullptr;
    try {
        value = ToValue(result);
    } catch (...) {
        FreeCallerOwnedTable(result);
        throw;
    }
    FreeCallerOwnedTable(result);
    return value;
}

}  // namespace

FPValue ToFPValue(Value* value, ParamType2 type)
{
    switch (type) {
    case TYPE_INT:
    case TYPE_INDEX:
    case TYPE_TIMEVALUE:
    case TYPE_ENUM:
    case TYPE_RADIOBTN_INDEX:
    case TYPE_DWORD:
        return FPValue(type, value->to_int());
    case TYPE_FLOAT:
    case TYPE_ANGLE:
    case TYPE_WORLD:
    case TYPE_PCNT_FRAC:
    case TYPE_COLOR_CHANNEL:
        return FPValue(type, value->to_float());
    case TYPE_BOOL:
    case TYPE_bool:
        return FPValue(type, value->to_bool() ? 1 : 0);
    case TYPE_POINT3:
        return FPValue(value->to_point3());
    case TYPE_MATRIX3:
        return FPValue(value->to_matrix3());
    case TYPE_STRING:
    case TYPE_FILENAME:
    case TYPE_TSTR:
    case TYPE_NAME:
        return FPValue(type, std::string(value->to_string()));
    case TYPE_INODE:
        return FPValue(is_undefined(value) ? static_cast<INode*>(nullptr) : get_valid_node(value));
    case TYPE_VALUE:
        return FPValue(value);
    case TYPE_FPVALUE:
        return ToFPValue(value);
    case TYPE_POINT2:
        if (!is_point2(value))
            throw ConversionError(value, L"Point2");
        return FPValue(static_cast<Point2Value*>(value)->value);
    case TYPE_BITARRAY:
        if (!is_bitarray(value))
            throw ConversionError(value, L"BitArray");
        return FPValue(static_cast<BitArrayValue*>(value)->value);
    case TYPE_POINT3_TAB: {
        const Array& array = RequireArray(value, L"Array of Point3");
        auto table = std::make_shared<Point3Table>();
        table->points.reserve(array.items.size());
        for (Value* item : array.items)
            table->points.push_back(item ? item->to_point3() : Point3());
        for (Point3& point : table->points) {
            Point3* p = &point;
            table->tab.Append(1, &p);
        }
        Tab<Point3*>* tab = &table->tab;
        return FPValue(TYPE_POINT3_TAB, std::shared_ptr<void>(table, table.get()), tab);
    }
    case TYPE_INODE_TAB: {
        const Array& array = RequireArray(value, L"Array of nodes");
        auto tab = std::make_shared<Tab<INode*>>();
        for (Value* item : array.items) {
            INode* node = get_valid_node(item);
            tab->Append(1, &node);
        }
        Tab<INode*>* pointer = tab.get();
        return FPValue(TYPE_INODE_TAB, std::shared_ptr<void>(tab, pointer), pointer);
    }
    case TYPE_INTERFACE:
        if (is_undefined(value))
            return FPValue(static_cast<FPInterface*>(nullptr));
        if (!is_interface(value))
            throw ConversionError(value, L"Interface");
        return FPValue(static_cast<InterfaceValue*>(value)->fpi);
    default:
        throw NotSupportedError(L"Passing values of type " + std::to_wstring(static_cast<int>(type)));
    }
}

FPValue ToFPValue(Value* value)
{
    switch (value ? value->Kind() : ValueKind::Undefined) {
    case ValueKind::Integer:
        return ToFPValue(value, TYPE_INT);
    case ValueKind::Float:
        return ToFPValue(value, TYPE_FLOAT);
    case ValueKind::Boolean:
        return ToFPValue(value, TYPE_BOOL);
    case ValueKind::String:
        return ToFPValue(value, TYPE_STRING);
    case ValueKind::Name:
        return ToFPValue(value, TYPE_NAME);
    case ValueKind::Point3:
        return ToFPValue(value, TYPE_POINT3);
    case ValueKind::Matrix3:
        return ToFPValue(value, TYPE_MATRIX3);
    case ValueKind::Node:
        return ToFPValue(value, TYPE_INODE);
    case ValueKind::Point2:
        return ToFPValue(value, TYPE_POINT2);
    case ValueKind::BitArray:
        return ToFPValue(value, TYPE_BITARRAY);
    case ValueKind::Interface:
        return ToFPValue(value, TYPE_INTERFACE);
    case ValueKind::Undefined:
    case ValueKind::Ok:
        return FPValue();
    default:
        return FPValue(value);
    }
}

Value* ToValue(const FPValue& value)
{
    switch (value.type) {
    case TYPE_INT:
    case TYPE_INDEX:
    case TYPE_TIMEVALUE:
    case TYPE_ENUM:
    case TYPE_RADIOBTN_INDEX:
    case TYPE_DWORD:
        return Integer::intern(value.i);
    case TYPE_FLOAT:
    case TYPE_ANGLE:
    case TYPE_WORLD:
    case TYPE_PCNT_FRAC:
    case TYPE_COLOR_CHANNEL:
        return Float::intern(value.f);
    case TYPE_BOOL:
    case TYPE_bool:
        return bool_result(value.b != 0);
    case TYPE_POINT3:
        return value.p ? static_cast<Value*>(new Point3Value(*value.p)) : &undefined;
    case TYPE_MATRIX3:
        return value.m ? static_cast<Value*>(new Matrix3Value(*value.m)) : &undefined;
    case TYPE_STRING:
    case TYPE_FILENAME:
    case TYPE_TSTR:
        return new String(value.s ? value.s : "");
    case TYPE_NAME:
        return Name::intern(value.s ? value.s : "");
    case TYPE_INODE:
        return value.n ? static_cast<Value*>(new MAXNode(value.n)) : &undefined;
    case TYPE_VALUE:
        return value.v ? value.v : &undefined;
    case TYPE_VOID:
        return &ok;
    case TYPE_POINT2:
        return value.p2 ? static_cast<Value*>(new Point2Value(*value.p2)) : &undefined;
    case TYPE_BITARRAY:
        return value.bits ? static_cast<Value*>(new BitArrayValue(*value.bits)) : &undefined;
    case TYPE_POINT3_TAB: {
        if (!value.p3_tab)
            return &undefined;
        auto* array = new Array();
        for (int i = 0; i < value.p3_tab->Count(); ++i) {
            Point3* p = (*value.p3_tab)[i];
            array->append(p ? static_cast<Value*>(new Point3Value(*p)) : &undefined);
        }
        return array;
    }
    case TYPE_INODE_TAB: {
        if (!value.n_tab)
            return &undefined;
        auto* array = new Array();
        for (int i = 0; i < value.n_tab->Count(); ++i) {
            INode* node = (*value.n_tab)[i];
            array->append(node ? static_cast<Value*>(new MAXNode(node)) : &undefined);
        }
        return array;
    }
    case TYPE_INTERFACE:
        return value.fpi ? static_cast<Value*>(new InterfaceValue(value.fpi)) : &undefined;
    default:
        throw NotSupportedError(L"Results of type " + std::to_wstring(static_cast<int>(value.type)));
    }
}

void InstallPublishedFunctionCalls()
{
    SetPublishedFunctionFinder(FindPublished);
    SetMethodFinder(FindMethod);
    SetInterfaceMethodFinder(FindInterfaceMethod);
}

}  // namespace MaxScript
