#pragma once
// Calendar date and time over the C library's broken-down time.

#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <string_view>

namespace Tavrin {

struct DateTime {
    enum Kind : int32_t { Local = 0, Utc = 1 };

    // The fields of std::tm in its order.
    int32_t second = 0;      // 0-61
    int32_t minute = 0;      // 0-59
    int32_t hour = 0;        // 0-23
    int32_t day = 0;         // day of the month, 1-31
    int32_t month = 0;       // months since January, 0-11
    int32_t year = 0;        // years since 1900
    int32_t weekDay = 0;     // filled by the C library conversions only
    int32_t yearDay = 0;     // filled by the C library conversions only
    int32_t daylightSaving = 0;
    int32_t kind = Local;

    // The zero value: no date at all.
    DateTime() = default;
    // The instant (seconds since 1970) in UTC for kind Utc, in local time otherwise.
    DateTime(int64_t secondsSince1970, int32_t kind);
    // Validating construction (month 1-12); throws std::invalid_argument("date values are out of range").
    DateTime(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second,
             int32_t kind);

    bool IsZero() const;
    int64_t ToTime64() const;
    DateTime ToUtc() const;
    DateTime ToLocal() const;
    int32_t GetUtcOffsetMinutes() const;
    // Calendar arithmetic in the local zone; throws std::invalid_argument("days"/"hours"/"minutes")
    // when the result leaves the range of the C library's conversion or lies before 1970.
    DateTime AddDays(int32_t count) const;
    DateTime AddHours(int32_t count) const;
    DateTime AddMinutes(int32_t count) const;

    std::tm ToTm() const;
    static DateTime FromTm(const std::tm& tm, int32_t kind);

    bool operator<(const DateTime& other) const;
    bool operator<=(const DateTime& other) const;
    bool operator==(const DateTime& other) const;
};

DateTime GetCurrentLocalTime();
DateTime GetCurrentUtcTime();
DateTime GetCurrentLocalDate();
DateTime GetCurrentUtcDate();
int64_t GetSecondsBetween(const DateTime& a, const DateTime& b);

// strftime conversions in the C locale; empty for the zero value or a result over 63 characters.
std::wstring FormatDateTime(const DateTime& value, std::wstring_view pattern);
// "%Y-%m-%d %H:%M:%S" as UTF-8; nothing for the zero value.
void WriteDateTime(std::ostream& stream, const DateTime& value);
// Patterns know %Y, %m, %d, %H, %M, %S and %%; other characters are regular-expression syntax.
// An empty pattern is "%Y-%m-%d(?: %H:%M:%S)?". The result is local time.
bool TryParseDateTime(DateTime& out, std::string_view text, std::string_view pattern);
DateTime ParseDateTime(std::string_view text, std::string_view pattern);

}  // namespace Tavrin
