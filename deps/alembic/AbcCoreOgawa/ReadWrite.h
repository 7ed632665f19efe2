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
    // The stream count of other implementations is accepted; a mapped file serves every thread.
    explicit ReadArchive(std::size_t numStreams = 1) : numStreams_(numStreams) {}

    AbcCoreAbstract::ArchiveReaderPtr operator()(const std::string& fileName) const;
    // An archive held in memory; the bytes are copied.
    AbcCoreAbstract::ArchiveReaderPtr operator()(const void* data, std::size_t size) const;
    std::size_t getNumStreams() const { return numStreams_; }

private:
    std::size_t numStreams_;
};

class WriteArchive
{
public:
    AbcCoreAbstract::ArchiveWriterPtr operator()(const std::string& fileName,
                                                 const AbcCoreAbstract::MetaData& metaData) const;
};

} // namespace Alembic::AbcCoreOgawa
