#pragma once

#include <memory>
#include <string>

#include "deps/alembic/AbcCoreAbstract/ArraySample.h"
#include "deps/alembic/AbcCoreAbstract/Headers.h"

namespace Alembic::AbcCoreAbstract {

class ArchiveReader;
class ObjectReader;
class CompoundPropertyReader;
class ScalarPropertyReader;
class ArrayPropertyReader;

using ArchiveReaderPtr = std::shared_ptr<ArchiveReader>;
using ObjectReaderPtr = std::shared_ptr<ObjectReader>;
using CompoundPropertyReaderPtr = std::shared_ptr<CompoundPropertyReader>;
using ScalarPropertyReaderPtr = std::shared_ptr<ScalarPropertyReader>;
using ArrayPropertyReaderPtr = std::shared_ptr<ArrayPropertyReader>;

// The back-end independent reading side. Every pointer handed out keeps its archive open.
class ArchiveReader
{
public:
    virtual ~ArchiveReader() = default;
    virtual const std::string& getName() const = 0;
    virtual const MetaData& getMetaData() const = 0;
    virtual ObjectReaderPtr getTop() = 0;
    virtual std::size_t getNumTimeSamplings() = 0;
    virtual TimeSamplingPtr getTimeSampling(std::size_t index) = 0;
    // -1 when the archive does not record it.
    virtual index_t getMaxNumSamplesForTimeSamplingIndex(std::size_t index) = 0;
    virtual std::int32_t getArchiveVersion() = 0;
};

class ObjectReader
{
public:
    virtual ~ObjectReader() = default;
    virtual const ObjectHeader& getHeader() const = 0;
    virtual CompoundPropertyReaderPtr getProperties() = 0;
    virtual std::size_t getNumChildren() = 0;
    virtual const ObjectHeader& getChildHeader(std::size_t index) = 0;
    virtual const ObjectHeader* getChildHeader(const std::string& name) = 0;
    virtual ObjectReaderPtr getChild(std::size_t index) = 0;
    virtual ObjectReaderPtr getChild(const std::string& name) = 0;
    virtual bool getPropertiesHash(Util::Digest& out) = 0;
    virtual bool getChildrenHash(Util::Digest& out) = 0;
    // For an instance (which reads as its source object), the source's full path; empty otherwise.
    virtual std::string getInstanceSourcePath() { return {}; }
};

class CompoundPropertyReader
{
public:
    virtual ~CompoundPropertyReader() = default;
    virtual const PropertyHeader& getHeader() const = 0;
    virtual std::size_t getNumProperties() = 0;
    virtual const PropertyHeader& getPropertyHeader(std::size_t index) = 0;
    virtual const PropertyHeader* getPropertyHeader(const std::string& name) = 0;
    virtual ScalarPropertyReaderPtr getScalarProperty(const std::string& name) = 0;
    virtual ArrayPropertyReaderPtr getArrayProperty(const std::string& name) = 0;
    virtual CompoundPropertyReaderPtr getCompoundProperty(const std::string& name) = 0;
};

class ScalarPropertyReader
{
public:
    virtual ~ScalarPropertyReader() = default;
    virtual const PropertyHeader& getHeader() const = 0;
    virtual std::size_t getNumSamples() = 0;
    virtual bool isConstant() = 0;
    // Samples from this index on repeat the one before it (what the file actually stores).
    virtual std::size_t getNumChangedSamples() { return getNumSamples(); }
    // out points at extent elements of the POD (std::string objects for strings).
    virtual void getSample(index_t index, void* out) = 0;
    virtual bool getKey(index_t index, ArraySampleKey& key) = 0;
};

class ArrayPropertyReader
{
public:
    virtual ~ArrayPropertyReader() = default;
    virtual const PropertyHeader& getHeader() const = 0;
    virtual std::size_t getNumSamples() = 0;
    virtual bool isConstant() = 0;
    // Samples from this index on repeat the one before it (what the file actually stores).
    virtual std::size_t getNumChangedSamples() { return getNumSamples(); }
    virtual bool isScalarLike() = 0;
    virtual void getSample(index_t index, ArraySamplePtr& out) = 0;
    virtual bool getKey(index_t index, ArraySampleKey& key) = 0;
    virtual void getDimensions(index_t index, Dimensions& out) = 0;
};

} // namespace Alembic::AbcCoreAbstract
