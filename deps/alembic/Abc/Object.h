#pragma once

#include "deps/alembic/Abc/Property.h"

namespace Alembic::Abc {

class IObject : public Base
{
public:
    IObject() = default;
    IObject(AbcA::ObjectReaderPtr ptr, ErrorHandler::Policy policy = ErrorHandler::kThrowPolicy)
        : Base(policy), ptr_(std::move(ptr))
    {
    }
    // The child of that name; invalid (or raising, by policy) when there is none.
    IObject(const IObject& parent, const std::string& childName, const Argument& a0 = Argument());

    bool valid() const { return ptr_ != nullptr; }
    explicit operator bool() const { return valid(); }
    AbcA::ObjectReaderPtr getPtr() const { return ptr_; }

    const ObjectHeader& getHeader() const;
    const std::string& getName() const { return getHeader().getName(); }
    const std::string& getFullName() const { return getHeader().getFullName(); }
    const MetaData& getMetaData() const { return getHeader().getMetaData(); }

    std::size_t getNumChildren() const { return ptr_ ? ptr_->getNumChildren() : 0; }
    const ObjectHeader& getChildHeader(std::size_t i) const;
    const ObjectHeader* getChildHeader(const std::string& name) const
    {
        return ptr_ ? ptr_->getChildHeader(name) : nullptr;
    }
    IObject getChild(std::size_t i) const;
    IObject getChild(const std::string& name) const;
    ICompoundProperty getProperties() const;
    bool getPropertiesHash(Digest& out) const { return ptr_ && ptr_->getPropertiesHash(out); }
    bool getChildrenHash(Digest& out) const { return ptr_ && ptr_->getChildrenHash(out); }
    // An instance reads as its source object; these tell it apart so it can be written back as one.
    bool isInstanceRoot() const { return ptr_ && !ptr_->getInstanceSourcePath().empty(); }
    std::string instanceSourcePath() const { return ptr_ ? ptr_->getInstanceSourcePath() : std::string(); }

protected:
    AbcA::ObjectReaderPtr ptr_;
};

class OObject : public Base
{
public:
    OObject() = default;
    OObject(AbcA::ObjectWriterPtr ptr, ErrorHandler::Policy policy = ErrorHandler::kThrowPolicy)
        : Base(policy), ptr_(std::move(ptr))
    {
    }
    // Creates a child object of the parent.
    OObject(const OObject& parent, const std::string& name, const Argument& a0 = Argument(),
            const Argument& a1 = Argument());

    bool valid() const { return ptr_ != nullptr; }
    explicit operator bool() const { return valid(); }
    AbcA::ObjectWriterPtr getPtr() const { return ptr_; }

    const ObjectHeader& getHeader() const;
    const std::string& getName() const { return getHeader().getName(); }
    const std::string& getFullName() const { return getHeader().getFullName(); }
    const MetaData& getMetaData() const { return getHeader().getMetaData(); }
    std::size_t getNumChildren() const { return ptr_ ? ptr_->getNumChildren() : 0; }
    const ObjectHeader& getChildHeader(std::size_t i) const;
    OObject getChild(const std::string& name) const;
    OCompoundProperty getProperties() const;
    // A child that readers see as target (with its children) under this name: written as an
    // object marked "isInstance" holding the target's path in ".instanceSource". The target must
    // be of the same archive and not this object or one above it.
    bool addChildInstance(const OObject& target, const std::string& name);

protected:
    AbcA::ObjectWriterPtr ptr_;
};

} // namespace Alembic::Abc
