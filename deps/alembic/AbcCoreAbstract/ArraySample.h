#pragma once

#include <memory>

#include "deps/alembic/AbcCoreAbstract/DataType.h"
#include "deps/alembic/Util/Digest.h"

namespace Alembic::AbcCoreAbstract {

// Identity of a sample's content: equal keys mean equal bytes, so a writer stores them once.
struct ArraySampleKey
{
    std::uint64_t numBytes = 0;
    PlainOldDataType origPOD = Util::kUnknownPOD;
    PlainOldDataType readPOD = Util::kUnknownPOD;
    Util::Digest digest;

    bool operator==(const ArraySampleKey& o) const
    {
        return numBytes == o.numBytes && origPOD == o.origPOD && readPOD == o.readPOD && digest == o.digest;
    }
    bool operator<(const ArraySampleKey& o) const
    {
        if (numBytes != o.numBytes) return numBytes < o.numBytes;
        if (origPOD != o.origPOD) return origPOD < o.origPOD;
        if (readPOD != o.readPOD) return readPOD < o.readPOD;
        return digest < o.digest;
    }
};

// A view of contiguous elements; strings are std::string (or std::wstring) objects.
class ArraySample
{
public:
    using Key = ArraySampleKey;

    ArraySample() = default;
    ArraySample(const void* data, const DataType& dataType, const Dimensions& dims)
        : data_(data), dataType_(dataType), dims_(dims)
    {
    }
    virtual ~ArraySample() = default;

    const void* getData() const { return data_; }
    const DataType& getDataType() const { return dataType_; }
    const Dimensions& getDimensions() const { return dims_; }
    std::size_t size() const { return static_cast<std::size_t>(dims_.numPoints()); }
    bool valid() const { return data_ != nullptr || dims_.numPoints() == 0; }

    // Digest over the stored bytes, as readers of other implementations compute it.
    Key getKey() const;

protected:
    const void* data_ = nullptr;
    DataType dataType_;
    Dimensions dims_;
};

using ArraySamplePtr = std::shared_ptr<ArraySample>;

// Zero-initialised storage for numPoints elements of the data type.
ArraySamplePtr AllocateArraySample(const DataType& dataType, const Dimensions& dims);

// Bytes of a sample as a file stores them: PODs raw, strings each followed by a zero.
void SerializeSample(const void* data, PlainOldDataType pod, std::size_t numPods, std::vector<unsigned char>& out);

} // namespace Alembic::AbcCoreAbstract
