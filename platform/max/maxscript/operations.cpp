#include "platform/max/maxscript/operations.h"

#include <cstdint>

#include "platform/max/maxscript/exceptions.h"

namespace MaxScript {
namespace {

[[noreturn]] void NoFunction(const std::wstring& op, const Value* value)
{
    throw RuntimeError(L"No \"" + op + L"\" function for ", value);
}

// 32-bit arithmetic wraps instead of overflowing.
int Wrap(int64_t value) { return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

Value* Integers(const std::wstring& op, int a, int b)
{
    switch (op[0]) {
    case L'+':
        return Integer::intern(Wrap(int64_t{a} + b));
    case L'-':
        return Integer::intern(Wrap(int64_t{a} - b));
    case L'*':
        return Integer::intern(Wrap(int64_t{a} * b));
    default:
        if (b == 0)
            throw RuntimeError(L"Divide by zero");
        return Integer::intern(Wrap(int64_t{a} / b));
    }
}

Value* Floats(const std::wstring& op, float a, float b)
{
    switch (op[0]) {
    case L'+':
        return Float::intern(a + b);
    case L'-':
        return Float::intern(a - b);
    case L'*':
        return Float::intern(a * b);
    default:
        if (b == 0.0f)
            throw RuntimeError(L"Divide by zero");
        return Float::intern(a / b);
    }
}

Value* Points(const std::wstring& op, Value* left, Value* right)
{
    if (is_point3(left) && is_point3(right)) {
        const Point3 a = left->to_point3(), b = right->to_point3();
        switch (op[0]) {
        case L'+':
            return new Point3Value(a + b);
        case L'-':
            return new Point3Value(a - b);
        case L'*':
            return new Point3Value(Point3(a.x * b.x, a.y * b.y, a.z * b.z));
        default:
            NoFunction(op, left);
        }
    }
    // A point and a number: scaled, or divided by the number.
    if (is_point3(left) && (op == L"*" || op == L"/")) {
        const float f = right->to_float();
        if (op == L"/" && f == 0.0f)
            throw RuntimeError(L"Divide by zero");
        const Point3 p = left->to_point3();
        return new Point3Value(op == L"*" ? p * f : p / f);
    }
    if (is_number(left) && is_point3(right) && op == L"*")
        return new Point3Value(right->to_point3() * left->to_float());
    if (is_point3(left))
        throw ConversionError(right, L"Point3");
    NoFunction(op, left);
}

bool Less(const std::wstring& op, Value* left, Value* right)
{
    if (!is_number(left))
        NoFunction(op, left);
    if (!is_number(right))
        throw ConversionError(right, L"Float");
    if (is_integer(left) && is_integer(right))
        return left->to_int() < right->to_int();
    return left->to_float() < right->to_float();
}

}  // namespace

Value* ApplyOperator(const std::wstring& op, Value* left, Value* right)
{
    if (op == L"==")
        return bool_result(left->Equals(*right));
    if (op == L"!=")
        return bool_result(!left->Equals(*right));
    if (op == L"<")
        return bool_result(Less(op, left, right));
    if (op == L">")
        return bool_result(Less(op, right, left));
    if (op == L"<=")
        return bool_result(!Less(op, right, left));
    if (op == L">=")
        return bool_result(!Less(op, left, right));
    if (is_integer(left) && is_integer(right))
        return Integers(op, left->to_int(), right->to_int());
    if (is_number(left) && is_number(right))
        return Floats(op, left->to_float(), right->to_float());
    if (is_number(left) && !is_point3(right))
        throw ConversionError(right, L"Float");
    return Points(op, left, right);
}

Value* Negate(Value* value)
{
    if (is_integer(value))
        return Integer::intern(Wrap(-int64_t{value->to_int()}));
    if (is_float(value))
        return Float::intern(-value->to_float());
    if (is_point3(value))
        return new Point3Value(-value->to_point3());
    NoFunction(L"-", value);
}

}  // namespace MaxScript
