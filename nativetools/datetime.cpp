/*
 * Converts between seconds since 1970, calendar fields and text, with the C library's std::tm in
 * the middle. Stored fields follow std::tm (years since 1900, months from 0), while the validating
 * constructor and the parser take full years and months from 1. The kind of a value decides
 * whether its fields are read as UTC or as local time. A value whose six calendar fields are 0
 * stands for "no date": ToUtc and ToLocal hand it back as a default value, and formatting gives
 * empty text. Parsing builds a regular expression from the pattern and passes the numbers found to
 * the validating constructor.
 */
#include "nativetools/datetime.h"

#include <cwchar>
#include <locale.h>
#include <mutex>
#include <regex>
#include <stdexcept>

#include "nativetools/stringtools.h"

namespace Tavrin {

namespace {

void EnsureTimeZone()
{
    // localtime_r need not load the zone rules itself, and the timezone variable is filled by
    // tzset. The once flag lets several threads arrive here together.
    static std::once_flag once;
    std::call_once(once, [] { tzset(); });
}

locale_t ClassicLocale()
{
    // Created once and kept until the process ends. It makes month and day names independent of
    // the locale the program has set.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// False when the instant's year does not fit into std::tm, where both library calls return null.
bool ConvertInstant(int64_t seconds, bool utc, std::tm& out)
{
    EnsureTimeZone();
    std::time_t instant = static_cast<std::time_t>(seconds);
    return (utc ? gmtime_r(&instant, &out) : localtime_r(&instant, &out)) != nullptr;
}

DateTime FromInstant(int64_t seconds, int32_t kind)
{
    std::tm tm{};
    if (!ConvertInstant(seconds, kind == DateTime::Utc, tm))
        return DateTime();
    return DateTime::FromTm(tm, kind);
}

// The day is not checked against the month, so 31 April passes. For local values mktime then moves
// it to 1 May; UTC values keep it as given. Seconds up to 61 follow the range of std::tm.
bool InCalendarRange(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                     uint32_t second)
{
    return year >= 1900 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 &&
           minute <= 59 && second <= 61;
}

// The order must match kNames in AddToField, which is indexed by this value.
enum class Field { Day, Hour, Minute };

// Adds to one field and leaves the carrying to mktime: 23:30 plus 45 minutes becomes minute 75 of
// hour 23 and comes back as 00:15 on the next day. The sum is made in local time even for UTC
// values, which are converted back at the end.
DateTime AddToField(const DateTime& value, int32_t count, Field field)
{
    static const char* const kNames[] = {"days", "hours", "minutes"};
    std::tm tm = value.ToLocal().ToTm();
    switch (field) {
    case Field::Day:
        tm.tm_mday += count;
        break;
    case Field::Hour:
        tm.tm_hour += count;
        break;
    case Field::Minute:
        tm.tm_min += count;
        break;
    }
    // The zone decides daylight saving at the new date, so the local clock time is kept.
    tm.tm_isdst = -1;
    EnsureTimeZone();
    std::time_t instant = std::mktime(&tm);
    // -1 is how mktime reports failure, and other negative results lie before 1970. The zero value
    // plus a small count lands in that range and throws too.
    if (instant == static_cast<std::time_t>(-1) || instant < 0)
        throw std::invalid_argument(kNames[static_cast<int>(field)]);
    DateTime result = FromInstant(instant, DateTime::Local);
    return value.kind == DateTime::Utc ? result.ToUtc() : result;
}

}  // namespace

DateTime::DateTime(int64_t secondsSince1970, int32_t kind)
{
    *this = FromInstant(secondsSince1970, kind);
    // A failed conversion returns the zero value with kind Local, so the requested kind is stored
    // again.
    this->kind = kind;
}

DateTime::DateTime(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second,
                   int32_t kind)
{
    if (!InCalendarRange(year, month, day, hour, minute, second))
        throw std::invalid_argument("date values are out of range");
    // Moves to the std::tm bases: year 2000 and month 3 are stored as 100 and 2.
    this->year = static_cast<int32_t>(year) - 1900;
    this->month = static_cast<int32_t>(month) - 1;
    this->day = static_cast<int32_t>(day);
    this->hour = static_cast<int32_t>(hour);
    this->minute = static_cast<int32_t>(minute);
    this->second = static_cast<int32_t>(second);
    this->daylightSaving = 0;
    this->kind = kind;
    // Only local values go through the C library here. UTC values keep their fields as given, with
    // weekDay and yearDay left at 0.
    if (kind == Local) {
        EnsureTimeZone();
        std::tm tm = ToTm();
        // With daylightSaving 0 the hour is read as standard time. Where summer time applies,
        // mktime moves it on and sets tm_isdst, so 12:00 comes back as 13:00 in a zone with a
        // one-hour shift.
        std::mktime(&tm);
        if (tm.tm_isdst == 1) {
            // Keep the hour that was passed in summer time.
            tm.tm_hour = static_cast<int32_t>(hour);
            std::mktime(&tm);
        }
        *this = FromTm(tm, kind);
    }
}

bool DateTime::IsZero() const
{
    // The kind and the derived fields don't count. A real date can't be mistaken for zero, because
    // its day is at least 1.
    return second == 0 && minute == 0 && hour == 0 && day == 0 && month == 0 && year == 0;
}

// std::tm has no place for the kind, so whoever converts the result further must choose timegm or
// mktime by it.
std::tm DateTime::ToTm() const
{
    std::tm tm{};
    tm.tm_sec = second;
    tm.tm_min = minute;
    tm.tm_hour = hour;
    tm.tm_mday = day;
    tm.tm_mon = month;
    tm.tm_year = year;
    tm.tm_wday = weekDay;
    tm.tm_yday = yearDay;
    tm.tm_isdst = daylightSaving;
    return tm;
}

// Takes the fields unchecked; kind is the caller's statement of how they are to be read and
// converts nothing.
DateTime DateTime::FromTm(const std::tm& tm, int32_t kind)
{
    DateTime value;
    value.second = tm.tm_sec;
    value.minute = tm.tm_min;
    value.hour = tm.tm_hour;
    value.day = tm.tm_mday;
    value.month = tm.tm_mon;
    value.year = tm.tm_year;
    value.weekDay = tm.tm_wday;
    value.yearDay = tm.tm_yday;
    value.daylightSaving = tm.tm_isdst;
    value.kind = kind;
    return value;
}

int64_t DateTime::ToTime64() const
{
    // A copy, because both conversions normalize the structure they are given. The zero value gets
    // no special treatment here: day 0 of January 1900 reads as the last day of 1899.
    std::tm tm = ToTm();
    EnsureTimeZone();
    return static_cast<int64_t>(kind == Utc ? timegm(&tm) : std::mktime(&tm));
}

DateTime DateTime::ToUtc() const
{
    if (IsZero())
        return DateTime();
    if (kind == Utc)
        return *this;
    return FromInstant(ToTime64(), Utc);
}

DateTime DateTime::ToLocal() const
{
    if (IsZero())
        return DateTime();
    if (kind == Local)
        return *this;
    std::tm tm = ToTm();
    EnsureTimeZone();
    int64_t instant = kind == Utc ? timegm(&tm) : std::mktime(&tm);
    return FromInstant(instant, Local);
}

int32_t DateTime::GetUtcOffsetMinutes() const
{
    if (kind == Utc)
        return 0;
    EnsureTimeZone();
    // timezone counts seconds west of UTC, so its sign is turned. One hour east of UTC it is
    // -3600, which gives 60 minutes, and 120 with daylight saving, taken as one full hour.
    return daylightSaving * 60 - static_cast<int32_t>(timezone / 60);
}

DateTime DateTime::AddDays(int32_t count) const { return AddToField(*this, count, Field::Day); }
DateTime DateTime::AddHours(int32_t count) const { return AddToField(*this, count, Field::Hour); }
DateTime DateTime::AddMinutes(int32_t count) const { return AddToField(*this, count, Field::Minute); }

bool DateTime::operator<(const DateTime& o) const
{
    // Compares from the largest unit down, and the first difference decides. The kind is not
    // compared, so 12:00 UTC equals 12:00 local time; bring both to one kind first. The other
    // comparisons inherit this.
    const int32_t a[] = {year, month, day, hour, minute, second};
    const int32_t b[] = {o.year, o.month, o.day, o.hour, o.minute, o.second};
    for (int i = 0; i < 6; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i];
    }
    return false;
}

bool DateTime::operator<=(const DateTime& o) const { return !(o < *this); }

bool DateTime::operator==(const DateTime& o) const { return !(*this < o) && !(o < *this); }

DateTime GetCurrentLocalTime() { return DateTime(static_cast<int64_t>(std::time(nullptr)), DateTime::Local); }

DateTime GetCurrentUtcTime() { return DateTime(static_cast<int64_t>(std::time(nullptr)), DateTime::Utc); }

DateTime GetCurrentLocalDate()
{
    DateTime now = GetCurrentLocalTime();
    // Adds back the bases that the constructor subtracts. Midnight is converted anew, so it gets
    // its own daylight saving and not that of the current hour.
    return DateTime(static_cast<uint32_t>(now.year + 1900), static_cast<uint32_t>(now.month + 1),
                    static_cast<uint32_t>(now.day), 0, 0, 0, DateTime::Local);
}

DateTime GetCurrentUtcDate()
{
    DateTime now = GetCurrentUtcTime();
    return DateTime(static_cast<uint32_t>(now.year + 1900), static_cast<uint32_t>(now.month + 1),
                    static_cast<uint32_t>(now.day), 0, 0, 0, DateTime::Utc);
}

int64_t GetSecondsBetween(const DateTime& a, const DateTime& b)
{
    // Positive when a is the later one; an hour apart gives 3600. Going through UTC lets the two
    // values differ in kind.
    return a.ToUtc().ToTime64() - b.ToUtc().ToTime64();
}

std::wstring FormatDateTime(const DateTime& value, std::wstring_view pattern)
{
    if (value.IsZero())
        return {};
    std::wstring format(pattern);
    std::tm tm = value.ToTm();
    wchar_t buffer[64];
    // Returns 0 when the text and its terminator don't fit, and the buffer is then unspecified.
    // The length of 0 keeps it from being read.
    size_t length = wcsftime_l(buffer, 64, format.c_str(), &tm, ClassicLocale());
    return std::wstring(buffer, length);
}

void WriteDateTime(std::ostream& stream, const DateTime& value)
{
    if (value.IsZero())
        return;
    stream << Utf16ToUtf8(FormatDateTime(value, L"%Y-%m-%d %H:%M:%S"));
}

// Builds an expression in which each conversion is a capture group and remembers the group number
// by field. "%d/%m/%Y" gives day group 1, month group 2 and year group 3. On failure out is left
// as it was.
bool TryParseDateTime(DateTime& out, std::string_view text, std::string_view pattern)
{
    if (pattern.empty())
        pattern = "%Y-%m-%d(?: %H:%M:%S)?";
    // Group number of each conversion; 0 when the pattern lacks it.
    enum { Year, Month, Day, Hour, Minute, Second, FieldCount };
    int groups[FieldCount] = {};
    int groupCount = 0;
    std::string expression;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // A lone "%" at the very end is taken literally.
        if (c != '%' || i + 1 == pattern.size()) {
            expression.push_back(c);
            continue;
        }
        char conversion = pattern[++i];
        int field = -1;
        switch (conversion) {
        case '%':
            expression.push_back('%');
            continue;
        case 'Y':
            field = Year;
            expression += "(\\d{4})";
            break;
        case 'm':
            field = Month;
            expression += "(\\d{1,2})";
            break;
        case 'd':
            field = Day;
            expression += "(\\d{1,2})";
            break;
        case 'H':
            field = Hour;
            expression += "(\\d{2})";
            break;
        case 'M':
            field = Minute;
            expression += "(\\d{2})";
            break;
        case 'S':
            field = Second;
            expression += "(\\d{2})";
            break;
        default:
            return false;
        }
        // Counts only the groups added here. Parentheses written in the pattern must be
        // non-capturing, "(?:", as in the default pattern, or the numbers no longer fit. A
        // repeated conversion counts with its last place.
        groups[field] = ++groupCount;
    }
    // A date needs all three parts; missing time parts become 0.
    if (!groups[Year] || !groups[Month] || !groups[Day])
        return false;

    std::smatch match;
    // match holds iterators into this string, so it has to live until the groups have been read.
    std::string subject(text);
    try {
        std::regex regex(expression, std::regex::ECMAScript);
        if (!std::regex_match(subject, match, regex))
            return false;
    } catch (const std::regex_error&) {
        return false;
    }
    uint32_t values[FieldCount] = {};
    for (int field = 0; field < FieldCount; ++field) {
        int group = groups[field];
        // Skips parts the text left out, such as the optional time of the default pattern; their
        // value stays 0.
        if (group == 0 || group >= static_cast<int>(match.size()) || !match[group].matched)
            continue;
        values[field] = static_cast<uint32_t>(std::stoul(match[group].str()));
    }
    // The constructor makes the same check but throws; testing first turns bad values into a plain
    // false.
    if (!InCalendarRange(values[Year], values[Month], values[Day], values[Hour], values[Minute], values[Second]))
        return false;
    out = DateTime(values[Year], values[Month], values[Day], values[Hour], values[Minute], values[Second],
                   DateTime::Local);
    return true;
}

// Failure gives the zero value, which callers can tell by IsZero.
DateTime ParseDateTime(std::string_view text, std::string_view pattern)
{
    DateTime value;
    if (!TryParseDateTime(value, text, pattern))
        return DateTime();
    return value;
}

}  // namespace Tavrin
