/*
 * A custom schema is declared on top of the generic schema templates, written to an Ogawa archive
 * and read back. The tests then check the three things such a schema depends on: the metadata that
 * identifies it, the matching rules that use this metadata, and the type checks made when its
 * properties are opened. WriteRoots produces the archive for the first test; the others build only
 * the metadata or properties they need.
 */
#include <gtest/gtest.h>

#include "deps/alembic/AbcCoreFactory/All.h"
#include "deps/alembic/AbcCoreOgawa/All.h"
#include "deps/alembic/AbcGeom/All.h"
#include "deps/alembic/tests/TestUtil.h"

using namespace AlembicTest;
namespace Abc = Alembic::Abc;

namespace {

// A custom schema declared the way a plug-in declares its own.
ALEMBIC_ABC_DECLARE_SCHEMA_INFO("AbcGeom_KavrilonHairRoots", "", ".geom", false, RootsInfo);
// Adds no members of its own: RootsInfo alone sets it apart from other schemas, and the inherited
// constructors let OSchemaObject create it. The reading class must use the same info type, or its
// matching would look for another title.
class ORootsSchema : public Abc::OSchema<RootsInfo>
{
public:
    using Abc::OSchema<RootsInfo>::OSchema;
};
class IRootsSchema : public Abc::ISchema<RootsInfo>
{
public:
    using Abc::ISchema<RootsInfo>::ISchema;
};
using ORoots = Abc::OSchemaObject<ORootsSchema>;
using IRoots = Abc::ISchemaObject<IRootsSchema>;

// Writes one sample of each property. The two arrays are stored as given, without comparing their
// lengths, so the caller has to keep one coordinate per face. The archive goes out of scope on
// return, and callers can then open the file.
void WriteRoots(const std::string& path, const std::vector<std::int32_t>& faces,
                const std::vector<Abc::V3f>& coords)
{
    ClosingArchive archive = Abc::CreateArchiveWithInfo(Alembic::AbcCoreOgawa::WriteArchive(), path,
                                                       "Kavrilon Alembic Hair Root Exporter", "",
                                                       Abc::ErrorHandler::kThrowPolicy);
    ORoots roots(archive.getTop(), "KavrilonHairRoots");
    ORootsSchema& schema = roots.getSchema();
    // The schema is itself a compound property, so it serves directly as the parent of these
    // arrays.
    Abc::OInt32ArrayProperty(schema, ".StrandFaces").set(faces);
    Abc::OV3fArrayProperty(schema, ".StrandCoordinates").set(coords);
    // An empty array is still a sample: the property exists, is counted among the three and reads
    // back with size 0.
    Abc::OFloatArrayProperty(schema, ".GuideWeights").set(std::vector<float>());
}

} // namespace

TEST(HairRootsSchema, WritesTheSchemaMetadataAndReadsBack)
{
    TempFile file("roots");
    // Three roots on faces that are neither sorted nor consecutive, so a reader that reordered
    // them would be noticed.
    WriteRoots(file.str(), {4, 0, 9}, {{0.25f, 0.25f, 0.5f}, {1, 0, 0}, {0, 1, 0}});

    Alembic::AbcCoreFactory::IFactory factory;
    Alembic::AbcCoreFactory::IFactory::CoreType type;
    Abc::IArchive archive = factory.getArchive(file.str(), type);
    ASSERT_TRUE(archive.valid());
    EXPECT_EQ(type, Alembic::AbcCoreFactory::IFactory::kOgawa);

    // Application details live in the archive's own metadata, apart from that of the objects below
    // it.
    const Abc::MetaData& info = archive.getPtr()->getMetaData();
    EXPECT_EQ(info.get("_ai_Application"), "Kavrilon Alembic Hair Root Exporter");
    EXPECT_TRUE(info.has("_ai_DateWritten"));
    EXPECT_FALSE(info.has("_ai_Description"));

    Abc::IObject top = archive.getTop();
    ASSERT_EQ(top.getNumChildren(), 1u);
    const Abc::ObjectHeader& header = top.getChildHeader(0);
    EXPECT_EQ(header.getMetaData().get("schema"), "AbcGeom_KavrilonHairRoots");
    // The object title joins the schema title and the name of the schema's compound property with
    // a colon. It is stored on the object, so a reader can identify the type from the header
    // without opening the object.
    EXPECT_EQ(header.getMetaData().get("schemaObjTitle"), "AbcGeom_KavrilonHairRoots:.geom");
    EXPECT_FALSE(header.getMetaData().has("schemaBaseType"));
    ASSERT_TRUE(IRoots::matches(header.getMetaData()));

    // Opened by the name found in the header and then wrapped, so nothing here depends on the
    // object name chosen by WriteRoots.
    IRoots roots(Abc::IObject(top, header.getName()), Abc::kWrapExisting);
    ASSERT_TRUE(roots.valid());
    IRootsSchema& schema = roots.getSchema();
    // The schema title is also stored on the compound property, not just on the object that holds
    // it.
    EXPECT_EQ(schema.getMetaData().get("schema"), "AbcGeom_KavrilonHairRoots");
    ASSERT_EQ(schema.getNumProperties(), 3u);

    Abc::Int32ArraySamplePtr faces = Abc::IInt32ArrayProperty(schema, ".StrandFaces").getValue(Abc::ISampleSelector(0));
    ASSERT_EQ(faces->size(), 3u);
    EXPECT_EQ((*faces)[2], 9);
    Abc::V3fArraySamplePtr coords = Abc::IV3fArrayProperty(schema, ".StrandCoordinates").getValue();
    EXPECT_EQ((*coords)[0], Abc::V3f(0.25f, 0.25f, 0.5f));
    EXPECT_EQ(Abc::IFloatArrayProperty(schema, ".GuideWeights").getValue()->size(), 0u);
}

// Schema objects match on the object title; the schema entry alone is not enough.
TEST(HairRootsSchema, MatchesOnTheSchemaObjectTitle)
{
    // Two metadata sets with one entry each separate the rules: by default only the object title
    // counts, while kSchemaTitleMatching compares the schema entry instead.
    Abc::MetaData onlySchema;
    onlySchema.set("schema", "AbcGeom_KavrilonHairRoots");
    Abc::MetaData onlyTitle;
    onlyTitle.set("schemaObjTitle", "AbcGeom_KavrilonHairRoots:.geom");
    EXPECT_FALSE(IRoots::matches(onlySchema));
    EXPECT_TRUE(IRoots::matches(onlyTitle));
    EXPECT_TRUE(IRoots::matches(onlySchema, Abc::kSchemaTitleMatching));
    // A title belonging to another schema must not pass as curves.
    EXPECT_FALSE(Alembic::AbcGeom::ICurves::matches(onlyTitle));
}

// Typed readers check POD and extent, not the interpretation.
TEST(HairRootsSchema, TypedReadersCheckPodAndExtent)
{
    TempFile file("roots-types");
    {
        ClosingArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), file.str());
        Abc::OCompoundProperty props = archive.getTop().getProperties();
        // Three floats per element, but no interpretation in the metadata, unlike a property made
        // through OV3fArrayProperty.
        Abc::OArrayProperty plain(props, "plain", Abc::DataType(Abc::kFloat32POD, 3));
        const float v[3] = {1, 2, 3};
        // The dimension counts elements, not floats: one element of extent 3 covers all of v.
        plain.set(Abc::ArraySample(v, Abc::DataType(Abc::kFloat32POD, 3), Abc::Dimensions(1)));
        // The same POD with extent 2, so only the extent can make the V3f readers below refuse it.
        Abc::OV2fArrayProperty(props, "flat").set(std::vector<Abc::V2f>{{1, 2}});
    }
    Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), file.str());
    Abc::ICompoundProperty props = archive.getTop().getProperties();
    Abc::IV3fArrayProperty plain(props, "plain");
    ASSERT_TRUE(plain.valid());
    EXPECT_EQ((*plain.getValue())[0], Abc::V3f(1, 2, 3));
    // The same mismatch is reported in two ways: the default policy throws from the constructor,
    // and the quiet one leaves an invalid property that the caller has to test.
    EXPECT_THROW(Abc::IV3fArrayProperty(props, "flat"), Alembic::Util::Exception);
    EXPECT_FALSE(Abc::IV3fArrayProperty(props, "flat", Abc::ErrorHandler::kQuietNoopPolicy).valid());
    // Strict matching also compares the interpretation, so the property that opened normally above
    // is now refused.
    EXPECT_THROW(Abc::IV3fArrayProperty(props, "plain", Abc::kStrictMatching), Alembic::Util::Exception);
}
