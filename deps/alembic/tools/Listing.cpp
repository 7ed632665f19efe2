/*
 * Turns an open archive into JSON text in one depth-first pass, writing straight to the stream
 * without building a document first. WriteListing emits the archive's metadata and time samplings,
 * works out one sample limit for the whole archive, then hands the top object to Object. Object
 * writes its properties through Property and then calls itself for its children, while Property
 * calls itself for compounds and reads samples for scalars and arrays. Values, Number and
 * JsonString render the leaves. Commas and brackets are written by hand, so each function must
 * leave exactly one complete JSON value behind it.
 */
#include "deps/alembic/tools/Listing.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace Alembic::Tools {

namespace {

namespace AbcA = AbcCoreAbstract;

// Precision counts significant digits, not decimals, and trailing zeros are dropped: 0.5 gives
// "0.5", while the float 0.1 at precision 9 gives "0.100000001". std::to_chars ignores the locale,
// so the decimal separator is a point on every machine.
std::string Number(double v, int precision)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::general, precision);
    // to_chars writes no terminating zero, so the length has to come from the end pointer it
    // returns.
    return std::string(buf, r.ptr);
}

void JsonString(std::ostream& out, const std::string& s)
{
    out << '"';
    // Bytes are read as unsigned so that UTF-8 bytes from 0x80 up pass through unchanged; as
    // signed chars they would be negative and fall into the control character branch below.
    for (unsigned char c : s)
    {
        switch (c)
        {
        case '"': out << "\\\""; break;
        case '\\': out << "\\\\"; break;
        case '\n': out << "\\n"; break;
        case '\t': out << "\\t"; break;
        case '\r': out << "\\r"; break;
        default:
            if (c < 0x20)
            {
                static const char* hex = "0123456789abcdef";
                out << "\\u00" << hex[c >> 4] << hex[c & 15];
            }
            else
            {
                out << static_cast<char>(c);
            }
        }
    }
    out << '"';
}

// Encodes each wchar_t as one code point in one to four bytes, the lead byte carrying the high
// bits and each following byte six more. For example 0xe9 becomes 0xc3 0xa9, and 0x20ac becomes
// 0xe2 0x82 0xac.
std::string ToUtf8(const std::wstring& w)
{
    std::string s;
    for (wchar_t wc : w)
    {
        const std::uint32_t c = static_cast<std::uint32_t>(wc);
        if (c < 0x80)
        {
            s += static_cast<char>(c);
        }
        else if (c < 0x800)
        {
            s += static_cast<char>(0xc0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            s += static_cast<char>(0xe0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            s += static_cast<char>(0x80 | (c & 0x3f));
        }
        else
        {
            s += static_cast<char>(0xf0 | ((c >> 18) & 0x07));
            s += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            s += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return s;
}

// Entries come out in the iteration order of the metadata, and an empty set gives {}.
void MetaDataJson(std::ostream& out, const AbcA::MetaData& md)
{
    out << '{';
    bool first = true;
    for (const auto& [k, v] : md)
    {
        if (!first)
        {
            out << ',';
        }
        first = false;
        JsonString(out, k);
        out << ':';
        JsonString(out, v);
    }
    out << '}';
}

std::string Time(double t)
{
    // Six significant digits, so a time of 1/24 prints as 0.0416667.
    return Number(t, 6);
}

// Elements of one sample, by POD.
void Values(std::ostream& out, const void* data, Util::PlainOldDataType pod, std::size_t n)
{
    // n counts single elements, not points: ten points of extent 3 need n = 30. The caller must
    // pass a buffer that really holds n elements of this pod, since the casts below rely on it.
    out << '[';
    for (std::size_t i = 0; i < n; ++i)
    {
        if (i > 0)
        {
            out << ',';
        }
        switch (pod)
        {
        case Util::kBooleanPOD: out << (static_cast<const bool*>(data)[i] ? "true" : "false"); break;
        // The 8-bit types are widened first, because a stream would print them as characters
        // rather than numbers.
        case Util::kUint8POD: out << unsigned(static_cast<const std::uint8_t*>(data)[i]); break;
        case Util::kInt8POD: out << int(static_cast<const std::int8_t*>(data)[i]); break;
        case Util::kUint16POD: out << static_cast<const std::uint16_t*>(data)[i]; break;
        case Util::kInt16POD: out << static_cast<const std::int16_t*>(data)[i]; break;
        case Util::kUint32POD: out << static_cast<const std::uint32_t*>(data)[i]; break;
        case Util::kInt32POD: out << static_cast<const std::int32_t*>(data)[i]; break;
        case Util::kUint64POD: out << static_cast<const std::uint64_t*>(data)[i]; break;
        case Util::kInt64POD: out << static_cast<const std::int64_t*>(data)[i]; break;
        // Nine significant digits are enough to recover any float exactly and 17 any double, so
        // different finite values never print alike. Halves are widened to float first.
        case Util::kFloat16POD: out << Number(float(static_cast<const half*>(data)[i]), 9); break;
        case Util::kFloat32POD: out << Number(static_cast<const float*>(data)[i], 9); break;
        case Util::kFloat64POD: out << Number(static_cast<const double*>(data)[i], 17); break;
        case Util::kStringPOD: JsonString(out, static_cast<const std::string*>(data)[i]); break;
        case Util::kWstringPOD: JsonString(out, ToUtf8(static_cast<const std::wstring*>(data)[i])); break;
        default: out << "null"; break;
        }
    }
    out << ']';
}

// The samples listed: a property lists no more than it stores changes for or the archive records
// for its largest sampling, so a header claiming billions of repeats cannot make a listing endless.
struct Bounds
{
    std::size_t maxSamples;
    std::size_t recorded;

    std::size_t listed(std::size_t claimed, std::size_t changed) const
    {
        // With 1000 samples claimed, 1 changed and 24 recorded, 24 are listed; with 50 changed, 50
        // are. A small maxSamples cuts either figure further, and a claim of 0 lists nothing.
        return std::min({claimed, maxSamples, std::max(changed, recorded)});
    }
};

// Writes one property as a single JSON object without a trailing comma or line break; the caller
// separates siblings. The parent is needed because a header only describes the property, and its
// reader is fetched from the parent by name.
void Property(std::ostream& out, const AbcA::CompoundPropertyReaderPtr& parent, const AbcA::PropertyHeader& h,
              int indent, const Bounds& bounds)
{
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    out << pad << "{\"name\":";
    JsonString(out, h.getName());
    out << ",\"metadata\":";
    MetaDataJson(out, h.getMetaData());
    if (h.isCompound())
    {
        out << ",\"kind\":\"compound\",\"properties\":[\n";
        AbcA::CompoundPropertyReaderPtr c = parent->getCompoundProperty(h.getName());
        for (std::size_t i = 0; i < c->getNumProperties(); ++i)
        {
            if (i > 0)
            {
                out << ",\n";
            }
            Property(out, c, c->getPropertyHeader(i), indent + 2, bounds);
        }
        // The last item is followed by a line break only if there was one, as the opening bracket
        // has already ended its line.
        if (c->getNumProperties() > 0)
        {
            out << '\n';
        }
        out << pad << "]}";
        // Compounds end here: the data type and samples read below belong to scalars and arrays
        // only.
        return;
    }
    const AbcA::DataType& dt = h.getDataType();
    out << ",\"kind\":\"" << (h.isScalar() ? "scalar" : "array") << "\",\"pod\":\"" << Util::PODName(dt.getPod())
        << "\",\"extent\":" << unsigned(dt.getExtent()) << ",\"samples\":[";
    const AbcA::TimeSampling& ts = *h.getTimeSampling();
    if (h.isScalar())
    {
        AbcA::ScalarPropertyReaderPtr p = parent->getScalarProperty(h.getName());
        // One buffer of a single point, with room for all elements of its extent, serves every
        // sample; each getSample overwrites it, so the values must be written out before the next
        // read. The const_cast is needed because getData gives read-only access.
        AbcA::ArraySamplePtr buffer = AbcA::AllocateArraySample(dt, AbcA::Dimensions(1));
        const std::size_t listed = bounds.listed(p->getNumSamples(), p->getNumChangedSamples());
        for (std::size_t i = 0; i < listed; ++i)
        {
            p->getSample(static_cast<AbcA::index_t>(i), const_cast<void*>(buffer->getData()));
            out << (i > 0 ? "," : "") << "{\"time\":" << Time(ts.getSampleTime(static_cast<AbcA::index_t>(i)))
                << ",\"values\":";
            Values(out, buffer->getData(), dt.getPod(), dt.getExtent());
            out << '}';
        }
    }
    else
    {
        AbcA::ArrayPropertyReaderPtr p = parent->getArrayProperty(h.getName());
        const std::size_t listed = bounds.listed(p->getNumSamples(), p->getNumChangedSamples());
        for (std::size_t i = 0; i < listed; ++i)
        {
            AbcA::ArraySamplePtr s;
            p->getSample(static_cast<AbcA::index_t>(i), s);
            out << (i > 0 ? "," : "") << "{\"time\":" << Time(ts.getSampleTime(static_cast<AbcA::index_t>(i)))
                << ",\"count\":" << s->getDimensions().numPoints() << ",\"values\":";
            // The element count is points times extent, whereas "count" above gives points alone:
            // 10 points of extent 3 list 30 values.
            Values(out, s->getData(), dt.getPod(), static_cast<std::size_t>(s->getDimensions().numPoints()) * dt.getExtent());
            out << '}';
        }
    }
    out << "]}";
}

// Writes the object's properties before its children, then recurses with two more spaces of
// indent. The same bounds go down the whole tree, so the limit does not depend on where a property
// sits.
void Object(std::ostream& out, const AbcA::ObjectReaderPtr& obj, int indent, const Bounds& bounds)
{
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    out << pad << "{\"path\":";
    JsonString(out, obj->getHeader().getFullName());
    out << ",\"metadata\":";
    MetaDataJson(out, obj->getHeader().getMetaData());
    out << ",\"properties\":[\n";
    AbcA::CompoundPropertyReaderPtr props = obj->getProperties();
    for (std::size_t i = 0; i < props->getNumProperties(); ++i)
    {
        if (i > 0)
        {
            out << ",\n";
        }
        Property(out, props, props->getPropertyHeader(i), indent + 2, bounds);
    }
    if (props->getNumProperties() > 0)
    {
        out << '\n';
    }
    out << pad << "],\"children\":[\n";
    for (std::size_t i = 0; i < obj->getNumChildren(); ++i)
    {
        if (i > 0)
        {
            out << ",\n";
        }
        Object(out, obj->getChild(i), indent + 2, bounds);
    }
    if (obj->getNumChildren() > 0)
    {
        out << '\n';
    }
    out << pad << "]}";
}

} // namespace

void WriteListing(const Abc::IArchive& archive, std::ostream& out, std::size_t maxSamples)
{
    // The assertion throws before anything is written, so an invalid archive leaves the stream
    // untouched.
    ABCA_ASSERT(archive.valid(), "Invalid archive");
    AbcA::ArchiveReaderPtr a = archive.getPtr();
    out << "{\"core\":\"ogawa\",\"archiveMetadata\":";
    MetaDataJson(out, a->getMetaData());
    out << ",\"timeSamplings\":[";
    for (std::size_t i = 0; i < a->getNumTimeSamplings(); ++i)
    {
        const AbcA::TimeSampling& ts = *a->getTimeSampling(i);
        const AbcA::TimeSamplingType& type = ts.getTimeSamplingType();
        out << (i > 0 ? "," : "") << "{\"type\":\""
            << (type.isAcyclic() ? "acyclic" : type.isCyclic() ? "cyclic" : "uniform") << "\",\"timePerCycle\":"
            << (type.isAcyclic() ? std::string("0") : Time(type.getTimePerCycle())) << ",\"times\":[";
        for (std::size_t t = 0; t < ts.getStoredTimes().size(); ++t)
        {
            out << (t > 0 ? "," : "") << Time(ts.getStoredTimes()[t]);
        }
        out << "],\"maxSamples\":" << a->getMaxNumSamplesForTimeSamplingIndex(i) << '}';
    }
    // Starting at 1 lets a property that claims a sample show one even if no sampling records a
    // count.
    Bounds bounds{maxSamples, 1};
    for (std::size_t i = 0; i < a->getNumTimeSamplings(); ++i)
    {
        const AbcA::index_t recorded = a->getMaxNumSamplesForTimeSamplingIndex(i);
        // The limit is the largest count over all samplings: 1, 24 and 100 give 100 for every
        // property. Counts are signed, so anything not positive becomes 0 before the cast, where a
        // negative one would turn into a huge limit. This loop must finish before Object uses the
        // bounds.
        bounds.recorded = std::max(bounds.recorded, recorded > 0 ? static_cast<std::size_t>(recorded) : 0);
    }
    out << "],\"top\":\n";
    Object(out, a->getTop(), 0, bounds);
    out << "}\n";
}

// Holds the whole text in memory and sets no sample limit of its own; for large archives
// WriteListing can stream instead.
std::string Listing(const Abc::IArchive& archive)
{
    std::ostringstream out;
    WriteListing(archive, out);
    return out.str();
}

} // namespace Alembic::Tools
