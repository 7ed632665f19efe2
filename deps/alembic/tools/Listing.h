#pragma once

#include <ostream>
#include <string>

#include "deps/alembic/Abc/Archive.h"

namespace Alembic::Tools {

// The archive as JSON: metadata, time samplings, and every object and property with each sample's
// time and values. Two archives with the same content give the same text.
void WriteListing(const Abc::IArchive& archive, std::ostream& out);
std::string Listing(const Abc::IArchive& archive);

} // namespace Alembic::Tools
