/*
 * Pins down the text helpers by exact results: UTF-8 and UTF-16 conversion, Base64, hex, number
 * parsing, comparison, trimming, splitting, line reading and C-string access. Wide inputs and
 * results that a literal cannot hold are built by Units, and Thrown turns an exception into its
 * message so that the wording can be compared. Many expectations fix what happens to malformed,
 * empty, null or too long input, which callers may depend on. The tests share no data; the one
 * that changes the process locale puts it back before checking its result.
 */
#include "nativetools/stringtools.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Tavrin;

namespace {

std::wstring Units(std::initializer_list<uint32_t> units)
{
    std::wstring text;
    for (uint32_t unit : units)
        text.push_back(static_cast<wchar_t>(unit));
    return text;
}

template <class E, class F>
std::string Thrown(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<none>";
}

}  // namespace

TEST(Utf, DecodesTheDocumentedSequences)
{
    EXPECT_EQ(Utf8ToUtf16("\xE0\xA4\x95"), Units({0x0915}));
    EXPECT_EQ(Utf8ToUtf16("\xC3\xA9"), Units({0x00E9}));
    // 0x80 is a continuation byte with no lead byte before it, so it becomes a unit of its own
    // value and decoding goes on with the next byte.
    EXPECT_EQ(Utf8ToUtf16("\x80\x41"), Units({0x0080, 0x0041}));
    EXPECT_EQ(Utf16ToUtf8(Units({0x20AC})), "\xE2\x82\xAC");
    EXPECT_EQ(Utf8ToUtf16(""), L"");
}

TEST(Utf, NonBmpCharactersUseSurrogatePairs)
{
    // U+1F600 and U+10348.
    const std::string utf8 = "a\xF0\x9F\x98\x80" "b\xF0\x90\x8D\x88";
    // For U+1F600 the offset is 0x1F600 - 0x10000 = 0xF600. Its upper ten bits, 0x3D, give 0xD800
    // + 0x3D = 0xD83D, and its lower ten bits, 0x200, give 0xDC00 + 0x200 = 0xDE00.
    const std::wstring utf16 = Units({'a', 0xD83D, 0xDE00, 'b', 0xD800, 0xDF48});
    EXPECT_EQ(Utf8ToUtf16(utf8), utf16);
    EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
    // A code point written straight into a wchar_t encodes like its pair.
    EXPECT_EQ(Utf16ToUtf8(Units({'a', 0x1F600})), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(ToUtf16Units(Units({0x1F600, 'x'})), (std::u16string{0xD83D, 0xDE00, u'x'}));
    // The way back does not join the pair: two units stay two wchar_t, even where one could hold
    // the code point.
    EXPECT_EQ(FromUtf16Units(std::u16string{0xD83D, 0xDE00}), Units({0xD83D, 0xDE00}));
}

TEST(Utf, EveryUnitSequenceRoundTrips)
{
    // Lone surrogates have to survive, so Utf16ToUtf8 must encode them like other units instead of
    // replacing them. A replacement character here would lose data on the way back.
    const std::vector<std::wstring> cases = {
        Units({0x41, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}),
        Units({0xD800}),                   // lone high surrogate
        Units({0xDC00, 0x41}),             // lone low surrogate
        Units({0xD800, 0xD800, 0xDC00}),   // high, then a pair
        Units({0xDBFF, 0xDFFF}),           // the last pair
        Units({0xFEFF, 0xE9, 0x20AC}),
    };
    for (const std::wstring& text : cases)
        EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
}

TEST(Utf, MalformedInputNeverReadsPastTheEnd)
{
    // Cut-off sequences pass through byte by byte.
    EXPECT_EQ(Utf8ToUtf16(std::string_view("\xE2\x82", 2)), Units({0xE2, 0x82}));
    // 0xF0 announces four bytes but three are present. Each one turns into a unit of its own
    // value, so nothing is dropped.
    EXPECT_EQ(Utf8ToUtf16(std::string_view("\xF0\x9F\x98", 3)), Units({0xF0, 0x9F, 0x98}));
    EXPECT_EQ(Utf8ToUtf16(std::string_view("x\xC3", 2)), Units({'x', 0xC3}));
    // A view inside a longer buffer stops at its own end.
    const char buffer[] = "\xC3\xA9\xC3\xA9";
    // The view ends after the second 0xC3. Its continuation byte does exist in the buffer, so a
    // decoder that ignored the view's length would wrongly produce a second 0xE9.
    EXPECT_EQ(Utf8ToUtf16(std::string_view(buffer, 3)), Units({0xE9, 0xC3}));
    // Beyond U+10FFFF.
    EXPECT_EQ(Utf8ToUtf16("\xF7\xBF\xBF\xBF"), Units({0xFFFD}));
}

TEST(CodePage, NarrowIsUtf8)
{
    EXPECT_EQ(ToWideString("caf\xC3\xA9"), L"caf\u00E9");
    EXPECT_EQ(ToNarrowString(std::wstring_view(L"caf\u00E9")), "caf\xC3\xA9");
    // Unlike Utf16ToUtf8, this conversion replaces a lone surrogate with a question mark, so it
    // does not round-trip such text.
    EXPECT_EQ(ToNarrowString(Units({'a', 0xD800, 'b'})), "a?b");
    EXPECT_EQ(ToNarrowString(static_cast<const wchar_t*>(nullptr)), "");
    // 0xE9 fits in one byte and is kept; 0x20AC does not and becomes 0xFF. The expected literal is
    // split because a hex escape would otherwise take the following "a" as another digit.
    EXPECT_EQ(ToLatin1String(Units({0x00E9, 0x20AC, 'a'})), "\xE9\xFF" "a");
}

TEST(Base64, EncodesAndDecodes)
{
    EXPECT_EQ(ToBase64("abc", 3), "YWJj");
    EXPECT_EQ(ToBase64("ab", 2), "YWI=");
    EXPECT_EQ(ToBase64("a", 1), "YQ==");
    EXPECT_EQ(ToBase64("", 0), "");
    // Whitespace inside the text is skipped, so wrapped Base64 decodes too.
    EXPECT_EQ(FromBase64("YW Jj\n"), "abc");
    EXPECT_EQ(FromBase64("YWI="), "ab");
    EXPECT_EQ(FromBase64(""), "");

    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    // Lengths 0 to 7 pass through each remainder modulo 3 at least twice, which covers no padding,
    // one and two padding characters.
    for (size_t length = 0; length < 8; ++length)
        EXPECT_EQ(FromBase64(ToBase64(bytes.data(), static_cast<uint32_t>(length))), bytes.substr(0, length));
    EXPECT_EQ(FromBase64(ToBase64(bytes.data(), 256)), bytes);

    char buffer[4] = {};
    // A result above the capacity means that the data did not fit: 3 against 2 here, 1 against 0
    // below, while 3 against 3 is a complete copy. It is not a size to allocate, since capacity 0
    // yields 1 although the text holds three bytes.
    EXPECT_EQ(FromBase64Into("YWJj", buffer, 2), 3u);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    EXPECT_EQ(FromBase64Into("YWJj", buffer, 3), 3u);
    EXPECT_EQ(FromBase64Into("YWJj", buffer, 0), 1u);
}

TEST(Hex, EncodesWithGroupsAndLines)
{
    const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    // Two bytes form a group and four bytes a line. The line break takes the place of the
    // separator, and none follows the last byte.
    EXPECT_EQ(ToHexString(bytes, 5, 2, ' ', 4), "0102 0304\n05");
    EXPECT_EQ(ToHexString(bytes, 5), "0102030405");
    // A line length of 0 turns line breaks off; in the next check a group size of 0 turns
    // separators off.
    EXPECT_EQ(ToHexString(bytes, 4, 2, ':', 0), "0102:0304");
    EXPECT_EQ(ToHexString(bytes, 4, 0, ':', 2), "0102\n0304");
    EXPECT_EQ(ToHexString(bytes, 0, 2, ' ', 4), "");
    const unsigned char high[] = {0xAB, 0xFF};
    EXPECT_EQ(ToHexString(high, 2), "ABFF");
}

TEST(Hex, DecodesOrGivesEmpty)
{
    EXPECT_EQ(FromHexString("0a:FF"), "\x0A\xFF");
    // A digit without its partner rejects the whole text, including the byte already decoded.
    // Empty input gives the same empty result, so a caller cannot tell it from a failure.
    EXPECT_EQ(FromHexString("0a:F"), "");
    EXPECT_EQ(FromHexString("0g"), "");
    EXPECT_EQ(FromHexString(""), "");
    EXPECT_EQ(FromHexString("01 02\n03"), "\x01\x02\x03");
    EXPECT_EQ(GetHexDigitValue('7'), 7);
    EXPECT_EQ(GetHexDigitValue('b'), 11);
    EXPECT_EQ(GetHexDigitValue('F'), 15);
    EXPECT_EQ(GetHexDigitValue('g'), -1);
}

TEST(Numbers, ThrowingParsersKeepTheirTexts)
{
    for (const char* text : {"", "abc", " "})
        EXPECT_EQ(Thrown<std::invalid_argument>([&] { StringToInt(text); }), "invalid StringToInt argument");
    // One above INT32_MAX and, on the next line, one below INT32_MIN. The limits themselves must
    // still parse, as checked further down.
    EXPECT_EQ(Thrown<std::out_of_range>([] { StringToInt("2147483648"); }), "StringToInt argument out of range");
    EXPECT_EQ(Thrown<std::out_of_range>([] { StringToInt("-2147483649"); }), "StringToInt argument out of range");
    // Leading whitespace is skipped and parsing stops at the first character that does not belong
    // to the number, so trailing text is no error.
    EXPECT_EQ(StringToInt(" -42x"), -42);
    EXPECT_EQ(StringToInt("12abc"), 12);
    EXPECT_EQ(StringToInt("2147483647"), 2147483647);
    EXPECT_EQ(StringToInt("-2147483648"), INT32_MIN);

    EXPECT_EQ(Thrown<std::invalid_argument>([] { StringToInt64("x"); }), "invalid StringToInt64 argument");
    EXPECT_EQ(Thrown<std::out_of_range>([] { StringToInt64("9223372036854775808"); }),
              "StringToInt64 argument out of range");
    EXPECT_EQ(StringToInt64("9223372036854775807"), INT64_MAX);

    EXPECT_EQ(Thrown<std::invalid_argument>([] { StringToDouble("."); }), "invalid StringToDouble argument");
    EXPECT_EQ(Thrown<std::out_of_range>([] { StringToDouble("1e400"); }), "StringToDouble argument out of range");
    EXPECT_DOUBLE_EQ(StringToDouble("2.5e3"), 2500.0);

    // A view is parsed only up to its own end.
    const char digits[] = "12345";
    EXPECT_EQ(StringToInt(std::string_view(digits, 2)), 12);
}

TEST(Numbers, TryParsersLeaveTheOutValueOnFailure)
{
    int32_t i = 7;
    EXPECT_FALSE(TryStringToInt("2147483648", i));
    EXPECT_FALSE(TryStringToInt("", i));
    EXPECT_EQ(i, 7);
    EXPECT_TRUE(TryStringToInt("+15", i));
    EXPECT_EQ(i, 15);
    int64_t l = 7;
    EXPECT_FALSE(TryStringToInt64("abc", l));
    EXPECT_TRUE(TryStringToInt64("-5000000000", l));
    EXPECT_EQ(l, -5000000000LL);
    double d = 3.0;
    // 1e-400 is smaller than the smallest positive double. Underflow counts as a failure here, not
    // as 0, and d keeps its 3.0.
    EXPECT_FALSE(TryStringToDouble("1e-400", d));
    EXPECT_EQ(d, 3.0);
    EXPECT_TRUE(TryStringToDouble("0.25", d));
    EXPECT_EQ(d, 0.25);
}

TEST(Numbers, IndependentOfTheProcessLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because a later setlocale call may overwrite the string that the pointer
    // refers to.
    std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    // Parsed while the comma locale is active; a parser that followed the locale would stop at the
    // point and return 1. The comparison waits until the old locale is back.
    double value = StringToDouble("1.5");
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(value, 1.5);
}

TEST(Compare, NullEmptyAndOrder)
{
    // The cast selects the char overload, which two bare null pointers could not do. For ordering,
    // null and empty are equal.
    EXPECT_EQ(CompareStrings(static_cast<const char*>(nullptr), ""), 0);
    EXPECT_LT(CompareStrings("ab", "abc"), 0);
    EXPECT_GT(CompareStrings("abc", "ab"), 0);
    EXPECT_EQ(CompareStrings("abc", "abc"), 0);
    EXPECT_LT(CompareStrings(nullptr, "a"), 0);
    EXPECT_GT(CompareStrings("a", nullptr), 0);
    EXPECT_GT(CompareStrings("\xE9", "a"), 0) << "bytes compare unsigned";
    EXPECT_EQ(CompareStrings(static_cast<const wchar_t*>(nullptr), L""), 0);
    EXPECT_LT(CompareStrings(L"ab", L"abc"), 0);
    EXPECT_GT(CompareStrings(L"\u20AC", L"a"), 0);
    EXPECT_EQ(CompareStrings(L"x", L"x"), 0);

    EXPECT_TRUE(StringsEqual(static_cast<const char*>(nullptr), nullptr));
    // Equality is stricter than CompareStrings: null equals null but not the empty string.
    EXPECT_FALSE(StringsEqual("", nullptr));
    EXPECT_TRUE(StringsEqual(L"ab", L"ab"));
    EXPECT_FALSE(StringsEqual(L"ab", L"ac"));
}

TEST(Trim, RemovesTheSetAtBothEnds)
{
    EXPECT_EQ(Trim(std::string_view("\t x \r\n"), GetWhitespaceCharacters()), "x");
    EXPECT_EQ(Trim(std::string_view(" \t\r\n ")), "");
    EXPECT_EQ(Trim(std::string_view("a b")), "a b");
    EXPECT_EQ(Trim(std::wstring_view(L"  w\n")), L"w");
    EXPECT_EQ(Trim(std::string_view("xxaxx"), "x"), "a");
}

TEST(Split, AppendsPieces)
{
    std::vector<std::string> pieces = {"kept"};
    // The pieces are added behind what the vector already holds. The empty piece between two
    // separators is kept, while the one after the last separator is dropped.
    Split("a,,b,", ',', pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"kept", "a", "", "b"}));
    std::vector<std::string> none;
    EXPECT_TRUE(Split("", ',', none).empty());
}

TEST(Zero, AllBytes)
{
    const char zeros[4] = {};
    const char some[4] = {0, 0, 1, 0};
    EXPECT_TRUE(IsAllZero(zeros, 4));
    EXPECT_FALSE(IsAllZero(some, 4));
    EXPECT_TRUE(IsAllZero(nullptr, 0));
}

TEST(Lines, ReadAndWrite)
{
    std::istringstream input("one\r\ntwo\nthree");
    // Each line comes back ending in "\r\n", whatever ended it in the input, and the last line
    // gets one even though it had none.
    EXPECT_EQ(ReadAllLines(input), "one\r\ntwo\r\nthree\r\n");

    std::istringstream again("a\r\nb\n");
    std::vector<std::string> lines = {"x"};
    ReadLines(again, lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"x", "a", "b"}));

    std::ostringstream output;
    EXPECT_TRUE(WriteLines(output, {"a", "b"}, "\r\n"));
    EXPECT_EQ(output.str(), "a\r\nb\r\n");
    std::ostringstream failed;
    failed.setstate(std::ios::badbit);
    EXPECT_FALSE(WriteLines(failed, {"a"}));

    std::wistringstream wide(L"p\nq");
    std::vector<std::wstring> wideLines;
    ReadLines(wide, wideLines);
    EXPECT_EQ(wideLines, (std::vector<std::wstring>{L"p", L"q"}));
}

TEST(Lines, ReadLineKnowsThreeLineEnds)
{
    std::istringstream input("a\nb\r\nc\rd");
    std::string line;
    std::vector<std::string> lines;
    // ReadLine returns the stream, so the loop ends on the first read that finds no line. The
    // final "d" has no line end and must still count as a line.
    while (ReadLine(input, line))
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(input.fail());
    std::istringstream empty("");
    EXPECT_TRUE(ReadLine(empty, line).fail());
    EXPECT_EQ(line, "");
}

TEST(BufferedText, GrowsUntilTheTextFits)
{
    struct Source {
        std::string text;
        std::vector<uint32_t> capacities;
    };
    // Acts like a C function that reports no length. A text of capacity - 1 characters still gets
    // its terminator in the last byte; a longer one has that byte overwritten with 'x', which
    // leaves the buffer unterminated. The capacities are recorded to check the growth.
    auto fill = [](char* buffer, uint32_t capacity, void* first, void*) {
        auto* source = static_cast<Source*>(first);
        source->capacities.push_back(capacity);
        size_t n = std::min<size_t>(source->text.size(), capacity - 1);
        std::memcpy(buffer, source->text.data(), n);
        buffer[n] = '\0';
        if (source->text.size() >= capacity)
            buffer[capacity - 1] = 'x';  // a truncated text fills the buffer
    };
    Source shortText{"short", {}};
    EXPECT_EQ(GetBufferedText(fill, &shortText, nullptr), "short");
    EXPECT_EQ(shortText.capacities, std::vector<uint32_t>{256});

    Source longText{std::string(1000, 'a'), {}};
    EXPECT_EQ(GetBufferedText(fill, &longText, nullptr), longText.text);
    // 1000 characters and a terminator need 1001 bytes, so 256 and 512 fail and 1024 is the first
    // doubling that fits.
    EXPECT_EQ(longText.capacities, (std::vector<uint32_t>{256, 512, 1024}));

    Source huge{std::string(40000, 'b'), {}};
    // Growth ends at 16384. The cut text is returned at the full buffer size, so it must be
    // handled by length and not by searching for a terminator.
    EXPECT_EQ(GetBufferedText(fill, &huge, nullptr).size(), 16384u);
    EXPECT_EQ(huge.capacities.back(), 16384u);
}

TEST(TemporaryCString, CopiesViewsAndBorrowsStrings)
{
    const char text[] = "abcdef";
    // The view ends in the middle of the array with no terminator there, so the three characters
    // have to be copied to give a valid C string.
    TemporaryCString part(std::string_view(text, 3));
    EXPECT_STREQ(part.c_str(), "abc");
    EXPECT_TRUE(part.IsOwned());
    // A default view has a null data pointer. c_str() must still give a valid empty string, and it
    // does so without owning a copy.
    TemporaryCString empty(std::string_view{});
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_FALSE(empty.IsOwned());
    std::string owned = "whole";
    TemporaryCString borrowed(owned);
    // Equal pointers prove that nothing was copied, so the string has to outlive the object that
    // borrows it and stay unmodified meanwhile.
    EXPECT_EQ(borrowed.c_str(), owned.c_str());
    TemporaryCString moved(std::move(part));
    EXPECT_STREQ(moved.c_str(), "abc");
    moved = TemporaryCString(std::string_view("xy"));
    EXPECT_STREQ(moved.c_str(), "xy");

    TemporaryWideCString wide(std::wstring_view(L"wide text", 4));
    EXPECT_STREQ(wide.c_str(), L"wide");
}
