/*
 * Pins the exact output of the text and binary record serializers. The text tests compare float
 * formatting with a shared table, once in the current locale and again under decimal-comma
 * locales, then check whole lines and the values that must be refused. The binary tests write one
 * fixed sequence of values under the four combinations of keys and value sizes and compare every
 * byte. Since records carry no header, a changed expectation here means a changed format for
 * whoever reads them.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "standalone/serialization/recordserialization.h"

namespace Ser = Tavrin::Plugins::Kavrilon::Standalone::Serialization;

namespace recordserialization_test {

// Taking ints lets one list mix numbers and character literals; each is cut to its low byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> bytes;
    for (int v : values)
        bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

struct FloatCase {
    float value;
    const char* text;
};

// The shortest texts that read back, and the precision-20 text where none up to 20 does.
const std::vector<FloatCase>& FloatCases()
{
    // The texts are compared as strings, so the sign of -0.0 counts although it equals 0.0 as a
    // number. 16777217 has no exact float and is already 16777216 when the function gets it. The
    // 1e-25f row is the one that no text of up to 20 decimals can read back.
    static const std::vector<FloatCase> cases = {
        {0.1f, "0.1"},
        {1.0f, "1.0"},
        {-0.0f, "-0.0"},
        {0.0f, "0.0"},
        {3.14159274f, "3.1415927"},
        {1.0f / 3.0f, "0.33333334"},
        {2.5e-8f, "0.000000025"},
        {1e10f, "10000000000.0"},
        {1e-25f, "0.00000000000000000000"},
        {-12.5f, "-12.5"},
        {16777217.0f, "16777216.0"},
    };
    return cases;
}

// Restores the process locale a test changed.
class LocaleScope {
public:
    // A null locale name only asks for the current one. The answer is copied because a later
    // setlocale call may overwrite the returned string.
    LocaleScope() : saved_(std::setlocale(LC_ALL, nullptr)) {}
    ~LocaleScope() { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

}  // namespace recordserialization_test

TEST(RecordText, FloatsAreTheShortestFixedTextThatReadsBack)
{
    for (const auto& c : recordserialization_test::FloatCases())
        EXPECT_EQ(Ser::to_string_precise(c.value), c.text) << c.text;
}

// Formatting must keep the decimal point even when the C locale of the process uses a comma, or
// records would differ between machines.
TEST(RecordText, FloatsIgnoreADecimalCommaLocale)
{
    // Declared first so that the old locale comes back on every way out, the skip included.
    recordserialization_test::LocaleScope restore;
    bool anyLocale = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8", "de_DE"}) {
        // A null result means that this locale is not installed and that the current one is
        // unchanged. The list has several spellings because systems name the same locale
        // differently.
        if (std::setlocale(LC_ALL, name) == nullptr)
            continue;
        anyLocale = true;
        for (const auto& c : recordserialization_test::FloatCases())
            EXPECT_EQ(Ser::to_string_precise(c.value), c.text) << name << " " << c.text;
        Ser::TextRecordSerializer text;
        float value = 0.25f;
        text.ProcessFloat("k", value);
        EXPECT_EQ(text.GetText(), "k:0.25\n") << name;
    }
    // Without such a locale the loop has compared nothing, so the test reports a skip instead of a
    // pass.
    if (!anyLocale)
        GTEST_SKIP() << "no decimal-comma locale installed";
}

TEST(RecordText, EachValueIsOneKeyColonValueLine)
{
    Ser::TextRecordSerializer text;
    EXPECT_EQ(text.GetDirection(), Ser::Direction::Serialization);
    EXPECT_TRUE(text.HasKeys());
    // The Process methods take non-const references, so each value needs a variable of its own.
    uint32_t width = 256;
    bool flag = false;
    bool on = true;
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int literal either.
    int32_t negative = -2147483647 - 1;
    uint16_t small = 65535;
    std::string empty;
    // Spaces and a colon in a value go out as they are; only the first colon of the line separates
    // the key.
    std::string name = "a b:c";
    // The bytes 0x00 and 0x0F show that leading zeros are kept, giving "000fa0".
    std::vector<uint8_t> bytes = recordserialization_test::Bytes({0x00, 0x0F, 0xA0});
    std::vector<uint8_t> twice = recordserialization_test::Bytes({0x05, 0x05});
    std::vector<uint8_t> none;
    float third = 1.0f / 3.0f;
    text.ProcessUInt32("width", width);
    text.ProcessBool("flag", flag);
    text.ProcessBool("on", on);
    text.ProcessInt32("n", negative);
    text.ProcessUInt16("s", small);
    text.ProcessString("empty", empty);
    text.ProcessString("name", name);
    text.ProcessBytes("bytes", bytes);
    text.ProcessBytes("twice", twice);
    text.ProcessBytes("none", none);
    text.ProcessFloat("third", third);
    // The empty string and the empty byte array still produce a line, with nothing after the
    // colon.
    EXPECT_EQ(text.GetText(),
              "width:256\nflag:false\non:true\nn:-2147483648\ns:65535\nempty:\nname:a b:c\n"
              "bytes:000fa0\ntwice:0505\nnone:\nthird:0.33333334\n");
}

TEST(RecordText, RefusedValuesWriteNothing)
{
    Ser::TextRecordSerializer text;
    uint32_t one = 1;
    text.ProcessUInt32("first", one);
    // The record already holds one line, so the final comparison shows both that this line
    // survives and that no part of a refused value, such as its key, was added.
    const std::string before = text.GetText();
    for (float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN()}) {
        try {
            text.ProcessFloat("bad", bad);
            ADD_FAILURE() << "a non-finite float was written";
        } catch (const std::logic_error& error) {
            // The expected text repeats the condition in to_string_precise down to its inner
            // spaces, so the two must change together.
            EXPECT_STREQ(error.what(), "std::isfinite( value )");
        }
    }
    // Covers a break in the middle, at the end and as the whole value, with both line feed and
    // carriage return.
    for (std::string broken : {std::string("two\nlines"), std::string("cr\r"), std::string("\n")}) {
        try {
            text.ProcessString("channelName", broken);
            ADD_FAILURE() << "a line break was written";
        } catch (const std::logic_error& error) {
            // Only the key is looked for, so the rest of the message can be reworded freely.
            EXPECT_NE(std::string(error.what()).find("channelName"), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(text.GetText(), before);
}

TEST(RecordBinary, EncodesEachKindForEveryFlagCombination)
{
    using recordserialization_test::Bytes;
    struct Case {
        bool keys;
        bool sizes;
        std::vector<uint8_t> expected;
    };
    // Values: UInt32 3 "a", String "ab" "b", Bool true "c", UInt16 258 "id", Float 1 "f", Int32 -2 "i",
    // Bytes {7} "y".
    const std::vector<uint8_t> bare = Bytes({3, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 1, 2, 1, 0, 0, 0x80, 0x3F,
                                             0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 7});
    // The bare record has 26 bytes. Value sizes add 4 bytes to each of the five fixed-size values,
    // making 46; the string and the byte array carry their count either way and do not change.
    // Keys add 5 bytes for each of the six one-letter keys and 6 for "id", 36 together, which
    // gives 62 bytes, or 82 with both options.
    const std::vector<Case> cases = {
        {false, false, bare},
        {false, true,
         Bytes({4, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 1, 0, 0, 0, 1, 2, 0, 0, 0, 2, 1, 4, 0, 0, 0, 0,
                0, 0x80, 0x3F, 4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 7})},
        {true, false,
         Bytes({1, 0, 0, 0, 'a', 3, 0, 0, 0, 1, 0, 0, 0, 'b', 2, 0, 0, 0, 'a', 'b', 1, 0, 0, 0, 'c', 1, 2, 0,
                0, 0, 'i', 'd', 2, 1, 1, 0, 0, 0, 'f', 0, 0, 0x80, 0x3F, 1, 0, 0, 0, 'i', 0xFE, 0xFF, 0xFF,
                0xFF, 1, 0, 0, 0, 'y', 1, 0, 0, 0, 7})},
        {true, true,
         Bytes({1, 0, 0, 0, 'a', 4, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 'b', 2, 0, 0, 0, 'a', 'b', 1, 0, 0, 0,
                'c', 1, 0, 0, 0, 1, 2, 0, 0, 0, 'i', 'd', 2, 0, 0, 0, 2, 1, 1, 0, 0, 0, 'f', 4, 0, 0, 0, 0,
                0, 0x80, 0x3F, 1, 0, 0, 0, 'i', 4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 'y', 1, 0,
                0, 0, 7})},
    };
    for (const Case& c : cases) {
        // A new serializer for each case, since a record can only grow and has no reset.
        Ser::BinaryRecordSerializer binary(c.keys, c.sizes);
        EXPECT_EQ(binary.HasKeys(), c.keys);
        EXPECT_EQ(binary.GetDirection(), Ser::Direction::Serialization);
        uint32_t u = 3;
        std::string s = "ab";
        bool b = true;
        uint16_t h = 258;
        float f = 1.0f;
        int32_t i = -2;
        std::vector<uint8_t> y{7};
        // Without keys the caller may pass null.
        binary.ProcessUInt32(c.keys ? "a" : nullptr, u);
        binary.ProcessString(c.keys ? "b" : nullptr, s);
        binary.ProcessBool(c.keys ? "c" : nullptr, b);
        binary.ProcessUInt16(c.keys ? "id" : nullptr, h);
        binary.ProcessFloat(c.keys ? "f" : nullptr, f);
        binary.ProcessInt32(c.keys ? "i" : nullptr, i);
        binary.ProcessBytes(c.keys ? "y" : nullptr, y);
        EXPECT_EQ(binary.GetData(), c.expected) << "keys " << c.keys << " sizes " << c.sizes;
    }
}

TEST(RecordBinary, EmptyStringsAndNonFiniteFloats)
{
    Ser::BinaryRecordSerializer binary(false, false);
    std::string empty;
    std::vector<uint8_t> none;
    float infinite = std::numeric_limits<float>::infinity();
    binary.ProcessString(nullptr, empty);
    binary.ProcessBytes(nullptr, none);
    // Binary carries the bits; only the text form needs a finite value.
    binary.ProcessFloat(nullptr, infinite);
    // The first eight zeros are the two counts, with no bytes behind them. The last four are
    // infinity, 0x7F800000, low byte first.
    EXPECT_EQ(binary.GetData(), recordserialization_test::Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x7F}));
}
