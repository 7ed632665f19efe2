/*
 * Wraps a std::vector so that operator[] throws OutOfRangeException for a bad index, while
 * removeAt answers one with false. Pointers from asArrayPtr and the iterators reach the elements
 * without that check. As with the vector, they can dangle once the array grows or shrinks.
 */
#pragma once
// The host's general array (function-publishing parameter lists); indexing is checked.

#include <vector>

#include "platform/max/values/outofrange.h"

namespace MaxSDK {

template <class T>
class Array {
public:
    Array() = default;
    explicit Array(size_t count, const T& value = T()) : items_(count, value) {}

    size_t length() const { return items_.size(); }
    bool isEmpty() const { return items_.empty(); }
    Array& append(const T& value)
    {
        items_.push_back(value);
        return *this;
    }
    bool removeAt(size_t i)
    {
        if (i >= items_.size())
            return false;
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    void removeAll() { items_.clear(); }
    // Growing appends copies of fill after the existing elements; shrinking drops elements from
    // the end.
    void setLengthUsed(size_t count, const T& fill = T()) { items_.resize(count, fill); }

    T& operator[](size_t i) { return items_[Checked(i)]; }
    const T& operator[](size_t i) const { return items_[Checked(i)]; }
    const T* asArrayPtr() const { return items_.data(); }
    T* asArrayPtr() { return items_.data(); }

    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    size_t Checked(size_t i) const
    {
        // The index is unsigned, so a caller's -1 arrives as a huge value and this one test
        // rejects it too.
        if (i >= items_.size())
            throw OutOfRangeException("Argument index out of bounds, passed into a MaxSDK::Array::operator[]");
        return i;
    }

    std::vector<T> items_;
};

}  // namespace MaxSDK
