/*
 * Checks which files the factory opens, which it refuses, and how each refusal is reported. The
 * factory signals failure through an invalid archive, a detected type and a last error text, while
 * the cores used directly throw, unless a quiet policy is given. Most inputs are short byte
 * strings written to temporary files.
 */
#include <gtest/gtest.h>

#include "deps/alembic/AbcCoreFactory/All.h"
#include "deps/alembic/AbcCoreHDF5/All.h"
#include "deps/alembic/AbcCoreOgawa/All.h"
#include "deps/alembic/tests/FixtureWriters.h"
#include "deps/alembic/tests/TestUtil.h"

using namespace AlembicTest;
using Alembic::AbcCoreFactory::IFactory;

TEST(Factory, RefusesWhatItCannotRead)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        IFactory::CoreType type;
        const char* error;
    };
    // Puts the HDF5 signature at offset 512, so looking only at the start of the file would miss
    // it.
    std::string userBlock(512, '\0');
    userBlock += std::string("\x89HDF\r\n\x1a\n", 8) + std::string(64, '\0');
    // The explicit lengths keep the zero bytes inside the Ogawa headers. The unfinished case has 0
    // where the short header case has 0xff, and must be reported as incomplete.
    const Case cases[] = {
        {"hdf5", std::string("\x89HDF\r\n\x1a\n", 8) + std::string(600, '\0'), IFactory::kHDF5,
         "HDF5 Alembic archives are not supported"},
        {"hdf5 with user block", userBlock, IFactory::kHDF5, "HDF5 Alembic archives are not supported"},
        {"text", "hello, this is not an archive", IFactory::kUnknown, "Not an Alembic archive"},
        {"empty", "", IFactory::kUnknown, "Not an Alembic archive"},
        {"bare magic", "Ogawa", IFactory::kUnknown, "Not an Alembic archive"},
        {"short header", std::string("Ogawa\xff\0\x01", 8) + "abc", IFactory::kUnknown, "Not an Ogawa archive"},
        {"unfinished", std::string("Ogawa\0\0\x01", 8) + std::string(8, '\0'), IFactory::kUnknown, "Incomplete"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFile file("factory");
        WriteBytes(file.path(), c.bytes);
        // A new factory for each case keeps an earlier error text from satisfying the check.
        IFactory factory;
        IFactory::CoreType type;
        Alembic::Abc::IArchive archive = factory.getArchive(file.str(), type);
        EXPECT_FALSE(archive.valid());
        EXPECT_EQ(type, c.type);
        EXPECT_NE(factory.getLastError().find(c.error), std::string::npos) << factory.getLastError();
    }
    // Opens the same bytes without the factory, where the refusal must arrive as an exception with
    // exactly this text.
    TempFile hdf5("direct-hdf5");
    WriteBytes(hdf5.path(), cases[0].bytes);
    try
    {
        Alembic::Abc::IArchive direct(Alembic::AbcCoreOgawa::ReadArchive(), hdf5.str());
        FAIL() << "an HDF5 file opened as Ogawa";
    }
    catch (const Alembic::Util::Exception& e)
    {
        EXPECT_STREQ(e.what(), "HDF5 Alembic archives are not supported");
    }

    IFactory factory;
    IFactory::CoreType type;
    EXPECT_FALSE(factory.getArchive("/nonexistent/dir/file.abc", type).valid());
    EXPECT_EQ(type, IFactory::kUnknown);
}

TEST(Factory, HdfCoreIsRefusedForWritingAndReading)
{
    TempFile file("hdf5-out");
    try
    {
        Alembic::Abc::OArchive archive(Alembic::AbcCoreHDF5::WriteArchive(), file.str());
        FAIL() << "an HDF5 archive was created";
    }
    catch (const Alembic::Util::Exception& e)
    {
        EXPECT_NE(std::string(e.what()).find("HDF5 Alembic archives are not supported"), std::string::npos);
    }
    // A refused write must not leave a file behind at the target path.
    EXPECT_FALSE(std::filesystem::exists(file.path()));
    Alembic::Abc::OArchive quiet(Alembic::AbcCoreHDF5::WriteArchive(), file.str(),
                                 Alembic::Abc::ErrorHandler::kQuietNoopPolicy);
    EXPECT_FALSE(quiet.valid());
}

TEST(Factory, OpensOgawaArchives)
{
    TempFile file("factory-ok");
    WriteStaticLinear(file.str());
    // Detection is checked by itself first, so a failure here is not confused with one in opening.
    EXPECT_EQ(IFactory::DetectCoreType(file.str()), IFactory::kOgawa);
    IFactory factory;
    Alembic::Abc::IArchive archive = factory.getArchive(file.str());
    ASSERT_TRUE(archive.valid());
    EXPECT_EQ(archive.getTop().getNumChildren(), 1u);
    EXPECT_EQ(archive.getArchiveVersion(), 0);
}
