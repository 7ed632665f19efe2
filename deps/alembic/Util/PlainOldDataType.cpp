/*
 * Maps each element type to its size in memory and its name, and a name back to its type.
 */
#include "deps/alembic/Util/PlainOldDataType.h"

namespace Alembic::Util {

namespace {
// Indexed by the enum's value, so the order must follow the enum; PODFromName returns an entry's
// position as the type.
const char* const kNames[kNumPlainOldDataTypes] = {
    "bool_t", "uint8_t", "int8_t", "uint16_t", "int16_t", "uint32_t", "int32_t",
    "uint64_t", "int64_t", "float16_t", "float32_t", "float64_t", "string", "wstring"};
}

std::size_t PODNumBytes(PlainOldDataType pod)
{
    switch (pod)
    {
    case kBooleanPOD: return sizeof(bool_t);
    case kUint8POD:
    case kInt8POD: return 1;
    case kUint16POD:
    case kInt16POD:
    case kFloat16POD: return 2;
    case kUint32POD:
    case kInt32POD:
    case kFloat32POD: return 4;
    case kUint64POD:
    case kInt64POD:
    case kFloat64POD: return 8;
    case kStringPOD: return sizeof(std::string);
    case kWstringPOD: return sizeof(std::wstring);
    // Zero stands for kUnknownPOD and other values without an element type, so check it before
    // dividing by the size.
    default: return 0;
    }
}

const char* PODName(PlainOldDataType pod)
{
    if (pod >= 0 && pod < kNumPlainOldDataTypes)
    {
        return kNames[pod];
    }
    return "UNKNOWN";
}

PlainOldDataType PODFromName(const std::string& name)
{
    for (int i = 0; i < kNumPlainOldDataTypes; ++i)
    {
        if (name == kNames[i])
        {
            return static_cast<PlainOldDataType>(i);
        }
    }
    return kUnknownPOD;
}

} // namespace Alembic::Util
