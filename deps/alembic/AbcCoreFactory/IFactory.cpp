/*
 * Recognises an archive's format from its leading bytes and opens it with the matching reader.
 * Detection swallows errors and answers kUnknown; getArchive then turns a failure into an invalid
 * archive plus a message in lastError_, which each call clears first.
 */
#include "deps/alembic/AbcCoreFactory/IFactory.h"

#include <cstring>

#include "deps/alembic/AbcCoreHDF5/ReadWrite.h"
#include "deps/alembic/AbcCoreOgawa/ReadWrite.h"
#include "deps/alembic/Ogawa/IArchive.h"

namespace Alembic::AbcCoreFactory {

IFactory::CoreType IFactory::DetectCoreType(const std::string& fileName)
{
    try
    {
        const Ogawa::FileBytes file(fileName);
        unsigned char head[8] = {};
        if (file.size() < sizeof(head))
        {
            return kUnknown;
        }
        file.read(0, sizeof(head), head);
        if (Ogawa::IArchive::HasMagic(head, sizeof(head)))
        {
            return kOgawa;
        }
        // The HDF5 signature sits at offset 0 or at a power of two from 512 on (user block).
        static const unsigned char kHdf5[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
        if (std::memcmp(head, kHdf5, 8) == 0)
        {
            return kHDF5;
        }
        // Tries 512, 1024, 2048 and so on up to 2^30, stopping once eight bytes no longer fit in
        // the file.
        for (std::uint64_t offset = 512; offset <= (std::uint64_t(1) << 30) && file.contains(offset, 8); offset *= 2)
        {
            file.read(offset, sizeof(head), head);
            if (std::memcmp(head, kHdf5, 8) == 0)
            {
                return kHDF5;
            }
        }
    }
    catch (const std::exception&)
    {
    }
    return kUnknown;
}

Abc::IArchive IFactory::getArchive(const std::string& fileName, CoreType& oType)
{
    lastError_.clear();
    oType = DetectCoreType(fileName);
    try
    {
        switch (oType)
        {
        case kOgawa: return Abc::IArchive(AbcCoreOgawa::ReadArchive(numStreams_)(fileName), policy_);
        // This call throws, so the break is not reached. The handler leaves oType at kHDF5, which
        // lets the caller tell a refused format from an unknown file.
        case kHDF5: AbcCoreHDF5::ReadArchive()(fileName); break;
        default:
            // Says why when the file cannot be opened or is not a regular one.
            Ogawa::FileBytes{fileName};
            // Reached when the file opens but neither signature was found.
            ABCA_THROW("Not an Alembic archive: " << fileName);
        }
    }
    catch (const std::exception& e)
    {
        lastError_ = e.what();
        // An Ogawa file that fails to open is reported as kUnknown.
        if (oType == kOgawa)
        {
            oType = kUnknown;
        }
    }
    return Abc::IArchive();
}

Abc::IArchive IFactory::getArchive(const std::string& fileName)
{
    CoreType type = kUnknown;
    return getArchive(fileName, type);
}

} // namespace Alembic::AbcCoreFactory
