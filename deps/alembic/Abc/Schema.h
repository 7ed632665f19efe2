#pragma once

#include <string>

#include "deps/alembic/Abc/Object.h"

// Declares the traits of a schema: its title, base type, default property name and whether an
// override replaces it.
#define ALEMBIC_ABC_DECLARE_SCHEMA_INFO(STITLE, SBTYPE, SDFLT, SREPLACE, STDEF) \
    struct STDEF                                                               \
    {                                                                          \
        static const char* title() { return STITLE; }                          \
        static const char* defaultName() { return SDFLT; }                     \
        static const char* schemaBaseType() { return SBTYPE; }                 \
        static bool replaceOnOverride() { return SREPLACE; }                   \
    }

namespace Alembic::Abc {

template <class INFO>
class OSchema : public OCompoundProperty
{
public:
    using info_type = INFO;

    static const char* getSchemaTitle() { return INFO::title(); }
    static const char* getDefaultSchemaName() { return INFO::defaultName(); }
    static const char* getSchemaBaseType() { return INFO::schemaBaseType(); }

    OSchema() = default;
    OSchema(const OCompoundProperty& parent, const std::string& name = INFO::defaultName(),
            const Argument& a0 = Argument(), const Argument& a1 = Argument(), const Argument& a2 = Argument())
    {
        // The parent's policy goes in last, and the resulting policy is stored before guard so
        // that the guarded steps already run under it.
        const Arguments args = Collect(a0, a1, a2, Argument(), parent.getErrorHandlerPolicy());
        policy_ = args.policy;
        guard([&] {
            ABCA_ASSERT(parent.valid(), "Invalid parent compound property");
            ptr_ = parent.getPtr()->createCompoundProperty(name, SchemaMetaData(args.metaData));
        });
        // ptr_ can still be null here if the guarded creation failed without an exception leaving
        // the constructor. The sampling is therefore resolved only against a compound that exists;
        // otherwise the index from the arguments is kept.
        timeSamplingIndex_ = args.timeSampling && ptr_ ? ResolveTimeSampling(ptr_, args) : args.timeSamplingIndex;
    }

    // Works on its own copy of the metadata, so the caller's stays unchanged. The "schema" key set
    // here is the one that ISchema::matches reads back.
    static MetaData SchemaMetaData(MetaData md)
    {
        md.set("schema", INFO::title());
        // A schema without a base type gets no "schemaBaseType" key at all, rather than an empty
        // one.
        if (std::string(INFO::schemaBaseType()) != "")
        {
            md.set("schemaBaseType", INFO::schemaBaseType());
        }
        return md;
    }

    std::uint32_t getTimeSamplingIndex() const { return timeSamplingIndex_; }
    // Builds a compound property of the schema (".userProperties", ".arbGeomParams", ...).
    OCompoundProperty childCompound(OCompoundProperty& cache, const std::string& name)
    {
        // The caller owns the cache: the first call creates the compound and later calls return
        // it, so one name is not created twice. If this schema has no ptr_, the cache comes back
        // as it was, which may be invalid.
        if (!cache.valid() && ptr_)
        {
            cache = OCompoundProperty(*this, name);
        }
        return cache;
    }

protected:
    // Stays 0 for a default-constructed schema; otherwise it is the index settled at the end of
    // the constructor.
    std::uint32_t timeSamplingIndex_ = 0;
};

template <class INFO>
class ISchema : public ICompoundProperty
{
public:
    using info_type = INFO;

    static const char* getSchemaTitle() { return INFO::title(); }
    static const char* getDefaultSchemaName() { return INFO::defaultName(); }
    static const char* getSchemaBaseType() { return INFO::schemaBaseType(); }

    // A schema with an empty title accepts any metadata, as does kNoMatching. The other modes all
    // compare the title alone, so strict matching is no tighter here than title matching, unlike
    // in ISchemaObject.
    static bool matches(const MetaData& md, SchemaInterpMatching matching = kStrictMatching)
    {
        return std::string(INFO::title()).empty() || matching == kNoMatching || md.get("schema") == INFO::title();
    }
    // Scalar and array properties are refused whatever the matching mode, because a schema lives
    // in a compound.
    static bool matches(const PropertyHeader& header, SchemaInterpMatching matching = kStrictMatching)
    {
        return header.isCompound() && matches(header.getMetaData(), matching);
    }

    ISchema() = default;
    ISchema(const ICompoundProperty& parent, const std::string& name = INFO::defaultName(),
            const Argument& a0 = Argument(), const Argument& a1 = Argument())
    {
        const Arguments args = Collect(a0, a1, Argument(), Argument(), parent.getErrorHandlerPolicy());
        policy_ = args.policy;
        // The order matters: the header is looked up only on a valid parent, h is dereferenced
        // only after the null check, and ptr_ is assigned last, so a compound with the wrong
        // schema is never opened.
        guard([&] {
            ABCA_ASSERT(parent.valid(), "Invalid parent compound property");
            const PropertyHeader* h = parent.getPropertyHeader(name);
            ABCA_ASSERT(h && h->isCompound(), "Could not find schema compound: " << name);
            ABCA_ASSERT(matches(*h, args.matching), "Incorrect schema: " << h->getMetaData().get("schema"));
            ptr_ = parent.getPtr()->getCompoundProperty(name);
        });
    }
};

template <class SCHEMA>
class OSchemaObject : public OObject
{
public:
    using schema_type = SCHEMA;

    // Joins title and default name with a colon: title "T" with default name ".t" gives "T:.t".
    // ISchemaObject builds the same string for strict matching, so both sides must keep the same
    // format.
    static std::string getSchemaObjTitle()
    {
        return std::string(SCHEMA::getSchemaTitle()) + ":" + SCHEMA::getDefaultSchemaName();
    }

    OSchemaObject() = default;
    OSchemaObject(const OObject& parent, const std::string& name, const Argument& a0 = Argument(),
                  const Argument& a1 = Argument(), const Argument& a2 = Argument())
    {
        const Arguments args = Collect(a0, a1, a2, Argument(), parent.getErrorHandlerPolicy());
        policy_ = args.policy;
        guard([&] {
            ABCA_ASSERT(parent.valid(), "Invalid parent object");
            MetaData md = args.metaData;
            // Both keys are needed by ISchemaObject::matches: strict matching reads
            // "schemaObjTitle", and title matching reads "schema".
            md.set("schema", SCHEMA::getSchemaTitle());
            md.set("schemaObjTitle", getSchemaObjTitle());
            if (std::string(SCHEMA::getSchemaBaseType()) != "")
            {
                md.set("schemaBaseType", SCHEMA::getSchemaBaseType());
            }
            // The child has to exist before getProperties() can supply the compound that the
            // schema is created in.
            ptr_ = parent.getPtr()->createChild(ObjectHeader(name, md));
            // An explicit time sampling takes precedence over an index; just one of the two is
            // passed on to the schema.
            Argument ts = args.timeSampling ? Argument(args.timeSampling) : Argument(args.timeSamplingIndex);
            schema_ = SCHEMA(getProperties(), SCHEMA::getDefaultSchemaName(), ts, Argument(policy_));
        });
    }

    SCHEMA& getSchema() { return schema_; }
    const SCHEMA& getSchema() const { return schema_; }

protected:
    SCHEMA schema_;
};

// Reads an object that must carry SCHEMA. The base class opens the object, then init checks its
// metadata and opens the schema; if that fails, ptr_ is dropped so the wrapper does not keep an
// object of the wrong kind.
template <class SCHEMA>
class ISchemaObject : public IObject
{
public:
    using schema_type = SCHEMA;

    static std::string getSchemaObjTitle()
    {
        return std::string(SCHEMA::getSchemaTitle()) + ":" + SCHEMA::getDefaultSchemaName();
    }
    // Strict matching compares title and default schema name together, so an object with the right
    // title but another default name is refused. Any mode other than strict and kNoMatching
    // compares the title alone.
    static bool matches(const MetaData& md, SchemaInterpMatching matching = kStrictMatching)
    {
        if (std::string(SCHEMA::getSchemaTitle()).empty() || matching == kNoMatching)
        {
            return true;
        }
        if (matching == kStrictMatching)
        {
            return md.get("schemaObjTitle") == getSchemaObjTitle();
        }
        return md.get("schema") == SCHEMA::getSchemaTitle();
    }
    static bool matches(const ObjectHeader& header, SchemaInterpMatching matching = kStrictMatching)
    {
        return matches(header.getMetaData(), matching);
    }

    ISchemaObject() = default;
    // The child of that name, which must carry the schema.
    ISchemaObject(const IObject& parent, const std::string& name, const Argument& a0 = Argument(),
                  const Argument& a1 = Argument())
        : IObject(parent, name, Collect(a0, a1, Argument(), Argument(), parent.getErrorHandlerPolicy()).policy)
    {
        // The arguments are collected a second time because the first result was consumed in the
        // base initialiser, where no local variable could keep it.
        init(Collect(a0, a1, Argument(), Argument(), parent.getErrorHandlerPolicy()));
    }
    // An object already opened.
    ISchemaObject(const IObject& object, WrapExistingFlag, const Argument& a0 = Argument(),
                  const Argument& a1 = Argument())
        : IObject(object.getPtr(), Collect(a0, a1, Argument(), Argument(), object.getErrorHandlerPolicy()).policy)
    {
        init(Collect(a0, a1, Argument(), Argument(), object.getErrorHandlerPolicy()));
    }

    SCHEMA& getSchema() { return schema_; }
    const SCHEMA& getSchema() const { return schema_; }

private:
    void init(const Arguments& args)
    {
        // The base class has not opened an object, so there is no header to check.
        if (!ptr_)
        {
            return;
        }
        const bool ok = guard([&] {
            // A caller who names no matching mode gets the strict one.
            const SchemaInterpMatching m = args.hasMatching ? args.matching : kStrictMatching;
            ABCA_ASSERT(matches(getHeader(), m), "Object " << getFullName() << " is not a " << getSchemaObjTitle());
            // Only the policy is handed down; the matching mode chosen for the object does not
            // reach the schema's own check.
            schema_ = SCHEMA(getProperties(), SCHEMA::getDefaultSchemaName(), Argument(policy_));
        });
        if (!ok)
        {
            // Reached when guard reports failure by its return value instead of an exception.
            // Without the reset, the wrapper would still point to an object whose schema was not
            // accepted.
            ptr_.reset();
        }
    }

    SCHEMA schema_;
};

} // namespace Alembic::Abc
