#pragma once

#include <string>

#include "deps/alembic/Abc/Object.h"

namespace Alembic::Abc {

class IArchive : public Base
{
public:
    IArchive() = default;
    // CTOR is a reader factory such as AbcCoreOgawa::ReadArchive.
    template <class CTOR>
    IArchive(CTOR ctor, const std::string& fileName, ErrorHandler::Policy policy = ErrorHandler::kThrowPolicy)
        : Base(policy)
    {
        guard([&] { ptr_ = ctor(fileName); });
    }
    IArchive(AbcA::ArchiveReaderPtr ptr, ErrorHandler::Policy policy = ErrorHandler::kThrowPolicy)
        : Base(policy), ptr_(std::move(ptr))
    {
    }

    bool valid() const { return ptr_ != nullptr; }
    explicit operator bool() const { return valid(); }
    AbcA::ArchiveReaderPtr getPtr() const { return ptr_; }
    std::string getName() const { return ptr_ ? ptr_->getName() : std::string(); }
    IObject getTop() const;
    std::uint32_t getNumTimeSamplings() const
    {
        return ptr_ ? static_cast<std::uint32_t>(ptr_->getNumTimeSamplings()) : 0;
    }
    TimeSamplingPtr getTimeSampling(std::uint32_t index) const;
    index_t getMaxNumSamplesForTimeSamplingIndex(std::uint32_t index) const
    {
        return ptr_ ? ptr_->getMaxNumSamplesForTimeSamplingIndex(index) : -1;
    }
    std::int32_t getArchiveVersion() const { return ptr_ ? ptr_->getArchiveVersion() : -1; }

private:
    AbcA::ArchiveReaderPtr ptr_;
};

class OArchive : public Base
{
public:
    OArchive() = default;
    // CTOR is a writer factory such as AbcCoreOgawa::WriteArchive.
    template <class CTOR>
    OArchive(CTOR ctor, const std::string& fileName, const Argument& a0 = Argument(),
             const Argument& a1 = Argument())
    {
        const Arguments args = Collect(a0, a1, Argument(), Argument());
        policy_ = args.policy;
        guard([&] { ptr_ = ctor(fileName, args.metaData); });
    }
    OArchive(AbcA::ArchiveWriterPtr ptr, ErrorHandler::Policy policy = ErrorHandler::kThrowPolicy)
        : Base(policy), ptr_(std::move(ptr))
    {
    }

    bool valid() const { return ptr_ != nullptr; }
    explicit operator bool() const { return valid(); }
    AbcA::ArchiveWriterPtr getPtr() const { return ptr_; }
    std::string getName() const { return ptr_ ? ptr_->getName() : std::string(); }
    OObject getTop() const;
    // An equal sampling already in the archive is shared.
    std::uint32_t addTimeSampling(const TimeSampling& ts);
    TimeSamplingPtr getTimeSampling(std::uint32_t index) const;
    std::uint32_t getNumTimeSamplings() const
    {
        return ptr_ ? static_cast<std::uint32_t>(ptr_->getNumTimeSamplings()) : 0;
    }
    // Releases this handle. The last handle of an archive that was not closed (this one or an
    // object or property) completes it, logging a failure; released while an exception unwinds or
    // after a write failed, it is abandoned and the file written over keeps what it held.
    void reset() { ptr_.reset(); }
    // Completes the file and releases this handle; true when the archive reached its file. Every
    // object and property of the archive must be released first. Failure raises or, under a quiet
    // policy, answers false; the file written over keeps what it held either way.
    bool close();

private:
    AbcA::ArchiveWriterPtr ptr_;
};

// Metadata as the creating application describes it: "_ai_Application", "_ai_DateWritten" and,
// when not empty, "_ai_Description".
MetaData ArchiveInfoMetaData(const std::string& applicationWriter, const std::string& userDescription,
                             const MetaData& metaData = MetaData());

template <class CTOR>
OArchive CreateArchiveWithInfo(CTOR ctor, const std::string& fileName, const std::string& applicationWriter,
                               const std::string& userDescription, const Argument& a0 = Argument(),
                               const Argument& a1 = Argument())
{
    Arguments args = Collect(a0, a1, Argument(), Argument());
    return OArchive(ctor, fileName, ArchiveInfoMetaData(applicationWriter, userDescription, args.metaData),
                    args.policy);
}

void GetArchiveInfo(const IArchive& archive, std::string& applicationWriter, std::string& alembicVersion,
                    std::uint32_t& libraryVersion, std::string& dateWritten, std::string& userDescription);

} // namespace Alembic::Abc
