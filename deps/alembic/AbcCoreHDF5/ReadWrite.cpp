/*
 * Refuses to read or write HDF5 archives: both functors throw the shared message followed by the
 * file name, so neither returns a pointer, not even a null one.
 */
#include "deps/alembic/AbcCoreHDF5/ReadWrite.h"

#include "deps/alembic/Util/Exception.h"

namespace Alembic::AbcCoreHDF5 {

AbcCoreAbstract::ArchiveReaderPtr ReadArchive::operator()(const std::string& fileName) const
{
    ABCA_THROW(kNotSupported << ": " << fileName);
}

AbcCoreAbstract::ArchiveWriterPtr WriteArchive::operator()(const std::string& fileName,
                                                          const AbcCoreAbstract::MetaData&) const
{
    ABCA_THROW(kNotSupported << ": " << fileName);
}

} // namespace Alembic::AbcCoreHDF5
