#pragma once

#include <string>

#include "deps/alembic/Abc/Property.h"
#include "deps/alembic/Abc/TypedArraySample.h"

namespace Alembic::Abc {

namespace Detail {

// Tells whether a stored property can be read as TRAITS. The kind of property and its POD must
// agree in every matching mode, even kNoMatching; the extent and the interpretation are judged by
// the finer rules below.
template <class TRAITS>
bool MatchesTraits(const PropertyHeader& header, PropertyType type, SchemaInterpMatching matching)
{
    if (header.getPropertyType() != type || header.getDataType().getPod() != TRAITS::pod)
    {
        return false;
    }
    const std::string interp = TRAITS::interpretation();
    // A different extent rules out only types that have an interpretation. V3fTPTraits ("vector",
    // extent 3) refuses a float32 property of extent 2, while Float32TPTraits, whose
    // interpretation is empty, goes on to the next test whatever the extent.
    if (header.getDataType().getExtent() != TRAITS::extent && !interp.empty())
    {
        return false;
    }
    // V3f, P3f and N3f share POD and extent, so only this strict comparison tells "vector",
    // "point" and "normal" apart. In the other modes a property of points can be read as vectors.
    return matching != kStrictMatching || header.getMetaData().get("interpretation") == interp;
}

// Adds the key that strict matching reads back. Plain types have an empty interpretation and leave
// the metadata as it came.
template <class TRAITS>
MetaData WithInterpretation(MetaData md)
{
    const std::string interp = TRAITS::interpretation();
    if (!interp.empty())
    {
        md.set("interpretation", interp);
    }
    return md;
}

// A typed view that keeps the generic sample it reads from alive.
template <class TRAITS>
class HeldTypedArraySample : public TypedArraySample<TRAITS>
{
public:
    // The base is initialised before held_, so *held is read while the pointer is still in place
    // and only then moved. The argument must not be null.
    explicit HeldTypedArraySample(ArraySamplePtr held) : TypedArraySample<TRAITS>(*held), held_(std::move(held)) {}

private:
    // Shares ownership of the generic sample, whose memory the inherited data pointer refers to;
    // without it the view could outlast its elements.
    ArraySamplePtr held_;
};

} // namespace Detail

template <class TRAITS>
class ITypedScalarProperty : public IScalarProperty
{
public:
    using traits_type = TRAITS;
    using value_type = typename TRAITS::value_type;

    ITypedScalarProperty() = default;
    ITypedScalarProperty(const ICompoundProperty& parent, const std::string& name, const Argument& a0 = Argument(),
                         const Argument& a1 = Argument())
    {
        const Arguments args = Collect(a0, a1, Argument(), Argument(), parent.getErrorHandlerPolicy());
        policy_ = args.policy;
        // Each step depends on the one before: a valid parent for the lookup, a header that was
        // found for the match, and a match before the property is opened and ptr_ assigned.
        guard([&] {
            ABCA_ASSERT(parent.valid(), "Invalid parent compound property");
            const PropertyHeader* h = parent.getPropertyHeader(name);
            ABCA_ASSERT(h, "Could not find scalar property: " << name);
            ABCA_ASSERT(matches(*h, args.matching), "Incorrect match of header datatype: " << name);
            ptr_ = parent.getPtr()->getScalarProperty(name);
        });
    }

    static bool matches(const PropertyHeader& header, SchemaInterpMatching matching = kStrictMatching)
    {
        return Detail::MatchesTraits<TRAITS>(header, kScalarProperty, matching);
    }

    void get(value_type& out, const ISampleSelector& ss = ISampleSelector()) const { IScalarProperty::get(&out, ss); }
    value_type getValue(const ISampleSelector& ss = ISampleSelector()) const
    {
        // Starting from the traits' default gives the caller a defined value even if get returns
        // without filling v.
        value_type v = TRAITS::defaultValue();
        get(v, ss);
        return v;
    }
};

template <class TRAITS>
class ITypedArrayProperty : public IArrayProperty
{
public:
    using traits_type = TRAITS;
    using value_type = typename TRAITS::value_type;
    using sample_type = TypedArraySample<TRAITS>;
    using sample_ptr_type = TypedArraySamplePtr<TRAITS>;

    ITypedArrayProperty() = default;
    ITypedArrayProperty(const ICompoundProperty& parent, const std::string& name, const Argument& a0 = Argument(),
                        const Argument& a1 = Argument())
    {
        const Arguments args = Collect(a0, a1, Argument(), Argument(), parent.getErrorHandlerPolicy());
        policy_ = args.policy;
        // Same sequence as in ITypedScalarProperty, except that matches demands an array property,
        // so a scalar of the same name and type is refused.
        guard([&] {
            ABCA_ASSERT(parent.valid(), "Invalid parent compound property");
            const PropertyHeader* h = parent.getPropertyHeader(name);
            ABCA_ASSERT(h, "Could not find array property: " << name);
            ABCA_ASSERT(matches(*h, args.matching), "Incorrect match of header datatype: " << name);
            ptr_ = parent.getPtr()->getArrayProperty(name);
        });
    }

    static bool matches(const PropertyHeader& header, SchemaInterpMatching matching = kStrictMatching)
    {
        return Detail::MatchesTraits<TRAITS>(header, kArrayProperty, matching);
    }

    // Replaces out in every case where the base call returns: with a typed view if there is a
    // sample, otherwise with null. Callers have to test the pointer before they use it.
    void get(sample_ptr_type& out, const ISampleSelector& ss = ISampleSelector()) const
    {
        ArraySamplePtr generic;
        IArrayProperty::get(generic, ss);
        // The elements are not copied. The new object views the generic sample's memory and keeps
        // that sample alive for as long as any copy of out exists.
        out = generic ? std::make_shared<Detail::HeldTypedArraySample<TRAITS>>(generic) : sample_ptr_type();
    }
    sample_ptr_type getValue(const ISampleSelector& ss = ISampleSelector()) const
    {
        sample_ptr_type out;
        get(out, ss);
        return out;
    }
};

template <class TRAITS>
class OTypedScalarProperty : public OScalarProperty
{
public:
    using traits_type = TRAITS;
    using value_type = typename TRAITS::value_type;

    OTypedScalarProperty() = default;
    OTypedScalarProperty(const OCompoundProperty& parent, const std::string& name, const Argument& a0 = Argument(),
                         const Argument& a1 = Argument(), const Argument& a2 = Argument())
    {
        Arguments args = Collect(a0, a1, a2, Argument(), parent.getErrorHandlerPolicy());
        policy_ = args.policy;
        guard([&] {
            ABCA_ASSERT(parent.valid(), "Invalid parent compound property");
            // The time sampling is resolved while the call's arguments are evaluated, so its index
            // is known before the property is created. The interpretation goes into the metadata
            // at the same moment, for ITypedScalarProperty to match against.
            ptr_ = parent.getPtr()->createScalarProperty(name, Detail::WithInterpretation<TRAITS>(args.metaData),
                                                         TRAITS::dataType(),
                                                         ResolveTimeSampling(parent.getPtr(), args));
        });
    }

    // The base class takes an untyped address; the typed parameter ensures that it points to the
    // value type that belongs to the data type given at creation.
    void set(const value_type& v) { OScalarProperty::set(&v); }
    void setTimeSampling(std::uint32_t index) { OScalarProperty::setTimeSampling(index); }
};

template <class TRAITS>
class OTypedArrayProperty : public OArrayProperty
{
public:
    using traits_type = TRAITS;
    using value_type = typename TRAITS::value_type;
    using sample_type = TypedArraySample<TRAITS>;

    OTypedArrayProperty() = default;
    OTypedArrayProperty(const OCompoundProperty& parent, const std::string& name, const Argument& a0 = Argument(),
                        const Argument& a1 = Argument(), const Argument& a2 = Argument())
    {
        Arguments args = Collect(a0, a1, a2, Argument(), parent.getErrorHandlerPolicy());
        policy_ = args.policy;
        guard([&] {
            ABCA_ASSERT(parent.valid(), "Invalid parent compound property");
            // As for scalars, data type, interpretation and time sampling index are fixed here,
            // before any sample is set.
            ptr_ = parent.getPtr()->createArrayProperty(name, Detail::WithInterpretation<TRAITS>(args.metaData),
                                                        TRAITS::dataType(),
                                                        ResolveTimeSampling(parent.getPtr(), args));
        });
    }

    using OArrayProperty::set;
    // Declaring set in this class would hide the base class overloads were it not for the using
    // line above.
    void set(const sample_type& sample) { OArrayProperty::set(sample); }
    // Wraps the vector in a temporary view without copying the elements; the view ends with this
    // call. An empty vector becomes a sample with null data and zero elements.
    void set(const std::vector<value_type>& values) { OArrayProperty::set(sample_type(values)); }
};

// Each use defines four names; Bool gives IBoolProperty, IBoolArrayProperty, OBoolProperty and
// OBoolArrayProperty.
#define ALEMBIC_ABC_PROPERTIES(NAME, TRAITS)                     \
    using I##NAME##Property = ITypedScalarProperty<TRAITS>;      \
    using I##NAME##ArrayProperty = ITypedArrayProperty<TRAITS>;  \
    using O##NAME##Property = OTypedScalarProperty<TRAITS>;      \
    using O##NAME##ArrayProperty = OTypedArrayProperty<TRAITS>

ALEMBIC_ABC_PROPERTIES(Bool, BooleanTPTraits);
ALEMBIC_ABC_PROPERTIES(UChar, Uint8TPTraits);
// Names the same four types as the UChar line, under the other spelling.
ALEMBIC_ABC_PROPERTIES(Uchar, Uint8TPTraits);
ALEMBIC_ABC_PROPERTIES(Char, Int8TPTraits);
ALEMBIC_ABC_PROPERTIES(UInt16, Uint16TPTraits);
ALEMBIC_ABC_PROPERTIES(Int16, Int16TPTraits);
ALEMBIC_ABC_PROPERTIES(UInt32, Uint32TPTraits);
ALEMBIC_ABC_PROPERTIES(Int32, Int32TPTraits);
ALEMBIC_ABC_PROPERTIES(UInt64, Uint64TPTraits);
ALEMBIC_ABC_PROPERTIES(Int64, Int64TPTraits);
ALEMBIC_ABC_PROPERTIES(Half, Float16TPTraits);
ALEMBIC_ABC_PROPERTIES(Float, Float32TPTraits);
ALEMBIC_ABC_PROPERTIES(Double, Float64TPTraits);
ALEMBIC_ABC_PROPERTIES(String, StringTPTraits);
ALEMBIC_ABC_PROPERTIES(Wstring, WstringTPTraits);
ALEMBIC_ABC_PROPERTIES(V2f, V2fTPTraits);
ALEMBIC_ABC_PROPERTIES(V2d, V2dTPTraits);
// TypedArraySample.h defines no V2iArraySample alias, so the sample type is reached through
// OV2iArrayProperty::sample_type. The same goes for V3i, P2f, N2f, N3d, Box3f, M44f and Quatf.
ALEMBIC_ABC_PROPERTIES(V2i, V2iTPTraits);
ALEMBIC_ABC_PROPERTIES(V3f, V3fTPTraits);
ALEMBIC_ABC_PROPERTIES(V3d, V3dTPTraits);
ALEMBIC_ABC_PROPERTIES(V3i, V3iTPTraits);
ALEMBIC_ABC_PROPERTIES(P2f, P2fTPTraits);
ALEMBIC_ABC_PROPERTIES(P3f, P3fTPTraits);
ALEMBIC_ABC_PROPERTIES(P3d, P3dTPTraits);
ALEMBIC_ABC_PROPERTIES(N2f, N2fTPTraits);
ALEMBIC_ABC_PROPERTIES(N3f, N3fTPTraits);
ALEMBIC_ABC_PROPERTIES(N3d, N3dTPTraits);
ALEMBIC_ABC_PROPERTIES(Box3f, Box3fTPTraits);
ALEMBIC_ABC_PROPERTIES(Box3d, Box3dTPTraits);
ALEMBIC_ABC_PROPERTIES(M44f, M44fTPTraits);
ALEMBIC_ABC_PROPERTIES(M44d, M44dTPTraits);
ALEMBIC_ABC_PROPERTIES(Quatf, QuatfTPTraits);

#undef ALEMBIC_ABC_PROPERTIES

} // namespace Alembic::Abc
