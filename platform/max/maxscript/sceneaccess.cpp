#include "platform/max/maxscript/sceneaccess.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <type_traits>

#include "nativetools/stringtools.h"
#include "platform/max/classes/classdesc.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/nodes.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/modifier.h"
#include "platform/max/scenefile/scenefile.h"

namespace MaxScript {
namespace {

// Modifiers scripts made that are on no stack yet; nothing else owns them.
std::set<Animatable*>& LooseObjects()
{
    static std::set<Animatable*> loose;
    return loose;
}

bool Is(std::wstring_view name, const wchar_t* wanted) { return FoldName(name) == wanted; }

std::wstring ScriptName(const MCHAR* className)
{
    std::wstring name = Tavrin::Utf8ToUtf16(className ? className : "");
    std::replace(name.begin(), name.end(), L' ', L'_');
    return name;
}

std::wstring ClassNameOf(Animatable* object)
{
    MSTR name;
    object->GetClassName(name, false);
    return Tavrin::Utf8ToUtf16(name.str());
}

ReferenceTarget* BaseObjectOf(INode* node)
{
    ReferenceTarget* object = node->GetObjectRef();
    while (auto* derived = dynamic_cast<IDerivedObject*>(object))
        object = derived->GetObjRef();
    return object;
}

TimeValue Now() { return GetCOREInterface()->GetTime(); }

struct Parameter {
    IParamBlock2* block = nullptr;
    const ParamDef* def = nullptr;
};

Parameter FindParameter(Animatable* object, std::wstring_view name)
{
    const std::wstring wanted = FoldName(name);
    for (int b = 0; object && b < object->NumParamBlocks(); ++b) {
        IParamBlock2* block = object->GetParamBlock(b);
        if (!block)
            continue;
        for (const ParamDef& def : block->GetDesc()->paramdefs)
            if (FoldName(Tavrin::Utf8ToUtf16(def.int_name.data())) == wanted)
                return {block, &def};
    }
    return {};
}

[[noreturn]] void NotScriptable(const ParamDef& def)
{
    throw NotSupportedError(L"The parameter " + Tavrin::Utf8ToUtf16(def.int_name.data()) + L" of type " +
                            std::to_wstring(def.type) + L" in scripts");
}

// One value of the parameter (an entry of a list parameter), read as the given item type.
Value* ReadItem(const Parameter& p, ParamType2 type, int tabIndex)
{
    Interval valid = FOREVER;
    IParamBlock2& block = *p.block;
    const ParamDef& def = *p.def;
    switch (type) {
    case TYPE_BOOL: {
        int v = 0;
        block.GetValue(def.ID, Now(), v, valid, tabIndex);
        return bool_result(v != 0);
    }
    case TYPE_INT:
    case TYPE_TIMEVALUE:
    case TYPE_INDEX:
    case TYPE_RADIOBTN_INDEX: {
        int v = 0;
        block.GetValue(def.ID, Now(), v, valid, tabIndex);
        return Integer::intern(v);
    }
    case TYPE_FLOAT:
    case TYPE_WORLD:
    case TYPE_ANGLE:
    case TYPE_PCNT_FRAC:
    case TYPE_COLOR_CHANNEL: {
        float v = 0;
        block.GetValue(def.ID, Now(), v, valid, tabIndex);
        return Float::intern(v);
    }
    case TYPE_POINT3:
    case TYPE_RGBA: {
        Point3 v;
        block.GetValue(def.ID, Now(), v, valid, tabIndex);
        return new Point3Value(v);
    }
    case TYPE_MATRIX3: {
        Matrix3 v;
        block.GetValue(def.ID, Now(), v, valid, tabIndex);
        return new Matrix3Value(v);
    }
    case TYPE_STRING:
    case TYPE_FILENAME: {
        const MCHAR* v = nullptr;
        block.GetValue(def.ID, Now(), v, valid, tabIndex);
        return new String(v ? v : "");
    }
    case TYPE_INODE: {
        INode* v = nullptr;
        block.GetValue(def.ID, Now(), v, valid, tabIndex);
        return v ? static_cast<Value*>(new MAXNode(v)) : &undefined;
    }
    default:
        NotScriptable(def);
    }
}

// A list parameter reads as an array of its entries.
Value* ReadParameter(const Parameter& p)
{
    if (!IsTabType(p.def->type))
        return ReadItem(p, p.def->type, 0);
    auto* array = new Array();
    const int count = p.block->Count(p.def->ID);
    for (int i = 0; i < count; ++i)
        array->append(ReadItem(p, BaseType(p.def->type), i));
    return array;
}

// A number outside the declared range is refused, naming the range.
template <class T>
void CheckRange(const ParamDef& def, T value, T low, T high, const Value* given)
{
    if (def.has_range && (value < low || value > high)) {
        const auto text = [](T v) {
            if constexpr (std::is_same_v<T, int>)
                return std::to_wstring(v);
            else
                return FormatFloat(v);
        };
        throw RuntimeError(Tavrin::Utf8ToUtf16(def.int_name.data()) + L" takes " + text(low) + L" to " + text(high) +
                           L", got: " + given->Print());
    }
}

// A parameter's track takes any value its type holds; the named property keeps to the declared range.
void WriteParameter(const Parameter& p, Value* value, bool checkRange = true)
{
    IParamBlock2& block = *p.block;
    const ParamDef& def = *p.def;
    switch (def.type) {
    case TYPE_BOOL:
        block.SetValue(def.ID, Now(), is_bool(value) ? (value->to_bool() ? 1 : 0) : value->to_int());
        return;
    case TYPE_INT:
    case TYPE_TIMEVALUE:
    case TYPE_INDEX:
    case TYPE_RADIOBTN_INDEX: {
        if (!is_integer(value) && !(is_float(value) && value->to_float() == std::trunc(value->to_float())))
            throw ConversionError(value, L"Integer");
        const int v = value->to_int();
        if (checkRange)
            CheckRange(def, v, def.range_low.i, def.range_high.i, value);
        block.SetValue(def.ID, Now(), v);
        return;
    }
    case TYPE_FLOAT:
    case TYPE_WORLD:
    case TYPE_ANGLE:
    case TYPE_PCNT_FRAC:
    case TYPE_COLOR_CHANNEL: {
        const float v = value->to_float();
        if (checkRange)
            CheckRange(def, v, def.range_low.f, def.range_high.f, value);
        block.SetValue(def.ID, Now(), v);
        return;
    }
    case TYPE_POINT3:
    case TYPE_RGBA:
        block.SetValue(def.ID, Now(), value->to_point3());
        return;
    case TYPE_MATRIX3:
        block.SetValue(def.ID, Now(), value->to_matrix3());
        return;
    case TYPE_STRING:
    case TYPE_FILENAME:
        block.SetValue(def.ID, Now(), value->to_string());
        return;
    case TYPE_INODE:
        if (!block.SetValue(def.ID, Now(), is_undefined(value) ? static_cast<INode*>(nullptr) : get_valid_node(value)))
            throw RuntimeError(L"The node was refused: ", value);
        return;
    default:
        NotScriptable(def);
    }
}

Value* WrapperOf(Animatable* object, const std::wstring& name)
{
    return object ? static_cast<Value*>(new MAXWrapper(object, ClassNameOf(object), name)) : &undefined;
}

// The node of a value, refused when the scene no longer has it.
INode* LiveNode(const Value* value)
{
    INode* node = get_valid_node(value);
    if (!GetNodeResolver()->IsLiveNode(node))
        throw RuntimeError(L"Attempt to access deleted scene object");
    return node;
}

// The same for what reads the node itself: it must be one of the running scene's.
INode* SceneNodeOf(const Value* value)
{
    INode* node = LiveNode(value);
    if (!IsSceneNode(node))
        throw RuntimeError(L"Attempt to access deleted scene object");
    return node;
}

Value* NodeProperty(Value* nodeValue, std::wstring_view name)
{
    INodeResolver* resolver = GetNodeResolver();
    INode* node = LiveNode(nodeValue);
    if (Is(name, L"name"))
        return new String(resolver->GetNodeName(node));
    if (Is(name, L"modifiers")) {
        auto* array = new Array();
        for (const INodeResolver::StackModifier& m : resolver->GetModifiers(node))
            array->append(new MAXWrapper(m.object, m.className, m.name));
        return array;
    }
    node = SceneNodeOf(nodeValue);
    if (Is(name, L"pos") || Is(name, L"position"))
        return new Point3Value(node->GetNodeTM(Now()).GetTrans());
    if (Is(name, L"transform"))
        return new Matrix3Value(node->GetNodeTM(Now()));
    ReferenceTarget* base = BaseObjectOf(node);
    if (Is(name, L"baseobject"))
        return base ? WrapperOf(base, ClassNameOf(base)) : &undefined;
    const Parameter p = FindParameter(base, name);
    return p.def ? ReadParameter(p) : nullptr;
}

bool SetNodeProperty(Value* nodeValue, std::wstring_view name, Value* value)
{
    INode* node = SceneNodeOf(nodeValue);
    if (Is(name, L"name")) {
        node->SetName(value->to_string());
        return true;
    }
    if (Is(name, L"pos") || Is(name, L"position")) {
        Matrix3 tm = node->GetNodeTM(Now());
        tm.SetTrans(value->to_point3());
        node->SetNodeTM(Now(), tm);
        return true;
    }
    if (Is(name, L"transform")) {
        node->SetNodeTM(Now(), value->to_matrix3());
        return true;
    }
    const Parameter p = FindParameter(BaseObjectOf(node), name);
    if (!p.def)
        return false;
    WriteParameter(p, value);
    return true;
}

// The first of Name001, Name002, ... that no node has.
std::string UniqueNodeName(const MCHAR* className)
{
    Interface* core = GetCOREInterface();
    for (int n = 1;; ++n) {
        char number[16];
        std::snprintf(number, sizeof number, "%03d", n);
        const std::string name = std::string(className) + number;
        if (!core->GetINodeByName(name.c_str()))
            return name;
    }
}

void SetKeywords(Value* made, Value** arg_list, int count, std::wstring_view skip)
{
    for (int i = PositionalCount(arg_list, count) + 1; i + 1 < count; i += 2) {
        const std::wstring key = static_cast<Name*>(arg_list[i])->text;
        if (FoldName(key) == skip)
            continue;
        if (!SetProperty(made, key, arg_list[i + 1]))
            throw RuntimeError(L"Unknown property: \"" + key + L"\" in " + made->Print());
    }
}

}  // namespace

Value* GetProperty(Value* target, std::wstring_view name)
{
    switch (target->Kind()) {
    case ValueKind::Array:
        return Is(name, L"count") ? Integer::intern(static_cast<int>(static_cast<Array*>(target)->items.size())) : nullptr;
    case ValueKind::Point3: {
        const Point3 p = target->to_point3();
        if (Is(name, L"x"))
            return Float::intern(p.x);
        if (Is(name, L"y"))
            return Float::intern(p.y);
        if (Is(name, L"z"))
            return Float::intern(p.z);
        return nullptr;
    }
    case ValueKind::Matrix3: {
        const Matrix3 m = target->to_matrix3();
        for (int row = 0; row < 4; ++row)
            if (FoldName(name) == L"row" + std::to_wstring(row + 1))
                return new Point3Value(m.GetRow(row));
        return Is(name, L"translation") ? new Point3Value(m.GetTrans()) : nullptr;
    }
    case ValueKind::Node:
        return NodeProperty(target, name);
    case ValueKind::SubAnim: {
        auto* sub = static_cast<SubAnimValue*>(target);
        return Is(name, L"value") ? GetProperty(sub->owner, sub->name) : nullptr;
    }
    case ValueKind::Wrapper: {
        auto* wrapper = static_cast<MAXWrapper*>(target);
        const Parameter p = FindParameter(wrapper->object, name);
        if (p.def)
            return ReadParameter(p);
        if (Is(name, L"name"))
            return new String(wrapper->name);
        return nullptr;
    }
    default:
        return nullptr;
    }
}

bool SetProperty(Value* target, std::wstring_view name, Value* value)
{
    if (is_node(target))
        return SetNodeProperty(target, name, value);
    if (target->Kind() == ValueKind::SubAnim) {
        auto* sub = static_cast<SubAnimValue*>(target);
        if (!Is(name, L"value"))
            return false;
        const Parameter p = FindParameter(sub->owner->object, sub->name);
        if (!p.def)
            return false;
        WriteParameter(p, value, false);
        return true;
    }
    if (!is_wrapper(target))
        return false;
    const Parameter p = FindParameter(static_cast<MAXWrapper*>(target)->object, name);
    if (!p.def)
        return false;
    WriteParameter(p, value);
    return true;
}

Value* SubAnimOf(MAXWrapper* object, std::wstring_view name)
{
    if (!object || !FindParameter(object->object, name).def)
        return &undefined;
    return new SubAnimValue(object, std::wstring(name));
}

ReferenceTarget* BaseObjectOfNode(INode* node) { return node ? BaseObjectOf(node) : nullptr; }

MAXClass* ClassOfValue(Value* value)
{
    Animatable* object = nullptr;
    if (is_node(value)) {
        INode* node = SceneNodeOf(value);
        object = node->EvalWorldState(Now()).obj;
        if (!object)
            object = BaseObjectOf(node);
    } else if (is_wrapper(value)) {
        object = static_cast<MAXWrapper*>(value)->object;
    }
    if (!object)
        return nullptr;
    ClassDesc* desc = GetCOREInterface()->GetDllDir().FindClass(object->SuperClassID(), object->ClassID());
    return desc ? new MAXClass(desc, ScriptName(desc->ClassName())) : nullptr;
}

MAXClass* FindClass(std::wstring_view name)
{
    const std::wstring wanted = FoldName(name);
    for (ClassDesc* desc : GetCOREInterface()->GetDllDir().Classes()) {
        const SClass_ID sc = desc->SuperClassID();
        if (sc != GEOMOBJECT_CLASS_ID && sc != SHAPE_CLASS_ID && sc != OSM_CLASS_ID)
            continue;
        std::wstring scriptName = ScriptName(desc->ClassName());
        if (FoldName(scriptName) == wanted)
            return new MAXClass(desc, std::move(scriptName));
    }
    return nullptr;
}

Value* MakeInstance(const MAXClass& made, Value** arg_list, int count)
{
    const int positional = PositionalCount(arg_list, count);
    if (positional != 0)
        throw ArgCountError(made.name, 0, positional);
    ClassDesc* desc = made.desc;
    const SClass_ID sc = desc->SuperClassID();
    if (sc == OSM_CLASS_ID) {
        auto* mod = static_cast<Modifier*>(desc->Create(FALSE));
        if (!mod)
            throw RuntimeError(made.name + L" is not part of this build");
        LooseObjects().insert(mod);
        Value* value = WrapperOf(mod, Tavrin::Utf8ToUtf16(mod->GetName(false).str()));
        SetKeywords(value, arg_list, count, L"");
        return value;
    }
    auto* object = static_cast<ReferenceTarget*>(desc->Create(FALSE));
    if (!object)
        throw RuntimeError(made.name + L" is not part of this build");
    const Value* name = GetKeyArg(arg_list, count, L"name");
    const std::string nodeName = name ? std::string(name->to_string()) : UniqueNodeName(desc->ClassName());
    // On the node first: some objects ask for their node as they take a value.
    Value* value = new MAXNode(GetCOREInterface()->CreateObjectNode(object, nodeName.c_str()));
    SetKeywords(value, arg_list, count, L"name");
    return value;
}

bool IsLive(Animatable* object)
{
    return LooseObjects().count(object) > 0 || GetNodeResolver()->IsInScene(object);
}

}  // namespace MaxScript

// addModifier <node> <modifier>: the modifier a script made goes on top of the node's stack.
def_visible_primitive(addModifier, "addModifier")
{
    check_arg_count_with_keys(addModifier, 2, count);
    INode* node = MaxScript::SceneNodeOf(arg_list[0]);
    auto* mod = is_wrapper(arg_list[1]) ? dynamic_cast<Modifier*>(static_cast<MAXWrapper*>(arg_list[1])->object) : nullptr;
    if (!mod)
        throw ConversionError(arg_list[1], L"Modifier");
    if (!MaxScript::LooseObjects().count(mod))
        throw RuntimeError(L"addModifier takes a modifier that is on no stack, got: ", arg_list[1]);
    if (!node->GetObjectRef())
        throw RuntimeError(L"addModifier needs a node with an object, got: ", arg_list[0]);
    MaxScript::LooseObjects().erase(mod);
    GetOrCreateDerivedObject(node)->AddModifier(mod);
    return &ok;
}

// saveMaxFile <file>: the scene as a scene file; true when it was written.
def_visible_primitive(saveMaxFile, "saveMaxFile")
{
    check_arg_count_with_keys(saveMaxFile, 1, count);
    return bool_result(SaveScene(*GetCOREInterface(), arg_list[0]->to_string()) == IO_OK);
}

// classOf <value>: the class of a node's result or of a scene object.
def_visible_primitive(classOf, "classOf")
{
    check_arg_count_with_keys(classOf, 1, count);
    if (MAXClass* found = MaxScript::ClassOfValue(arg_list[0]))
        return found;
    throw NotSupportedError(L"classOf of " + arg_list[0]->Print());
}

// forceCompleteRedraw: every viewport drawn again.
def_visible_primitive(forceCompleteRedraw, "forceCompleteRedraw")
{
    check_arg_count_with_keys(forceCompleteRedraw, 0, count);
    GetCOREInterface()->ForceCompleteRedraw();
    return &ok;
}
