#pragma once
// The Alembic schema of hair-roots cache files. Include it only where archives are read or written.

#include "deps/alembic/Abc/All.h"

namespace Tavrin::Plugins::Kavrilon {

ALEMBIC_ABC_DECLARE_SCHEMA_INFO("AbcGeom_KavrilonHairRoots", "", ".geom", false, HairRootsSchemaInfo);

class OHairRootsSchema : public Alembic::Abc::OSchema<HairRootsSchemaInfo> {
public:
    using Alembic::Abc::OSchema<HairRootsSchemaInfo>::OSchema;
};

class IHairRootsSchema : public Alembic::Abc::ISchema<HairRootsSchemaInfo> {
public:
    using Alembic::Abc::ISchema<HairRootsSchemaInfo>::ISchema;
};

using OHairRoots = Alembic::Abc::OSchemaObject<OHairRootsSchema>;
using IHairRoots = Alembic::Abc::ISchemaObject<IHairRootsSchema>;

}  // namespace Tavrin::Plugins::Kavrilon
