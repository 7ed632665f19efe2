#pragma once
// MAXScript values: integers, floats, strings, names, booleans, undefined and ok, arrays, point2,
// point3 and matrix3 values, bit arrays, published interfaces, node references, classes and functions. Values are made with new and owned by the value heap,
// which collects those no global variable reaches after each top-level script run; ok, undefined,
// true and false are static.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/max/values/bitarray.h"
#include "platform/max/values/matrix3.h"
#include "platform/max/values/point2.h"
#include "platform/max/values/point3.h"

class Animatable;
class FPInterface;
class ClassDesc;
class INode;
class Value;
namespace MaxScript {
class ValueHeap;
}

// The value tag of each kind, for is_* checks.
enum class ValueKind { Undefined, Ok, Boolean, Integer, Float, String, Name, Array, Point3, Node, Wrapper, Function, KeyArgMarker, Matrix3, Class, BitArray, Point2, Interface, SubAnim };

class Value {
public:
    explicit Value(ValueKind kind);
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    virtual ~Value() = default;

    ValueKind Kind() const { return kind; }

    // The text the listener shows for the value (strings quoted, names with '#').
    virtual std::wstring Print() const = 0;
    // The text format and string conversion use (strings and names bare).
    virtual std::wstring ToText() const { return Print(); }
    virtual bool Equals(const Value& other) const { return this == &other; }

    // Conversions raise the conversion error when the value is of another kind.
    int to_int() const;
    float to_float() const;
    bool to_bool() const;
    // UTF-8, as the host's MCHAR texts are.
    const char* to_string() const;
    Point3 to_point3() const;
    Matrix3 to_matrix3() const;
    INode* to_node() const;

    // Heap bookkeeping.
    virtual void Trace(std::vector<Value*>& reachable) const { (void)reachable; }
    bool IsStatic() const { return isStatic; }

protected:
    struct StaticTag {};
    Value(ValueKind kind, StaticTag);

private:
    ValueKind kind;
    bool isStatic = false;
    friend class MaxScript::ValueHeap;
    bool marked = false;
};

class Undefined : public Value {
public:
    Undefined() : Value(ValueKind::Undefined, StaticTag{}) {}
    std::wstring Print() const override { return L"undefined"; }
};

class Ok : public Value {
public:
    Ok() : Value(ValueKind::Ok, StaticTag{}) {}
    std::wstring Print() const override { return L"OK"; }
};

class Boolean : public Value {
public:
    explicit Boolean(bool value) : Value(ValueKind::Boolean, StaticTag{}), value(value) {}
    std::wstring Print() const override { return value ? L"true" : L"false"; }
    const bool value;
};

extern Undefined undefined;
extern Ok ok;
extern Boolean true_value;
extern Boolean false_value;
inline Value* bool_result(bool value) { return value ? static_cast<Value*>(&true_value) : &false_value; }

class Integer : public Value {
public:
    explicit Integer(int value) : Value(ValueKind::Integer), value(value) {}
    static Integer* intern(int value) { return new Integer(value); }
    std::wstring Print() const override;
    bool Equals(const Value& other) const override;
    const int value;
};

class Float : public Value {
public:
    explicit Float(float value) : Value(ValueKind::Float), value(value) {}
    static Float* intern(float value) { return new Float(value); }
    std::wstring Print() const override;
    bool Equals(const Value& other) const override;
    const float value;
};

class String : public Value {
public:
    explicit String(std::wstring text);
    explicit String(const char* utf8);
    std::wstring Print() const override;  // quoted, with \" \\ \n \t escapes
    std::wstring ToText() const override { return text; }
    bool Equals(const Value& other) const override;
    const std::wstring text;
    const std::string utf8;
};

// Names compare without regard to case; intern answers one value per name.
class Name : public Value {
public:
    static Name* intern(std::wstring_view text);
    static Name* intern(const char* utf8);
    std::wstring Print() const override { return L"#" + text; }
    std::wstring ToText() const override { return text; }
    bool Equals(const Value& other) const override;
    const std::wstring text;
    const std::string utf8;

private:
    explicit Name(std::wstring text);
};

class Array : public Value {
public:
    Array() : Value(ValueKind::Array) {}
    std::wstring Print() const override;
    void append(Value* value) { items.push_back(value); }
    void Trace(std::vector<Value*>& reachable) const override;
    std::vector<Value*> items;
};

class Point3Value : public Value {
public:
    explicit Point3Value(const Point3& value) : Value(ValueKind::Point3), value(value) {}
    std::wstring Print() const override;
    static std::wstring Format(const Point3& value);
    bool Equals(const Value& other) const override;
    const Point3 value;
};

class Point2Value : public Value {
public:
    explicit Point2Value(const Point2& value) : Value(ValueKind::Point2), value(value) {}
    std::wstring Print() const override;
    bool Equals(const Value& other) const override;
    const Point2 value;
};

// Bits printed and written 1-based, runs as ranges: #{1, 3..5}.
class BitArrayValue : public Value {
public:
    explicit BitArrayValue(const BitArray& value) : Value(ValueKind::BitArray), value(value) {}
    std::wstring Print() const override;
    bool Equals(const Value& other) const override;
    const BitArray value;
};

// A published interface a function answered; scripts call its functions on it.
class InterfaceValue : public Value {
public:
    explicit InterfaceValue(FPInterface* fpi) : Value(ValueKind::Interface), fpi(fpi) {}
    std::wstring Print() const override;
    bool Equals(const Value& other) const override;
    FPInterface* const fpi;
};

// Four rows: three axes, then the translation; printed as the constructor call that makes it again.
class Matrix3Value : public Value {
public:
    explicit Matrix3Value(const Matrix3& value) : Value(ValueKind::Matrix3), value(value) {}
    std::wstring Print() const override;
    bool Equals(const Value& other) const override;
    const Matrix3 value;
};

// A class of the plug-in directory, named as scripts name it: the class name with underscores for
// spaces. Calling it makes an instance.
class MAXClass : public Value {
public:
    MAXClass(ClassDesc* desc, std::wstring name) : Value(ValueKind::Class), desc(desc), name(std::move(name)) {}
    std::wstring Print() const override { return name; }
    bool Equals(const Value& other) const override;
    ClassDesc* const desc;
    const std::wstring name;
};

// A node of the scene; printed as the $'name' form that finds it again.
class MAXNode : public Value {
public:
    explicit MAXNode(INode* node) : Value(ValueKind::Node), node(node) {}
    std::wstring Print() const override;
    bool Equals(const Value& other) const override;
    INode* const node;
};

// A scene object scripts hold other than a node, such as a modifier of a node's stack; printed as
// ClassName:name, the class name with underscores for spaces. Scripts call the functions its
// published interfaces offer on it.
class MAXWrapper : public Value {
public:
    MAXWrapper(Animatable* object, std::wstring className, std::wstring name)
        : Value(ValueKind::Wrapper), object(object), className(std::move(className)), name(std::move(name))
    {
    }
    std::wstring Print() const override;
    bool Equals(const Value& other) const override;
    Animatable* const object;
    const std::wstring className;
    const std::wstring name;
};

// One parameter of a scene object, as object["name"] names it; its value is read and assigned
// through .value.
class SubAnimValue : public Value {
public:
    SubAnimValue(MAXWrapper* owner, std::wstring name) : Value(ValueKind::SubAnim), owner(owner), name(std::move(name)) {}
    std::wstring Print() const override { return L"SubAnim:" + name; }
    void Trace(std::vector<Value*>& reachable) const override { reachable.push_back(owner); }
    MAXWrapper* const owner;
    const std::wstring name;
};

inline bool is_integer(const Value* v) { return v && v->Kind() == ValueKind::Integer; }
inline bool is_float(const Value* v) { return v && v->Kind() == ValueKind::Float; }
inline bool is_number(const Value* v) { return is_integer(v) || is_float(v); }
inline bool is_string(const Value* v) { return v && v->Kind() == ValueKind::String; }
inline bool is_name(const Value* v) { return v && v->Kind() == ValueKind::Name; }
inline bool is_array(const Value* v) { return v && v->Kind() == ValueKind::Array; }
inline bool is_point3(const Value* v) { return v && v->Kind() == ValueKind::Point3; }
inline bool is_node(const Value* v) { return v && v->Kind() == ValueKind::Node; }
inline bool is_wrapper(const Value* v) { return v && v->Kind() == ValueKind::Wrapper; }
inline bool is_matrix3(const Value* v) { return v && v->Kind() == ValueKind::Matrix3; }
inline bool is_point2(const Value* v) { return v && v->Kind() == ValueKind::Point2; }
inline bool is_bitarray(const Value* v) { return v && v->Kind() == ValueKind::BitArray; }
inline bool is_interface(const Value* v) { return v && v->Kind() == ValueKind::Interface; }
inline bool is_bool(const Value* v) { return v && v->Kind() == ValueKind::Boolean; }
inline bool is_undefined(const Value* v) { return !v || v->Kind() == ValueKind::Undefined; }

// The valid node a value refers to; raises the conversion error for other values and for a null node.
INode* get_valid_node(const Value* value);

namespace MaxScript {

// The kind's name as error texts spell it ("Integer", "Float", "String", ...).
const wchar_t* GetKindName(ValueKind kind);
// A float as the listener writes it: six significant digits, always with a point or an exponent.
std::wstring FormatFloat(float value);

class ValueHeap {
public:
    static ValueHeap& Instance();
    void Add(Value* value);
    // Frees every value not reached from the roots (and from what they reach).
    void Collect(const std::vector<const Value*>& roots);
    size_t GetCount() const { return values.size(); }

private:
    std::vector<Value*> values;
};

}  // namespace MaxScript
