/*
 * Gives script values their behaviour: conversion to C++ types, printing, comparison and freeing.
 * A value built with the plain constructor enters ValueHeap, while the four constants and interned
 * names use the tagged constructor and stay out of it. Conversions test the stored kind before
 * casting and raise ConversionError on a mismatch. Containers print by calling Print on their
 * items, and fractional numbers end up in FormatFloat. Collect walks from its caller's roots
 * through Trace, so a kind that holds other values must report them there or they are deleted
 * while still referenced.
 */
#include "platform/max/maxscript/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cwctype>
#include <map>
#include <memory>

#include "nativetools/stringtools.h"
#include "platform/max/fp/interface.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/nodes.h"

Undefined undefined;
Ok ok;
Boolean true_value(true);
Boolean false_value(false);

// Hands ownership to the heap, which later calls delete on the value, so a kind using this
// constructor must be made with new. Registration happens before the derived part is built, so no
// collection may run from inside a derived constructor.
Value::Value(ValueKind kind) : kind(kind) { MaxScript::ValueHeap::Instance().Add(this); }

// Skips the heap because Collect deletes what it lists, and these values are either static objects
// or names owned by the table in Name::intern.
Value::Value(ValueKind kind, StaticTag) : kind(kind), isStatic(true) {}

// Floats are cut toward zero: 2.9 gives 2 and -2.9 gives -2. NaN, infinities and floats outside
// the int range raise the same error as a value of another kind.
int Value::to_int() const
{
    if (kind == ValueKind::Integer)
        return static_cast<const Integer*>(this)->value;
    if (kind == ValueKind::Float) {
        const float f = static_cast<const Float*>(this)->value;
        // The upper bound is strict because 2147483648 is one more than the largest int, while
        // -2147483648 itself fits. Casting a float outside this range would be undefined
        // behaviour.
        if (std::isfinite(f) && f >= -2147483648.0f && f < 2147483648.0f)
            return static_cast<int>(f);
    }
    throw ConversionError(this, L"Integer");
}

// Integers beyond 24 bits may round: 16777217 becomes 16777216.
float Value::to_float() const
{
    if (kind == ValueKind::Float)
        return static_cast<const Float*>(this)->value;
    if (kind == ValueKind::Integer)
        return static_cast<float>(static_cast<const Integer*>(this)->value);
    throw ConversionError(this, L"Float");
}

bool Value::to_bool() const
{
    if (kind == ValueKind::Boolean)
        return static_cast<const Boolean*>(this)->value;
    throw ConversionError(this, L"BooleanClass");
}

// The pointer belongs to the value, so for a String it is valid only until the heap collects that
// value. Names last for the process.
const char* Value::to_string() const
{
    if (kind == ValueKind::String)
        return static_cast<const String*>(this)->utf8.c_str();
    if (kind == ValueKind::Name)
        return static_cast<const Name*>(this)->utf8.c_str();
    throw ConversionError(this, L"String");
}

Point3 Value::to_point3() const
{
    if (kind == ValueKind::Point3)
        return static_cast<const Point3Value*>(this)->value;
    throw ConversionError(this, L"Point3");
}

Matrix3 Value::to_matrix3() const
{
    if (kind == ValueKind::Matrix3)
        return static_cast<const Matrix3Value*>(this)->value;
    throw ConversionError(this, L"Matrix3");
}

INode* Value::to_node() const
{
    if (kind == ValueKind::Node)
        return static_cast<const MAXNode*>(this)->node;
    throw ConversionError(this, L"MAXNode");
}

// Three inputs raise the error: a null pointer and a node value holding null, both caught here,
// and a value of another kind, which to_node rejects itself.
INode* get_valid_node(const Value* value)
{
    INode* node = value ? value->to_node() : nullptr;
    if (!node)
        throw ConversionError(value, L"MAXNode");
    return node;
}

std::wstring Integer::Print() const { return std::to_wstring(value); }

// Two integers compare exactly. Against a float, the integer is rounded to float first, so 2
// equals 2.0 and 16777217 equals 16777216.0.
bool Integer::Equals(const Value& other) const
{
    if (is_integer(&other))
        return static_cast<const Integer&>(other).value == value;
    return is_float(&other) && static_cast<const Float&>(other).value == static_cast<float>(value);
}

std::wstring Float::Print() const { return MaxScript::FormatFloat(value); }

// The kind test must come first, since to_float would throw for a value that is not a number. A
// NaN equals nothing, itself included.
bool Float::Equals(const Value& other) const { return is_number(&other) && other.to_float() == value; }

// The UTF-8 copy reads this->text because the parameter has already been moved from. This depends
// on text being declared before utf8 in the class, as members are initialised in that order.
String::String(std::wstring text) : Value(ValueKind::String), text(std::move(text)), utf8(Tavrin::Utf16ToUtf8(this->text)) {}

String::String(const char* utf8) : String(Tavrin::Utf8ToUtf16(utf8 ? utf8 : "")) {}

std::wstring String::Print() const
{
    std::wstring quoted = L"\"";
    for (wchar_t c : text) {
        switch (c) {
        case L'"':
            quoted += L"\\\"";
            break;
        case L'\\':
            quoted += L"\\\\";
            break;
        case L'\n':
            quoted += L"\\n";
            break;
        case L'\t':
            quoted += L"\\t";
            break;
        default:
            quoted += c;
        }
    }
    return quoted + L"\"";
}

bool String::Equals(const Value& other) const
{
    return is_string(&other) && static_cast<const String&>(other).text == text;
}

Name::Name(std::wstring text)
    : Value(ValueKind::Name, StaticTag{}), text(std::move(text)), utf8(Tavrin::Utf16ToUtf8(this->text))
{
}

Name* Name::intern(const char* utf8) { return intern(Tavrin::Utf8ToUtf16(utf8 ? utf8 : "")); }

// The lower-cased text is only the lookup key, and the name keeps the spelling of its first use:
// after #Foo, interning "foo" returns the same object, which still prints as #Foo.
Name* Name::intern(std::wstring_view text)
{
    // Interned names live for the process, like the host's name table.
    static std::map<std::wstring, std::unique_ptr<Name>> names;
    std::wstring folded(text);
    for (wchar_t& c : folded)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    auto& slot = names[folded];
    if (!slot)
        slot.reset(new Name(std::wstring(text)));
    return slot.get();
}

// Comparing addresses is enough because the constructor is private and intern makes one object per
// folded spelling.
bool Name::Equals(const Value& other) const { return this == &other; }

// Nested calls share a per-thread stack of the arrays being printed. With a = #(1, a) the inner
// call finds a on the stack and the result is "#(1, #(...))". An array that merely appears twice
// side by side prints in full both times, as it is popped after the first.
std::wstring Array::Print() const
{
    // An array may hold itself (a[1] = a): inside itself it prints as #(...).
    static thread_local std::vector<const Array*> printing;
    if (std::find(printing.begin(), printing.end(), this) != printing.end())
        return L"#(...)";
    printing.push_back(this);
    std::wstring text = L"#(";
    try {
        for (size_t i = 0; i < items.size(); ++i) {
            if (i)
                text += L", ";
            text += items[i] ? items[i]->Print() : L"undefined";
        }
    } catch (...) {
        // Without this pop, an exception from an item would leave the array on the stack and later
        // prints of it would show only #(...).
        printing.pop_back();
        throw;
    }
    printing.pop_back();
    return text + L")";
}

// Null items are dropped here because Collect dereferences what it is given without a test.
void Array::Trace(std::vector<Value*>& reachable) const
{
    for (Value* item : items)
        if (item)
            reachable.push_back(item);
}

std::wstring Point3Value::Print() const { return Format(value); }

std::wstring Point3Value::Format(const Point3& value)
{
    // Whole numbers print without a fraction, as in "[1,2.5,0]".
    auto part = [](float v) {
        // The limit keeps whole numbers readable where FormatFloat would round them: 1234567
        // prints in full instead of as 1.23457e+06. From 1e7 up the exponent form is used, and the
        // cast also turns -0.0 into "0".
        if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e7f)
            return std::to_wstring(static_cast<long long>(v));
        return MaxScript::FormatFloat(v);
    };
    return L"[" + part(value.x) + L"," + part(value.y) + L"," + part(value.z) + L"]";
}

bool Point3Value::Equals(const Value& other) const
{
    if (!is_point3(&other))
        return false;
    const Point3& p = static_cast<const Point3Value&>(other).value;
    return p.x == value.x && p.y == value.y && p.z == value.z;
}

std::wstring Point2Value::Print() const
{
    // Same number rule as Point3Value::Format; change both together so points print alike.
    auto part = [](float v) {
        if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e7f)
            return std::to_wstring(static_cast<long long>(v));
        return MaxScript::FormatFloat(v);
    };
    return L"[" + part(value.x) + L"," + part(value.y) + L"]";
}

bool Point2Value::Equals(const Value& other) const
{
    return is_point2(&other) && static_cast<const Point2Value&>(other).value.x == value.x &&
           static_cast<const Point2Value&>(other).value.y == value.y;
}

std::wstring BitArrayValue::Print() const
{
    std::wstring text = L"#{";
    bool first = true;
    // The loop has no step of its own, as each pass moves i past a clear bit or a whole run. With
    // bits 0, 2, 3 and 4 set, the run at 0 gives "1", the run from 2 to 4 gives "3..5", and the
    // text is "#{1, 3..5}".
    for (int i = 0; i < value.GetSize();) {
        if (!value[i]) {
            ++i;
            continue;
        }
        int end = i;
        while (end + 1 < value.GetSize() && value[end + 1])
            ++end;
        text += first ? L"" : L", ";
        first = false;
        text += std::to_wstring(i + 1);
        if (end > i)
            text += L".." + std::to_wstring(end + 1);
        i = end + 1;
    }
    return text + L"}";
}

bool BitArrayValue::Equals(const Value& other) const
{
    if (!is_bitarray(&other))
        return false;
    // Equal when the same bits are set, whatever the sizes.
    const BitArray& b = static_cast<const BitArrayValue&>(other).value;
    const int size = std::max(b.GetSize(), value.GetSize());
    for (int i = 0; i < size; ++i)
        if ((value[i] != 0) != (b[i] != 0))
            return false;
    return true;
}

std::wstring InterfaceValue::Print() const
{
    FPInterfaceDesc* desc = fpi ? fpi->GetDesc() : nullptr;
    return desc ? L"<Interface:" + desc->internal_name + L">" : L"<Interface>";
}

bool InterfaceValue::Equals(const Value& other) const
{
    return is_interface(&other) && static_cast<const InterfaceValue&>(other).fpi == fpi;
}

// The identity matrix prints as "(matrix3 [1,0,0] [0,1,0] [0,0,1] [0,0,0])".
std::wstring Matrix3Value::Print() const
{
    std::wstring text = L"(matrix3";
    for (int row = 0; row < 4; ++row)
        text += L" " + Point3Value::Format(value.GetRow(row));
    return text + L")";
}

bool Matrix3Value::Equals(const Value& other) const
{
    if (!is_matrix3(&other))
        return false;
    for (int row = 0; row < 4; ++row)
        if (!(static_cast<const Matrix3Value&>(other).value.GetRow(row) == value.GetRow(row)))
            return false;
    return true;
}

// Only the descriptor counts, so two values made separately for one class are equal even if their
// names differ.
bool MAXClass::Equals(const Value& other) const
{
    return other.Kind() == ValueKind::Class && static_cast<const MAXClass&>(other).desc == desc;
}

std::wstring MAXNode::Print() const
{
    MaxScript::INodeResolver* resolver = MaxScript::GetNodeResolver();
    if (!resolver || !node)
        return L"<node>";
    // The value keeps a bare pointer that can outlast its node, so liveness must be checked before
    // the name is asked for.
    if (!resolver->IsLiveNode(node))
        return L"<Deleted scene node>";
    return MaxScript::QuoteNodePath(resolver->GetNodeName(node));
}

bool MAXNode::Equals(const Value& other) const
{
    return is_node(&other) && static_cast<const MAXNode&>(other).node == node;
}

// Uses the names stored when the wrapper was made and never touches the object, so a later rename
// does not show here.
std::wstring MAXWrapper::Print() const
{
    std::wstring printed = className;
    std::replace(printed.begin(), printed.end(), L' ', L'_');
    return printed + L":" + name;
}

bool MAXWrapper::Equals(const Value& other) const
{
    return is_wrapper(&other) && static_cast<const MAXWrapper&>(other).object == object;
}

namespace MaxScript {

// The to_* conversions spell their expected kind by hand, so a name changed here has to be changed
// there too for error texts to agree. The return after the switch is reached only by a number that
// is no listed kind.
const wchar_t* GetKindName(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Undefined:
        return L"UndefinedClass";
    case ValueKind::Ok:
        return L"OkClass";
    case ValueKind::Boolean:
        return L"BooleanClass";
    case ValueKind::Integer:
        return L"Integer";
    case ValueKind::Float:
        return L"Float";
    case ValueKind::String:
        return L"String";
    case ValueKind::Name:
        return L"Name";
    case ValueKind::Array:
        return L"Array";
    case ValueKind::Point3:
        return L"Point3";
    case ValueKind::Node:
        return L"MAXNode";
    case ValueKind::SubAnim:
        return L"SubAnim";
    case ValueKind::Wrapper:
        return L"MAXWrapper";
    case ValueKind::Function:
        return L"Primitive";
    case ValueKind::KeyArgMarker:
        return L"KeyArgMarker";
    case ValueKind::Matrix3:
        return L"Matrix3";
    case ValueKind::Class:
        return L"MAXClass";
    case ValueKind::BitArray:
        return L"BitArray";
    case ValueKind::Point2:
        return L"Point2";
    case ValueKind::Interface:
        return L"Interface";
    }
    return L"Value";
}

std::wstring FormatFloat(float value)
{
    if (std::isnan(value))
        return L"nan";
    if (std::isinf(value))
        return value > 0 ? L"1e+INF" : L"-1e+INF";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::general, 6);
    std::string text(buffer, result.ptr);
    // General format drops a trailing fraction, so 2 would come out as "2" and read back as an
    // integer; it becomes "2.0". Text such as "0.5" or "1e+07" already shows it is a float and
    // stays as it is.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return std::wstring(text.begin(), text.end());
}

ValueHeap& ValueHeap::Instance()
{
    static ValueHeap heap;
    return heap;
}

void ValueHeap::Add(Value* value) { values.push_back(value); }

// Mark and sweep. Whatever the roots do not reach is deleted, including values held only by C++
// locals, so callers must pass those as roots too. An explicit pending list replaces recursion, so
// deeply nested arrays do not use up the call stack.
void ValueHeap::Collect(const std::vector<const Value*>& roots)
{
    std::vector<Value*> pending;
    for (const Value* root : roots)
        if (root)
            pending.push_back(const_cast<Value*>(root));
    while (!pending.empty()) {
        Value* value = pending.back();
        pending.pop_back();
        // Stops cycles, such as an array holding itself, from looping forever. Static values are
        // not in the heap list and keep their mark after the first run; the static kinds defined
        // here hold no references, so nothing is missed by skipping them.
        if (value->marked)
            continue;
        value->marked = true;
        value->Trace(pending);
    }
    // Partition keeps the unmarked pointers intact behind the kept ones, where remove_if would
    // leave that tail unspecified. They are copied out before the erase, or they would be lost
    // without being freed.
    auto kept = std::partition(values.begin(), values.end(), [](Value* v) { return v->marked; });
    std::vector<Value*> dead(kept, values.end());
    values.erase(kept, values.end());
    for (Value* value : values)
        value->marked = false;
    // The order of deletion is arbitrary, so a value's destructor must not look at other values it
    // refers to.
    for (Value* value : dead)
        delete value;
}

}  // namespace MaxScript
