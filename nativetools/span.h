#pragma once
// A non-owning, bounds-checked view: pointer and int32 count. Construction and indexing report the
// failed check and throw std::out_of_range.

#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <type_traits>

#include "nativetools/assert.h"

namespace Tavrin {

template <class T>
class Span {
public:
    using element_type = T;
    using value_type = std::remove_cv_t<T>;
    using iterator = T*;

    Span() = default;

    Span(T* data, int32_t size) : data_(data), size_(size)
    {
        if (data == nullptr ? size != 0 : size < 0) [[unlikely]]
            ReportAssertFailureAndThrow<std::out_of_range>("data == nullptr ? size() == 0 : size() >= 0",
                                                           std::string(), TAVRIN_SOURCE_LOCATION);
    }

    // Any contiguous container with data() and size(); the count is narrowed to int32 and checked.
    template <class Container,
              class = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<Container>, Span> &&
                                       std::is_convertible_v<decltype(std::data(std::declval<Container&>())), T*>>>
    Span(Container&& container)
        : Span(std::data(container), static_cast<int32_t>(std::size(container)))
    {
    }

    // A span of T converts to a span of const T.
    template <class U, class = std::enable_if_t<std::is_same_v<const U, T> && !std::is_same_v<U, T>>>
    Span(const Span<U>& other) : Span(other.data(), other.size())
    {
    }

    Span(const Span& other) : Span(other.data_, other.size_) {}
    Span& operator=(const Span& other) = default;

    T& operator[](int32_t index) const
    {
        if (index < 0 || index >= size_) [[unlikely]]
            ReportAssertFailureAndThrow<std::out_of_range>("0 <= index && index < size()", std::string(),
                                                           TAVRIN_SOURCE_LOCATION);
        return data_[index];
    }

    T* data() const { return data_; }
    int32_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* begin() const { return data_; }
    T* end() const { return data_ + size_; }

private:
    T* data_ = nullptr;
    int32_t size_ = 0;
};

template <class Container>
Span(Container&) -> Span<std::remove_pointer_t<decltype(std::data(std::declval<Container&>()))>>;

}  // namespace Tavrin
