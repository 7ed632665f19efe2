/*
 * Declares light handles over the abstract property readers and writers: compound, scalar and
 * array, each for reading and for writing. A compound handle comes from an object or from a parent
 * compound, and serves in turn as the parent from which scalar and array handles are opened or
 * created. The handles share one pattern: a null ptr_ means invalid, simple queries then give
 * neutral answers, and operations that move data report through guard(). Sample reads take a
 * selector that defaults to the first sample, while writers receive their samples one call at a
 * time.
 */
#pragma once

#include <memory>
#include <string>

#include "deps/alembic/Abc/Argument.h"
#include "deps/alembic/Abc/ISampleSelector.h"

namespace Alembic::Abc {

class IObject;
class OObject;

// Reading handles. A default-constructed or failed handle is invalid and reads nothing.
class ICompoundProperty : public Base
{
public:
    ICompoundProperty() = default;
    // Accepts a null pointer without an error; the handle is then simply invalid.
    ICompoundProperty(AbcA::CompoundPropertyReaderPtr ptr, ErrorHandler::Policy policy = ErrorHandler::kThrowPolicy)
        : Base(policy), ptr_(std::move(ptr))
    {
    }
    // Looks up an existing compound by name; a missing one raises or leaves the handle invalid, by
    // policy.
    ICompoundProperty(const ICompoundProperty& parent, const std::string& name, const Argument& a0 = Argument(),
                      const Argument& a1 = Argument());

    bool valid() const { return ptr_ != nullptr; }
    // Explicit, so that a handle works in a condition but does not convert silently to a number.
    explicit operator bool() const { return valid(); }
    AbcA::CompoundPropertyReaderPtr getPtr() const { return ptr_; }
    const PropertyHeader& getHeader() const;
    // Safe on an invalid handle only through getHeader(), which then returns the shared empty
    // header.
    const std::string& getName() const { return getHeader().getName(); }
    const MetaData& getMetaData() const { return getHeader().getMetaData(); }

    // An invalid handle counts as empty, so loops over its properties do nothing.
    std::size_t getNumProperties() const { return ptr_ ? ptr_->getNumProperties() : 0; }
    const PropertyHeader& getPropertyHeader(std::size_t i) const;
    // The lookup by name answers with a pointer, so an invalid handle gives nullptr, whereas the
    // lookup by index raises.
    const PropertyHeader* getPropertyHeader(const std::string& name) const
    {
        return ptr_ ? ptr_->getPropertyHeader(name) : nullptr;
    }

protected:
    // Copies of a handle refer to the same reader.
    AbcA::CompoundPropertyReaderPtr ptr_;
};

class IScalarProperty : public Base
{
public:
    IScalarProperty() = default;
    // Opens by name from a compound; the kind must match, as the parent is asked for a scalar
    // property only.
    IScalarProperty(const ICompoundProperty& parent, const std::string& name, const Argument& a0 = Argument(),
                    const Argument& a1 = Argument());

    bool valid() const { return ptr_ != nullptr; }
    explicit operator bool() const { return valid(); }
    AbcA::ScalarPropertyReaderPtr getPtr() const { return ptr_; }
    const PropertyHeader& getHeader() const;
    const std::string& getName() const { return getHeader().getName(); }
    const MetaData& getMetaData() const { return getHeader().getMetaData(); }
    const DataType& getDataType() const { return getHeader().getDataType(); }
    // Read from the header, the same sampling that get() uses to turn a time into an index.
    TimeSamplingPtr getTimeSampling() const { return getHeader().getTimeSampling(); }
    std::size_t getNumSamples() const { return ptr_ ? ptr_->getNumSamples() : 0; }
    // An invalid handle has no samples and so reports itself constant.
    bool isConstant() const { return ptr_ ? ptr_->isConstant() : true; }
    // out holds extent elements of the POD.
    void get(void* out, const ISampleSelector& ss = ISampleSelector()) const;

protected:
    AbcA::ScalarPropertyReaderPtr ptr_;
};

class IArrayProperty : public Base
{
public:
    IArrayProperty() = default;
    // Asks the parent for an array property of that name; a null answer is a failure under the
    // policy.
    IArrayProperty(const ICompoundProperty& parent, const std::string& name, const Argument& a0 = Argument(),
                   const Argument& a1 = Argument());

    bool valid() const { return ptr_ != nullptr; }
    explicit operator bool() const { return valid(); }
    AbcA::ArrayPropertyReaderPtr getPtr() const { return ptr_; }
    const PropertyHeader& getHeader() const;
    const std::string& getName() const { return getHeader().getName(); }
    const MetaData& getMetaData() const { return getHeader().getMetaData(); }
    const DataType& getDataType() const { return getHeader().getDataType(); }
    TimeSamplingPtr getTimeSampling() const { return getHeader().getTimeSampling(); }
    std::size_t getNumSamples() const { return ptr_ ? ptr_->getNumSamples() : 0; }
    bool isConstant() const { return ptr_ ? ptr_->isConstant() : true; }
    // False for an invalid handle, unlike isConstant(), so it is not treated as holding single
    // values.
    bool isScalarLike() const { return ptr_ ? ptr_->isScalarLike() : false; }
    // On an invalid handle under a no-op policy, out is left as it was and the reason is in
    // getLastError().
    void get(ArraySamplePtr& out, const ISampleSelector& ss = ISampleSelector()) const;
    // Gives the key identifying a sample's data, without filling an array sample. The answer is
    // false when the handle is invalid under a no-op policy.
    bool getKey(AbcA::ArraySampleKey& key, const ISampleSelector& ss = ISampleSelector()) const;
    // Uses the same selection as get(), so the same selector describes the same sample in both.
    void getDimensions(Dimensions& out, const ISampleSelector& ss = ISampleSelector()) const;

protected:
    AbcA::ArrayPropertyReaderPtr ptr_;
};

// Writing handles.
class OCompoundProperty : public Base
{
public:
    OCompoundProperty() = default;
    OCompoundProperty(AbcA::CompoundPropertyWriterPtr ptr, ErrorHandler::Policy policy = ErrorHandler::kThrowPolicy)
        : Base(policy), ptr_(std::move(ptr))
    {
    }
    // Creates the compound in the parent instead of looking it up. Up to three arguments may come
    // in any order, since each one records its own kind.
    OCompoundProperty(const OCompoundProperty& parent, const std::string& name, const Argument& a0 = Argument(),
                      const Argument& a1 = Argument(), const Argument& a2 = Argument());

    bool valid() const { return ptr_ != nullptr; }
    explicit operator bool() const { return valid(); }
    // The returned pointer is a further reference to the writer; holding it, like holding the
    // handle, can keep OArchive::close() from succeeding.
    AbcA::CompoundPropertyWriterPtr getPtr() const { return ptr_; }
    const PropertyHeader& getHeader() const;
    const std::string& getName() const { return getHeader().getName(); }
    std::size_t getNumProperties() const { return ptr_ ? ptr_->getNumProperties() : 0; }
    const PropertyHeader& getPropertyHeader(std::size_t i) const;
    const PropertyHeader* getPropertyHeader(const std::string& name) const
    {
        return ptr_ ? ptr_->getPropertyHeader(name) : nullptr;
    }

protected:
    // Must be released before the archive is closed, because writers share the archive's count.
    AbcA::CompoundPropertyWriterPtr ptr_;
};

// The time sampling index named by the arguments: an index, or a sampling added to the archive.
std::uint32_t ResolveTimeSampling(const AbcA::CompoundPropertyWriterPtr& parent, const Arguments& args);

class OScalarProperty : public Base
{
public:
    OScalarProperty() = default;
    // The data type goes to the writer at creation and the set() calls do not repeat it. The
    // optional arguments may give a policy, metadata, and a time sampling or its index.
    OScalarProperty(const OCompoundProperty& parent, const std::string& name, const DataType& dataType,
                    const Argument& a0 = Argument(), const Argument& a1 = Argument(),
                    const Argument& a2 = Argument());

    bool valid() const { return ptr_ != nullptr; }
    explicit operator bool() const { return valid(); }
    AbcA::ScalarPropertyWriterPtr getPtr() const { return ptr_; }
    const PropertyHeader& getHeader() const;
    std::size_t getNumSamples() const { return ptr_ ? ptr_->getNumSamples() : 0; }
    TimeSamplingPtr getTimeSampling() const { return getHeader().getTimeSampling(); }
    // The pointer is untyped, so matching the data type and its extent is up to the caller.
    void set(const void* sample);
    // Has the writer take the next sample from the previous one, so the caller need not pass the
    // value again.
    void setFromPrevious();
    // Expects an index of this archive, such as OArchive::addTimeSampling() returns.
    void setTimeSampling(std::uint32_t index);

protected:
    AbcA::ScalarPropertyWriterPtr ptr_;
};

class OArrayProperty : public Base
{
public:
    OArrayProperty() = default;
    // Takes the same arguments as the scalar constructor; a sampling object is added to the
    // archive and replaced by its index.
    OArrayProperty(const OCompoundProperty& parent, const std::string& name, const DataType& dataType,
                   const Argument& a0 = Argument(), const Argument& a1 = Argument(), const Argument& a2 = Argument());

    bool valid() const { return ptr_ != nullptr; }
    explicit operator bool() const { return valid(); }
    AbcA::ArrayPropertyWriterPtr getPtr() const { return ptr_; }
    const PropertyHeader& getHeader() const;
    std::size_t getNumSamples() const { return ptr_ ? ptr_->getNumSamples() : 0; }
    TimeSamplingPtr getTimeSampling() const { return getHeader().getTimeSampling(); }
    // Unlike the scalar form, the sample arrives as an ArraySample instead of a bare pointer.
    void set(const ArraySample& sample);
    void setFromPrevious();
    void setTimeSampling(std::uint32_t index);

protected:
    // Null until creation succeeds; under a no-op policy later set() calls then only record an
    // error.
    AbcA::ArrayPropertyWriterPtr ptr_;
};

} // namespace Alembic::Abc
