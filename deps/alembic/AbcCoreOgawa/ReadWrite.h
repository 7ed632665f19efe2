#pragma once

#include <string>

#include "deps/alembic/AbcCoreAbstract/Readers.h"
#include "deps/alembic/AbcCoreAbstract/Writers.h"

namespace Alembic::AbcCoreOgawa {

// Format numbers written into every archive.
constexpr std::int32_t kOgawaFileVersion = 0;
constexpr std::int32_t kLibraryVersion = 10812;
// What the archive metadata names as the writing library.
std::string GetLibraryVersion();

// Factory functors in the shape the Abc layer takes them.
class ReadArchive
{
public:
    AbcCoreAbstract::ArchiveReaderPtr operator()(const std::string& fileName) const;
    // An archive held in memory; the bytes are copied.
    AbcCoreAbstract::ArchiveReaderPtr operator()(const void* data, std::size_t size) const;
};

class WriteArchive
{
public:
    AbcCoreAbstract::ArchiveWriterPtr operator()(const std::string& fileName,
                                                 const AbcCoreAbstract::MetaData& metaData) const;
};

} // namespace Alembic::AbcCoreOgawa
