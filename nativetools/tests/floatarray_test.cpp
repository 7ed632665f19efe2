/*
 * Checks a writer that appends numbers to a float vector and a reader that walks such a vector by
 * position. The writer ignores numbers until it meets the tag "eg" and stores no strings, so the
 * array carries bare values without keys. The reader therefore treats the whole array as that one
 * section, and values must be read in the order they were written. Integers pass through float on
 * the way, which brings in the rounding, truncation and limits tested here.
 */
#include "nativetools/floatarray.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

using namespace Tavrin;
using namespace Tavrin::Plugins::Kavrilon;

TEST(FloatArrayValueWriter, StoresOnlyNumbersFromTheRecordTagOn)
{
    // Starts with one value to show that the writer appends to the caller's vector and does not
    // clear it.
    std::vector<float> values = {9.0f};
    FloatArrayValueWriter writer(values);
    writer.WriteString(L"v");
    writer.WriteInt(8);
    writer.WriteFloat(7.0);
    writer.WriteVector3({4.0f, 5.0f, 6.0f});
    EXPECT_EQ(values, std::vector<float>{9.0f});
    writer.WriteString(L"eg");
    writer.WriteInt(2);
    writer.WriteFloat(0.5);
    writer.WriteVector3({1.0f, 2.0f, 3.0f});
    // Later sections and their tags keep recording; strings are never stored.
    writer.WriteString(L"cg");
    // Tags after the first match do not switch recording off, whatever their text.
    writer.WriteString(L"e");
    writer.WriteFloat(0.1);
    // 16777217 is 2^24 + 1, which a float cannot hold; it is stored as 16777216.
    writer.WriteInt(16777217);
    EXPECT_EQ(values, (std::vector<float>{9.0f, 2.0f, 0.5f, 1.0f, 2.0f, 3.0f, 0.1f, 16777216.0f}));
}

TEST(FloatArrayValueWriter, TagMustMatchExactly)
{
    std::vector<float> values;
    FloatArrayValueWriter writer(values);
    // Prefixes, longer words, another case and leading blanks do not count as the tag, and the
    // null string below is ignored without a crash.
    for (const wchar_t* tag : {L"", L"e", L"egg", L"EG", L" eg"})
        writer.WriteString(tag);
    writer.WriteString(nullptr);
    writer.WriteInt(1);
    EXPECT_TRUE(values.empty());
}

TEST(FloatArrayValueReader, ReadsTheWholeArrayAsTheRecordSection)
{
    const std::vector<float> values = {2.9f, -2.9f, 0.5f, 1.0f, 2.0f};
    FloatArrayValueReader reader(values);
    EXPECT_EQ(reader.GetStatus(), 0);
    EXPECT_EQ(reader.FindKey(L"eg"), 0);
    EXPECT_EQ(reader.FindKey(L"cg"), -1);
    EXPECT_EQ(reader.FindKey(nullptr), -1);
    // Does not use up a value: the next read still gets the first element.
    EXPECT_EQ(reader.ReadString(), L"");
    // Conversion cuts towards zero, so 2.9 gives 2 and -2.9 gives -2.
    EXPECT_EQ(reader.ReadInt(), 2);
    EXPECT_EQ(reader.ReadInt(), -2);
    const Vector3Value v = reader.ReadVector3();
    EXPECT_EQ(v.x, 0.5f);
    EXPECT_EQ(v.y, 1.0f);
    EXPECT_EQ(v.z, 2.0f);
    EXPECT_THROW(reader.ReadFloat(), std::out_of_range);
    // The failed read still moved the position.
    EXPECT_EQ(reader.SetPosition(2), 6);
    EXPECT_EQ(reader.ReadFloat(), 0.5);
    // The old position is 3, after the read at index 2. A negative position is accepted here and
    // fails at the next read.
    EXPECT_EQ(reader.SetPosition(-1), 3);
    EXPECT_THROW(reader.ReadInt(), std::out_of_range);
}

// Converting a float outside the int32_t range, or NaN, is undefined in C++, so the reader must
// settle these cases before it casts. Values from 2^31 upwards become INT32_MAX and those below
// the range INT32_MIN.
TEST(FloatArrayValueReader, ReadIntSaturatesAndMapsNanToZero)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        int32_t expected;
    } cases[] = {
        {0.99f, 0},
        {-0.99f, 0},
        {16777216.0f, 16777216},
        {2147483520.0f, 2147483520},  // the largest float below 2^31
        {2147483648.0f, INT32_MAX},
        {1e20f, INT32_MAX},
        {inf, INT32_MAX},
        {-2147483648.0f, INT32_MIN},
        {-1e20f, INT32_MIN},
        {-inf, INT32_MIN},
        {std::nanf(""), 0},
        {-std::nanf(""), 0},
    };
    for (const auto& c : cases) {
        const std::vector<float> values = {c.value};
        FloatArrayValueReader reader(values);
        EXPECT_EQ(reader.ReadInt(), c.expected) << c.value;
    }
}

TEST(FloatArrayValues, RecordRoundTrips)
{
    std::vector<float> values;
    FloatArrayValueWriter writer(values);
    writer.WriteString(L"eg");
    writer.WriteInt(-3);
    writer.WriteFloat(0.1);
    writer.WriteVector3({-1.5f, 0.0f, 1e-7f});
    FloatArrayValueReader reader(values);
    ASSERT_GE(reader.FindKey(L"eg"), 0);
    EXPECT_EQ(reader.ReadInt(), -3);
    // The value was narrowed to float when it was written, so it equals 0.1f widened to double and
    // not the double 0.1.
    EXPECT_EQ(reader.ReadFloat(), static_cast<double>(0.1f));
    const Vector3Value v = reader.ReadVector3();
    EXPECT_EQ(v.x, -1.5f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 1e-7f);
}
