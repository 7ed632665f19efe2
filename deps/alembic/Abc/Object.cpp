/*
 * Opens, creates and navigates objects through the reader or writer pointer each handle holds. A
 * child opened or created by name starts from its parent's policy, and work done inside guard()
 * follows that policy on failure. Headers of invalid handles come from one shared empty header, so
 * name and metadata queries need no check. Instances are ordinary child objects carrying a marker
 * and a source path.
 */
#include "deps/alembic/Abc/Object.h"

#include "deps/alembic/Abc/TypedProperty.h"

namespace Alembic::Abc {

namespace {
const ObjectHeader& NoObjectHeader()
{
    // Static, because getHeader() returns a reference that must outlive the call.
    static const ObjectHeader header;
    return header;
}
} // namespace

IObject::IObject(const IObject& parent, const std::string& childName, const Argument& a0)
    : Base(Collect(a0, Argument(), Argument(), Argument(), parent.getErrorHandlerPolicy()).policy)
{
    guard([&] {
        ABCA_ASSERT(parent.valid(), "Invalid parent object");
        ptr_ = parent.getPtr()->getChild(childName);
        // A null child counts as a failure here, so a missing name raises or is recorded as the
        // last error.
        ABCA_ASSERT(ptr_, "Could not find child: " << childName << " of " << parent.getFullName());
    });
}

const ObjectHeader& IObject::getHeader() const
{
    return ptr_ ? ptr_->getHeader() : NoObjectHeader();
}

const ObjectHeader& IObject::getChildHeader(std::size_t i) const
{
    // Runs outside guard(), so an invalid handle raises under every policy. getNumChildren() is 0
    // for such a handle, so a loop bounded by it never gets here.
    ABCA_ASSERT(ptr_, "Invalid object");
    return ptr_->getChildHeader(i);
}

IObject IObject::getChild(std::size_t i) const
{
    IObject child;
    // Set before the lookup so that the returned handle has this policy even when the lookup
    // fails; the error text stays on this object, not on the child.
    child.policy_ = policy_;
    guard([&] {
        ABCA_ASSERT(ptr_, "Invalid object");
        child.ptr_ = ptr_->getChild(i);
    });
    return child;
}

IObject IObject::getChild(const std::string& name) const
{
    IObject child;
    child.policy_ = policy_;
    guard([&] {
        ABCA_ASSERT(ptr_, "Invalid object");
        // A null result is passed on as an invalid handle without an error, unlike in the
        // constructor that takes a child name.
        child.ptr_ = ptr_->getChild(name);
    });
    return child;
}

ICompoundProperty IObject::getProperties() const
{
    ICompoundProperty props;
    guard([&] {
        ABCA_ASSERT(ptr_, "Invalid object");
        props = ICompoundProperty(ptr_->getProperties(), policy_);
    });
    return props;
}

OObject::OObject(const OObject& parent, const std::string& name, const Argument& a0, const Argument& a1)
{
    const Arguments args = Collect(a0, a1, Argument(), Argument(), parent.getErrorHandlerPolicy());
    // guard() reads policy_, so it must be set before the creation below.
    policy_ = args.policy;
    guard([&] {
        ABCA_ASSERT(parent.valid(), "Invalid parent object");
        ptr_ = parent.getPtr()->createChild(ObjectHeader(name, args.metaData));
    });
}

const ObjectHeader& OObject::getHeader() const
{
    return ptr_ ? ptr_->getHeader() : NoObjectHeader();
}

const ObjectHeader& OObject::getChildHeader(std::size_t i) const
{
    ABCA_ASSERT(ptr_, "Invalid object");
    return ptr_->getChildHeader(i);
}

OObject OObject::getChild(const std::string& name) const
{
    return ptr_ ? OObject(ptr_->getChild(name), policy_) : OObject();
}

OCompoundProperty OObject::getProperties() const
{
    OCompoundProperty props;
    guard([&] {
        ABCA_ASSERT(ptr_, "Invalid object");
        props = OCompoundProperty(ptr_->getProperties(), policy_);
    });
    return props;
}

bool OObject::addChildInstance(const OObject& target, const std::string& name)
{
    return guard([&] {
        ABCA_ASSERT(ptr_ && target.valid(), "Invalid object");
        // The stored path does not name an archive, so it can only refer to an object of the same
        // one.
        ABCA_ASSERT(target.getPtr()->getArchive() == ptr_->getArchive(), "Cannot instance an object of another archive");
        const std::string& source = target.getFullName();
        const std::string& self = getFullName();
        // The added slash makes the comparison stop at whole path parts. With source "/a", self
        // "/a/b" starts with "/a/" and is refused, while self "/ab" does not and is accepted.
        ABCA_ASSERT(source != "/" && (self == "/" || (self != source && self.compare(0, source.size() + 1, source + "/") != 0)),
                    "Cannot instance " << source << " under itself");
        MetaData md;
        md.set("isInstance", "1");
        // This handle ends with the lambda, so it does not stay behind to block OArchive::close().
        OObject instance(*this, name, md);
        OStringProperty(instance.getProperties(), ".instanceSource").set(source);
    });
}

} // namespace Alembic::Abc
