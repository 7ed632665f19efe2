/*
 * Pins down how parameters are looked up by name, how typed values and definitions are built, and
 * how wide text is turned into ints, floats, vectors and arrays. Text enters through GetValue on a
 * definition, whose type selects the accepted format, or directly through the split functions,
 * which the join functions mirror. Conversion tests preload the output with a marker value, so a
 * failed call can be seen to leave it alone. Where logging matters, a CaptureLog is created before
 * the calls it observes, and the tests then query it for messages and failures. The tests share no
 * state.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/numberlists.h"
#include "core/parameterdefinition.h"
#include "core/tests/capturelog.h"
#include "nativetools/stringtools.h"

namespace Tavrin::Core {
namespace {

using Testing::CaptureLog;

// Builds a container whose entry order matters: the null name sits at index 1, ahead of the empty
// name at index 4, and the two "twin" entries at 2 and 3 differ only in their defaults. Lookups
// can therefore show which of several matching entries wins.
ParameterContainerDefinition MakeLookupDefinition()
{
    return ParameterContainerDefinition(
        "Lookup", {
                      {"radius", 1.0f, ParameterPurpose::Length},
                      {nullptr, 2, ParameterPurpose::None},
                      {"twin", 3, ParameterPurpose::None},
                      {"twin", 4, ParameterPurpose::None},
                      {"", 5, ParameterPurpose::None},
                  });
}

TEST(ParameterDefinitionLookup, ExactCaseSensitiveFirstMatch)
{
    const ParameterContainerDefinition definition = MakeLookupDefinition();
    // ASSERT rather than EXPECT, because the next line dereferences the result and must not run on
    // null.
    ASSERT_NE(definition.FindParameterDefinition("radius"), nullptr);
    EXPECT_EQ(definition.FindParameterDefinition("radius")->defaultValue.GetFloat(), 1.0f);
    EXPECT_EQ(definition.FindParameterDefinition("Radius"), nullptr);
    // One character short and one too many: neither a prefix nor a longer name counts as a match.
    EXPECT_EQ(definition.FindParameterDefinition("radiu"), nullptr);
    EXPECT_EQ(definition.FindParameterDefinition("radiuss"), nullptr);
    EXPECT_EQ(definition.FindParameterIndex("twin"), 2);
    // Default 3 belongs to the first "twin"; a search that kept the last match would give 4.
    EXPECT_EQ(definition.FindParameterDefinition("twin")->defaultValue.GetInt(), 3);
}

TEST(ParameterDefinitionLookup, NullAndEmptyNamesMatchOnlyEachOther)
{
    const ParameterContainerDefinition definition = MakeLookupDefinition();
    // Null and empty names are equal, so both searches stop at the null entry at index 1 and never
    // reach the "" entry at index 4.
    EXPECT_EQ(definition.FindParameterIndex(""), 1);
    EXPECT_EQ(definition.FindParameterIndex(nullptr), 1);
    const ParameterContainerDefinition named("Named", {{"radius", 1.0f, ParameterPurpose::Length}});
    EXPECT_EQ(named.FindParameterDefinition(""), nullptr);
    EXPECT_EQ(named.FindParameterDefinition(nullptr), nullptr);
    EXPECT_TRUE(ParameterNamesEqual(nullptr, ""));
    EXPECT_FALSE(ParameterNamesEqual(nullptr, "a"));
}

TEST(ParameterValue, NullTextStaysDistinctFromEmptyText)
{
    const ParameterValue nullText(static_cast<const wchar_t*>(nullptr));
    const ParameterValue emptyText(L"");
    // The temporary string is gone after this statement, yet its text is read below, so the value
    // has to hold the characters itself.
    const ParameterValue movedText(std::wstring(L"abc"));
    EXPECT_TRUE(nullText.IsNull());
    EXPECT_EQ(nullText.GetText(), nullptr);
    EXPECT_FALSE(emptyText.IsNull());
    ASSERT_NE(emptyText.GetText(), nullptr);
    EXPECT_STREQ(emptyText.GetText(), L"");
    EXPECT_STREQ(movedText.GetText(), L"abc");

    // A default-constructed value reads as 0 and as empty text, not as null text.
    const ParameterValue empty;
    EXPECT_EQ(empty.GetInt(), 0);
    EXPECT_STREQ(empty.GetText(), L"");

    // The components are exactly representable as float, which is why plain equality is enough
    // here.
    const Vector3 vector = ParameterValue(Vector3(1.0f, -2.0f, 3.5f)).GetVector3();
    EXPECT_EQ(vector.x(), 1.0f);
    EXPECT_EQ(vector.y(), -2.0f);
    EXPECT_EQ(vector.z(), 3.5f);
    EXPECT_EQ(ParameterValue(-7).GetInt(), -7);
    EXPECT_EQ(ParameterValue(0.25f).GetFloat(), 0.25f);
    EXPECT_TRUE(ParameterValue(true).GetBool());
}

TEST(ParameterDefinition, ConstructorsSetTypeAndPurpose)
{
    const ParameterDefinition undefined;
    EXPECT_EQ(undefined.name, nullptr);
    EXPECT_EQ(static_cast<int32_t>(undefined.GetType()), 9);
    EXPECT_EQ(undefined.defaultValue.GetInt(), 0);

    const ParameterDefinition count("count", 300, ParameterPurpose::Count);
    EXPECT_EQ(count.GetType(), ParameterType::Int);
    EXPECT_EQ(count.purpose, ParameterPurpose::Count);
    EXPECT_FALSE(count.IsEnumeration());

    const ParameterDefinition flag("flag", true);
    EXPECT_EQ(flag.GetType(), ParameterType::Bool);
    EXPECT_EQ(flag.purpose, ParameterPurpose::None);
    EXPECT_TRUE(flag.defaultValue.GetBool());

    // A null default still yields the String type, since the type follows from the constructor
    // argument's static type and not from its content.
    const ParameterDefinition text("text", static_cast<const wchar_t*>(nullptr), ParameterPurpose::FilePath);
    EXPECT_EQ(text.GetType(), ParameterType::String);
    EXPECT_TRUE(text.defaultValue.IsNull());

    ParameterDefinition waveform("waveform", 1, {L"Sine", L"Helix"});
    waveform.AddEnumerationEntry(L"Square");
    // Copied after "Square" is added but before entry 0 is overwritten. The copy must still list
    // "Sine" first, which proves that the entries are not shared between definitions.
    const ParameterDefinition copy = waveform;
    waveform.valueEnumerationEntries[0] = L"Changed";
    EXPECT_EQ(copy.GetType(), ParameterType::Int);
    EXPECT_EQ(copy.purpose, ParameterPurpose::None);
    EXPECT_TRUE(copy.IsEnumeration());
    EXPECT_EQ(copy.valueEnumerationEntries, (std::vector<std::wstring>{L"Sine", L"Helix", L"Square"}));
}

TEST(ParameterDefinitionText, EnumerationTakesEntryNamesOnly)
{
    CaptureLog log;
    const ParameterDefinition waveform("waveform", 1, {L"Sine", L"Helix"});
    int32_t value = -5;
    EXPECT_TRUE(waveform.GetValue(L"Helix", value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(waveform.GetValue(L"Sine", value));
    EXPECT_EQ(value, 0);
    // Entry names must match whole and in the same case. "1" fails although an entry with that
    // index exists, and the trailing space in "Helix " is not trimmed.
    for (const wchar_t* text : {L"1", L"helix", L"Helix ", L"", static_cast<const wchar_t*>(nullptr)}) {
        value = -5;
        // The null text is replaced by a literal so that the failure message never converts a null
        // pointer.
        EXPECT_FALSE(waveform.GetValue(text, value)) << (text ? ToNarrowString(text) : "null");
        EXPECT_EQ(value, -5);
    }
}

struct IntCase {
    const wchar_t* text;
    bool converts;
    // Read only when converts is true; in failing rows the 0 is a filler, and the output is
    // compared with its preset 77 instead.
    int32_t value;
};

// Leading blanks and a sign are accepted and reading stops at the first non-digit, so "12abc"
// gives 12. Text without leading digits fails, and so does 2147483648, one above the int32_t
// maximum.
TEST(ParameterDefinitionText, IntReadsLikeStrtolAndNeverThrows)
{
    CaptureLog log;
    const ParameterDefinition count("count", 0, ParameterPurpose::None);
    const IntCase cases[] = {
        {L"42", true, 42},
        {L"  -7", true, -7},
        {L"+3", true, 3},
        {L"12abc", true, 12},
        {L"2147483647", true, 2147483647},
        {L"-2147483648", true, std::numeric_limits<int32_t>::min()},
        {L"2147483648", false, 0},
        {L"99999999999999999999", false, 0},
        {L"abc", false, 0},
        {L"", false, 0},
        {L"two words", false, 0},
        {L"\u0663", false, 0},  // a digit outside Latin-1 narrows to 0xFF
    };
    for (const IntCase& c : cases) {
        int32_t value = 77;
        bool converted = false;
        EXPECT_NO_THROW(converted = count.GetValue(c.text, value)) << ToNarrowString(c.text);
        EXPECT_EQ(converted, c.converts) << ToNarrowString(c.text);
        EXPECT_EQ(value, c.converts ? c.value : 77) << ToNarrowString(c.text);
    }
    // The rejected text itself must appear in the log, so that a bad value can be traced.
    EXPECT_TRUE(log.Logged(L"2147483648"));
}

// Follows the same pattern as the int test: "3.5cm" gives 3.5, while "1e400" fails because it
// exceeds even the range of double.
TEST(ParameterDefinitionText, FloatReadsLikeStrtodAndNeverThrows)
{
    CaptureLog log;
    const ParameterDefinition scale("scale", 0.0f, ParameterPurpose::None);
    struct FloatCase {
        const wchar_t* text;
        bool converts;
        float value;
    };
    const FloatCase cases[] = {
        {L"0.5", true, 0.5f},     {L" -2.25", true, -2.25f}, {L"1e-7", true, 1e-7f},
        {L"3.5cm", true, 3.5f},   {L"1e400", false, 0.0f},   {L"word", false, 0.0f},
        {L"", false, 0.0f},
    };
    for (const FloatCase& c : cases) {
        float value = 9.0f;
        bool converted = false;
        EXPECT_NO_THROW(converted = scale.GetValue(c.text, value)) << ToNarrowString(c.text);
        EXPECT_EQ(converted, c.converts) << ToNarrowString(c.text);
        EXPECT_EQ(value, c.converts ? c.value : 9.0f) << ToNarrowString(c.text);
    }
    EXPECT_TRUE(log.Logged(L"1e400"));
}

// Two kinds of failure are told apart. A wrong count of readable numbers records one failure
// naming the size condition, whereas an unreadable piece only logs messages. Both leave the vector
// at 7.
TEST(ParameterDefinitionText, Vector3NeedsExactlyThreeNumbers)
{
    const ParameterDefinition gravity("gravity", ParameterType::Vector3, ParameterValue(Vector3(0.0f)),
                                      ParameterPurpose::None);
    Vector3 value(7.0f);
    {
        CaptureLog log;
        EXPECT_TRUE(gravity.GetValue(L"1 2 3", value));
        EXPECT_EQ(value.x(), 1.0f);
        EXPECT_EQ(value.y(), 2.0f);
        EXPECT_EQ(value.z(), 3.0f);
        EXPECT_EQ(log.FailureCount(), 0u);
    }
    for (const wchar_t* text : {L"1 2", L"1 2 3 4", L""}) {
        // A new capture for each text keeps the expected count at exactly one failure.
        CaptureLog log;
        value = Vector3(7.0f);
        EXPECT_FALSE(gravity.GetValue(text, value)) << ToNarrowString(text);
        EXPECT_EQ(value.x(), 7.0f);
        EXPECT_EQ(log.FailureCount(), 1u) << ToNarrowString(text);
        EXPECT_TRUE(log.Logged(L"floatValues.size() == 3"));
    }
    // The double space in "1  2 3" creates an empty piece, which cannot be read as a number.
    for (const wchar_t* text : {L"1 x 3", L"1  2 3"}) {
        CaptureLog log;
        value = Vector3(7.0f);
        EXPECT_FALSE(gravity.GetValue(text, value)) << ToNarrowString(text);
        EXPECT_EQ(value.x(), 7.0f);
        EXPECT_EQ(log.FailureCount(), 0u);
        EXPECT_GT(log.MessageCount(), 0u);
    }
}

TEST(ParameterDefinitionText, ArraysSplitAtSingleSpaces)
{
    CaptureLog log;
    const ParameterDefinition ints("ints", ParameterType::IntArray, ParameterValue(), ParameterPurpose::None);
    const ParameterDefinition floats("floats", ParameterType::FloatArray, ParameterValue(), ParameterPurpose::None);
    const ParameterDefinition vectors("vectors", ParameterType::Vector3Array, ParameterValue(),
                                      ParameterPurpose::None);

    std::vector<int32_t> intValues{9};
    // The trailing space adds no empty piece, so three numbers result; the old content 9 is
    // replaced, not appended to.
    EXPECT_TRUE(ints.GetValue(L"1 -2 3 ", intValues));
    EXPECT_EQ(intValues, (std::vector<int32_t>{1, -2, 3}));
    // Empty text is a valid empty array for this type, whereas a Vector3 rejects it.
    EXPECT_TRUE(ints.GetValue(L"", intValues));
    EXPECT_TRUE(intValues.empty());

    std::vector<float> floatValues{9.0f};
    EXPECT_TRUE(floats.GetValue(L"0.5 2", floatValues));
    EXPECT_EQ(floatValues, (std::vector<float>{0.5f, 2.0f}));

    std::vector<Vector3> vectorValues;
    // Numbers are grouped in threes; the leftover 4 and 5 form no full vector and are dropped
    // without failing the call.
    EXPECT_TRUE(vectors.GetValue(L"1 2 3 4 5", vectorValues));
    ASSERT_EQ(vectorValues.size(), 1u);
    EXPECT_EQ(vectorValues[0].z(), 3.0f);

    // Malformed texts fail without throwing and leave the output as it was.
    intValues = {9};
    floatValues = {9.0f};
    vectorValues.assign(2, Vector3(9.0f));
    // A leading space yields an empty first piece, unlike a trailing one. 4294967296 is 2^32 and
    // does not fit int32_t.
    for (const wchar_t* text : {L"1  2", L" 1", L"1 two", L"4294967296"})
        EXPECT_FALSE(ints.GetValue(text, intValues)) << ToNarrowString(text);
    for (const wchar_t* text : {L"1  2", L" 1", L"1 two", L"1e999"})
        EXPECT_FALSE(floats.GetValue(text, floatValues)) << ToNarrowString(text);
    EXPECT_EQ(intValues, (std::vector<int32_t>{9}));
    EXPECT_EQ(floatValues, (std::vector<float>{9.0f}));
    EXPECT_FALSE(vectors.GetValue(L"1 2 3  4 5 6", vectorValues));
    EXPECT_EQ(vectorValues.size(), 2u);
}

TEST(NumberLists, JoinWritesDefaultStreamFormat)
{
    EXPECT_EQ(JoinFloats(std::vector<float>{0.5f, 2.0f}, L' '), L"0.5 2");
    EXPECT_EQ(JoinFloats(std::vector<float>{}, L' '), L"");
    // Default stream format keeps six significant digits, so 1234567 becomes 1.23457e+06 and
    // joining can lose precision.
    EXPECT_EQ(JoinFloats(std::vector<float>{1.0f / 3.0f, 1234567.0f, 1e-7f}, L','), L"0.333333,1.23457e+06,1e-07");
    EXPECT_EQ(JoinFloats(std::vector<float>{-0.25f, 100.0f}, L' '), L"-0.25 100");
    // Without a separator the numbers run together, so "12" can no longer be split into 1 and 2.
    EXPECT_EQ(JoinFloats(std::vector<float>{1.0f, 2.0f}, NoSeparator), L"12");
    EXPECT_EQ(JoinInts(std::vector<int32_t>{-1, 0, 42, 2147483647}, L' '), L"-1 0 42 2147483647");
    EXPECT_EQ(JoinInts(std::vector<int32_t>{7}, L','), L"7");
}

TEST(NumberLists, JoinedTextSplitsBack)
{
    // These values need at most six significant digits, so they survive the text form and can be
    // compared exactly.
    const std::vector<float> floats{0.5f, 2.0f, -0.25f, 1e-07f, 1.5e+06f, 0.0f, 3.0f};
    std::vector<float> floatsBack;
    EXPECT_TRUE(SplitToFloats(JoinFloats(floats, L' '), L' ', floatsBack));
    EXPECT_EQ(floatsBack, floats);

    const std::vector<int32_t> ints{std::numeric_limits<int32_t>::min(), -1, 0, 5, std::numeric_limits<int32_t>::max()};
    std::vector<int32_t> intsBack;
    EXPECT_TRUE(SplitToInts(JoinInts(ints, L','), L',', intsBack));
    EXPECT_EQ(intsBack, ints);
}

TEST(NumberLists, SplitFailsCleanlyOnBadPieces)
{
    CaptureLog log;
    std::vector<int32_t> ints{1, 2};
    // Two spaces make an empty piece; the reader's error is logged instead of thrown.
    bool split = true;
    // split starts as true so that the false checked next must come from the call. On failure the
    // old {1, 2} is cleared, in contrast to GetValue, which keeps the caller's array.
    EXPECT_NO_THROW(split = SplitToInts(L"1  2", L' ', ints));
    EXPECT_FALSE(split);
    EXPECT_TRUE(ints.empty());
    EXPECT_TRUE(log.Logged(L"invalid StringToInt argument"));

    std::vector<float> floats;
    EXPECT_NO_THROW(split = SplitToFloats(L"1 1e999", L' ', floats));
    EXPECT_FALSE(split);
    EXPECT_TRUE(log.Logged(L"StringToDouble argument out of range"));

    // A trailing separator ends the last piece without opening an empty one, with ';' just as with
    // a space.
    EXPECT_TRUE(SplitToFloats(L"1.5;2.5;", L';', floats));
    EXPECT_EQ(floats, (std::vector<float>{1.5f, 2.5f}));
}

}  // namespace
}  // namespace Tavrin::Core
