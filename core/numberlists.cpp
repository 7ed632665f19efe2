/*
 * Converts between number lists and delimited wide text. Both join functions share one
 * stream-based template. Both split functions cut the text and hand each piece to the same
 * single-number reader that callers can use directly, so a lone number and a list element are
 * parsed alike.
 */
#include "core/numberlists.h"

#include <locale>
#include <sstream>
#include <stdexcept>

#include "nativetools/log.h"
#include "nativetools/stringtools.h"

namespace Tavrin::Core {

namespace {

template <class T>
std::wstring Join(Span<const T> values, wchar_t separator)
{
    std::wostringstream stream;
    // A new stream takes the global locale, which could add digit grouping or a decimal comma that
    // clashes with the separator.
    stream.imbue(std::locale::classic());
    for (int32_t i = 0; i < values.size(); ++i) {
        if (i > 0 && separator != NoSeparator)
            stream << separator;
        stream << values.data()[i];
    }
    return stream.str();
}

// The throwing readers carry the reason in their exception; it is logged here and never passed on.
template <class T, class Reader>
bool ReadNumber(std::wstring_view text, T& value, Reader reader)
{
    const std::string narrow = ToLatin1String(text);
    try {
        // Assigned only after the reader returns, so a throw leaves the caller's value as it was.
        value = reader(narrow);
        return true;
    } catch (const std::exception& error) {
        TAVRIN_LOG_WARNING("Cannot read \"{}\" as a number: {}", ToNarrowString(text), error.what());
    }
    return false;
}

template <class T, class Reader>
bool SplitToNumbers(std::wstring_view text, wchar_t delimiter, std::vector<T>& values, Reader reader)
{
    values.clear();
    size_t start = 0;
    // With ',' as delimiter, "1,2," gives "1" and "2"; start is then 4, the text's size, so the
    // loop ends without a third piece. Empty text never enters the loop and succeeds with an empty
    // list.
    while (start < text.size()) {
        size_t end = text.find(delimiter, start);
        if (end == std::wstring_view::npos)
            end = text.size();
        T value{};
        if (!reader(text.substr(start, end - start), value)) {
            values.clear();
            return false;
        }
        values.push_back(value);
        start = end + 1;
    }
    return true;
}

}  // namespace

std::wstring JoinFloats(Span<const float> values, wchar_t separator)
{
    return Join(values, separator);
}

std::wstring JoinInts(Span<const int32_t> values, wchar_t separator)
{
    return Join(values, separator);
}

bool ReadIntText(std::wstring_view text, int32_t& value)
{
    return ReadNumber(text, value, [](const std::string& narrow) { return StringToInt(narrow); });
}

bool ReadFloatText(std::wstring_view text, float& value)
{
    return ReadNumber(text, value,
                      [](const std::string& narrow) { return static_cast<float>(StringToDouble(narrow)); });
}

bool SplitToFloats(std::wstring_view text, wchar_t delimiter, std::vector<float>& values)
{
    return SplitToNumbers(text, delimiter, values, ReadFloatText);
}

bool SplitToInts(std::wstring_view text, wchar_t delimiter, std::vector<int32_t>& values)
{
    return SplitToNumbers(text, delimiter, values, ReadIntText);
}

}  // namespace Tavrin::Core
