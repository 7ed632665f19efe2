#pragma once
// Text helpers: code-page and UTF conversions, Base64 and hex, number parsing, trimming, splitting,
// comparing, line I/O.
//
// Narrow texts are UTF-8 (the "ANSI code page" of this platform). Wide texts are std::wstring holding
// UTF-16 code units, one unit per wchar_t; a code point above 0xFFFF written directly into a wchar_t
// (a wide literal) is accepted everywhere as if it were its surrogate pair.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace Tavrin {

// Code-page conversions. The narrow code page is UTF-8, so nothing is lost except lone surrogates,
// which become '?' (the default character) in ToNarrowString.
std::wstring ToWideString(std::string_view text);
std::string ToNarrowString(std::wstring_view text);
std::string ToNarrowString(const wchar_t* text);
std::string ToLatin1String(std::wstring_view text);

// Exact UTF conversions: surrogate pairs become one 4-byte sequence and back; a lone surrogate is kept
// as its 3-byte form, so every unit sequence survives Utf8ToUtf16(Utf16ToUtf8(text)) unchanged.
std::string Utf16ToUtf8(std::wstring_view text);
std::wstring Utf8ToUtf16(std::string_view text);

// The 16-bit unit form that files store (code points above 0xFFFF are split into pairs), and back.
std::u16string ToUtf16Units(std::wstring_view text);
std::wstring FromUtf16Units(std::u16string_view units);

// Byte encodings.
std::string ToBase64(const void* bytes, uint32_t length);
std::string FromBase64(std::string_view text);
// Decodes into buffer; returns the byte count, or capacity + 1 when the input holds more than fits.
uint32_t FromBase64Into(std::string_view text, void* buffer, int32_t capacity);
std::string ToHexString(const void* bytes, uint32_t length, uint32_t groupSize = 0, char separator = '\0',
                        uint32_t lineLength = 0);
// Empty on malformed input (a lone digit or a non-hex pair).
std::string FromHexString(std::string_view text);
int32_t GetHexDigitValue(char c);

// Base-10 number parsing, independent of the process locale. The throwing forms throw
// std::invalid_argument when nothing was read and std::out_of_range when the value does not fit.
int32_t StringToInt(std::string_view text);
int64_t StringToInt64(std::string_view text);
double StringToDouble(std::string_view text);
bool TryStringToInt(std::string_view text, int32_t& out);
bool TryStringToInt64(std::string_view text, int64_t& out);
bool TryStringToDouble(std::string_view text, double& out);

// Comparing, trimming, splitting.
bool StringsEqual(const char* a, const char* b);
bool StringsEqual(const wchar_t* a, const wchar_t* b);
// Null equals empty; otherwise byte (or unit) order, then length.
int32_t CompareStrings(const char* a, const char* b);
int32_t CompareStrings(const wchar_t* a, const wchar_t* b);
std::string_view Trim(std::string_view text, std::string_view characters);
std::wstring_view Trim(std::wstring_view text, std::wstring_view characters);
std::string_view Trim(std::string_view text);    // with GetWhitespaceCharacters
std::wstring_view Trim(std::wstring_view text);  // with GetWhitespaceCharacters
std::string_view GetWhitespaceCharacters();      // " \t\r\n"
std::wstring_view GetWideWhitespaceCharacters();
std::vector<std::string>& Split(const std::string& text, char delimiter, std::vector<std::string>& pieces);
bool IsAllZero(const void* bytes, size_t length);

// Streams. Line ends of text read from files may be CR LF: ReadLines and ReadAllLines drop the CR.
std::string ReadAllLines(std::istream& stream);
std::wstring ReadAllLines(std::wistream& stream);
void ReadLines(std::istream& stream, std::vector<std::string>& lines);
void ReadLines(std::wistream& stream, std::vector<std::wstring>& lines);
// Writes each line, then lineEnd, then flushes; stops when the stream fails. Returns whether it is good.
bool WriteLines(std::ostream& stream, const std::vector<std::string>& lines, std::string_view lineEnd = "\n");
bool WriteLines(std::wostream& stream, const std::vector<std::wstring>& lines,
                std::wstring_view lineEnd = L"\n");
// One line ended by LF, CR LF or a lone CR; sets failbit at the end with nothing read.
std::istream& ReadLine(std::istream& stream, std::string& line);

// A text produced by a callback that fills a buffer of the given capacity (NUL-terminated); the
// capacity doubles from 256 while the callback fills it completely, up to 16384.
using BufferedTextCallback = void (*)(char* buffer, uint32_t capacity, void* first, void* second);
using BufferedWideTextCallback = void (*)(wchar_t* buffer, uint32_t capacity, void* first, void* second);
std::string GetBufferedText(BufferedTextCallback callback, void* first, void* second);
std::wstring GetBufferedText(BufferedWideTextCallback callback, void* first, void* second);

// The NUL-terminated form of a text for one call. A view is copied (it may not be followed by a NUL);
// a std::string or a C string is borrowed.
class TemporaryCString {
public:
    explicit TemporaryCString(std::string_view text);
    explicit TemporaryCString(const std::string& text) : text(text.c_str()) {}
    explicit TemporaryCString(const char* text) : text(text ? text : "") {}
    TemporaryCString(TemporaryCString&& other) noexcept;
    TemporaryCString& operator=(TemporaryCString&& other) noexcept;
    TemporaryCString(const TemporaryCString&) = delete;
    TemporaryCString& operator=(const TemporaryCString&) = delete;
    ~TemporaryCString();

    const char* c_str() const { return text; }
    operator const char*() const { return text; }
    bool IsOwned() const { return owned; }

private:
    bool owned = false;
    const char* text = "";
};

class TemporaryWideCString {
public:
    explicit TemporaryWideCString(std::wstring_view text);
    explicit TemporaryWideCString(const std::wstring& text) : text(text.c_str()) {}
    explicit TemporaryWideCString(const wchar_t* text) : text(text ? text : L"") {}
    TemporaryWideCString(TemporaryWideCString&& other) noexcept;
    TemporaryWideCString& operator=(TemporaryWideCString&& other) noexcept;
    TemporaryWideCString(const TemporaryWideCString&) = delete;
    TemporaryWideCString& operator=(const TemporaryWideCString&) = delete;
    ~TemporaryWideCString();

    const wchar_t* c_str() const { return text; }
    operator const wchar_t*() const { return text; }
    bool IsOwned() const { return owned; }

private:
    bool owned = false;
    const wchar_t* text = L"";
};

}  // namespace Tavrin
