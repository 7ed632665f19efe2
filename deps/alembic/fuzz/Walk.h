#pragma once

// Reads everything an archive holds, through the listing and the geometry schemas; shared by the
// fuzz target and the test that replays its corpus.
#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

#include "deps/alembic/AbcCoreOgawa/All.h"
#include "deps/alembic/AbcGeom/All.h"
#include "deps/alembic/tools/Listing.h"

namespace AlembicFuzz {

class NullBuffer : public std::streambuf
{
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

inline void WalkSchemas(const Alembic::Abc::IObject& object, int depth)
{
    namespace AG = Alembic::AbcGeom;
    if (depth > 64)
    {
        return;
    }
    for (std::size_t i = 0; i < object.getNumChildren(); ++i)
    {
        AG::IObject child = object.getChild(i);
        if (AG::ICurves::matches(child.getHeader()))
        {
            AG::ICurves curves(child, AG::kWrapExisting, AG::ErrorHandler::kQuietNoopPolicy);
            if (curves.valid() && curves.getSchema().getNumSamples() > 0)
            {
                AG::ICurvesSchema::Sample s = curves.getSchema().getValue();
                AG::IV2fGeomParam::Sample uv;
                if (curves.getSchema().getUVsParam().valid())
                {
                    curves.getSchema().getUVsParam().getExpanded(uv);
                }
            }
        }
        else if (AG::IPolyMesh::matches(child.getHeader()))
        {
            AG::IPolyMesh mesh(child, AG::kWrapExisting, AG::ErrorHandler::kQuietNoopPolicy);
            if (mesh.valid() && mesh.getSchema().getNumSamples() > 0)
            {
                mesh.getSchema().getValue();
            }
        }
        else if (AG::IXform::matches(child.getHeader()))
        {
            AG::IXform xform(child, AG::kWrapExisting, AG::ErrorHandler::kQuietNoopPolicy);
            if (xform.valid() && xform.getSchema().getNumSamples() > 0)
            {
                xform.getSchema().getValue().getMatrix();
            }
        }
        WalkSchemas(child, depth + 1);
    }
}

// Never throws: a damaged archive is expected to fail cleanly. The archive comes from make.
template <class Make>
bool WalkOpened(Make&& make)
{
    try
    {
        Alembic::Abc::IArchive archive(make());
        NullBuffer buffer;
        std::ostream sink(&buffer);
        Alembic::Tools::WriteListing(archive, sink, 64);
        WalkSchemas(archive.getTop(), 0);
        return true;
    }
    catch (const Alembic::Util::Exception&)
    {
        return false;
    }
}

// Archive bytes in memory.
inline bool WalkArchive(const void* data, std::size_t size)
{
    return WalkOpened([&] { return Alembic::AbcCoreOgawa::ReadArchive()(data, size); });
}

// An archive file, read as a user's file is read (through the file reader, not a copy in memory).
inline bool WalkArchiveFile(const std::string& path)
{
    return WalkOpened([&] { return Alembic::AbcCoreOgawa::ReadArchive()(path); });
}

} // namespace AlembicFuzz
