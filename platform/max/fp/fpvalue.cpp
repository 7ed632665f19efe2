/*
 * Fills a tagged union whose valid member is told by type. Points, matrices, bit arrays and text
 * are copied into shared storage and the union holds a raw pointer into it, so copies of an
 * FPValue point at the same object and keep it alive together. Nodes, targets, interfaces and
 * borrowed pointers are stored as given, without ownership.
 */
#include "platform/max/fp/fpvalue.h"

#include "platform/max/values/bitarray.h"
#include "platform/max/values/matrix3.h"
#include "platform/max/values/point2.h"

FPValue::FPValue(ParamType2 type, int value) : type(type) { i = value; }
FPValue::FPValue(ParamType2 type, float value) : type(type) { f = value; }
FPValue::FPValue(const Point3& value) : type(TYPE_POINT3), ownedPoint(std::make_shared<Point3>(value))
{
    p = ownedPoint.get();
}
FPValue::FPValue(ParamType2 type, std::string text) : type(type), ownedText(std::make_shared<std::string>(std::move(text)))
{
    s = ownedText->c_str();
}
FPValue::FPValue(INode* node) : type(TYPE_INODE) { n = node; }
FPValue::FPValue(ReferenceTarget* target) : type(TYPE_REFTARG) { r = target; }
FPValue::FPValue(FPInterface* interface) : type(TYPE_INTERFACE) { fpi = interface; }
FPValue::FPValue(Value* value) : type(TYPE_VALUE) { v = value; }
FPValue::FPValue(const Matrix3& value) : type(TYPE_MATRIX3)
{
    auto owned = std::make_shared<Matrix3>(value);
    m = owned.get();
    // Converted to a void pointer, the shared owner still remembers how to delete a Matrix3.
    ownedObject = std::move(owned);
}
FPValue::FPValue(const BitArray& value) : type(TYPE_BITARRAY)
{
    auto owned = std::make_shared<BitArray>(value);
    bits = owned.get();
    ownedObject = std::move(owned);
}
FPValue::FPValue(ParamType2 type, void* borrowed) : type(type) { ptr = borrowed; }
FPValue::FPValue(const Point2& value) : type(TYPE_POINT2)
{
    auto owned = std::make_shared<Point2>(value);
    p2 = owned.get();
    ownedObject = std::move(owned);
}
FPValue::FPValue(ParamType2 type, std::shared_ptr<void> owner, void* pointer) : type(type), ownedObject(std::move(owner))
{
    // The pointer may lead to something inside what owner holds; only owner decides the lifetime.
    ptr = pointer;
}

void FPValue::Free()
{
    type = TYPE_VOID;
    // Cleared before the owners let go, so the union isn't left pointing at freed storage.
    ptr = nullptr;
    ownedPoint.reset();
    ownedText.reset();
    ownedObject.reset();
}

FPParams::FPParams(std::initializer_list<FPValue> values)
{
    for (const FPValue& value : values)
        params.append(value);
}
