/*
 * Converts text between UTF-8, UTF-16, Latin-1, Base64, hexadecimal and numbers, and compares,
 * trims, splits, reads and writes it. The work that is the same for char and wchar_t, or for the
 * throwing and the non-throwing parsers, sits in helpers at the top; many public functions only
 * choose a character type, a policy or a way to report failure. Wide strings are treated as UTF-16
 * units even where wchar_t has 32 bits, so a character above 0xFFFF is produced as two elements.
 * The number parsers copy their view into a TemporaryCString first, because the C library needs a
 * terminator. The only shared state is the "C" locale they use, created at the first parse.
 */
#include "nativetools/stringtools.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <locale.h>
#include <sstream>
#include <stdexcept>

namespace Tavrin {

namespace {

// Stands in for values above 0x10FFFF, the end of the Unicode range.
constexpr uint32_t kReplacementCharacter = 0xFFFD;

// A UTF-16 pair is a high surrogate followed by a low one, each carrying ten bits of the code
// point less 0x10000.
bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The caller must keep c at or below 0x10FFFF. The first byte carries the length mark and the top
// bits, each later byte six more bits: 0x20AC becomes E2 82 AC. Surrogate values are encoded like
// other three-byte values, which EncodeUtf8 relies on to keep them.
void AppendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// loneSurrogate: what a surrogate without its partner becomes (itself, or the default character).
std::string EncodeUtf8(std::wstring_view text, bool keepLoneSurrogates)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        // A pair is joined into one code point and the low half is consumed by ++i: D83D DE00
        // gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(static_cast<uint32_t>(text[i + 1]))) {
            uint32_t low = static_cast<uint32_t>(text[++i]);
            AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            // Kept surrogates take the three-byte form, from which Utf8ToUtf16 restores the same
            // unit. The '?' form cannot be turned back.
            if (keepLoneSurrogates)
                AppendUtf8(out, c);
            else
                out.push_back('?');
        } else if (c > 0x10FFFF) {
            // Reached only where wchar_t is wider than 16 bits.
            AppendUtf8(out, kReplacementCharacter);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

void AppendUtf16(std::wstring& out, uint32_t c)
{
    if (c < 0x10000) {
        out.push_back(static_cast<wchar_t>(c));
    } else {
        // Taking off 0x10000 leaves 20 bits, ten for each half: 0x1F600 becomes 0xF600, which
        // splits into D83D and DE00.
        c -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    }
}

locale_t NumberClassicLocale()
{
    // The "C" locale makes "." the decimal point whatever locale the process has set. The static
    // is initialised once, also when threads arrive together, and stays allocated until the
    // process ends.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// Parses with the C library on a NUL-terminated copy; false when nothing was read or out of range.
enum class ParseResult { Ok, Invalid, OutOfRange };

// Follows strtoll: leading white space is skipped and parsing stops at the first character that
// does not fit, so "12ab" gives 12. The parameter out is written only for Ok.
ParseResult ParseInt64(std::string_view text, int64_t& out)
{
    TemporaryCString copy(text);
    char* end = nullptr;
    // strtoll_l sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise be taken for a failure of this call.
    errno = 0;
    long long value = strtoll_l(copy.c_str(), &end, 10, NumberClassicLocale());
    // An end pointer still at the start means that no digits were read. This is tested first,
    // since the returned 0 would otherwise look like a parsed value.
    if (end == copy.c_str())
        return ParseResult::Invalid;
    if (errno == ERANGE)
        return ParseResult::OutOfRange;
    out = value;
    return ParseResult::Ok;
}

ParseResult ParseInt32(std::string_view text, int32_t& out)
{
    int64_t value = 0;
    // 2147483648 parses as an int64 but is one above INT32_MAX, so it is reported as OutOfRange
    // and not narrowed.
    ParseResult result = ParseInt64(text, value);
    if (result != ParseResult::Ok)
        return result;
    // long is 64 bits here, so the int32 range is not checked by the C library.
    if (value < INT32_MIN || value > INT32_MAX)
        return ParseResult::OutOfRange;
    out = static_cast<int32_t>(value);
    return ParseResult::Ok;
}

// Takes what strtod takes, including exponents, hexadecimal floats, "inf" and "nan", and ignores
// text after the number. "1e400" overflows and is OutOfRange.
ParseResult ParseDouble(std::string_view text, double& out)
{
    TemporaryCString copy(text);
    char* end = nullptr;
    errno = 0;
    double value = strtod_l(copy.c_str(), &end, NumberClassicLocale());
    if (end == copy.c_str())
        return ParseResult::Invalid;
    if (errno == ERANGE)
        return ParseResult::OutOfRange;
    out = value;
    return ParseResult::Ok;
}

// Turns a parse result into a value or an exception. The messages come from the caller because
// they name the public function that was called.
template <class T>
T ParseOrThrow(ParseResult (*parse)(std::string_view, T&), std::string_view text, const char* invalid,
               const char* outOfRange)
{
    T value{};
    switch (parse(text, value)) {
    case ParseResult::Invalid:
        throw std::invalid_argument(invalid);
    case ParseResult::OutOfRange:
        throw std::out_of_range(outOfRange);
    case ParseResult::Ok:
        break;
    }
    return value;
}

// The position of a character is its six-bit value. Base64Value is the inverse of this table, so
// the two must change together.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int32_t Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Calls put(byte) for every decoded byte until it returns false.
template <class Put>
void DecodeBase64(std::string_view text, Put&& put)
{
    // bits is never masked: old bits move out at the top, and at most the low 12 are still needed.
    // For "TWFu", T (19) and W (22) make 0x4D6 with 12 bits, so the first byte is 0x4D and 4 bits
    // wait for the next character.
    uint32_t bits = 0;
    int32_t bitCount = 0;
    for (char c : text) {
        int32_t value = Base64Value(c);
        // Padding, line breaks and other characters outside the alphabet are skipped, not treated
        // as an end or an error. Fewer than 8 bits left over at the end are dropped.
        if (value < 0)
            continue;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            if (!put(static_cast<char>((bits >> bitCount) & 0xFF)))
                return;
        }
    }
}

// Written with ASCII ranges so that the result depends neither on the locale nor on the sign of
// char.
bool IsAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <class Char, class Stream>
void ReadLinesImpl(Stream& stream, std::vector<std::basic_string<Char>>& lines)
{
    std::basic_string<Char> line;
    // getline splits at LF only, so the CR of a CR LF pair is still at the end of the line and one
    // is removed. A CR inside a line stays, and a final LF adds no empty line.
    while (std::getline(stream, line, static_cast<Char>('\n'))) {
        if (!line.empty() && line.back() == static_cast<Char>('\r'))
            line.pop_back();
        lines.push_back(line);
    }
}

// Normalises line ends to CR LF and ends the last line too: "a\nb" becomes "a\r\nb\r\n".
template <class Char, class Stream>
std::basic_string<Char> ReadAllLinesImpl(Stream& stream)
{
    std::vector<std::basic_string<Char>> lines;
    ReadLinesImpl<Char>(stream, lines);
    std::basic_string<Char> text;
    for (const auto& line : lines) {
        text += line;
        text.push_back(static_cast<Char>('\r'));
        text.push_back(static_cast<Char>('\n'));
    }
    return text;
}

template <class Char, class Stream>
bool WriteLinesImpl(Stream& stream, const std::vector<std::basic_string<Char>>& lines,
                    std::basic_string_view<Char> lineEnd)
{
    // Flushing after each line brings a failure of the device into the stream state at once, so
    // the next pass stops instead of writing on. The line end also follows the last line.
    for (const auto& line : lines) {
        if (!stream.good())
            break;
        stream << line << lineEnd;
        stream.flush();
    }
    return stream.good();
}

template <class Char>
std::basic_string_view<Char> TrimImpl(std::basic_string_view<Char> text, std::basic_string_view<Char> set)
{
    // The result is a view into text, so it lives no longer than text does. When set covers the
    // whole text, it is an empty view at the end of text; otherwise "  ab " gives first 2, last 3
    // and length 2.
    size_t first = text.find_first_not_of(set);
    if (first == std::basic_string_view<Char>::npos)
        return text.substr(text.size());
    size_t last = text.find_last_not_of(set);
    return text.substr(first, last - first + 1);
}

// Calls the callback again with a doubled buffer while the last element comes back nonzero, the
// sign that the text reached the end. Capacities run from 256 to 16384, so there may be seven
// calls, and the callback must be able to produce its text anew each time.
template <class Char, class Callback>
std::basic_string<Char> GetBufferedTextImpl(Callback callback, void* first, void* second)
{
    constexpr uint32_t kMaxCapacity = 16384;
    std::vector<Char> buffer;
    for (uint32_t capacity = 256;; capacity *= 2) {
        // Zeroing the buffer for each call means that elements the callback leaves alone end the
        // text.
        buffer.assign(capacity, Char(0));
        callback(buffer.data(), capacity, first, second);
        bool full = buffer[capacity - 1] != Char(0);
        if (!full || capacity >= kMaxCapacity)
            break;
    }
    // The bound on the buffer size matters at the largest capacity, where a full buffer is
    // accepted and may hold no terminator.
    size_t length = 0;
    while (length < buffer.size() && buffer[length] != Char(0))
        ++length;
    return std::basic_string<Char>(buffer.data(), length);
}

}  // namespace

std::wstring ToWideString(std::string_view text) { return Utf8ToUtf16(text); }

// Meant for text whose lone surrogates may turn into '?'; Utf16ToUtf8 is the variant that keeps
// them.
std::string ToNarrowString(std::wstring_view text) { return EncodeUtf8(text, false); }

std::string ToNarrowString(const wchar_t* text)
{
    // A wstring_view cannot be built from a null pointer, so null becomes an empty string here.
    if (!text)
        return {};
    return ToNarrowString(std::wstring_view(text));
}

// Gives exactly one byte for each wchar_t. Whatever does not fit becomes 0xFF, which is also the
// code of a real Latin-1 character, so the result cannot always be turned back.
std::string ToLatin1String(std::wstring_view text)
{
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        out[i] = static_cast<char>(c < 256 ? c : 0xFF);
    }
    return out;
}

std::string Utf16ToUtf8(std::wstring_view text) { return EncodeUtf8(text, true); }

std::wstring Utf8ToUtf16(std::string_view text)
{
    std::wstring out;
    // One sequence never yields more units than it has bytes (four bytes give at most two), so
    // this reservation is enough.
    out.reserve(text.size());
    const size_t n = text.size();
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into huge
    // values.
    auto byteAt = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i])); };
    size_t i = 0;
    while (i < n) {
        // extra is the number of bytes that follow the lead byte. ASCII and bytes that start no
        // sequence leave it 0 and are copied as a unit of the same value. C3 A9 has extra 1 and
        // gives (3 << 6) | 0x29 = 0xE9.
        uint32_t lead = byteAt(i);
        size_t extra = 0;
        if (lead >= 0xC1 && lead <= 0xDF)
            extra = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
            extra = 2;
        else if (lead >= 0xF0 && lead <= 0xF7)
            extra = 3;
        // A sequence cut off by the end of the input passes through byte by byte.
        if (extra == 0 || i + extra >= n) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        uint32_t c = 0;
        if (extra == 1) {
            c = ((lead & 0x1F) << 6) | (byteAt(i + 1) & 0x3F);
        } else if (extra == 2) {
            c = ((lead & 0x0F) << 12) | ((byteAt(i + 1) & 0x3F) << 6) | (byteAt(i + 2) & 0x3F);
        } else {
            c = ((lead & 0x07) << 18) | ((byteAt(i + 1) & 0x3F) << 12) | ((byteAt(i + 2) & 0x3F) << 6) |
                (byteAt(i + 3) & 0x3F);
            // Four bytes carry 21 bits and can reach 0x1FFFFF, which a surrogate pair cannot
            // express.
            if (c > 0x10FFFF)
                c = kReplacementCharacter;
        }
        AppendUtf16(out, c);
        i += extra + 1;
    }
    return out;
}

// Splits an element above 0xFFFF into a pair, as occurs where wchar_t has 32 bits. Surrogates
// already in the text pass through unchanged, so a text that is already in UTF-16 units keeps its
// length.
std::u16string ToUtf16Units(std::wstring_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        uint32_t c = static_cast<uint32_t>(w);
        if (c > 0x10FFFF) {
            out.push_back(static_cast<char16_t>(kReplacementCharacter));
        } else if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::wstring FromUtf16Units(std::u16string_view units)
{
    std::wstring out;
    out.reserve(units.size());
    // Widens unit by unit: pairs stay two elements, as in the strings Utf8ToUtf16 makes.
    for (char16_t c : units)
        out.push_back(static_cast<wchar_t>(c));
    return out;
}

std::string ToBase64(const void* bytes, uint32_t length)
{
    const auto* data = static_cast<const unsigned char*>(bytes);
    // The string starts as nothing but '=', so the positions the code below leaves unwritten are
    // the padding. The cast widens length before 2 is added, where size_t is larger.
    std::string out(4 * ((static_cast<size_t>(length) + 2) / 3), '=');
    size_t o = 0;
    uint32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out[o++] = kBase64Alphabet[(v >> 18) & 63];
        out[o++] = kBase64Alphabet[(v >> 12) & 63];
        out[o++] = kBase64Alphabet[(v >> 6) & 63];
        out[o++] = kBase64Alphabet[v & 63];
    }
    uint32_t rest = length - i;
    // One byte left fills two characters and two bytes fill three. For the single byte 0x4D, v is
    // 0x4D0000 and the values 19 and 16 give "TQ==".
    if (rest == 1) {
        uint32_t v = uint32_t(data[i]) << 16;
        out[o++] = kBase64Alphabet[(v >> 18) & 63];
        out[o++] = kBase64Alphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
        out[o++] = kBase64Alphabet[(v >> 18) & 63];
        out[o++] = kBase64Alphabet[(v >> 12) & 63];
        out[o++] = kBase64Alphabet[(v >> 6) & 63];
    }
    return out;
}

// Has no failure result: characters outside the alphabet are skipped, so text without any valid
// character gives an empty string.
std::string FromBase64(std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 3 / 4);
    DecodeBase64(text, [&](char byte) {
        out.push_back(byte);
        return true;
    });
    return out;
}

uint32_t FromBase64Into(std::string_view text, void* buffer, int32_t capacity)
{
    auto* out = static_cast<char*>(buffer);
    // A zero or negative capacity becomes limit 0, and the buffer is then never written.
    const uint32_t limit = capacity > 0 ? static_cast<uint32_t>(capacity) : 0;
    uint32_t count = 0;
    bool overflow = false;
    DecodeBase64(text, [&](char byte) {
        if (count >= limit) {
            overflow = true;
            return false;
        }
        out[count++] = byte;
        return true;
    });
    // limit + 1 tells the caller that the data did not fit; the true size is not computed. With
    // capacity 2, "TWFu" writes two bytes and returns 3. No terminator is added.
    return overflow ? limit + 1 : count;
}

std::string ToHexString(const void* bytes, uint32_t length, uint32_t groupSize, char separator,
                        uint32_t lineLength)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto* data = static_cast<const unsigned char*>(bytes);
    // A zero groupSize or a NUL separator turns grouping off, which also guards the division in
    // the reserve below.
    const bool separators = groupSize != 0 && separator != '\0';
    std::string out;
    out.reserve(2 * static_cast<size_t>(length) + (separators ? length / groupSize + 1 : 0) +
                (lineLength ? length / lineLength + 1 : 0));
    uint32_t inLine = 0;
    uint32_t inGroup = 0;
    for (uint32_t i = 0; i < length; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 15]);
        ++inLine;
        ++inGroup;
        // A line break takes the place of a separator due at the same byte, and groups start
        // afresh on each line. Five bytes 01 to 05 with groups of 2, '-' and lines of 4 give
        // "0102-0304\n05".
        if (lineLength != 0 && inLine == lineLength) {
            out.push_back('\n');
            inLine = 0;
            inGroup = 0;
        } else if (separators && inGroup == groupSize) {
            out.push_back(separator);
            inGroup = 0;
        }
    }
    // A byte adds at most one mark after itself, so removing one character is enough to drop a
    // trailing mark.
    if (!out.empty() && (out.back() == '\n' || (separators && out.back() == separator)))
        out.pop_back();
    return out;
}

std::string FromHexString(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Separators are allowed between pairs but not inside one: "01-0A" gives two bytes, while
        // "0-1" fails. Letters beyond F are alphanumeric, so they make the whole call fail instead
        // of being skipped. Failure and an input without digits both return an empty string.
        if (!IsAlphanumeric(text[i]))
            continue;
        if (i + 1 >= text.size() || !IsAlphanumeric(text[i + 1]))
            return {};
        int32_t high = GetHexDigitValue(text[i]);
        int32_t low = GetHexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return {};
        out.push_back(static_cast<char>((high << 4) | low));
        // Steps over the second digit; the loop itself steps over the first.
        ++i;
    }
    return out;
}

int32_t GetHexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Throws std::invalid_argument when no number starts the text and std::out_of_range when it does
// not fit.
int32_t StringToInt(std::string_view text)
{
    return ParseOrThrow<int32_t>(ParseInt32, text, "invalid StringToInt argument", "StringToInt argument out of range");
}

int64_t StringToInt64(std::string_view text)
{
    return ParseOrThrow<int64_t>(ParseInt64, text, "invalid StringToInt64 argument",
                                 "StringToInt64 argument out of range");
}

double StringToDouble(std::string_view text)
{
    return ParseOrThrow<double>(ParseDouble, text, "invalid StringToDouble argument",
                                "StringToDouble argument out of range");
}

// The non-throwing variant: out keeps its old value on failure, so a caller can set a default
// beforehand.
bool TryStringToInt(std::string_view text, int32_t& out)
{
    int32_t value = 0;
    if (ParseInt32(text, value) != ParseResult::Ok)
        return false;
    out = value;
    return true;
}

bool TryStringToInt64(std::string_view text, int64_t& out)
{
    int64_t value = 0;
    if (ParseInt64(text, value) != ParseResult::Ok)
        return false;
    out = value;
    return true;
}

bool TryStringToDouble(std::string_view text, double& out)
{
    double value = 0;
    if (ParseDouble(text, value) != ParseResult::Ok)
        return false;
    out = value;
    return true;
}

bool StringsEqual(const char* a, const char* b)
{
    // Null equals only null here and differs from "", unlike in CompareStrings, which treats the
    // two alike.
    if (!a || !b)
        return a == b;
    return std::strcmp(a, b) == 0;
}

bool StringsEqual(const wchar_t* a, const wchar_t* b)
{
    if (!a || !b)
        return a == b;
    return std::wcscmp(a, b) == 0;
}

// Null counts as empty, and an empty string sorts before all others. The result is exactly -1, 0
// or 1, so callers may test for those values.
int32_t CompareStrings(const char* a, const char* b)
{
    const bool aEmpty = !a || !*a;
    const bool bEmpty = !b || !*b;
    if (aEmpty)
        return bEmpty ? 0 : -1;
    if (bEmpty)
        return 1;
    size_t lengthA = std::strlen(a);
    size_t lengthB = std::strlen(b);
    // memcmp compares bytes as unsigned, so the order does not depend on the sign of char. If the
    // common part is equal, the shorter text comes first: "ab" sorts before "abc".
    int result = std::memcmp(a, b, lengthA < lengthB ? lengthA : lengthB);
    if (result != 0)
        return result < 0 ? -1 : 1;
    if (lengthA == lengthB)
        return 0;
    return lengthA < lengthB ? -1 : 1;
}

int32_t CompareStrings(const wchar_t* a, const wchar_t* b)
{
    const bool aEmpty = !a || !*a;
    const bool bEmpty = !b || !*b;
    if (aEmpty)
        return bEmpty ? 0 : -1;
    if (bEmpty)
        return 1;
    size_t i = 0;
    // Elements are compared as unsigned numbers, without regard to locale or case. The loop stops
    // at the first terminator, and the text that still has characters is the greater one.
    for (; a[i] && b[i]; ++i) {
        uint32_t ca = static_cast<uint32_t>(a[i]);
        uint32_t cb = static_cast<uint32_t>(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (!a[i] && !b[i])
        return 0;
    return a[i] ? 1 : -1;
}

std::string_view Trim(std::string_view text, std::string_view characters)
{
    return TrimImpl<char>(text, characters);
}

std::wstring_view Trim(std::wstring_view text, std::wstring_view characters)
{
    return TrimImpl<wchar_t>(text, characters);
}

// Returns a view into the argument, so a temporary string must not be passed when the result is
// kept.
std::string_view Trim(std::string_view text) { return Trim(text, GetWhitespaceCharacters()); }
std::wstring_view Trim(std::wstring_view text) { return Trim(text, GetWideWhitespaceCharacters()); }

// The view refers to a string literal and therefore stays valid for the whole run.
std::string_view GetWhitespaceCharacters() { return " \t\r\n"; }
std::wstring_view GetWideWhitespaceCharacters() { return L" \t\r\n"; }

// Appends to pieces without clearing it. Empty pieces in the middle are kept but one after a final
// delimiter is not: "a,,b," gives "a", "" and "b", and an empty text gives nothing.
std::vector<std::string>& Split(const std::string& text, char delimiter, std::vector<std::string>& pieces)
{
    std::istringstream stream(text);
    std::string piece;
    while (std::getline(stream, piece, delimiter))
        pieces.push_back(piece);
    return pieces;
}

// A length of 0 gives true without reading bytes.
bool IsAllZero(const void* bytes, size_t length)
{
    const auto* data = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < length; ++i) {
        if (data[i] != 0)
            return false;
    }
    return true;
}

std::string ReadAllLines(std::istream& stream) { return ReadAllLinesImpl<char>(stream); }
std::wstring ReadAllLines(std::wistream& stream) { return ReadAllLinesImpl<wchar_t>(stream); }
void ReadLines(std::istream& stream, std::vector<std::string>& lines) { ReadLinesImpl<char>(stream, lines); }
void ReadLines(std::wistream& stream, std::vector<std::wstring>& lines) { ReadLinesImpl<wchar_t>(stream, lines); }

bool WriteLines(std::ostream& stream, const std::vector<std::string>& lines, std::string_view lineEnd)
{
    return WriteLinesImpl<char>(stream, lines, lineEnd);
}

bool WriteLines(std::wostream& stream, const std::vector<std::wstring>& lines, std::wstring_view lineEnd)
{
    return WriteLinesImpl<wchar_t>(stream, lines, lineEnd);
}

// Unlike ReadLines, this also ends a line at a lone CR, which is why it reads the stream buffer
// itself instead of using getline.
std::istream& ReadLine(std::istream& stream, std::string& line)
{
    line.clear();
    // The true argument keeps leading white space, which belongs to the line. The sentry fails on
    // a stream that has already ended, and line is then empty.
    std::istream::sentry sentry(stream, true);
    if (!sentry)
        return stream;
    std::streambuf* buffer = stream.rdbuf();
    using Traits = std::istream::traits_type;
    for (;;) {
        Traits::int_type c = buffer->sbumpc();
        // A last line without a line break sets only eofbit, so the stream still tests true and
        // the line is used; the next call fails. With nothing read, failbit is set as well and
        // ends a loop over the stream.
        if (Traits::eq_int_type(c, Traits::eof())) {
            if (line.empty())
                stream.setstate(std::ios::eofbit | std::ios::failbit);
            else
                stream.setstate(std::ios::eofbit);
            return stream;
        }
        char ch = Traits::to_char_type(c);
        if (ch == '\n')
            return stream;
        if (ch == '\r') {
            // sgetc only looks at the next character, so one that is not LF stays in the buffer as
            // the start of the next line.
            if (Traits::eq_int_type(buffer->sgetc(), Traits::to_int_type('\n')))
                buffer->sbumpc();
            return stream;
        }
        line.push_back(ch);
    }
}

std::string GetBufferedText(BufferedTextCallback callback, void* first, void* second)
{
    return GetBufferedTextImpl<char>(callback, first, second);
}

std::wstring GetBufferedText(BufferedWideTextCallback callback, void* first, void* second)
{
    return GetBufferedTextImpl<wchar_t>(callback, first, second);
}

// The copy is needed because a view need not be followed by a terminator. An empty view allocates
// nothing, and the members keep their initial values.
TemporaryCString::TemporaryCString(std::string_view view)
{
    if (view.empty())
        return;
    char* copy = new char[view.size() + 1];
    std::memcpy(copy, view.data(), view.size());
    copy[view.size()] = '\0';
    text = copy;
    owned = true;
}

TemporaryCString::TemporaryCString(TemporaryCString&& other) noexcept : owned(other.owned), text(other.text)
{
    // Ownership moves to the new object. The source is left with an empty literal that it does not
    // own, so its destructor frees nothing.
    other.owned = false;
    other.text = "";
}

TemporaryCString& TemporaryCString::operator=(TemporaryCString&& other) noexcept
{
    // Without this test, moving an object onto itself would free the buffer it is about to keep.
    if (this != &other) {
        if (owned)
            delete[] text;
        owned = other.owned;
        text = other.text;
        other.owned = false;
        other.text = "";
    }
    return *this;
}

TemporaryCString::~TemporaryCString()
{
    // Text that is not owned may be a string literal, which must not be passed to delete[].
    if (owned)
        delete[] text;
}

TemporaryWideCString::TemporaryWideCString(std::wstring_view view)
{
    if (view.empty())
        return;
    wchar_t* copy = new wchar_t[view.size() + 1];
    // wmemcpy counts wchar_t elements, not bytes, so the size is passed unscaled.
    std::wmemcpy(copy, view.data(), view.size());
    copy[view.size()] = L'\0';
    text = copy;
    owned = true;
}

TemporaryWideCString::TemporaryWideCString(TemporaryWideCString&& other) noexcept
    : owned(other.owned), text(other.text)
{
    // As in the narrow class, only one of the two objects may own the buffer, or it would be freed
    // twice.
    other.owned = false;
    other.text = L"";
}

TemporaryWideCString& TemporaryWideCString::operator=(TemporaryWideCString&& other) noexcept
{
    if (this != &other) {
        // The old buffer is released before the pointer is overwritten, since nothing else refers
        // to it.
        if (owned)
            delete[] text;
        owned = other.owned;
        text = other.text;
        other.owned = false;
        other.text = L"";
    }
    return *this;
}

TemporaryWideCString::~TemporaryWideCString()
{
    if (owned)
        delete[] text;
}

}  // namespace Tavrin
