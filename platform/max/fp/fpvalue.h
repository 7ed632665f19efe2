#pragma once
// FPValue: one typed value crossing a published function, and FPParams, its argument list.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/max/fp/paramtype.h"
#include "platform/max/values/array.h"
#include "platform/max/values/point3.h"
#include "platform/max/values/strings.h"

class BitArray;
class INode;
class Point2;
class Matrix3;
class ReferenceTarget;
template <class T>
class Tab;
class FPInterface;
class Value;

using FunctionID = int16_t;
using TimeValue = int32_t;

class FPValue {
public:
    FPValue() = default;
    FPValue(ParamType2 type, int value);    // TYPE_INT, TYPE_BOOL, TYPE_INDEX, TYPE_DWORD ...
    FPValue(ParamType2 type, float value);  // TYPE_FLOAT, TYPE_ANGLE, TYPE_WORLD ...
    FPValue(const Point3& value);           // TYPE_POINT3
    FPValue(ParamType2 type, std::string text);  // TYPE_STRING, TYPE_FILENAME, TYPE_TSTR, TYPE_NAME (UTF-8)
    FPValue(INode* node);                   // TYPE_INODE
    FPValue(ReferenceTarget* target);       // TYPE_REFTARG
    FPValue(FPInterface* fpi);              // TYPE_INTERFACE
    FPValue(Value* value);                  // TYPE_VALUE
    FPValue(const Matrix3& value);          // TYPE_MATRIX3, a copy the value owns
    FPValue(const BitArray& value);         // TYPE_BITARRAY, a copy the value owns
    FPValue(const Point2& value);           // TYPE_POINT2, a copy the value owns
    // A value the caller keeps alive: TYPE_MATRIX3, TYPE_BITARRAY, TYPE_POINT3_TAB ...
    FPValue(ParamType2 type, void* borrowed);
    // A value kept alive by owner (shared by copies): TYPE_POINT3_TAB, TYPE_INODE_TAB ...
    FPValue(ParamType2 type, std::shared_ptr<void> owner, void* pointer);
    // Whether the value keeps what it points to alive; a borrowed table result is the caller's to free.
    bool OwnsObject() const { return ownedObject != nullptr; }

    // Clears the value to TYPE_VOID.
    void Free();

    ParamType2 type = TYPE_VOID;
    union {
        int i;
        float f;
        int b;
        const MCHAR* s;
        Point3* p;
        INode* n;
        ReferenceTarget* r;
        FPInterface* fpi;
        Value* v;
        Matrix3* m;
        BitArray* bits;
        Tab<Point3*>* p3_tab;
        Tab<INode*>* n_tab;
        Point2* p2;
        void* ptr = nullptr;
    };

private:
    std::shared_ptr<Point3> ownedPoint;  // copies share what they point to
    std::shared_ptr<std::string> ownedText;
    std::shared_ptr<void> ownedObject;
};

class FPParams {
public:
    FPParams() = default;
    FPParams(std::initializer_list<FPValue> values);
    int Count() const { return static_cast<int>(params.length()); }
    // Index access refuses a missing argument with the host array's out-of-range exception.
    MaxSDK::Array<FPValue> params;
};

enum FPStatus : int { FPS_FAIL = 0, FPS_OK = 1, FPS_NO_SUCH_FUNCTION = -1, FPS_ACTION_DISABLED = -2 };
