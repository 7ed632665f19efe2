/*
 * Writes and reads named geometry values together with their scope, directly or through indices.
 * The writer settles layout and metadata in its constructor, and set() or setFromPrevious() then
 * adds one sample at a time. The reader compares the stored header with TRAITS before it opens
 * anything; getIndexed() then returns the data as stored, and getExpanded() builds on that to look
 * up each index. On both sides indexed_ decides whether the index property is used. The aliases at
 * the end give each value type a reader and a writer.
 */
#pragma once

#include <charconv>
#include <string>
#include <vector>

#include "deps/alembic/AbcGeom/Foundation.h"

namespace Alembic::AbcGeom {

// A geometry parameter: values with a scope, either one array or a compound of ".vals" and
// ".indices" into them.
template <class TRAITS>
class OTypedGeomParam
{
public:
    using value_type = typename TRAITS::value_type;
    using prop_type = OTypedArrayProperty<TRAITS>;

    // Input for one set(). Presence is a flag of its own, so a sample with an empty value array
    // still counts as valid once it has been given.
    class Sample
    {
    public:
        Sample() = default;
        Sample(const TypedArraySample<TRAITS>& vals, GeometryScope scope)
            : vals_(vals), scope_(scope), present_(true)
        {
        }
        Sample(const TypedArraySample<TRAITS>& vals, const UInt32ArraySample& indices, GeometryScope scope)
            : vals_(vals), indices_(indices), scope_(scope), present_(true), indexed_(true)
        {
        }

        const TypedArraySample<TRAITS>& getVals() const { return vals_; }
        const UInt32ArraySample& getIndices() const { return indices_; }
        GeometryScope getScope() const { return scope_; }
        bool isIndexed() const { return indexed_; }
        bool valid() const { return present_; }
        explicit operator bool() const { return present_; }
        void setVals(const TypedArraySample<TRAITS>& vals)
        {
            vals_ = vals;
            present_ = true;
        }
        // Marks the sample as indexed but not as present; only values do that.
        void setIndices(const UInt32ArraySample& indices)
        {
            indices_ = indices;
            indexed_ = true;
        }
        void setScope(GeometryScope scope) { scope_ = scope; }

    private:
        TypedArraySample<TRAITS> vals_;
        UInt32ArraySample indices_;
        GeometryScope scope_ = kUnknownScope;
        bool present_ = false;
        bool indexed_ = false;
    };

    OTypedGeomParam() = default;
    // isIndexed is final for the life of the parameter, because it decides which properties are
    // created here.
    OTypedGeomParam(const OCompoundProperty& parent, const std::string& name, bool isIndexed, GeometryScope scope,
                    std::size_t arrayExtent, const Argument& a0 = Argument(), const Argument& a1 = Argument())
        : indexed_(isIndexed)
    {
        Arguments args = Collect(a0, a1, Argument(), Argument(), parent.getErrorHandlerPolicy());
        MetaData md = args.metaData;
        SetGeometryScope(md, scope);
        md.set("isGeomParam", "true");
        md.set("podName", Util::PODName(TRAITS::pod));
        md.set("podExtent", std::to_string(unsigned(TRAITS::extent)));
        md.set("arrayExtent", std::to_string(arrayExtent));
        const std::string interp = TRAITS::interpretation();
        if (!interp.empty())
        {
            md.set("interpretation", interp);
        }
        // An explicit time sampling object takes precedence; otherwise the index is used.
        const Argument ts = args.timeSampling ? Argument(args.timeSampling) : Argument(args.timeSamplingIndex);
        if (isIndexed)
        {
            // The compound gets the same metadata as the values, because the reader's matches()
            // looks for podName and podExtent on the compound's own header.
            compound_ = OCompoundProperty(parent, name, md, Argument(args.policy));
            vals_ = prop_type(compound_, ".vals", md, ts, Argument(args.policy));
            // Values and indices share one time sampling, and set() writes both, so their samples
            // pair up by index.
            indices_ = OUInt32ArrayProperty(compound_, ".indices", ts, Argument(args.policy));
        }
        else
        {
            vals_ = prop_type(parent, name, md, ts, Argument(args.policy));
        }
    }

    bool valid() const { return vals_.valid(); }
    explicit operator bool() const { return valid(); }
    bool isIndexed() const { return indexed_; }
    std::size_t getNumSamples() const { return vals_.getNumSamples(); }
    prop_type getValueProperty() const { return vals_; }
    OUInt32ArrayProperty getIndexProperty() const { return indices_; }

    // The layout chosen at construction decides what is written, not the sample's own isIndexed().
    // The sample's scope is not used here either, since it went into the metadata at construction.
    void set(const Sample& sample)
    {
        vals_.set(sample.getVals());
        if (indexed_)
        {
            indices_.set(sample.getIndices());
        }
    }
    void setFromPrevious()
    {
        vals_.setFromPrevious();
        if (indexed_)
        {
            // Indices are repeated along with the values, so the two keep equal sample counts.
            indices_.setFromPrevious();
        }
    }

private:
    bool indexed_ = false;
    OCompoundProperty compound_;
    prop_type vals_;
    OUInt32ArrayProperty indices_;
};

template <class TRAITS>
class ITypedGeomParam
{
public:
    using value_type = typename TRAITS::value_type;
    using prop_type = ITypedArrayProperty<TRAITS>;
    using samp_ptr_type = TypedArraySamplePtr<TRAITS>;

    // Result of one read. It is valid once the values pointer is set, and the indices stay null
    // for data that is not indexed.
    class Sample
    {
    public:
        samp_ptr_type getVals() const { return vals_; }
        UInt32ArraySamplePtr getIndices() const { return indices_; }
        GeometryScope getScope() const { return scope_; }
        bool isIndexed() const { return indexed_; }
        bool valid() const { return vals_ != nullptr; }
        explicit operator bool() const { return valid(); }

    private:
        friend class ITypedGeomParam;
        samp_ptr_type vals_;
        UInt32ArraySamplePtr indices_;
        GeometryScope scope_ = kUnknownScope;
        bool indexed_ = false;
    };

    static bool matches(const PropertyHeader& header, SchemaInterpMatching matching = kStrictMatching)
    {
        if (header.isCompound())
        {
            // A compound has no data type of its own, so the element type is checked through its
            // metadata. For three floats per value, podExtent must be the text "3".
            return header.getMetaData().get("podName") == Util::PODName(TRAITS::pod) &&
                   header.getMetaData().get("podExtent") == std::to_string(unsigned(TRAITS::extent));
        }
        // A strict request is relaxed to kNoMatching for plain arrays, so the default argument
        // does not enforce the interpretation; other modes pass through unchanged.
        return prop_type::matches(header, matching == kStrictMatching ? kNoMatching : matching);
    }

    ITypedGeomParam() = default;
    // Opens the parameter in whichever layout its header shows. If the name is absent or the type
    // does not match, the throw policy raises an error, and other policies leave the parameter
    // invalid.
    ITypedGeomParam(const ICompoundProperty& parent, const std::string& name, const Argument& a0 = Argument(),
                    const Argument& a1 = Argument())
    {
        const Arguments args = Collect(a0, a1, Argument(), Argument(), parent.getErrorHandlerPolicy());
        const PropertyHeader* h = parent.getPropertyHeader(name);
        if (!h)
        {
            ABCA_ASSERT(args.policy != ErrorHandler::kThrowPolicy, "Could not find geometry parameter: " << name);
            return;
        }
        if (!matches(*h, kNoMatching))
        {
            ABCA_ASSERT(args.policy != ErrorHandler::kThrowPolicy, "Incorrect match of header datatype: " << name);
            return;
        }
        // A copy is kept, so name, metadata and scope stay available without going back to the
        // parent.
        header_ = *h;
        if (h->isCompound())
        {
            // The layout is taken from the header alone: a compound means indexed, an array means
            // direct values.
            indexed_ = true;
            ICompoundProperty c(parent, name, Argument(args.policy));
            vals_ = prop_type(c, ".vals", Argument(args.policy));
            indices_ = IUInt32ArrayProperty(c, ".indices", Argument(args.policy));
        }
        else
        {
            vals_ = prop_type(parent, name, Argument(args.policy));
        }
    }

    // An indexed parameter needs both properties, as values without their indices cannot be
    // assigned to elements.
    bool valid() const { return vals_.valid() && (!indexed_ || indices_.valid()); }
    explicit operator bool() const { return valid(); }
    bool isIndexed() const { return indexed_; }
    const PropertyHeader& getHeader() const { return header_; }
    const std::string& getName() const { return header_.getName(); }
    const MetaData& getMetaData() const { return header_.getMetaData(); }
    GeometryScope getScope() const { return GetGeometryScope(header_.getMetaData()); }
    std::size_t getArrayExtent() const
    {
        const std::string e = header_.getMetaData().get("arrayExtent");
        std::size_t n = 1;
        // Parsing reports failure through the result and does not throw. Text "4" gives 4, while
        // "0" or text that does not start with a number gives 1.
        const auto r = std::from_chars(e.data(), e.data() + e.size(), n);
        return r.ec == std::errc() && n > 0 ? n : 1;
    }
    std::size_t getNumSamples() const { return vals_.getNumSamples(); }
    TimeSamplingPtr getTimeSampling() const { return vals_.getTimeSampling(); }
    // Values that never change can still be picked by changing indices, so both must be constant.
    bool isConstant() const { return vals_.isConstant() && (!indexed_ || indices_.isConstant()); }
    prop_type getValueProperty() const { return vals_; }
    IUInt32ArrayProperty getIndexProperty() const { return indices_; }

    // The stored values and, when indexed, the indices into them.
    void getIndexed(Sample& out, const ISampleSelector& ss = ISampleSelector()) const
    {
        out.scope_ = getScope();
        out.indexed_ = indexed_;
        vals_.get(out.vals_, ss);
        // Clears indices left from an earlier read into the same Sample, which would otherwise
        // survive for a parameter that is not indexed.
        out.indices_.reset();
        if (indexed_)
        {
            indices_.get(out.indices_, ss);
        }
    }

    // One value per element: indexed values are looked up, an index past the values is an error.
    void getExpanded(Sample& out, const ISampleSelector& ss = ISampleSelector()) const
    {
        getIndexed(out, ss);
        // Data that is not indexed already has one value per element and is returned as read.
        if (!indexed_ || !out.vals_ || !out.indices_)
        {
            return;
        }
        const std::size_t n = out.indices_->size();
        // The result has one slot per index, not per stored value. Values {10, 20} with indices
        // {1, 0, 1} expand to {20, 10, 20}.
        AbcA::ArraySamplePtr expanded = AbcA::AllocateArraySample(TRAITS::dataType(), Dimensions(n));
        // The sample exposes its data as const; writing is allowed here because the buffer was
        // just allocated and nobody else holds it yet.
        value_type* dst = static_cast<value_type*>(const_cast<void*>(expanded->getData()));
        for (std::size_t i = 0; i < n; ++i)
        {
            const std::uint32_t k = (*out.indices_)[i];
            // Checked before the lookup, so with 2 values the index 2 is already an error.
            ABCA_ASSERT(k < out.vals_->size(), "Index " << k << " past the " << out.vals_->size() << " values of "
                                                        << getName());
            dst[i] = (*out.vals_)[k];
        }
        // Swapped in only after the loop, because the loop still reads the stored values and
        // indices. Clearing the indices and the flag then marks the sample as direct.
        out.vals_ = std::make_shared<Detail::HeldTypedArraySample<TRAITS>>(expanded);
        out.indices_.reset();
        out.indexed_ = false;
    }

private:
    PropertyHeader header_;
    bool indexed_ = false;
    prop_type vals_;
    IUInt32ArrayProperty indices_;
};

// Defines a pair of aliases per value type: the name Float yields IFloatGeomParam and
// OFloatGeomParam.
#define ALEMBIC_ABCGEOM_PARAMS(NAME, TRAITS)          \
    using I##NAME##GeomParam = ITypedGeomParam<TRAITS>; \
    using O##NAME##GeomParam = OTypedGeomParam<TRAITS>

ALEMBIC_ABCGEOM_PARAMS(Bool, BooleanTPTraits);
ALEMBIC_ABCGEOM_PARAMS(UChar, Uint8TPTraits);
ALEMBIC_ABCGEOM_PARAMS(Int16, Int16TPTraits);
ALEMBIC_ABCGEOM_PARAMS(UInt32, Uint32TPTraits);
ALEMBIC_ABCGEOM_PARAMS(Int32, Int32TPTraits);
ALEMBIC_ABCGEOM_PARAMS(Float, Float32TPTraits);
ALEMBIC_ABCGEOM_PARAMS(Double, Float64TPTraits);
ALEMBIC_ABCGEOM_PARAMS(String, StringTPTraits);
ALEMBIC_ABCGEOM_PARAMS(V2f, V2fTPTraits);
ALEMBIC_ABCGEOM_PARAMS(V2d, V2dTPTraits);
ALEMBIC_ABCGEOM_PARAMS(V3f, V3fTPTraits);
ALEMBIC_ABCGEOM_PARAMS(V3d, V3dTPTraits);
ALEMBIC_ABCGEOM_PARAMS(P3f, P3fTPTraits);
ALEMBIC_ABCGEOM_PARAMS(N3f, N3fTPTraits);
ALEMBIC_ABCGEOM_PARAMS(M44d, M44dTPTraits);

#undef ALEMBIC_ABCGEOM_PARAMS

} // namespace Alembic::AbcGeom
