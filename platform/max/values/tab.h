/*
 * Wraps a std::vector in a table with int counts and bounds-checked access. Both operator[] and
 * Addr go through Checked, which throws before the storage is touched, while begin and end give
 * raw pointers for loops. Calls that grow or trim the storage can move the entries, so earlier
 * pointers and references must not be kept across them.
 */
#pragma once
// The host's growable table of plain values. Indexing is checked and throws the host's texts.

#include <algorithm>
#include <vector>

#include "platform/max/values/maxtypes.h"
#include "platform/max/values/outofrange.h"

template <class T>
class Tab {
public:
    Tab() = default;

    int Count() const { return static_cast<int>(items_.size()); }
    int Length() const { return Count(); }
    bool empty() const { return items_.empty(); }
    // New entries are value-initialised; with resize false the storage is not trimmed.
    int SetCount(int count, BOOL resize = TRUE)
    {
        items_.resize(static_cast<size_t>(count < 0 ? 0 : count));
        if (resize)
            items_.shrink_to_fit();
        return Count();
    }
    void ZeroCount() { items_.clear(); }
    void Resize(int capacity) { items_.reserve(static_cast<size_t>(capacity < 0 ? 0 : capacity)); }
    void Shrink() { items_.shrink_to_fit(); }

    // Appends count entries copied from items; answers the index of the first one.
    int Append(int count, const T* items, int allocExtra = 0)
    {
        const int at = Count();
        // Makes room for the new entries and allocExtra more, so that many later appends need no
        // reallocation. The source must not lie inside this table.
        if (allocExtra > 0)
            items_.reserve(items_.size() + static_cast<size_t>(count + allocExtra));
        items_.insert(items_.end(), items, items + count);
        return at;
    }
    int Insert(int at, int count, const T* items)
    {
        // An out-of-range position moves to the nearest end, and the position really used is
        // returned.
        at = std::clamp(at, 0, Count());
        items_.insert(items_.begin() + at, items, items + count);
        return at;
    }
    // Removes count entries from start; answers the new count.
    int Delete(int start, int count)
    {
        if (start < 0 || count <= 0 || start >= Count())
            return Count();
        // A run past the end is cut: with 5 entries, start 3 and count 10 give end 5, so two go
        // and 3 is returned.
        const int end = std::min(Count(), start + count);
        items_.erase(items_.begin() + start, items_.begin() + end);
        return Count();
    }
    void Sort(int (*compare)(const void*, const void*))
    {
        // Adapts a three-way comparison to the less-than test std::sort wants; entries that
        // compare equal may change order.
        std::sort(items_.begin(), items_.end(), [compare](const T& a, const T& b) { return compare(&a, &b) < 0; });
    }

    T& operator[](INT_PTR i) { return items_[Checked(i, "Invalid index passed into a Max SDK Tab::operator[]")]; }
    const T& operator[](INT_PTR i) const
    {
        return items_[Checked(i, "Invalid index passed into a Max SDK Tab::operator[]")];
    }
    T* Addr(INT_PTR i) { return &items_[Checked(i, "Invalid index passed into a Max SDK Tab::Addr(const INT_PTR i)")]; }
    const T* Addr(INT_PTR i) const
    {
        return &items_[Checked(i, "Invalid index passed into a Max SDK Tab::Addr(const INT_PTR i)")];
    }

    T* begin() { return items_.data(); }
    T* end() { return items_.data() + items_.size(); }
    const T* begin() const { return items_.data(); }
    const T* end() const { return items_.data() + items_.size(); }

private:
    size_t Checked(INT_PTR i, const char* text) const
    {
        // An index equal to Count() is refused too, so Addr cannot give the end pointer.
        if (i < 0 || static_cast<size_t>(i) >= items_.size())
            throw MaxSDK::OutOfRangeException(text);
        return static_cast<size_t>(i);
    }

    std::vector<T> items_;
};
