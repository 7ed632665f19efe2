/*
 * Maps sample indices to times and times back to indices. Constructors validate the type and the
 * stored times, and getSampleTime turns an index into a time by repeating the stored times once
 * per cycle. The floor search calls it instead of reading the list, so one search serves uniform,
 * cyclic and acyclic samplings; ceil and near are built on floor.
 */
#include "deps/alembic/AbcCoreAbstract/TimeSampling.h"

#include <cmath>

#include "deps/alembic/Util/Exception.h"

namespace Alembic::AbcCoreAbstract {

TimeSamplingType::TimeSamplingType(chrono_t timePerCycle) : numSamplesPerCycle_(1), timePerCycle_(timePerCycle)
{
    // Written so that NaN fails too, as does infinity.
    ABCA_ASSERT(timePerCycle > 0.0 && timePerCycle < AcyclicTimePerCycle(), "Invalid time per cycle: " << timePerCycle);
}

TimeSamplingType::TimeSamplingType(std::uint32_t numSamplesPerCycle, chrono_t timePerCycle)
    : numSamplesPerCycle_(numSamplesPerCycle), timePerCycle_(timePerCycle)
{
    // Either marker makes the type acyclic and both fields are then set, so isAcyclic and
    // operator== agree however it was requested.
    if (numSamplesPerCycle == AcyclicNumSamples() || timePerCycle == AcyclicTimePerCycle())
    {
        numSamplesPerCycle_ = AcyclicNumSamples();
        timePerCycle_ = AcyclicTimePerCycle();
        return;
    }
    ABCA_ASSERT(numSamplesPerCycle > 0, "Samples per cycle must be at least 1");
    ABCA_ASSERT(timePerCycle > 0.0 && timePerCycle < AcyclicTimePerCycle(), "Invalid time per cycle: " << timePerCycle);
}

TimeSamplingType::TimeSamplingType(AcyclicFlag)
    : numSamplesPerCycle_(AcyclicNumSamples()), timePerCycle_(AcyclicTimePerCycle())
{
}

TimeSampling::TimeSampling() : storedTimes_{0.0} {}

TimeSampling::TimeSampling(const TimeSamplingType& type, std::vector<chrono_t> storedTimes)
    : type_(type), storedTimes_(std::move(storedTimes))
{
    ABCA_ASSERT(!storedTimes_.empty(), "A time sampling needs at least one stored time");
    if (!type_.isAcyclic())
    {
        // getSampleTime uses the number of stored times as the cycle length, so the two must
        // match.
        ABCA_ASSERT(storedTimes_.size() == type_.getNumSamplesPerCycle(),
                    "Stored times do not match the samples per cycle: " << storedTimes_.size());
    }
    for (std::size_t i = 1; i < storedTimes_.size(); ++i)
    {
        ABCA_ASSERT(storedTimes_[i - 1] < storedTimes_[i], "Stored times must increase");
    }
}

TimeSampling::TimeSampling(chrono_t timePerCycle, chrono_t startTime)
    : type_(timePerCycle), storedTimes_{startTime}
{
}

chrono_t TimeSampling::getSampleTime(index_t index) const
{
    if (type_.isAcyclic())
    {
        ABCA_ASSERT(index >= 0 && static_cast<std::size_t>(index) < storedTimes_.size(),
                    "Sample index " << index << " is past the " << storedTimes_.size() << " acyclic times");
        return storedTimes_[static_cast<std::size_t>(index)];
    }
    const index_t perCycle = static_cast<index_t>(storedTimes_.size());
    // Rounds towards minus infinity so that within stays in [0, perCycle). With times {0, 0.25,
    // 0.5} and cycle 1, index 7 is cycle 2, within 1, time 2.25; index -1 is cycle -1, within 2,
    // time -0.5.
    const index_t cycle = index >= 0 ? index / perCycle : -((-index + perCycle - 1) / perCycle);
    const index_t within = index - cycle * perCycle;
    return storedTimes_[static_cast<std::size_t>(within)] + type_.getTimePerCycle() * static_cast<chrono_t>(cycle);
}

std::pair<index_t, chrono_t> TimeSampling::getFloorIndex(chrono_t time, index_t numSamples) const
{
    if (numSamples <= 0)
    {
        return {0, getSampleTime(0)};
    }
    // Binary search over the monotonic sample times; exact for every sampling type.
    index_t lo = 0;
    index_t hi = numSamples - 1;
    if (time <= getSampleTime(0))
    {
        return {0, getSampleTime(0)};
    }
    if (time >= getSampleTime(hi))
    {
        return {hi, getSampleTime(hi)};
    }
    // Holds time(lo) <= time < time(hi), set up by the two early returns. With step 1, start 0,
    // ten samples and time 3.5, (lo, hi) goes (0, 9), (0, 4), (2, 4), (3, 4) and index 3 is
    // returned.
    while (hi - lo > 1)
    {
        const index_t mid = lo + (hi - lo) / 2;
        if (getSampleTime(mid) <= time)
        {
            lo = mid;
        }
        else
        {
            hi = mid;
        }
    }
    return {lo, getSampleTime(lo)};
}

std::pair<index_t, chrono_t> TimeSampling::getCeilIndex(chrono_t time, index_t numSamples) const
{
    auto floor = getFloorIndex(time, numSamples);
    // Past the last sample there is no next one, so the last is returned although it lies before
    // time.
    if (floor.second < time && floor.first + 1 < numSamples)
    {
        return {floor.first + 1, getSampleTime(floor.first + 1)};
    }
    return floor;
}

std::pair<index_t, chrono_t> TimeSampling::getNearIndex(chrono_t time, index_t numSamples) const
{
    auto floor = getFloorIndex(time, numSamples);
    auto ceil = getCeilIndex(time, numSamples);
    // A tie goes to the earlier sample.
    return std::fabs(time - floor.second) <= std::fabs(ceil.second - time) ? floor : ceil;
}

} // namespace Alembic::AbcCoreAbstract
