/*
 * Represents spans of time as a pair of inclusive tick bounds. Intervals are narrowed with &= and
 * widened with +=, and both check Empty first, because the bounds of an empty interval must not be
 * compared like ordinary times. The frame length in ticks is one shared setting, read and changed
 * through the two functions declared here.
 */
#pragma once
// Time in integer ticks (4800 per second) and validity intervals over it.

#include <algorithm>
#include <climits>

using TimeValue = int;

constexpr int TIME_TICKSPERSEC = 4800;
constexpr TimeValue TIME_NegInfinity = INT_MIN;
constexpr TimeValue TIME_PosInfinity = INT_MAX;

int GetTicksPerFrame();
void SetTicksPerFrame(int ticks);
// Integer division drops the remainder: 160 ticks per frame gives 30, 1000 gives 4.
inline int GetFrameRate() { return TIME_TICKSPERSEC / GetTicksPerFrame(); }

class Interval {
public:
    // The default interval is empty, as the host's is.
    constexpr Interval() = default;
    constexpr Interval(TimeValue start, TimeValue end) : start_(start), end_(end) {}

    constexpr TimeValue Start() const { return start_; }
    constexpr TimeValue End() const { return end_; }
    void Set(TimeValue start, TimeValue end)
    {
        start_ = start;
        end_ = end;
    }
    void SetStart(TimeValue start) { start_ = start; }
    void SetEnd(TimeValue end) { end_ = end; }
    void SetInfinite() { Set(TIME_NegInfinity, TIME_PosInfinity); }
    void SetEmpty() { Set(TIME_NegInfinity, TIME_NegInfinity); }
    void SetInstant(TimeValue t) { Set(t, t); }

    // Two forms count as empty: reversed bounds, and both bounds at TIME_NegInfinity, so an
    // instant at that time cannot be represented.
    constexpr bool Empty() const { return start_ > end_ || (start_ == TIME_NegInfinity && end_ == TIME_NegInfinity); }
    constexpr bool InInterval(TimeValue t) const { return !Empty() && t >= start_ && t <= end_; }
    constexpr bool InInterval(const Interval& other) const
    {
        return !other.Empty() && InInterval(other.start_) && InInterval(other.end_);
    }
    constexpr bool IsInfinite() const { return start_ == TIME_NegInfinity && end_ == TIME_PosInfinity; }

    // Intersection.
    Interval& operator&=(const Interval& other)
    {
        if (Empty() || other.Empty()) {
            SetEmpty();
            return *this;
        }
        start_ = std::max(start_, other.start_);
        end_ = std::min(end_, other.end_);
        // [0, 10] and [20, 30] meet at start 20, end 10, which is stored as the standard empty
        // form.
        if (start_ > end_)
            SetEmpty();
        return *this;
    }
    friend Interval operator&(Interval a, const Interval& b) { return a &= b; }
    // Grows the interval to hold t.
    Interval& operator+=(TimeValue t)
    {
        // The minimum with an empty interval's TIME_NegInfinity start would stay there, so t
        // replaces both bounds instead.
        if (Empty())
            SetInstant(t);
        else {
            start_ = std::min(start_, t);
            end_ = std::max(end_, t);
        }
        return *this;
    }
    friend constexpr bool operator==(const Interval& a, const Interval& b)
    {
        // Empty intervals are equal whatever bounds they store.
        return (a.Empty() && b.Empty()) || (a.start_ == b.start_ && a.end_ == b.end_);
    }
    friend constexpr bool operator!=(const Interval& a, const Interval& b) { return !(a == b); }

private:
    TimeValue start_ = TIME_NegInfinity;
    TimeValue end_ = TIME_NegInfinity;
};

constexpr Interval FOREVER(TIME_NegInfinity, TIME_PosInfinity);
constexpr Interval NEVER(TIME_NegInfinity, TIME_NegInfinity);
