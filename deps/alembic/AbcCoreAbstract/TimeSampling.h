#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "deps/alembic/AbcCoreAbstract/DataType.h"

namespace Alembic::AbcCoreAbstract {

// Uniform (one time per cycle), cyclic (several) or acyclic (an explicit list of times).
class TimeSamplingType
{
public:
    enum AcyclicFlag { kAcyclic };

    // Identity: uniform, one unit per sample.
    TimeSamplingType() = default;
    explicit TimeSamplingType(chrono_t timePerCycle);
    TimeSamplingType(std::uint32_t numSamplesPerCycle, chrono_t timePerCycle);
    explicit TimeSamplingType(AcyclicFlag);

    static chrono_t AcyclicTimePerCycle() { return std::numeric_limits<chrono_t>::max() / 32.0; }
    static std::uint32_t AcyclicNumSamples() { return std::numeric_limits<std::uint32_t>::max(); }

    bool isUniform() const { return numSamplesPerCycle_ == 1; }
    bool isCyclic() const { return numSamplesPerCycle_ > 1 && numSamplesPerCycle_ != AcyclicNumSamples(); }
    bool isAcyclic() const { return numSamplesPerCycle_ == AcyclicNumSamples(); }
    std::uint32_t getNumSamplesPerCycle() const { return numSamplesPerCycle_; }
    chrono_t getTimePerCycle() const { return timePerCycle_; }

    bool operator==(const TimeSamplingType& o) const
    {
        return numSamplesPerCycle_ == o.numSamplesPerCycle_ && timePerCycle_ == o.timePerCycle_;
    }

private:
    std::uint32_t numSamplesPerCycle_ = 1;
    chrono_t timePerCycle_ = 1.0;
};

class TimeSampling
{
public:
    // Identity sampling: sample i at time i.
    TimeSampling();
    TimeSampling(const TimeSamplingType& type, std::vector<chrono_t> storedTimes);
    // Uniform sampling from a step and a start time.
    TimeSampling(chrono_t timePerCycle, chrono_t startTime);

    const TimeSamplingType& getTimeSamplingType() const { return type_; }
    const std::vector<chrono_t>& getStoredTimes() const { return storedTimes_; }
    std::size_t getNumStoredTimes() const { return storedTimes_.size(); }

    chrono_t getSampleTime(index_t index) const;
    // Index of the last sample at or before time, clamped to [0, numSamples - 1].
    std::pair<index_t, chrono_t> getFloorIndex(chrono_t time, index_t numSamples) const;
    std::pair<index_t, chrono_t> getCeilIndex(chrono_t time, index_t numSamples) const;
    std::pair<index_t, chrono_t> getNearIndex(chrono_t time, index_t numSamples) const;

    bool operator==(const TimeSampling& o) const { return type_ == o.type_ && storedTimes_ == o.storedTimes_; }

private:
    TimeSamplingType type_;
    std::vector<chrono_t> storedTimes_;
};

using TimeSamplingPtr = std::shared_ptr<TimeSampling>;

} // namespace Alembic::AbcCoreAbstract
