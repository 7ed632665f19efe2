#pragma once

#include <string>

#include "deps/alembic/Abc/Archive.h"

namespace Alembic::AbcCoreFactory {

// Opens an archive of whatever core it was written with; only Ogawa is readable here.
class IFactory
{
public:
    enum CoreType
    {
        kHDF5,
        kOgawa,
        kLayer,
        kUnknown
    };

    IFactory() = default;

    void setPolicy(Abc::ErrorHandler::Policy policy) { policy_ = policy; }
    Abc::ErrorHandler::Policy getPolicy() const { return policy_; }
    // Kept for the interface of the reader settings; reading always maps the file.
    void setOgawaNumStreams(std::size_t numStreams) { numStreams_ = numStreams; }

    // An invalid archive when the file cannot be opened; oType tells what the file is (kHDF5 for
    // an HDF5 archive, which is refused). The reason is in getLastError().
    Abc::IArchive getArchive(const std::string& fileName, CoreType& oType);
    Abc::IArchive getArchive(const std::string& fileName);

    const std::string& getLastError() const { return lastError_; }

    // What the first bytes of a file say it is.
    static CoreType DetectCoreType(const std::string& fileName);

private:
    Abc::ErrorHandler::Policy policy_ = Abc::ErrorHandler::kThrowPolicy;
    std::size_t numStreams_ = 1;
    std::string lastError_;
};

} // namespace Alembic::AbcCoreFactory
