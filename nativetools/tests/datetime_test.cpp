/*
 * Checks date construction, formatting, local and UTC conversion, arithmetic, comparison and
 * parsing through exact texts and second counts. Tests whose results depend on an offset run in a
 * fixture that sets TZ before the test body and puts the old value back after it, so they do not
 * depend on the machine's zone. The helper Stamp turns a value into its calendar fields for
 * comparison, and Thrown turns a rejected construction into its message. Parsing failures are seen
 * either as a zero value or as a false result with the target left alone.
 */
#include "nativetools/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace Tavrin;

namespace {

// Central European time without relying on installed zone files.
class CentralEuropeanTime : public testing::Test {
protected:
    // Runs before the test body, so the zone is in force for the dates built there. The rule
    // string means one hour ahead of UTC, and two hours from the last Sunday in March to the last
    // Sunday in October. The tzset call makes the C library reread TZ after the change.
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        hadTz = tz != nullptr;
        // The text is copied because the later setenv call may invalidate the pointer getenv
        // returned.
        if (hadTz)
            savedTz = tz;
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
    }
    void TearDown() override
    {
        if (hadTz)
            ::setenv("TZ", savedTz.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    // Tells an unset TZ from an empty one; savedTz is empty in both cases, yet TearDown must unset
    // the variable in the first and set it in the second.
    bool hadTz = false;
    std::string savedTz;
};

// Prints the fields as they are held, without showing the kind, so tests that care about Local or
// Utc check the kind or the offset separately.
std::wstring Stamp(const DateTime& value) { return FormatDateTime(value, L"%Y-%m-%d %H:%M:%S"); }

// Takes a plain function pointer, so it accepts lambdas without captures. An exception of another
// type is not caught here and fails the calling test.
std::string Thrown(void (*f)())
{
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    // Differs from the expected message, so a construction that does not throw shows up as a
    // mismatch.
    return "<none>";
}

TEST(DateTime, ZeroValueFormatsAsNothing)
{
    DateTime zero;
    EXPECT_TRUE(zero.IsZero());
    EXPECT_EQ(FormatDateTime(zero, L"%Y"), L"");
    // A pattern made of literal text alone is also subject to the zero check, so its text is not
    // copied out.
    EXPECT_EQ(FormatDateTime(zero, L"plain text"), L"");
    std::ostringstream out;
    WriteDateTime(out, zero);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(zero.ToUtc().IsZero());
    EXPECT_TRUE(zero.ToLocal().IsZero());
}

TEST(DateTime, Formatting)
{
    DateTime value(2024, 3, 5, 6, 7, 8, DateTime::Utc);
    EXPECT_FALSE(value.IsZero());
    EXPECT_EQ(Stamp(value), L"2024-03-05 06:07:08");
    EXPECT_EQ(FormatDateTime(value, L"%Y-%m-%d_%H-%M-%S"), L"2024-03-05_06-07-08");
    EXPECT_EQ(FormatDateTime(value, std::wstring(70, L'x')), L"") << "longer than the buffer";
    std::ostringstream out;
    WriteDateTime(out, value);
    EXPECT_EQ(out.str(), "2024-03-05 06:07:08");
    // 86400 * 365 is 31536000 seconds, the length of 1970, which has no leap day; the result is
    // the first second of 1971.
    EXPECT_EQ(Stamp(DateTime(int64_t(86400 * 365), DateTime::Utc)), L"1971-01-01 00:00:00");
}

TEST(DateTime, ValidatingConstructionRejectsOutOfRangeFields)
{
    const char* expected = "date values are out of range";
    EXPECT_EQ(Thrown([] { DateTime(1899, 1, 1, 0, 0, 0, DateTime::Utc); }), expected);
    EXPECT_EQ(Thrown([] { DateTime(10000, 1, 1, 0, 0, 0, DateTime::Utc); }), expected);
    EXPECT_EQ(Thrown([] { DateTime(2020, 0, 1, 0, 0, 0, DateTime::Utc); }), expected);
    EXPECT_EQ(Thrown([] { DateTime(2020, 13, 1, 0, 0, 0, DateTime::Utc); }), expected);
    EXPECT_EQ(Thrown([] { DateTime(2020, 1, 0, 0, 0, 0, DateTime::Utc); }), expected);
    EXPECT_EQ(Thrown([] { DateTime(2020, 1, 32, 0, 0, 0, DateTime::Utc); }), expected);
    EXPECT_EQ(Thrown([] { DateTime(2020, 1, 1, 24, 0, 0, DateTime::Utc); }), expected);
    EXPECT_EQ(Thrown([] { DateTime(2020, 1, 1, 0, 60, 0, DateTime::Utc); }), expected);
    EXPECT_EQ(Thrown([] { DateTime(2020, 1, 1, 0, 0, 62, DateTime::Utc); }), expected);
    // The cast gives 4294967295, so a negative year passed through the unsigned parameter is
    // refused as too large.
    EXPECT_EQ(Thrown([] { DateTime(static_cast<uint32_t>(-1), 1, 1, 0, 0, 0, DateTime::Utc); }), expected);
    // The day is not checked against the length of the month, so 31 February passes, and second 61
    // is accepted while 62 above is refused.
    EXPECT_NO_THROW(DateTime(2020, 2, 31, 23, 59, 61, DateTime::Utc));
}

TEST_F(CentralEuropeanTime, LocalConstructionNormalisesAndKeepsTheSummerHour)
{
    // February 2023 has 28 days, so day 31 runs three days over and becomes 3 March. The hour must
    // survive this shift.
    EXPECT_EQ(Stamp(DateTime(2023, 2, 31, 10, 0, 0, DateTime::Local)), L"2023-03-03 10:00:00");
    EXPECT_EQ(Stamp(DateTime(2023, 4, 31, 0, 0, 0, DateTime::Local)), L"2023-05-01 00:00:00");
    DateTime summer(2024, 7, 1, 12, 0, 0, DateTime::Local);
    EXPECT_EQ(Stamp(summer), L"2024-07-01 12:00:00");
    EXPECT_EQ(summer.daylightSaving, 1);
    // Noon in July is two hours ahead of UTC, which gives 10:00 below; winter dates use 60 minutes
    // instead.
    EXPECT_EQ(summer.GetUtcOffsetMinutes(), 120);
    EXPECT_EQ(Stamp(summer.ToUtc()), L"2024-07-01 10:00:00");
    DateTime winter(2024, 1, 1, 12, 0, 0, DateTime::Local);
    EXPECT_EQ(winter.GetUtcOffsetMinutes(), 60);
    EXPECT_EQ(winter.ToUtc().GetUtcOffsetMinutes(), 0);
    EXPECT_EQ(Stamp(winter.ToUtc().ToLocal()), L"2024-01-01 12:00:00");
    EXPECT_EQ(winter.ToUtc().ToTime64(), winter.ToTime64());
    // Noon in winter is 11:00 UTC: 1704067200 for midnight UTC on 1 January 2024 plus 11 * 3600 =
    // 39600. The check above shows that converting the kind leaves the instant unchanged.
    EXPECT_EQ(winter.ToTime64(), 1704106800);
}

TEST_F(CentralEuropeanTime, ArithmeticFollowsTheLocalCalendar)
{
    // Across the change to summer time a UTC day is 23 hours.
    DateTime before(2024, 3, 30, 12, 0, 0, DateTime::Utc);
    // 12:00 UTC is 13:00 local before the change. One day later 13:00 local is 11:00 UTC, because
    // the offset has grown from one hour to two. The result is still given as Utc.
    DateTime after = before.AddDays(1);
    EXPECT_EQ(after.kind, DateTime::Utc);
    EXPECT_EQ(Stamp(after), L"2024-03-31 11:00:00");
    EXPECT_EQ(GetSecondsBetween(after, before), 23 * 3600);
    // And 25 hours across the change back.
    DateTime autumn(2024, 10, 26, 12, 0, 0, DateTime::Utc);
    // 12:00 UTC is 14:00 in summer time; 14:00 on the next day, in winter time, is 13:00 UTC, so
    // 25 hours have passed.
    EXPECT_EQ(GetSecondsBetween(autumn.AddDays(1), autumn), 25 * 3600);

    DateTime local(2024, 12, 31, 23, 30, 0, DateTime::Local);
    EXPECT_EQ(Stamp(local.AddMinutes(45)), L"2025-01-01 00:15:00");
    EXPECT_EQ(Stamp(local.AddHours(-24)), L"2024-12-30 23:30:00");
    // 2024 is a leap year with 366 days, so 365 days back from 31 December is 1 January of the
    // same year.
    EXPECT_EQ(Stamp(local.AddDays(-365)), L"2024-01-01 23:30:00");

    // Unlike Thrown, this takes a generic callable, so the lambdas below can capture the date.
    // ADD_FAILURE does not stop the test, and the remaining cases still run.
    auto expectThrow = [](auto f, const char* text) {
        try {
            f();
            ADD_FAILURE() << "no exception for " << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), text);
        }
    };
    // The epoch is 01:00 local time in this zone. Going back a day, two hours or 61 minutes
    // therefore lands on 31 December 1969 by the local calendar as well as in UTC, and the
    // exception text names the unit that was added.
    DateTime epoch(1970, 1, 1, 0, 0, 0, DateTime::Utc);
    expectThrow([&] { epoch.AddDays(-1); }, "days");
    expectThrow([&] { epoch.AddHours(-2); }, "hours");
    expectThrow([&] { epoch.AddMinutes(-61); }, "minutes");
}

}  // namespace

TEST(DateTime, ComparisonIgnoresKind)
{
    DateTime a(2024, 1, 2, 3, 4, 5, DateTime::Utc);
    DateTime b(2024, 1, 2, 3, 4, 6, DateTime::Utc);
    DateTime c = a;
    // Changes the kind alone and leaves the fields as they were; a and c must still compare equal
    // although they now stand for different zones.
    c.kind = DateTime::Local;
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(a <= c);
    EXPECT_TRUE(a == c);
    EXPECT_FALSE(a == b);
}

TEST(DateTime, CurrentTimes)
{
    DateTime now = GetCurrentLocalTime();
    EXPECT_EQ(now.kind, DateTime::Local);
    EXPECT_GE(now.year, 124);
    DateTime today = GetCurrentLocalDate();
    EXPECT_EQ(today.hour, 0);
    EXPECT_EQ(today.day, now.day);
    DateTime utc = GetCurrentUtcTime();
    EXPECT_EQ(utc.kind, DateTime::Utc);
    // The two clocks are read one after the other, so up to two seconds may lie between them. The
    // difference is taken between instants, which keeps the local offset out of it.
    EXPECT_LE(std::llabs(GetSecondsBetween(now, utc)), 2);
    EXPECT_EQ(GetCurrentUtcDate().kind, DateTime::Utc);
}

TEST(ParseDateTime, DefaultPattern)
{
    EXPECT_EQ(Stamp(ParseDateTime("2024-03-05", "")), L"2024-03-05 00:00:00");
    // Month and day may have a single digit, but the hour may not: "6:07:08" is refused below.
    EXPECT_EQ(Stamp(ParseDateTime("2024-3-5 06:07:08", "")), L"2024-03-05 06:07:08");
    EXPECT_TRUE(ParseDateTime("2024-03-05 06:07:08x", "").IsZero());
    EXPECT_TRUE(ParseDateTime("2024-03-05 6:07:08", "").IsZero());
    // Fields that are out of range give a zero value here, where the validating constructor would
    // throw.
    EXPECT_TRUE(ParseDateTime("2024-13-05", "").IsZero());
    EXPECT_TRUE(ParseDateTime("2024-02-05 24:00:00", "").IsZero());
    EXPECT_EQ(ParseDateTime("2024-03-05", "").kind, DateTime::Local);
}

TEST(ParseDateTime, CustomPatterns)
{
    DateTime out(2000, 1, 1, 0, 0, 0, DateTime::Utc);
    // "%%" in the pattern stands for one percent sign in the text. The time fields are missing
    // from the pattern and become zero, replacing whatever the target held.
    EXPECT_TRUE(TryParseDateTime(out, "05.03.2024 100%", "%d.%m.%Y 100%%"));
    EXPECT_EQ(Stamp(out), L"2024-03-05 00:00:00");
    // %H and %M stand side by side without a separator, so "0607" has to be split into two digits
    // each, 06 and 07.
    EXPECT_TRUE(TryParseDateTime(out, "2024_03_05-0607", "%Y_%m_%d-%H%M"));
    EXPECT_EQ(Stamp(out), L"2024-03-05 06:07:00");

    // One target serves the failing calls below, so the later check of its old date proves that
    // none of them wrote to it.
    DateTime kept(2000, 1, 1, 0, 0, 0, DateTime::Utc);
    EXPECT_FALSE(TryParseDateTime(kept, "24-03-05", "%y-%m-%d")) << "unknown conversion";
    EXPECT_FALSE(TryParseDateTime(kept, "2024-03", "%Y-%m")) << "no day";
    // An unbalanced bracket makes the call return false; an exception escaping from it would fail
    // this test.
    EXPECT_FALSE(TryParseDateTime(kept, "2024-03-05", "%Y-%m-%d(")) << "bad expression";
    EXPECT_FALSE(TryParseDateTime(kept, "2024-03-05", "%Y/%m/%d"));
    EXPECT_EQ(Stamp(kept), L"2000-01-01 00:00:00");
    // A lone percent sign at the end of the pattern is matched as itself.
    EXPECT_TRUE(TryParseDateTime(kept, "2024-03-05%", "%Y-%m-%d%"));
}
