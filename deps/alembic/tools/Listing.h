#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "deps/alembic/Abc/Archive.h"

namespace Alembic::Tools {

// The archive as JSON: metadata, time samplings, and every object and property with each sample's
// time and values. Two archives with the same content give the same text. maxSamples bounds the
// samples listed per property; so does what the archive stores (repeats of a property's last
// sample are listed only up to the largest sample count the archive records).
void WriteListing(const Abc::IArchive& archive, std::ostream& out, std::size_t maxSamples = SIZE_MAX);
std::string Listing(const Abc::IArchive& archive);

} // namespace Alembic::Tools
