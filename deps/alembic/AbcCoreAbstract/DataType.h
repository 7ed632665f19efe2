/*
 * Describes what one array or scalar element is made of and how many elements a sample has. An
 * element's byte size comes from DataType, a sample's element count from Dimensions, and a reader
 * multiplies count by extent to get the number of PODs.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deps/alembic/Util/PlainOldDataType.h"

namespace Alembic::AbcCoreAbstract {

using Util::chrono_t;
using Util::PlainOldDataType;
using index_t = std::int64_t;

// A POD and how many of them make one element: a V3f is (float32, 3).
class DataType
{
public:
    DataType() = default;
    DataType(PlainOldDataType pod, std::uint8_t extent = 1) : pod_(pod), extent_(extent) {}

    PlainOldDataType getPod() const { return pod_; }
    std::uint8_t getExtent() const { return extent_; }
    // A V3f gives 4 * 3 = 12 bytes; a default DataType gives 0 because its extent is 0.
    std::size_t getNumBytes() const { return Util::PODNumBytes(pod_) * extent_; }

    bool operator==(const DataType& o) const { return pod_ == o.pod_ && extent_ == o.extent_; }
    bool operator!=(const DataType& o) const { return !(*this == o); }

private:
    PlainOldDataType pod_ = Util::kUnknownPOD;
    std::uint8_t extent_ = 0;
};

// Shape of an array sample; rank 1 for every array the schemas write.
class Dimensions
{
public:
    Dimensions() = default;
    explicit Dimensions(std::uint64_t n) : dims_{n} {}
    explicit Dimensions(std::vector<std::uint64_t> dims) : dims_(std::move(dims)) {}

    std::size_t rank() const { return dims_.size(); }
    std::uint64_t operator[](std::size_t i) const { return dims_[i]; }
    const std::uint64_t* rootPtr() const { return dims_.data(); }
    const std::vector<std::uint64_t>& values() const { return dims_; }
    std::uint64_t numPoints() const
    {
        // Rank 0 means no shape was set. Without this case the empty product below would report
        // one point. Dimensions {4, 3} gives 12, and a zero in the list gives 0.
        if (dims_.empty())
        {
            return 0;
        }
        std::uint64_t n = 1;
        for (std::uint64_t d : dims_)
        {
            n *= d;
        }
        return n;
    }

    bool operator==(const Dimensions& o) const { return dims_ == o.dims_; }

private:
    std::vector<std::uint64_t> dims_;
};

} // namespace Alembic::AbcCoreAbstract
