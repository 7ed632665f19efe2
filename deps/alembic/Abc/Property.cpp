/*
 * Connects the property handles to the abstract readers and writers. Reading handles look a
 * property up by name in a parent compound, then turn a sample selector into an index for each
 * read. Writing handles create the property in the parent, settling its time sampling first, and
 * then pass samples on. Nearly all of this runs inside guard(), so a failure raises under the
 * throw policy and is otherwise kept as the handle's last error. The parent's policy applies
 * unless an argument replaces it.
 */
#include "deps/alembic/Abc/Property.h"

namespace Alembic::Abc {

namespace {
const PropertyHeader& NoPropertyHeader()
{
    // One lasting empty header serves all invalid handles, so getHeader() can return a reference
    // without a null check by the caller.
    static const PropertyHeader header;
    return header;
}
} // namespace

ICompoundProperty::ICompoundProperty(const ICompoundProperty& parent, const std::string& name, const Argument& a0,
                                     const Argument& a1)
    : Base(Collect(a0, a1, Argument(), Argument(), parent.getErrorHandlerPolicy()).policy)
{
    guard([&] {
        ABCA_ASSERT(parent.valid(), "Invalid parent compound property");
        ptr_ = parent.getPtr()->getCompoundProperty(name);
        // The reader's null result becomes a failure, so under a no-op policy the handle is left
        // invalid with the name in its last error.
        ABCA_ASSERT(ptr_, "Could not find compound property: " << name);
    });
}

const PropertyHeader& ICompoundProperty::getHeader() const
{
    return ptr_ ? ptr_->getHeader() : NoPropertyHeader();
}

const PropertyHeader& ICompoundProperty::getPropertyHeader(std::size_t i) const
{
    // Not guarded: an invalid handle raises under every policy, since there is no header to refer
    // to.
    ABCA_ASSERT(ptr_, "Invalid compound property");
    return ptr_->getPropertyHeader(i);
}

IScalarProperty::IScalarProperty(const ICompoundProperty& parent, const std::string& name, const Argument& a0,
                                 const Argument& a1)
    : Base(Collect(a0, a1, Argument(), Argument(), parent.getErrorHandlerPolicy()).policy)
{
    guard([&] {
        ABCA_ASSERT(parent.valid(), "Invalid parent compound property");
        ptr_ = parent.getPtr()->getScalarProperty(name);
        ABCA_ASSERT(ptr_, "Could not find scalar property: " << name);
    });
}

const PropertyHeader& IScalarProperty::getHeader() const
{
    return ptr_ ? ptr_->getHeader() : NoPropertyHeader();
}

// The caller must provide room for one whole sample, as only an untyped pointer is passed on and
// its size cannot be checked here.
void IScalarProperty::get(void* out, const ISampleSelector& ss) const
{
    guard([&] {
        ABCA_ASSERT(ptr_, "Invalid scalar property");
        // Selection happens inside guard() as well, so choosing by time without a time sampling is
        // handled by the policy too. The default selector reads index 0 even when the property has
        // many samples.
        ptr_->getSample(ss.getIndex(getTimeSampling(), static_cast<index_t>(getNumSamples())), out);
    });
}

IArrayProperty::IArrayProperty(const ICompoundProperty& parent, const std::string& name, const Argument& a0,
                               const Argument& a1)
    : Base(Collect(a0, a1, Argument(), Argument(), parent.getErrorHandlerPolicy()).policy)
{
    guard([&] {
        ABCA_ASSERT(parent.valid(), "Invalid parent compound property");
        ptr_ = parent.getPtr()->getArrayProperty(name);
        ABCA_ASSERT(ptr_, "Could not find array property: " << name);
    });
}

const PropertyHeader& IArrayProperty::getHeader() const
{
    return ptr_ ? ptr_->getHeader() : NoPropertyHeader();
}

void IArrayProperty::get(ArraySamplePtr& out, const ISampleSelector& ss) const
{
    guard([&] {
        ABCA_ASSERT(ptr_, "Invalid array property");
        // The sample count goes to the selector to bound a choice by time; a choice by index
        // ignores it.
        ptr_->getSample(ss.getIndex(getTimeSampling(), static_cast<index_t>(getNumSamples())), out);
    });
}

bool IArrayProperty::getKey(AbcA::ArraySampleKey& key, const ISampleSelector& ss) const
{
    // Stays false when a no-op policy swallows a failure, so the caller never takes an unfilled
    // key for a good one.
    bool ok = false;
    guard([&] {
        ABCA_ASSERT(ptr_, "Invalid array property");
        ok = ptr_->getKey(ss.getIndex(getTimeSampling(), static_cast<index_t>(getNumSamples())), key);
    });
    return ok;
}

void IArrayProperty::getDimensions(Dimensions& out, const ISampleSelector& ss) const
{
    guard([&] {
        ABCA_ASSERT(ptr_, "Invalid array property");
        // Asks the reader for the dimensions alone, without requesting the sample's data through
        // get().
        ptr_->getDimensions(ss.getIndex(getTimeSampling(), static_cast<index_t>(getNumSamples())), out);
    });
}

OCompoundProperty::OCompoundProperty(const OCompoundProperty& parent, const std::string& name, const Argument& a0,
                                     const Argument& a1, const Argument& a2)
{
    // Arguments are applied in order, so of two of the same kind the later one wins; metadata is
    // replaced as a whole, not merged.
    const Arguments args = Collect(a0, a1, a2, Argument(), parent.getErrorHandlerPolicy());
    policy_ = args.policy;
    guard([&] {
        ABCA_ASSERT(parent.valid(), "Invalid parent compound property");
        // Only the metadata is handed on, as a compound takes no time sampling; one given among
        // the arguments has no effect.
        ptr_ = parent.getPtr()->createCompoundProperty(name, args.metaData);
    });
}

const PropertyHeader& OCompoundProperty::getHeader() const
{
    return ptr_ ? ptr_->getHeader() : NoPropertyHeader();
}

const PropertyHeader& OCompoundProperty::getPropertyHeader(std::size_t i) const
{
    ABCA_ASSERT(ptr_, "Invalid compound property");
    return ptr_->getPropertyHeader(i);
}

std::uint32_t ResolveTimeSampling(const AbcA::CompoundPropertyWriterPtr& parent, const Arguments& args)
{
    // A sampling takes precedence over an index when both are given.
    if (args.timeSampling)
    {
        // An equal sampling already in the archive is reused, so many properties created with the
        // same sampling share one index.
        return parent->getArchive()->addTimeSampling(*args.timeSampling);
    }
    // The index is passed on as given: an argument of 3 yields 3, and with neither an index nor a
    // sampling the result is 0.
    return args.timeSamplingIndex;
}

OScalarProperty::OScalarProperty(const OCompoundProperty& parent, const std::string& name, const DataType& dataType,
                                 const Argument& a0, const Argument& a1, const Argument& a2)
{
    const Arguments args = Collect(a0, a1, a2, Argument(), parent.getErrorHandlerPolicy());
    policy_ = args.policy;
    // The parent is checked first because resolving the sampling below goes through its writer to
    // reach the archive.
    guard([&] {
        ABCA_ASSERT(parent.valid(), "Invalid parent compound property");
        // The sampling is resolved as part of this call, so a failure to add it is treated like a
        // failure to create the property, and ptr_ stays null.
        ptr_ = parent.getPtr()->createScalarProperty(name, args.metaData, dataType,
                                                     ResolveTimeSampling(parent.getPtr(), args));
    });
}

const PropertyHeader& OScalarProperty::getHeader() const
{
    return ptr_ ? ptr_->getHeader() : NoPropertyHeader();
}

void OScalarProperty::set(const void* sample)
{
    guard([&] {
        ABCA_ASSERT(ptr_, "Invalid scalar property");
        // The untyped pointer must lead to a full sample of the data type given at creation.
        ptr_->setSample(sample);
    });
}

void OScalarProperty::setFromPrevious()
{
    guard([&] {
        ABCA_ASSERT(ptr_, "Invalid scalar property");
        ptr_->setFromPreviousSample();
    });
}

void OScalarProperty::setTimeSampling(std::uint32_t index)
{
    guard([&] {
        ABCA_ASSERT(ptr_, "Invalid scalar property");
        // Takes an index only; a new sampling must first be added to the archive to obtain one.
        ptr_->setTimeSamplingIndex(index);
    });
}

OArrayProperty::OArrayProperty(const OCompoundProperty& parent, const std::string& name, const DataType& dataType,
                               const Argument& a0, const Argument& a1, const Argument& a2)
{
    const Arguments args = Collect(a0, a1, a2, Argument(), parent.getErrorHandlerPolicy());
    policy_ = args.policy;
    guard([&] {
        ABCA_ASSERT(parent.valid(), "Invalid parent compound property");
        // Follows the same steps as the scalar constructor, so both kinds of property accept a
        // sampling or an index and fall back to index 0.
        ptr_ = parent.getPtr()->createArrayProperty(name, args.metaData, dataType,
                                                    ResolveTimeSampling(parent.getPtr(), args));
    });
}

const PropertyHeader& OArrayProperty::getHeader() const
{
    return ptr_ ? ptr_->getHeader() : NoPropertyHeader();
}

void OArrayProperty::set(const ArraySample& sample)
{
    guard([&] {
        ABCA_ASSERT(ptr_, "Invalid array property");
        // Passed on unchanged; any failure the writer raises reaches the caller or the last error,
        // depending on the policy.
        ptr_->setSample(sample);
    });
}

void OArrayProperty::setFromPrevious()
{
    guard([&] {
        ABCA_ASSERT(ptr_, "Invalid array property");
        ptr_->setFromPreviousSample();
    });
}

void OArrayProperty::setTimeSampling(std::uint32_t index)
{
    guard([&] {
        ABCA_ASSERT(ptr_, "Invalid array property");
        ptr_->setTimeSamplingIndex(index);
    });
}

} // namespace Alembic::Abc
