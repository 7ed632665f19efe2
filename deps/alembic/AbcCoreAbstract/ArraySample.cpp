/*
 * Computes the content key of an array sample, turns samples into the bytes a file stores, and
 * allocates samples that own their memory. Strings take a detour: their objects do not hold the
 * text as one flat block, so getKey first runs them through SerializeSample and hashes the result.
 * Other PODs are hashed where they lie.
 */
#include "deps/alembic/AbcCoreAbstract/ArraySample.h"

#include <cstring>
#include <string>
#include <vector>

#include "deps/alembic/Util/Exception.h"

namespace Alembic::AbcCoreAbstract {

namespace {

// Owns its elements in one of three vectors, chosen by POD; the other two stay empty. data_ points
// into the chosen vector, so that vector must not be resized after construction.
class OwnedArraySample : public ArraySample
{
public:
    // The base starts with null data because the vectors do not exist until the base is built; the
    // body then sets data_.
    OwnedArraySample(const DataType& dataType, const Dimensions& dims) : ArraySample(nullptr, dataType, dims)
    {
        // Counts PODs, not elements: 10 points of V3f give n = 30, and so 120 bytes in the default
        // case.
        const std::size_t n = static_cast<std::size_t>(dims.numPoints()) * dataType.getExtent();
        switch (dataType.getPod())
        {
        case Util::kStringPOD:
            strings_.resize(n);
            data_ = strings_.data();
            break;
        case Util::kWstringPOD:
            wstrings_.resize(n);
            data_ = wstrings_.data();
            break;
        default:
            bytes_.assign(n * Util::PODNumBytes(dataType.getPod()), 0);
            data_ = bytes_.data();
            break;
        }
    }

private:
    std::vector<unsigned char> bytes_;
    std::vector<std::string> strings_;
    std::vector<std::wstring> wstrings_;
};

} // namespace

void SerializeSample(const void* data, PlainOldDataType pod, std::size_t numPods, std::vector<unsigned char>& out)
{
    out.clear();
    if (pod == Util::kStringPOD)
    {
        const std::string* s = static_cast<const std::string*>(data);
        for (std::size_t i = 0; i < numPods; ++i)
        {
            // A zero marks the end of each string in the output, so one inside the text would read
            // back as two strings. "ab" and "c" become the five bytes a, b, 0, c, 0.
            ABCA_ASSERT(s[i].find('\0') == std::string::npos, "Illegal NULL character found in string data");
            out.insert(out.end(), s[i].begin(), s[i].end());
            out.push_back(0);
        }
    }
    else if (pod == Util::kWstringPOD)
    {
        const std::wstring* s = static_cast<const std::wstring*>(data);
        for (std::size_t i = 0; i < numPods; ++i)
        {
            ABCA_ASSERT(s[i].find(L'\0') == std::wstring::npos, "Illegal NULL character found in wstring data");
            for (wchar_t c : s[i])
            {
                // Each character takes four bytes in the machine's byte order, whatever the
                // platform's width of wchar_t.
                const std::int32_t v = static_cast<std::int32_t>(c);
                const unsigned char* b = reinterpret_cast<const unsigned char*>(&v);
                out.insert(out.end(), b, b + 4);
            }
            // The terminator is as wide as a character, so L"ab" takes 12 bytes in all.
            out.insert(out.end(), 4, 0);
        }
    }
    else
    {
        const std::size_t n = numPods * Util::PODNumBytes(pod);
        const unsigned char* b = static_cast<const unsigned char*>(data);
        out.assign(b, b + n);
    }
}

ArraySample::Key ArraySample::getKey() const
{
    Key key;
    const std::size_t numPods = static_cast<std::size_t>(dims_.numPoints()) * dataType_.getExtent();
    key.origPOD = dataType_.getPod();
    key.readPOD = key.origPOD;
    // For strings this depends on the element count and not on the text, so strings of different
    // length are told apart by the digest.
    key.numBytes = static_cast<std::uint64_t>(dataType_.getNumBytes() * dims_.numPoints());
    if (key.origPOD == Util::kStringPOD || key.origPOD == Util::kWstringPOD)
    {
        std::vector<unsigned char> bytes;
        SerializeSample(data_, key.origPOD, numPods, bytes);
        // Other readers and writers hash a wide-string sample over as many bytes as it has
        // characters (terminators included), not over all its bytes; equal samples must match theirs.
        const std::size_t hashed = key.origPOD == Util::kWstringPOD ? bytes.size() / 4 : bytes.size();
        // A single L"ab" serialises to 12 bytes, of which the first 3 are hashed; a narrow "ab" is
        // hashed over all 3 of its bytes.
        key.digest = Util::Murmur3_128(bytes.data(), hashed);
    }
    else
    {
        key.digest = Util::Murmur3_128(data_, static_cast<std::size_t>(key.numBytes));
    }
    return key;
}

ArraySamplePtr AllocateArraySample(const DataType& dataType, const Dimensions& dims)
{
    return std::make_shared<OwnedArraySample>(dataType, dims);
}

} // namespace Alembic::AbcCoreAbstract
