/*
 * Formats, slices, searches and changes the case of the text held in one std::string, with lengths
 * and positions counted in bytes and -1 standing for a failed format or search.
 */
#include "platform/max/values/strings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

int MSTR::printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = vprintf(format, args);
    va_end(args);
    return length;
}

int MSTR::vprintf(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures, and runs on a copy because it uses up its argument list, which
    // the second pass still needs.
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0) {
        text_.clear();
        return -1;
    }
    // The extra byte takes the terminator the second pass writes; the resize below drops it again,
    // so "abc" is sized 4, then 3.
    text_.assign(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(text_.data(), text_.size(), format, args);
    text_.resize(static_cast<size_t>(needed));
    return needed;
}

MSTR MSTR::Substr(int start, int count) const
{
    if (start < 0 || start >= Length() || count <= 0)
        return MSTR();
    return MSTR(text_.substr(static_cast<size_t>(start), static_cast<size_t>(count)));
}

int MSTR::first(char c) const
{
    const size_t at = text_.find(c);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int MSTR::last(char c) const
{
    const size_t at = text_.rfind(c);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

void MSTR::toUpper()
{
    std::transform(text_.begin(), text_.end(), text_.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
}

void MSTR::toLower()
{
    std::transform(text_.begin(), text_.end(), text_.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
}
