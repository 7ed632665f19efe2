/*
 * Holds a text in narrow or wide form, converts it to the other form on demand, and lets a hash
 * table find it by either. An entry copies its text into NUL-terminated buffers, and the key it
 * hands out points into them, so the key is valid only while those buffers live. Hash looks at a
 * sample of the characters, and the equality of keys then compares the whole text.
 */
#include "nativetools/stringentry.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "nativetools/stringtools.h"

namespace Tavrin {

namespace {

// The 32-bit FNV parameters, used in 64-bit arithmetic, so products wrap at 2^64.
constexpr uint64_t kFnvOffsetBasis = 0x811C9DC5u;
constexpr uint64_t kFnvPrime = 16777619u;

template <class Char>
std::shared_ptr<Char[]> CopyBuffer(const Char* text, size_t length)
{
    // The extra element holds the terminator that strlen and wcslen need when a key is read. An
    // empty view may have a null data pointer, so nothing is copied from it.
    std::shared_ptr<Char[]> buffer(new Char[length + 1]);
    if (length > 0)
        std::memcpy(buffer.get(), text, length * sizeof(Char));
    buffer[length] = Char(0);
    return buffer;
}

bool NarrowEqual(const char* a, const char* b)
{
    const bool aEmpty = !*a;
    const bool bEmpty = !*b;
    if (aEmpty || bEmpty)
        return aEmpty == bEmpty;
    size_t lengthA = std::strlen(a);
    size_t lengthB = std::strlen(b);
    return lengthA == lengthB && std::memcmp(a, b, lengthA) == 0;
}

bool NarrowEqualsWide(const char* narrow, const wchar_t* wide)
{
    std::wstring converted = ToWideString(narrow);
    return CompareStrings(converted.c_str(), wide) == 0;
}

}  // namespace

bool StringsResource::Key::operator==(const Key& other) const
{
    // A key without either form equals only another such key, not the key of an empty text. A
    // mixed pair is compared in wide form.
    const bool hasForm = narrow || wide;
    const bool otherHasForm = other.narrow || other.wide;
    if (!hasForm || !otherHasForm)
        return hasForm == otherHasForm;
    if (narrow && other.narrow)
        return NarrowEqual(narrow, other.narrow);
    if (narrow)
        return NarrowEqualsWide(narrow, other.wide);
    if (other.narrow)
        return NarrowEqualsWide(other.narrow, wide);
    return CompareStrings(wide, other.wide) == 0;
}

uint64_t StringsResource::KeyHash::operator()(const Key& key) const { return Entry::Hash(key); }

StringsResource::Entry::Entry(std::string_view text)
    : narrow(CopyBuffer(text.data(), text.size())), length(static_cast<int64_t>(text.size()))
{
}

StringsResource::Entry::Entry(std::wstring_view text)
    : wide(CopyBuffer(text.data(), text.size())), length(static_cast<int64_t>(text.size()))
{
}

void StringsResource::Entry::EnsureWide()
{
    // Fills this entry only: copies made earlier keep their own null pointer.
    if (!narrow || wide)
        return;
    std::wstring converted = ToWideString(std::string_view(narrow.get(), static_cast<size_t>(length)));
    wide = CopyBuffer(converted.data(), converted.size());
}

void StringsResource::Entry::EnsureNarrow()
{
    // L"café" has 4 characters but 5 bytes in UTF-8, so its narrow form is discarded.
    if (narrow || !wide)
        return;
    std::string converted = ToNarrowString(std::wstring_view(wide.get(), static_cast<size_t>(length)));
    // A text whose narrow form needs more bytes than it has characters keeps only its wide form.
    if (static_cast<int64_t>(converted.size()) == length)
        narrow = CopyBuffer(converted.data(), converted.size());
}

uint64_t StringsResource::Entry::Hash(const Key& key)
{
    uint64_t h = kFnvOffsetBasis;
    if (key.wide) {
        size_t n = std::wcslen(key.wide);
        // Sampling bounds the cost for long texts: 25 characters give step 3 and 9 samples. An
        // ASCII text hashes alike in both forms.
        size_t step = n / 10 + 1;
        for (size_t i = 0; i < n; i += step)
            h = (h * kFnvPrime) ^ static_cast<uint64_t>(static_cast<uint32_t>(key.wide[i]) & 0xFFFFu);
    } else if (key.narrow) {
        size_t n = std::strlen(key.narrow);
        size_t step = n / 10 + 1;
        for (size_t i = 0; i < n; i += step)
            h = (h * kFnvPrime) ^ static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(key.narrow[i])));
    }
    return h;
}

}  // namespace Tavrin
