#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <Imath/half.h>

namespace Alembic::Util {

using bool_t = bool;
using uint8_t = std::uint8_t;
using int8_t = std::int8_t;
using uint16_t = std::uint16_t;
using int16_t = std::int16_t;
using uint32_t = std::uint32_t;
using int32_t = std::int32_t;
using uint64_t = std::uint64_t;
using int64_t = std::int64_t;
using float16_t = half;
using float32_t = float;
using float64_t = double;
using chrono_t = double;
using string = std::string;
using wstring = std::wstring;

// The numbering is stored in files: never reorder.
enum PlainOldDataType
{
    kBooleanPOD,
    kUint8POD,
    kInt8POD,
    kUint16POD,
    kInt16POD,
    kUint32POD,
    kInt32POD,
    kUint64POD,
    kInt64POD,
    kFloat16POD,
    kFloat32POD,
    kFloat64POD,
    kStringPOD,
    kWstringPOD,
    kNumPlainOldDataTypes,
    kUnknownPOD = 127
};

// Bytes of one element in memory; strings count as the size of their in-memory object.
std::size_t PODNumBytes(PlainOldDataType pod);
const char* PODName(PlainOldDataType pod);
PlainOldDataType PODFromName(const std::string& name);

} // namespace Alembic::Util
