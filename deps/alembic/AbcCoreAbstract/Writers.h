#pragma once

#include <memory>
#include <string>

#include "deps/alembic/AbcCoreAbstract/ArraySample.h"
#include "deps/alembic/AbcCoreAbstract/Headers.h"

namespace Alembic::AbcCoreAbstract {

class ArchiveWriter;
class ObjectWriter;
class CompoundPropertyWriter;
class ScalarPropertyWriter;
class ArrayPropertyWriter;

using ArchiveWriterPtr = std::shared_ptr<ArchiveWriter>;
using ObjectWriterPtr = std::shared_ptr<ObjectWriter>;
using CompoundPropertyWriterPtr = std::shared_ptr<CompoundPropertyWriter>;
using ScalarPropertyWriterPtr = std::shared_ptr<ScalarPropertyWriter>;
using ArrayPropertyWriterPtr = std::shared_ptr<ArrayPropertyWriter>;

// The back-end independent writing side. The archive is completed by close() alone, which reports
// failure; released without it, the archive is abandoned and the file it replaces stays as it was.
class ArchiveWriter
{
public:
    virtual ~ArchiveWriter() = default;
    // Writes everything and puts the file in place; throws Util::Exception when that fails (the
    // target then keeps what it held). Writing afterwards is an error.
    virtual void close() = 0;
    virtual const std::string& getName() const = 0;
    virtual const MetaData& getMetaData() const = 0;
    virtual ObjectWriterPtr getTop() = 0;
    // An equal sampling already added is shared.
    virtual std::uint32_t addTimeSampling(const TimeSampling& ts) = 0;
    virtual TimeSamplingPtr getTimeSampling(std::uint32_t index) = 0;
    virtual std::size_t getNumTimeSamplings() = 0;
    virtual index_t getMaxNumSamplesForTimeSamplingIndex(std::uint32_t index) = 0;
};

class ObjectWriter
{
public:
    virtual ~ObjectWriter() = default;
    virtual const ObjectHeader& getHeader() const = 0;
    virtual ArchiveWriterPtr getArchive() = 0;
    virtual CompoundPropertyWriterPtr getProperties() = 0;
    virtual std::size_t getNumChildren() = 0;
    virtual const ObjectHeader& getChildHeader(std::size_t index) = 0;
    virtual ObjectWriterPtr createChild(const ObjectHeader& header) = 0;
    virtual ObjectWriterPtr getChild(const std::string& name) = 0;
};

class CompoundPropertyWriter
{
public:
    virtual ~CompoundPropertyWriter() = default;
    virtual const PropertyHeader& getHeader() const = 0;
    virtual ArchiveWriterPtr getArchive() = 0;
    virtual std::size_t getNumProperties() = 0;
    virtual const PropertyHeader& getPropertyHeader(std::size_t index) = 0;
    virtual const PropertyHeader* getPropertyHeader(const std::string& name) = 0;
    virtual ScalarPropertyWriterPtr createScalarProperty(const std::string& name, const MetaData& md,
                                                         const DataType& dt, std::uint32_t timeSamplingIndex) = 0;
    virtual ArrayPropertyWriterPtr createArrayProperty(const std::string& name, const MetaData& md,
                                                       const DataType& dt, std::uint32_t timeSamplingIndex) = 0;
    virtual CompoundPropertyWriterPtr createCompoundProperty(const std::string& name, const MetaData& md) = 0;
    // Existing children by name; empty when there is none of that kind.
    virtual ScalarPropertyWriterPtr getScalarProperty(const std::string& name) = 0;
    virtual ArrayPropertyWriterPtr getArrayProperty(const std::string& name) = 0;
    virtual CompoundPropertyWriterPtr getCompoundProperty(const std::string& name) = 0;
};

class ScalarPropertyWriter
{
public:
    virtual ~ScalarPropertyWriter() = default;
    virtual const PropertyHeader& getHeader() const = 0;
    virtual void setSample(const void* sample) = 0;
    virtual void setFromPreviousSample() = 0;
    virtual std::size_t getNumSamples() = 0;
    virtual void setTimeSamplingIndex(std::uint32_t index) = 0;
};

class ArrayPropertyWriter
{
public:
    virtual ~ArrayPropertyWriter() = default;
    virtual const PropertyHeader& getHeader() const = 0;
    virtual void setSample(const ArraySample& sample) = 0;
    virtual void setFromPreviousSample() = 0;
    virtual std::size_t getNumSamples() = 0;
    virtual void setTimeSamplingIndex(std::uint32_t index) = 0;
};

} // namespace Alembic::AbcCoreAbstract
