/*
 * Puts typed, array-like access over ArraySample, whose data pointer is untyped. TRAITS supplies
 * both the element type for the casts and the data type recorded with the view. The class adds no
 * storage of its own, so the memory it points to must outlive it. The aliases at the end name a
 * sample type and its shared pointer for each listed traits struct.
 */
#pragma once

#include <memory>
#include <vector>

#include "deps/alembic/Abc/TypedPropertyTraits.h"

namespace Alembic::Abc {

// An array sample whose elements are TRAITS::value_type; a view unless read from a file.
template <class TRAITS>
class TypedArraySample : public ArraySample
{
public:
    using value_type = typename TRAITS::value_type;
    using this_type = TypedArraySample<TRAITS>;

    TypedArraySample() : ArraySample(nullptr, TRAITS::dataType(), Dimensions(0)) {}
    TypedArraySample(const value_type* values, std::size_t n)
        : ArraySample(values, TRAITS::dataType(), Dimensions(n))
    {
    }
    // Not explicit, so a vector converts wherever a sample is expected. The sample points into the
    // vector, which must not be destroyed or reallocated while the sample is in use.
    TypedArraySample(const std::vector<value_type>& values)
        : ArraySample(values.empty() ? nullptr : values.data(), TRAITS::dataType(), Dimensions(values.size()))
    {
    }
    // Reinterprets a generic sample of the matching data type.
    explicit TypedArraySample(const ArraySample& other)
        : ArraySample(other.getData(), other.getDataType(), other.getDimensions())
    {
    }

    // The cast relies on the data really being value_type objects; for typed property readers,
    // Detail::MatchesTraits compares the stored type beforehand.
    const value_type* get() const { return static_cast<const value_type*>(getData()); }
    const value_type& operator[](std::size_t i) const { return get()[i]; }
    const value_type* begin() const { return get(); }
    // size() counts whole elements, not PODs: for three V3f points it is 3, and end() lies three
    // V3f past get().
    const value_type* end() const { return get() + size(); }
};

template <class TRAITS>
using TypedArraySamplePtr = std::shared_ptr<TypedArraySample<TRAITS>>;

#define ALEMBIC_ABC_SAMPLE(NAME, TRAITS)             \
    using NAME##ArraySample = TypedArraySample<TRAITS>; \
    using NAME##ArraySamplePtr = TypedArraySamplePtr<TRAITS>

ALEMBIC_ABC_SAMPLE(Bool, BooleanTPTraits);
ALEMBIC_ABC_SAMPLE(UChar, Uint8TPTraits);
// UChar and Uchar are two spellings of the same sample type.
ALEMBIC_ABC_SAMPLE(Uchar, Uint8TPTraits);
ALEMBIC_ABC_SAMPLE(Char, Int8TPTraits);
ALEMBIC_ABC_SAMPLE(UInt16, Uint16TPTraits);
ALEMBIC_ABC_SAMPLE(Int16, Int16TPTraits);
ALEMBIC_ABC_SAMPLE(UInt32, Uint32TPTraits);
ALEMBIC_ABC_SAMPLE(Int32, Int32TPTraits);
ALEMBIC_ABC_SAMPLE(UInt64, Uint64TPTraits);
ALEMBIC_ABC_SAMPLE(Int64, Int64TPTraits);
ALEMBIC_ABC_SAMPLE(Half, Float16TPTraits);
ALEMBIC_ABC_SAMPLE(Float, Float32TPTraits);
ALEMBIC_ABC_SAMPLE(Double, Float64TPTraits);
ALEMBIC_ABC_SAMPLE(String, StringTPTraits);
ALEMBIC_ABC_SAMPLE(Wstring, WstringTPTraits);
ALEMBIC_ABC_SAMPLE(V2f, V2fTPTraits);
ALEMBIC_ABC_SAMPLE(V2d, V2dTPTraits);
ALEMBIC_ABC_SAMPLE(V3f, V3fTPTraits);
ALEMBIC_ABC_SAMPLE(V3d, V3dTPTraits);
ALEMBIC_ABC_SAMPLE(P3f, P3fTPTraits);
ALEMBIC_ABC_SAMPLE(P3d, P3dTPTraits);
ALEMBIC_ABC_SAMPLE(N3f, N3fTPTraits);
ALEMBIC_ABC_SAMPLE(Box3d, Box3dTPTraits);
ALEMBIC_ABC_SAMPLE(M44d, M44dTPTraits);

#undef ALEMBIC_ABC_SAMPLE

} // namespace Alembic::Abc
