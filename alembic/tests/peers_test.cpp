/*
 * Compares archives written by the animation cache with a stored listing of a reference archive.
 * Three samples go into a HairAnimationCache, Save writes them to a temporary folder, and the
 * written file is listed as text. Describe and SampleCount then search that text, one for how a
 * property is declared and the other for how often it was sampled. The comparison covers
 * declarations, not sample values, so the hair here need not match the reference hair. The whole
 * test is skipped without the reference listing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "alembic/alembicexporter.h"
#include "alembic/hairanimationcache.h"
#include "alembic/tests/testhair.h"
#include "deps/alembic/AbcCoreFactory/All.h"
#include "deps/alembic/tools/Listing.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using DataType = IHair::StrandDataType;

// A property's description in a listing: its metadata, kind, POD and extent, without its samples.
std::string Describe(const std::string& listing, const std::string& name)
{
    // The dots in the name are escaped so that ".geom" matches only itself. The last group is
    // optional because some properties are listed without a pod and extent. The match stops before
    // the closing brace of the entry, which is why the expected strings in the test have none
    // either.
    const std::regex pattern("\\{\"name\":\"" + std::regex_replace(name, std::regex("\\."), "\\.") +
                             "\",\"metadata\":\\{[^}]*\\},\"kind\":\"[a-z]+\"(,\"pod\":\"[a-z0-9_]+\",\"extent\":[0-9]+)?");
    std::smatch match;
    // The fallback text carries the name, so a property found in only one of two listings fails
    // the comparison with a readable message.
    return std::regex_search(listing, match, pattern) ? match.str() : "missing " + name;
}

// Counts the time entries between the property's name and the end of its sample list. An unknown
// name gives 0.
size_t SampleCount(const std::string& listing, const std::string& name)
{
    const size_t at = listing.find("{\"name\":\"" + name + "\",");
    if (at == std::string::npos)
        return 0;
    const size_t end = listing.find("]}]", at);
    size_t count = 0;
    // Searching on from p + 1 steps past the entry just found; without it the loop would find the
    // same one forever.
    for (size_t p = listing.find("{\"time\":", at); p != std::string::npos && p < end; p = listing.find("{\"time\":", p + 1))
        ++count;
    return count;
}

std::string ListingOf(const std::string& path)
{
    Alembic::AbcCoreFactory::IFactory factory;
    return Alembic::Tools::Listing(factory.getArchive(path));
}

// Archives from the exporter and from the cache's Save, listed as the real library lists them: the
// curves object, its geometry parameters and its properties are described as in the reference
// archives other programs wrote, and every schema property has one sample per curves sample.
TEST(AlembicPeers, ArchivesAreDescribedAsTheRealLibraryWritesThem)
{
    const std::string reference = Testing::FixturePath("curves-animated.json");
    if (!std::filesystem::exists(reference))
        GTEST_SKIP() << "no Alembic fixtures";
    const std::string fixture = Testing::ReadFile(reference);
    Testing::TempFolder folder;

    HairAnimationCache cache;
    cache.SetValue(HairAnimationCache::ImportWidths, true);
    cache.SetValue(HairAnimationCache::ImportTextureCoordinates, true);
    cache.SetValue(HairAnimationCache::ImportStrandGroups, true);
    cache.SetValue(HairAnimationCache::FilePath, folder.File("cache.abc").c_str());
    // The times are 0.5 apart and start at 1, which must come out as the uniform sampling with
    // timePerCycle 0.5, start 1 and three samples that is looked for below.
    for (float t : {1.0f, 1.5f, 2.0f}) {
        Hair hair;
        Testing::BuildHair(hair, {4, 5, 6}, [t](int32_t s, int32_t j) { return Vector3(float(s), t, float(j)); });
        hair.SetUsesWidths(true);
        // One width for each vertex: 4 + 5 + 6 = 15.
        const std::vector<float> widths(15, 0.1f);
        hair.SetWidths(0, 15, widths.data());
        hair.SetTextureCoordinateChannelCount(1);
        // One uv for each of the three strands, matching the PerStrand argument below.
        const std::vector<Vector3> uvs(3, Vector3(0.25f, 0.5f, 0.0f));
        hair.SetTextureCoordinates(0, 0, 3, uvs.data(), DataType::PerStrand);
        hair.SetUsesStrandGroups(true);
        const int32_t groups[3] = {1, 1, 2};
        hair.SetStrandGroups(0, 3, groups);
        hair.SetStrandChannelCount(DataType::PerStrand, 1);
        hair.SetStrandChannelCount(DataType::PerVertex, 1);
        cache.AddSample(t, hair);
    }
    // The frames were already handed over through AddSample, so Save gets an empty hair.
    Hair scratch;
    cache.Save(scratch);
    const std::string listing = ListingOf(folder.Narrow("cache.abc"));

    EXPECT_NE(listing.find("\"path\":\"/Hair\",\"metadata\":{\"schema\":\"AbcGeom_Curve_v2\",\"schemaBaseType\":"
                           "\"AbcGeom_GeomBase_v1\",\"schemaObjTitle\":\"AbcGeom_Curve_v2:.geom\"}"),
              std::string::npos);
    for (const char* name : {".geom", "P", "nVertices", "curveBasisAndType", ".selfBnds", "width", "uv", ".userProperties"})
        EXPECT_EQ(Describe(listing, name), Describe(fixture, name)) << name;
    EXPECT_NE(listing.find("\"_ai_Description\":\"Kavrilon hair animation cache\""), std::string::npos);
    EXPECT_NE(listing.find("\"_ai_Application\":\"Kavrilon 1.0 AlembicExporter v1.0\""), std::string::npos);
    EXPECT_NE(listing.find("{\"type\":\"uniform\",\"timePerCycle\":0.5,\"times\":[1],\"maxSamples\":3}"), std::string::npos);
    EXPECT_EQ(Describe(listing, "0.samples"), "{\"name\":\"0.samples\",\"metadata\":{},\"kind\":\"scalar\",\"pod\":\"uint32_t\",\"extent\":1");
    EXPECT_EQ(Describe(listing, "StrandIds"), "{\"name\":\"StrandIds\",\"metadata\":{},\"kind\":\"array\",\"pod\":\"uint32_t\",\"extent\":1");
    // Three samples were added, so each of these properties must have three, including those that
    // held the same values at every time.
    for (const char* name : {"P", "nVertices", "curveBasisAndType", ".selfBnds", "width", "uv", "StrandIds", "StrandGroups",
                             "StrandChannelIndices", "StrandChannelNames", "StrandData", "VertexChannelIndices",
                             "VertexChannelNames", "VertexData"})
        EXPECT_EQ(SampleCount(listing, name), 3u) << name;
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
