#pragma once

#include <string>

#include "deps/alembic/AbcCoreAbstract/Readers.h"
#include "deps/alembic/AbcCoreAbstract/Writers.h"

namespace Alembic::AbcCoreHDF5 {

// The HDF5 core is not built: both factories refuse with the same message, so a caller asking for
// it fails clearly instead of writing another format.
inline constexpr const char* kNotSupported = "HDF5 Alembic archives are not supported";

class ReadArchive
{
public:
    AbcCoreAbstract::ArchiveReaderPtr operator()(const std::string& fileName) const;
};

class WriteArchive
{
public:
    AbcCoreAbstract::ArchiveWriterPtr operator()(const std::string& fileName,
                                                 const AbcCoreAbstract::MetaData& metaData) const;
};

} // namespace Alembic::AbcCoreHDF5
