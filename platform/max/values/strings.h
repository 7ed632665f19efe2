#pragma once
// The host's string: UTF-8 text in a std::string, with the host's member names. MCHAR is char here;
// text that leaves the host in 2-byte units is converted where it is written.

#include <cstdarg>
#include <string>
#include <string_view>

using MCHAR = char;

#ifndef _T
#define _T(text) text
#endif
#ifndef _M
#define _M(text) text
#endif

class MSTR {
public:
    MSTR() = default;
    MSTR(const char* text) : text_(text ? text : "") {}
    MSTR(std::string text) : text_(std::move(text)) {}
    MSTR(std::string_view text) : text_(text) {}

    const char* data() const { return text_.c_str(); }
    operator const char*() const { return text_.c_str(); }
    const std::string& str() const { return text_; }
    int Length() const { return static_cast<int>(text_.size()); }
    int length() const { return Length(); }
    bool isNull() const { return text_.empty(); }
    void Resize(int length) { text_.resize(length < 0 ? 0 : static_cast<size_t>(length)); }

    char& operator[](int i) { return text_[static_cast<size_t>(i)]; }
    char operator[](int i) const { return text_[static_cast<size_t>(i)]; }

    MSTR& operator=(const char* text)
    {
        text_ = text ? text : "";
        return *this;
    }
    MSTR& operator+=(const MSTR& other)
    {
        text_ += other.text_;
        return *this;
    }
    friend MSTR operator+(MSTR a, const MSTR& b) { return a += b; }
    friend bool operator==(const MSTR& a, const MSTR& b) { return a.text_ == b.text_; }
    friend bool operator!=(const MSTR& a, const MSTR& b) { return a.text_ != b.text_; }
    friend bool operator==(const MSTR& a, const char* b) { return a.text_ == (b ? b : ""); }
    friend bool operator!=(const MSTR& a, const char* b) { return !(a == b); }
    friend bool operator<(const MSTR& a, const MSTR& b) { return a.text_ < b.text_; }

    // printf-style formatting into this string; returns the new length.
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int vprintf(const char* format, va_list args);

    MSTR Substr(int start, int count) const;
    int first(char c) const;
    int last(char c) const;
    void toUpper();
    void toLower();

private:
    std::string text_;
};

using TSTR = MSTR;
using WStr = MSTR;
