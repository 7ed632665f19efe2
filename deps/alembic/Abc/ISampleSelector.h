/*
 * Holds a request for one sample, made either by index or by time, and turns it into an index once
 * the property's time sampling and sample count are known.
 */
#pragma once

#include "deps/alembic/Abc/Foundation.h"

namespace Alembic::Abc {

// Picks a sample by index, or by time with a rounding rule.
class ISampleSelector
{
public:
    enum TimeIndexType
    {
        kFloorIndex,
        kCeilIndex,
        kNearIndex
    };

    ISampleSelector() = default;
    ISampleSelector(index_t index) : index_(index) {}
    // Without this overload a plain int would convert equally well to index_t and chrono_t, and
    // the call would be ambiguous.
    ISampleSelector(int index) : index_(index) {}
    explicit ISampleSelector(chrono_t time, TimeIndexType type = kNearIndex)
        : index_(-1), time_(time), type_(type), byTime_(true)
    {
    }

    index_t getIndex(const TimeSamplingPtr& ts, index_t numSamples) const
    {
        if (!byTime_)
        {
            // An index is returned as given, not compared with numSamples; the default selector
            // therefore asks for sample 0.
            return index_;
        }
        ABCA_ASSERT(ts, "No time sampling to select by time");
        switch (type_)
        {
        case kFloorIndex: return ts->getFloorIndex(time_, numSamples).first;
        case kCeilIndex: return ts->getCeilIndex(time_, numSamples).first;
        default: return ts->getNearIndex(time_, numSamples).first;
        }
    }
    index_t getRequestedIndex() const { return index_; }
    chrono_t getRequestedTime() const { return time_; }

private:
    index_t index_ = 0;
    chrono_t time_ = 0.0;
    TimeIndexType type_ = kNearIndex;
    bool byTime_ = false;
};

} // namespace Alembic::Abc
