/*
 * Carries the descriptive part of objects and properties, separate from their samples. An object
 * header holds name, full path and metadata; a property header adds the kind and, for scalars and
 * arrays, the element type and a time sampling shared by pointer. Readers build these while
 * parsing and hand out references to them, so a header lives as long as its owner.
 */
#pragma once

#include <string>

#include "deps/alembic/AbcCoreAbstract/DataType.h"
#include "deps/alembic/AbcCoreAbstract/MetaData.h"
#include "deps/alembic/AbcCoreAbstract/TimeSampling.h"

namespace Alembic::AbcCoreAbstract {

enum PropertyType
{
    kCompoundProperty = 0,
    kScalarProperty = 1,
    kArrayProperty = 2
};

class ObjectHeader
{
public:
    ObjectHeader() = default;
    // Leaves the full path empty until setFullName is called.
    ObjectHeader(const std::string& name, const MetaData& metaData) : name_(name), metaData_(metaData) {}
    ObjectHeader(const std::string& name, const std::string& fullName, const MetaData& metaData)
        : name_(name), fullName_(fullName), metaData_(metaData)
    {
    }

    const std::string& getName() const { return name_; }
    const std::string& getFullName() const { return fullName_; }
    const MetaData& getMetaData() const { return metaData_; }
    MetaData& getMetaData() { return metaData_; }
    void setFullName(const std::string& fullName) { fullName_ = fullName; }

private:
    std::string name_;
    std::string fullName_;
    MetaData metaData_;
};

class PropertyHeader
{
public:
    PropertyHeader() = default;
    // A compound property.
    PropertyHeader(const std::string& name, const MetaData& metaData)
        : name_(name), type_(kCompoundProperty), metaData_(metaData)
    {
    }
    // For scalar and array properties. The kind is stored as passed, so passing kCompoundProperty
    // here would make isCompound true despite the data type.
    PropertyHeader(const std::string& name, PropertyType type, const MetaData& metaData, const DataType& dataType,
                   TimeSamplingPtr timeSampling)
        : name_(name), type_(type), metaData_(metaData), dataType_(dataType), timeSampling_(std::move(timeSampling))
    {
    }

    const std::string& getName() const { return name_; }
    PropertyType getPropertyType() const { return type_; }
    bool isCompound() const { return type_ == kCompoundProperty; }
    bool isScalar() const { return type_ == kScalarProperty; }
    bool isArray() const { return type_ == kArrayProperty; }
    bool isSimple() const { return !isCompound(); }
    const MetaData& getMetaData() const { return metaData_; }
    const DataType& getDataType() const { return dataType_; }
    // Returns the shared pointer itself, so properties on one sampling see the same object.
    TimeSamplingPtr getTimeSampling() const { return timeSampling_; }
    void setTimeSampling(TimeSamplingPtr ts) { timeSampling_ = std::move(ts); }

private:
    std::string name_;
    PropertyType type_ = kCompoundProperty;
    MetaData metaData_;
    DataType dataType_;
    // Null for a compound property and for a default header; test it before use.
    TimeSamplingPtr timeSampling_;
};

} // namespace Alembic::AbcCoreAbstract
