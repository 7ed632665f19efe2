/*
 * Checks that Span is a view with checked bounds: it shares the elements it is given, and a bad
 * size or index is logged and thrown as std::out_of_range with the failed condition as its text.
 * The failures are provoked inside ThrownRangeText while a CaptureLogger serves as the global
 * logger, so the log entries can be counted.
 */
#include "nativetools/span.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "nativetools/stringtools.h"
#include "logcapture.h"

using namespace Tavrin;
using Tavrin::Testing::CaptureLogger;
using Tavrin::Testing::ScopedGlobalLogger;

namespace {

template <class F>
std::string ThrownRangeText(F&& f)
{
    // The text returned for no exception equals none of the conditions, so a missing throw fails
    // the comparison. Exceptions of other types pass through to the test.
    try {
        f();
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "<no exception>";
}

}  // namespace

TEST(Span, ConstructionInvariant)
{
    // Declared before scope, so it is destroyed after it and outlives its use as the global
    // logger.
    CaptureLogger capture;
    ScopedGlobalLogger scope(&capture.logger);
    int values[3] = {1, 2, 3};
    EXPECT_NO_THROW(Span<int>(nullptr, 0));
    EXPECT_NO_THROW(Span<int>(values, 0));
    const char* expected = "data == nullptr ? size() == 0 : size() >= 0";
    EXPECT_EQ(ThrownRangeText([] { Span<int>(nullptr, 3); }), expected);
    EXPECT_EQ(ThrownRangeText([&] { Span<int>(values, -1); }), expected);
    std::vector<std::wstring> logged = capture.Messages();
    ASSERT_EQ(logged.size(), 2u);
    // rfind with position 0 tests for a prefix, so more text may follow the condition.
    EXPECT_EQ(ToNarrowString(logged[0]).rfind(std::string("Assert failed: ") + expected, 0), 0u);
    EXPECT_STREQ(capture.writer->records[0].location.file, "nativetools/span.h");
}

TEST(Span, IndexBounds)
{
    CaptureLogger capture;
    ScopedGlobalLogger scope(&capture.logger);
    std::vector<float> values = {1.0f, 2.0f, 3.0f};
    Span<float> span(values);
    EXPECT_EQ(span.size(), 3);
    EXPECT_EQ(span[2], 3.0f);
    span[0] = 5.0f;
    EXPECT_EQ(values[0], 5.0f);
    const char* expected = "0 <= index && index < size()";
    EXPECT_EQ(ThrownRangeText([&] { (void)span[3]; }), expected);
    EXPECT_EQ(ThrownRangeText([&] { (void)span[-1]; }), expected);
    EXPECT_EQ(capture.Messages().size(), 2u);
    EXPECT_EQ(ThrownRangeText([] { (void)Span<int>()[0]; }), expected);
}

TEST(Span, ContainersConstAndIteration)
{
    std::array<int, 4> array = {1, 2, 3, 4};
    Span<int> span(array);
    Span<const int> constant = span;
    int sum = 0;
    for (int v : constant)
        sum += v;
    EXPECT_EQ(sum, 10);
    Span copy = span;
    EXPECT_EQ(copy.data(), array.data());
    const std::vector<std::string> names = {"a", "b"};
    Span<const std::string> strings(names);
    EXPECT_EQ(strings[1], "b");
    EXPECT_TRUE(Span<double>().empty());
}
