/*
 * Describes each storable type by a stateless struct that the typed samples and properties take as
 * their TRAITS parameter. Writers use its data type and interpretation to create a property, and
 * readers compare the same facts with a stored header. Samples are cast straight to value_type, so
 * that type's memory layout has to agree with the POD and extent on its line.
 */
#pragma once

#include <string>

#include "deps/alembic/Abc/Foundation.h"

namespace Alembic::Abc {

// One line per stored type: its POD, extent and interpretation, and the C++ value it reads into.
#define ALEMBIC_ABC_TRAITS(NAME, VALUE, POD, EXTENT, INTERP, DEFAULT)                 \
    struct NAME                                                                        \
    {                                                                                  \
        using value_type = VALUE;                                                      \
        static constexpr PlainOldDataType pod = POD;                                   \
        static constexpr std::uint8_t extent = EXTENT;                                 \
        static DataType dataType() { return DataType(POD, EXTENT); }                   \
        static const char* interpretation() { return INTERP; }                         \
        static value_type defaultValue() { return DEFAULT; }                           \
    }

// The plain types up to WstringTPTraits have extent 1 and an empty interpretation. The empty
// string has an effect: Detail::MatchesTraits then ignores a difference in extent, and writers add
// no "interpretation" key.
ALEMBIC_ABC_TRAITS(BooleanTPTraits, bool, kBooleanPOD, 1, "", false);
ALEMBIC_ABC_TRAITS(Uint8TPTraits, std::uint8_t, kUint8POD, 1, "", 0);
ALEMBIC_ABC_TRAITS(Int8TPTraits, std::int8_t, kInt8POD, 1, "", 0);
ALEMBIC_ABC_TRAITS(Uint16TPTraits, std::uint16_t, kUint16POD, 1, "", 0);
ALEMBIC_ABC_TRAITS(Int16TPTraits, std::int16_t, kInt16POD, 1, "", 0);
ALEMBIC_ABC_TRAITS(Uint32TPTraits, std::uint32_t, kUint32POD, 1, "", 0);
ALEMBIC_ABC_TRAITS(Int32TPTraits, std::int32_t, kInt32POD, 1, "", 0);
ALEMBIC_ABC_TRAITS(Uint64TPTraits, std::uint64_t, kUint64POD, 1, "", 0);
ALEMBIC_ABC_TRAITS(Int64TPTraits, std::int64_t, kInt64POD, 1, "", 0);
ALEMBIC_ABC_TRAITS(Float16TPTraits, half, kFloat16POD, 1, "", half(0.0f));
ALEMBIC_ABC_TRAITS(Float32TPTraits, float, kFloat32POD, 1, "", 0.0f);
ALEMBIC_ABC_TRAITS(Float64TPTraits, double, kFloat64POD, 1, "", 0.0);
// Extent 1 means one std::string object per element, whatever the length of its text.
ALEMBIC_ABC_TRAITS(StringTPTraits, std::string, kStringPOD, 1, "", std::string());
ALEMBIC_ABC_TRAITS(WstringTPTraits, std::wstring, kWstringPOD, 1, "", std::wstring());

// From here on the extent counts the PODs in one value: V2f is two float32, V3d is three float64.
ALEMBIC_ABC_TRAITS(V2fTPTraits, V2f, kFloat32POD, 2, "vector", V2f(0.0f, 0.0f));
ALEMBIC_ABC_TRAITS(V2dTPTraits, V2d, kFloat64POD, 2, "vector", V2d(0.0, 0.0));
ALEMBIC_ABC_TRAITS(V2iTPTraits, V2i, kInt32POD, 2, "vector", V2i(0, 0));
ALEMBIC_ABC_TRAITS(V3fTPTraits, V3f, kFloat32POD, 3, "vector", V3f(0.0f, 0.0f, 0.0f));
ALEMBIC_ABC_TRAITS(V3dTPTraits, V3d, kFloat64POD, 3, "vector", V3d(0.0, 0.0, 0.0));
ALEMBIC_ABC_TRAITS(V3iTPTraits, V3i, kInt32POD, 3, "vector", V3i(0, 0, 0));
// P2f reads into the same V2f as V2fTPTraits, with equal POD and extent. Only the interpretation
// differs, so changing that word would make strict readers refuse properties already written with
// it.
ALEMBIC_ABC_TRAITS(P2fTPTraits, V2f, kFloat32POD, 2, "point", V2f(0.0f, 0.0f));
ALEMBIC_ABC_TRAITS(P3fTPTraits, V3f, kFloat32POD, 3, "point", V3f(0.0f, 0.0f, 0.0f));
ALEMBIC_ABC_TRAITS(P3dTPTraits, V3d, kFloat64POD, 3, "point", V3d(0.0, 0.0, 0.0));
ALEMBIC_ABC_TRAITS(N2fTPTraits, V2f, kFloat32POD, 2, "normal", V2f(0.0f, 0.0f));
ALEMBIC_ABC_TRAITS(N3fTPTraits, V3f, kFloat32POD, 3, "normal", V3f(0.0f, 0.0f, 0.0f));
ALEMBIC_ABC_TRAITS(N3dTPTraits, V3d, kFloat64POD, 3, "normal", V3d(0.0, 0.0, 0.0));
// Six PODs make up two corners of three coordinates each.
ALEMBIC_ABC_TRAITS(Box3fTPTraits, Box3f, kFloat32POD, 6, "box", Box3f());
ALEMBIC_ABC_TRAITS(Box3dTPTraits, Box3d, kFloat64POD, 6, "box", Box3d());
// Sixteen PODs are the cells of a 4 by 4 matrix.
ALEMBIC_ABC_TRAITS(M44fTPTraits, M44f, kFloat32POD, 16, "matrix", M44f());
ALEMBIC_ABC_TRAITS(M44dTPTraits, M44d, kFloat64POD, 16, "matrix", M44d());
ALEMBIC_ABC_TRAITS(QuatfTPTraits, Quatf, kFloat32POD, 4, "quat", Quatf());

#undef ALEMBIC_ABC_TRAITS

} // namespace Alembic::Abc
