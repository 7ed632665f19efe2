/*
 * Carries out the archive handles' work: fetching the top object, adding or looking up time
 * samplings, and completing a written file. The handle methods check ptr_ inside guard(), so the
 * policy decides whether an invalid archive raises or yields a default result. The top object
 * receives the archive's policy, and handles opened by name below it inherit that policy unless an
 * argument overrides it. Two free functions store and read back descriptive metadata under the
 * keys of Foundation.h.
 */
#include "deps/alembic/Abc/Archive.h"

#include <ctime>
#include <cstdio>

namespace Alembic::Abc {

IObject IArchive::getTop() const
{
    // Declared outside the lambda so that a failure under a no-op policy still leaves an invalid
    // object to return.
    IObject top;
    guard([&] {
        ABCA_ASSERT(ptr_, "Invalid archive");
        top = IObject(ptr_->getTop(), policy_);
    });
    return top;
}

TimeSamplingPtr IArchive::getTimeSampling(std::uint32_t index) const
{
    TimeSamplingPtr ts;
    guard([&] {
        ABCA_ASSERT(ptr_, "Invalid archive");
        ts = ptr_->getTimeSampling(index);
    });
    return ts;
}

OObject OArchive::getTop() const
{
    OObject top;
    guard([&] {
        ABCA_ASSERT(ptr_, "Invalid archive");
        top = OObject(ptr_->getTop(), policy_);
    });
    return top;
}

bool OArchive::close()
{
    return guard([&] {
        ABCA_ASSERT(ptr_, "Invalid archive");
        // Objects and properties share the archive's count: more than this handle means one is held.
        ABCA_ASSERT(ptr_.use_count() == 1,
                    "Cannot close " << ptr_->getName() << ": objects or properties of it are still held");
        // Moving the pointer out first makes this handle invalid even if close() raises, so a
        // second call fails the validity check.
        AbcA::ArchiveWriterPtr writer = std::move(ptr_);
        writer->close();
    });
}

std::uint32_t OArchive::addTimeSampling(const TimeSampling& ts)
{
    std::uint32_t index = 0;
    guard([&] {
        ABCA_ASSERT(ptr_, "Invalid archive");
        index = ptr_->addTimeSampling(ts);
    });
    return index;
}

TimeSamplingPtr OArchive::getTimeSampling(std::uint32_t index) const
{
    TimeSamplingPtr ts;
    guard([&] {
        ABCA_ASSERT(ptr_, "Invalid archive");
        ts = ptr_->getTimeSampling(index);
    });
    return ts;
}

// Starts from a copy of the caller's metadata; an empty name or description leaves that key as the
// caller had it.
MetaData ArchiveInfoMetaData(const std::string& applicationWriter, const std::string& userDescription,
                             const MetaData& metaData)
{
    MetaData md = metaData;
    if (!applicationWriter.empty())
    {
        md.set(kApplicationNameKey, applicationWriter);
    }
    // The classic C form ("Tue Dec 15 18:06:46 2026"), spelled without the locale.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[64];
    // tm_year counts from 1900, so 126 prints as 2026, and %2d pads a one-digit day with a space
    // to keep the columns aligned.
    std::snprintf(date, sizeof(date), "%s %s %2d %02d:%02d:%02d %d", kDays[tm.tm_wday % 7], kMonths[tm.tm_mon % 12],
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    md.set(kDateWrittenKey, date);
    if (!userDescription.empty())
    {
        md.set(kUserDescriptionKey, userDescription);
    }
    return md;
}

// The check runs outside guard(), so an invalid archive raises whatever its policy.
void GetArchiveInfo(const IArchive& archive, std::string& applicationWriter, std::string& alembicVersion,
                    std::uint32_t& libraryVersion, std::string& dateWritten, std::string& userDescription)
{
    ABCA_ASSERT(archive.valid(), "Invalid archive");
    const MetaData& md = archive.getPtr()->getMetaData();
    applicationWriter = md.get(kApplicationNameKey);
    alembicVersion = md.get(kAlembicVersionKey);
    libraryVersion = 0;
    dateWritten = md.get(kDateWrittenKey);
    userDescription = md.get(kUserDescriptionKey);
}

} // namespace Alembic::Abc
