/*
 * Tests the way hair roots travel through their cache: a Hair is flattened into
 * HairRootsCacheArrays, saved as an Alembic archive or held in tables, read back, validated and
 * turned into strands again by HairFromGuidesGenerator. MakeRoots supplies a small hair with
 * uneven guide counts, ManyStrands larger arrays, and CacheScene the mesh, guides and generator
 * that a restore works on. WriteCustom builds archives directly with Alembic, so that the reader
 * also meets structures the exporter does not produce. Several refusal tests check the answer
 * false and also that the target keeps what it held before.
 */
#include "operators/generators/hairrootscache.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "deps/alembic/AbcCoreFactory/All.h"
#include "deps/alembic/AbcCoreOgawa/All.h"
#include "hair/hair.h"
#include "hair/iguides.h"
#include "hair/tests/haircapturelog.h"
#include "nativetools/atomicfile.h"
#include "operators/generators/hairfromguides.h"
#include "operators/generators/hairrootscacheschema.h"
#include "operators/tests/generators/generatortestmeshes.h"
#include "operators/tests/generators/hairfromguidestestdata.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

namespace Abc = Alembic::Abc;
using Tavrin::Kavrilon::Testing::HairCaptureLog;
using namespace Testing;

// Owns a file name in the temporary folder and removes the file when the scope ends, also after a
// failed ASSERT. The process id keeps parallel test runs apart, but two live objects with the same
// name in one process would share a file.
class TempPath {
public:
    explicit TempPath(const std::string& name)
        : path_((std::filesystem::temp_directory_path() /
                 ("hairrootscache_" + std::to_string(getpid()) + "_" + name + ".abc")).string())
    {
    }
    ~TempPath() { std::filesystem::remove(path_); }
    const std::string& str() const { return path_; }
    // Widens each char on its own, which fits paths made of ASCII characters.
    std::wstring wide() const { return std::wstring(path_.begin(), path_.end()); }

private:
    std::string path_;
};

void WriteBytes(const std::string& path, const std::string& bytes)
{
    // The temporary stream is destroyed at the end of the statement, so the bytes are flushed and
    // the file is closed before a reader opens it. The string is written by its length, so
    // embedded zero bytes are kept.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& path)
{
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Roots with 3, 0 and 2 guide entries and ids 7, 8, 9.
std::unique_ptr<Hair> MakeRoots(bool withIds = true)
{
    auto roots = std::make_unique<Hair>();
    roots->SetUsesSurfaceDependency(true);
    roots->SetUsesGuideDependency(true);
    roots->SetUsesStrandIds(withIds);
    roots->SetStrandCount(3);
    const MeshSurfacePosition positions[3] = {At(4, 0.2f, 0.3f), At(0, 1.0f, 0.0f), At(9, 0.5f, 0.5f)};
    roots->SetSurfaceDependencies(0, 3, positions);
    // Each offset is the start of a strand's entries, and the end is the next start or, for the
    // last strand, the total. Strand 0 takes entries 0 to 2, strand 1 starts and ends at 3 and so
    // has none, and strand 2 takes entries 3 and 4 because the total is 5.
    const int32_t offsets[3] = {0, 3, 3};
    const GuideDependencyEntry entries[5] = {{10, 0.5f}, {11, 0.3f}, {12, 0.2f}, {13, 0.75f}, {14, 0.25f}};
    const VariableGuideDependenciesInput in{offsets, 5, entries};
    roots->SetStrandData(IHair::StrandDataKind::SetVariableGuideDependencies, 0, 3, &in);
    // Without ids the roots collect as 0, 1, 2 instead of 7, 8, 9, which lets a test tell two
    // saved hairs apart.
    if (withIds) {
        const int32_t ids[3] = {7, 8, 9};
        roots->SetStrandIds(0, 3, ids);
    }
    return roots;
}

TEST(HairRootsCache, CollectsTheArraysOfARootsHair)
{
    const HairRootsCacheArrays a = CollectHairRootsCacheArrays(*MakeRoots());
    EXPECT_EQ(a.faces, (std::vector<int32_t>{4, 0, 9}));
    EXPECT_EQ(a.guideOffsets, (std::vector<int32_t>{0, 3, 3}));
    EXPECT_EQ(a.guideIndices, (std::vector<int32_t>{10, 11, 12, 13, 14}));
    EXPECT_EQ(a.guideWeights, (std::vector<float>{0.5f, 0.3f, 0.2f, 0.75f, 0.25f}));
    EXPECT_EQ(a.strandIds, (std::vector<int32_t>{7, 8, 9}));
    // MakeRoots gives two coordinates for this root, and the third is the rest to 1: 1 - 0.2 - 0.3
    // = 0.5.
    EXPECT_EQ(a.barycentricCoordinates[0], Vector3(0.2f, 0.3f, 0.5f));
    // A hair without strand ids is collected with the strand positions in their place.
    EXPECT_EQ(CollectHairRootsCacheArrays(*MakeRoots(false)).strandIds, (std::vector<int32_t>{0, 1, 2}));
    // Without guide dependencies: no entries, offsets all 0.
    Hair plain;
    plain.SetUsesSurfaceDependency(true);
    plain.SetStrandCount(2);
    const HairRootsCacheArrays b = CollectHairRootsCacheArrays(plain);
    EXPECT_EQ(b.guideOffsets, (std::vector<int32_t>{0, 0}));
    EXPECT_TRUE(b.guideIndices.empty());
}

// The file is an Ogawa archive with one object of the schema holding the six properties.
TEST(HairRootsCache, RoundTripsThroughItsFileWithTheGivenStructure)
{
    TempPath file("roundtrip");
    auto roots = MakeRoots();
    ASSERT_TRUE(HairFromGuidesGenerator::SaveHairDataToCacheFile(*roots, file.wide()));

    // The archive is opened with Alembic's own factory first, so its structure is checked
    // independently of ReadHairRootsCacheFile. The factory also reports which core format it
    // found.
    Alembic::AbcCoreFactory::IFactory factory;
    Alembic::AbcCoreFactory::IFactory::CoreType type;
    Abc::IArchive archive = factory.getArchive(file.str(), type);
    ASSERT_TRUE(archive.valid());
    EXPECT_EQ(type, Alembic::AbcCoreFactory::IFactory::kOgawa);
    EXPECT_EQ(archive.getPtr()->getMetaData().get("_ai_Application"), "Kavrilon Alembic Hair Root Exporter");
    EXPECT_FALSE(archive.getPtr()->getMetaData().has("_ai_Description"));
    Abc::IObject top = archive.getTop();
    ASSERT_EQ(top.getNumChildren(), 1u);
    const Abc::ObjectHeader& header = top.getChildHeader(0);
    EXPECT_EQ(header.getName(), "KavrilonHairRoots");
    EXPECT_EQ(header.getMetaData().get("schema"), "AbcGeom_KavrilonHairRoots");
    EXPECT_EQ(header.getMetaData().get("schemaObjTitle"), "AbcGeom_KavrilonHairRoots:.geom");
    EXPECT_FALSE(header.getMetaData().has("schemaBaseType"));
    // kWrapExisting binds the typed object to the child that was just opened, instead of looking
    // for a child below it.
    IHairRoots object(Abc::IObject(top, header.getName()), Abc::kWrapExisting);
    IHairRootsSchema& schema = object.getSchema();
    EXPECT_EQ(schema.getName(), ".geom");
    EXPECT_EQ(schema.getMetaData().get("schema"), "AbcGeom_KavrilonHairRoots");
    ASSERT_EQ(schema.getNumProperties(), 6u);
    // The names are compared by index, so the order in which the properties are written is part of
    // the check.
    const char* names[6] = {".StrandFaces", ".StrandIds", ".StrandCoordinates", ".GuideIndices", ".GuideOffsets", ".GuideWeights"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(schema.getPropertyHeader(i).getName(), names[i]);
    EXPECT_EQ(schema.getPropertyHeader(".StrandCoordinates")->getMetaData().get("interpretation"), "vector");
    Abc::IInt32ArrayProperty offsets(schema, ".GuideOffsets");
    // One sample holds all strands. It has one start offset for each of the three strands and no
    // closing offset for the end.
    EXPECT_EQ(offsets.getNumSamples(), 1u);
    EXPECT_EQ(offsets.getValue()->size(), 3u);

    HairRootsCacheArrays read;
    ASSERT_TRUE(ReadHairRootsCacheFile(file.wide(), read));
    const HairRootsCacheArrays written = CollectHairRootsCacheArrays(*roots);
    EXPECT_EQ(read.faces, written.faces);
    // The floats are compared exactly, because the file stores them without conversion or
    // rounding.
    EXPECT_EQ(read.barycentricCoordinates, written.barycentricCoordinates);
    EXPECT_EQ(read.guideOffsets, written.guideOffsets);
    EXPECT_EQ(read.guideIndices, written.guideIndices);
    EXPECT_EQ(read.guideWeights, written.guideWeights);
    EXPECT_EQ(read.strandIds, written.strandIds);

    // An empty hair writes six empty properties.
    Hair empty;
    ASSERT_TRUE(HairFromGuidesGenerator::SaveHairDataToCacheFile(empty, file.wide()));
    // The arrays still hold the three strands of the first read, so finding them empty also shows
    // that a successful read replaces old contents.
    ASSERT_TRUE(ReadHairRootsCacheFile(file.wide(), read));
    EXPECT_TRUE(read.faces.empty() && read.guideIndices.empty() && read.strandIds.empty() &&
                read.barycentricCoordinates.empty() && read.guideOffsets.empty() && read.guideWeights.empty());
}

void WriteCustomObjects(Abc::OArchive& archive, const std::string& objectName, const Abc::MetaData& objectMetaData,
                        bool secondObject, int coordinateExtent, int samples);

// Writes the object under a name, with metadata, and the coordinates' extent, for the refusal cases.
void WriteCustom(const std::string& path, const std::string& objectName, const Abc::MetaData& objectMetaData,
                 bool secondObject, int coordinateExtent, int samples = 1)
{
    // With the throw policy an Alembic error while writing raises an exception and fails the test,
    // instead of leaving a half-built file to be judged by the reader.
    Abc::OArchive archive = Abc::CreateArchiveWithInfo(Alembic::AbcCoreOgawa::WriteArchive(), path, "test", "",
                                                       Abc::ErrorHandler::kThrowPolicy);
    WriteCustomObjects(archive, objectName, objectMetaData, secondObject, coordinateExtent, samples);
    // The ASSERT returns from this helper only. The calling test is marked as failed but goes on.
    ASSERT_TRUE(archive.close());
}

// Fills the archive in a function of its own: the object and property writers are locals here, so
// they are destroyed before WriteCustom closes the archive.
void WriteCustomObjects(Abc::OArchive& archive, const std::string& objectName, const Abc::MetaData& objectMetaData,
                        bool secondObject, int coordinateExtent, int samples)
{
    Abc::OObject object(archive.getTop(), objectName, objectMetaData);
    // The inner compound carries the right schema entry in each case, so the cases differ only in
    // the object's name and metadata, a second object, the coordinates' extent and the number of
    // samples.
    Abc::OCompoundProperty schema(object.getProperties(), ".geom", [] {
        Abc::MetaData md;
        md.set("schema", "AbcGeom_KavrilonHairRoots");
        return md;
    }());
    Abc::OInt32ArrayProperty faces(schema, ".StrandFaces");
    Abc::OInt32ArrayProperty ids(schema, ".StrandIds");
    Abc::OArrayProperty coordinates(schema, ".StrandCoordinates", Abc::DataType(Abc::kFloat32POD, static_cast<uint8_t>(coordinateExtent)));
    Abc::OInt32ArrayProperty indices(schema, ".GuideIndices");
    Abc::OInt32ArrayProperty offsets(schema, ".GuideOffsets");
    Abc::OFloatArrayProperty weights(schema, ".GuideWeights");
    for (int s = 0; s < samples; ++s) {
        // The face tells the samples apart: with three samples they hold 1, 2 and 3, so reading 1
        // means that the first was taken.
        faces.set(std::vector<int32_t>{1 + s});
        ids.set(std::vector<int32_t>{5});
        const float c[3] = {0.2f, 0.3f, 0.5f};
        // The data type sets how many floats form one element. Extent 3 takes all of c for the one
        // strand, and extent 2 takes only 0.2 and 0.3.
        coordinates.set(Abc::ArraySample(c, Abc::DataType(Abc::kFloat32POD, static_cast<uint8_t>(coordinateExtent)), Abc::Dimensions(1)));
        indices.set(std::vector<int32_t>{0, 1, 2});
        // The single strand starts at entry 0 and owns all three entries.
        offsets.set(std::vector<int32_t>{0});
        weights.set(std::vector<float>{0.5f, 0.25f, 0.25f});
    }
    // The temporary writer is enough to create an empty second child under the top object.
    if (secondObject)
        Abc::OObject(archive.getTop(), "other");
}

// A failure at each write, sync or rename of a save: false is answered, the previous cache reads
// back unchanged and the folder holds nothing else.
TEST(HairRootsCache, FailedSavesKeepThePreviousCache)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("hairrootscache_" + std::to_string(getpid()) + "_failures");
    // Clears what an aborted run with the same process id may have left, since the test compares
    // the whole content of the folder.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "roots.abc").string();
    const std::wstring wide(path.begin(), path.end());
    // The first cache is saved without ids and the later saves with them. Reading ids 0, 1, 2
    // therefore means the old cache is in place, and 7, 8, 9 the new one.
    ASSERT_TRUE(HairFromGuidesGenerator::SaveHairDataToCacheFile(*MakeRoots(false), wide));
    const std::string before = ReadBytes(path);
    // Lists the file names in the folder, so that a temporary file left behind by a failed save
    // shows up next to roots.abc.
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        return names;
    };
    int failures = 0;
    // Each round lets one more file operation succeed before the failure, so the failure moves
    // through the save step by step. The first budget that covers the whole save ends the loop.
    for (int budget = 0; budget < 100; ++budget) {
        SCOPED_TRACE("failing after " + std::to_string(budget) + " operations");
        HairCaptureLog log;
        Tavrin::AtomicFile::FailAfter(budget);
        const bool saved = HairFromGuidesGenerator::SaveHairDataToCacheFile(*MakeRoots(), wide);
        // Switches the injected failure off before anything else touches files, so that it cannot
        // leak into the checks or into a later test.
        Tavrin::AtomicFile::FailAfter(-1);
        EXPECT_EQ(entries(), std::vector<std::string>{"roots.abc"});
        HairRootsCacheArrays read;
        ASSERT_TRUE(ReadHairRootsCacheFile(wide, read));
        if (saved) {
            EXPECT_EQ(read.strandIds, (std::vector<int32_t>{7, 8, 9}));
            break;
        }
        ++failures;
        EXPECT_TRUE(log.Logged(L"Cannot write the hair roots cache"));
        // The byte comparison is stricter than the read above it: the old file must not even be
        // rewritten with equal arrays.
        EXPECT_EQ(ReadBytes(path), before);
        EXPECT_EQ(read.strandIds, (std::vector<int32_t>{0, 1, 2}));
    }
    // At least the budgets 0, 1 and 2 must have failed. Otherwise the loop could pass with a save
    // that hardly goes through the counted operations.
    EXPECT_GE(failures, 3);
    std::filesystem::remove_all(folder);
}

TEST(HairRootsCache, AcceptsAndRefusesByStructure)
{
    HairCaptureLog log;
    // Three sets of object metadata: the schema title under its usual key, the plain schema name
    // alone, and the title stored under the schema key. The cases accept the title under either
    // key and refuse the plain name alone.
    Abc::MetaData title;
    title.set("schemaObjTitle", "AbcGeom_KavrilonHairRoots:.geom");
    Abc::MetaData onlySchema;
    onlySchema.set("schema", "AbcGeom_KavrilonHairRoots");
    Abc::MetaData schemaAsTitle;
    schemaAsTitle.set("schema", "AbcGeom_KavrilonHairRoots:.geom");
    struct Case {
        const char* what;
        std::string name;
        Abc::MetaData metaData;
        bool second;
        int extent;
        bool accepted;
    };
    const Case cases[] = {
        {"any name", "Roots", title, false, 3, true},
        {"title in schema", "KavrilonHairRoots", schemaAsTitle, false, 3, true},
        {"only the schema entry", "KavrilonHairRoots", onlySchema, false, 3, false},
        {"second object", "KavrilonHairRoots", title, true, 3, false},
        {"coordinates of extent 2", "KavrilonHairRoots", title, false, 2, false},
    };
    for (const Case& c : cases) {
        TempPath file("structure");
        WriteCustom(file.str(), c.name, c.metaData, c.second, c.extent);
        HairRootsCacheArrays read;
        // A marker value. A refused read must leave it in place, and an accepted one must replace
        // it with the face 1 from the file.
        read.faces = {42};
        EXPECT_EQ(ReadHairRootsCacheFile(file.wide(), read), c.accepted) << c.what;
        if (c.accepted)
            EXPECT_EQ(read.faces, (std::vector<int32_t>{1})) << c.what;
        else
            EXPECT_EQ(read.faces, (std::vector<int32_t>{42})) << c.what;
    }
    // Several samples: the first is read.
    TempPath file("samples");
    WriteCustom(file.str(), "KavrilonHairRoots", title, false, 3, 3);
    HairRootsCacheArrays read;
    ASSERT_TRUE(ReadHairRootsCacheFile(file.wide(), read));
    EXPECT_EQ(read.faces, (std::vector<int32_t>{1}));
}

TEST(HairRootsCache, RefusesHdf5ForeignAndDamagedFilesWithoutAnException)
{
    HairCaptureLog log;
    TempPath good("good");
    ASSERT_TRUE(HairFromGuidesGenerator::SaveHairDataToCacheFile(*MakeRoots(), good.wide()));
    const std::string bytes = ReadBytes(good.str());
    // The cases below need a file of some length: the cut to 16 bytes must drop something, and the
    // flips start at byte 40.
    ASSERT_GT(bytes.size(), 64u);
    // The explicit length 8 takes the signature as raw bytes, and 600 zero bytes follow it. The
    // other entries are plain text, an empty file and the valid cache cut at half its size and at
    // 16 bytes.
    std::vector<std::string> bad = {
        std::string("\x89HDF\r\n\x1a\n", 8) + std::string(600, '\0'),
        "not an archive at all",
        "",
        bytes.substr(0, bytes.size() / 2),
        bytes.substr(0, 16),
    };
    std::string flipped = bytes;
    // Changes the bytes 40, 77, 114 and so on. The first 40 stay as they were, so the file still
    // begins like a valid cache and the damage lies further in.
    for (size_t i = 40; i < flipped.size(); i += 37)
        flipped[i] = static_cast<char>(flipped[i] ^ 0x5a);
    bad.push_back(flipped);
    for (size_t i = 0; i < bad.size(); ++i) {
        TempPath file("bad" + std::to_string(i));
        WriteBytes(file.str(), bad[i]);
        HairRootsCacheArrays read;
        // The inner check runs inside the exception check, so a wrong answer and an exception are
        // reported separately, each for the file's index.
        EXPECT_NO_THROW(EXPECT_FALSE(ReadHairRootsCacheFile(file.wide(), read)) << i);
        Hair roots;
        HairFromGuidesGenerator generator;
        generator.SetInputs(nullptr, nullptr, &roots);
        EXPECT_NO_THROW(EXPECT_FALSE(generator.GetHairDataFromCacheFile(file.wide(), nullptr, 1.0f)) << i);
        // The roots start without strands, and a refused file must not add some.
        EXPECT_EQ(roots.GetStrandCount(), 0);
    }
    HairRootsCacheArrays read;
    EXPECT_FALSE(ReadHairRootsCacheFile(L"/nonexistent/dir/cache.abc", read));
    // A file that cannot be created: false, no exception.
    EXPECT_NO_THROW(EXPECT_FALSE(HairFromGuidesGenerator::SaveHairDataToCacheFile(*MakeRoots(), L"/nonexistent/dir/cache.abc")));
}

TEST(HairRootsCache, DamagedArraysAreRefused)
{
    // Two strands with three entries: strand 0 owns entries 0 and 1 with the weights 0.5 and 0.5,
    // and strand 1 owns entry 2 with the weight 1.
    auto valid = [] {
        HairRootsCacheArrays a;
        a.faces = {0, 1};
        a.barycentricCoordinates = {Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f)};
        a.guideOffsets = {0, 2};
        a.guideIndices = {0, 1, 2};
        a.guideWeights = {0.5f, 0.5f, 1.0f};
        a.strandIds = {4, 5};
        return a;
    };
    EXPECT_TRUE(ValidateHairRootsCacheArrays(valid()));
    HairCaptureLog log;
    std::vector<std::pair<const char*, HairRootsCacheArrays>> cases;
    // Starts each case from a fresh valid set and applies a single change, so a refusal can be
    // traced to that change alone.
    auto add = [&](const char* what, auto&& change) {
        HairRootsCacheArrays a = valid();
        change(a);
        cases.emplace_back(what, a);
    };
    add("short coordinates", [](HairRootsCacheArrays& a) { a.barycentricCoordinates.pop_back(); });
    add("short ids", [](HairRootsCacheArrays& a) { a.strandIds.pop_back(); });
    add("short offsets", [](HairRootsCacheArrays& a) { a.guideOffsets.pop_back(); });
    add("decreasing offsets", [](HairRootsCacheArrays& a) { a.guideOffsets = {0, -1}; });
    // An offset may not exceed the number of entries, here 3.
    add("offset past the entries", [](HairRootsCacheArrays& a) { a.guideOffsets = {0, 4}; });
    add("first offset not 0", [](HairRootsCacheArrays& a) { a.guideOffsets = {1, 2}; });
    add("weights and indices differ", [](HairRootsCacheArrays& a) { a.guideWeights.pop_back(); });
    // Missing offsets are allowed and mean three entries for each strand. Two strands would then
    // need 6 entries, and only 3 are there.
    add("three entries each missing", [](HairRootsCacheArrays& a) { a.guideOffsets.clear(); });
    for (const auto& [what, arrays] : cases) {
        EXPECT_FALSE(ValidateHairRootsCacheArrays(arrays)) << what;
        auto roots = MakeRoots();
        HairFromGuidesGenerator generator;
        generator.SetInputs(nullptr, nullptr, roots.get());
        EXPECT_FALSE(generator.GetHairDataFromCache(arrays.faces, arrays.barycentricCoordinates, arrays.guideOffsets,
                                                    arrays.guideIndices, arrays.guideWeights, arrays.strandIds, nullptr, -1))
            << what;
        // The roots had three strands and the refused arrays describe two, so a count of 3 shows
        // that the validation comes before any change to the roots.
        EXPECT_EQ(roots->GetStrandCount(), 3) << what;
    }
}

// ---- restoring ----

struct CacheScene {
    // The members are initialized in the order of their declaration, and that order matters: the
    // handle needs the mesh, the guides need the handle and the view refers to the guides. The
    // generator is given the addresses of members, so a scene must stay where it was built.
    CacheScene()
        : mesh(MakeGrid(2, 2.0f)), handle(mesh), guides(MakeStraightGuides(handle, EveryFace(8, 1), 3, 1.0f)), view(*guides)
    {
        roots.SetDistributionMesh(handle);
        generator.SetInputs(&view, &output, &roots);
        generator.SetDistributionMesh(handle);
    }
    std::vector<int32_t> Ids()
    {
        std::vector<int32_t> ids(static_cast<size_t>(roots.GetStrandCount()));
        // The ids are fetched only when there are strands, so an empty hair gives an empty vector.
        if (!ids.empty())
            roots.GetStrandIds(0, roots.GetStrandCount(), ids.data());
        return ids;
    }
    std::shared_ptr<DistributionTriangleMesh> mesh;
    TriangleMeshAccessHandle handle;
    std::unique_ptr<Hair> guides;
    HairGuides view;
    Hair roots, output;
    HairFromGuidesGenerator generator;
};

// Makes d strands without guide offsets, which means three entries for each. The faces cycle
// through 0 to 7, all present on the scene's mesh, the ids start at 1000, and the guide indices
// are the guide ids 100 to 102 rather than positions.
HairRootsCacheArrays ManyStrands(int32_t d)
{
    HairRootsCacheArrays a;
    for (int32_t i = 0; i < d; ++i) {
        a.faces.push_back(i % 8);
        a.barycentricCoordinates.push_back(Vector3(0.2f, 0.3f, 0.5f));
        a.strandIds.push_back(1000 + i);
        for (int32_t k = 0; k < 3; ++k) {
            a.guideIndices.push_back(100 + k);
            a.guideWeights.push_back(1.0f / 3.0f);
        }
    }
    return a;
}

// Passes the arrays to the scene's generator with the scene's guides. A count of -1 restores all
// strands, and any other value is the number wanted.
bool Restore(CacheScene& scene, const HairRootsCacheArrays& a, int32_t count)
{
    return scene.generator.GetHairDataFromCache(a.faces, a.barycentricCoordinates, a.guideOffsets, a.guideIndices,
                                                a.guideWeights, a.strandIds, &scene.view, count);
}

TEST(HairRootsCache, RestoringKeepsAllOrAReproducibleSubset)
{
    CacheScene scene;
    const HairRootsCacheArrays a = ManyStrands(1000);
    ASSERT_TRUE(Restore(scene, a, -1));
    EXPECT_EQ(scene.Ids(), a.strandIds);
    // CacheScene does not switch these on itself; the restore has to do it.
    EXPECT_TRUE(scene.roots.HasSurfaceDependency() && scene.roots.HasGuideDependency() && scene.roots.HasStrandIds());
    // Asking for more strands than are cached gives all 1000, with none repeated.
    ASSERT_TRUE(Restore(scene, a, 5000));
    EXPECT_EQ(scene.roots.GetStrandCount(), 1000);
    ASSERT_TRUE(Restore(scene, a, 300));
    const std::vector<int32_t> subset = scene.Ids();
    // The wanted count is a target and not a guarantee, so the size may be off by up to 60.
    EXPECT_NEAR(static_cast<double>(subset.size()), 300.0, 60.0);
    for (int32_t id : subset)
        EXPECT_TRUE(id >= 1000 && id < 2000);
    ASSERT_TRUE(Restore(scene, a, 300));
    // The same arrays and count must select exactly the same strands again, not just a similar
    // number.
    EXPECT_EQ(scene.Ids(), subset);
    ASSERT_TRUE(Restore(scene, a, 0));
    EXPECT_EQ(scene.roots.GetStrandCount(), 0);
    // Without offsets each strand has three entries.
    CacheScene other;
    HairRootsCacheArrays b = ManyStrands(4);
    // Entry 9 is the first one of strand 3, since 3 strands of 3 entries come before it. Its value
    // differs from the others, so a wrong start would be noticed.
    b.guideIndices[9] = 200;
    ASSERT_TRUE(Restore(other, b, -1));
    int32_t count = 0;
    other.roots.GetStrandData(IHair::StrandDataKind::GuideDependencyEntryCount, 3, 1, &count);
    EXPECT_EQ(count, 3);
    GuideDependency d;
    ASSERT_TRUE(other.roots.GetGuideDependencies(3, 1, &d));
    EXPECT_EQ(d.guideIndex[0], 200);
}

TEST(HairRootsCache, MissingIdsNameGuidesByPosition)
{
    CacheScene scene;
    HairRootsCacheArrays a = ManyStrands(2);
    // Without strand ids the guide indices are read as positions in the guides and translated to
    // guide ids. Strand 0 starts with position 2, which is the guide with the id 102.
    a.strandIds.clear();
    a.guideIndices = {2, 0, 1, 1, 2, 0};
    ASSERT_TRUE(Restore(scene, a, -1));
    EXPECT_EQ(scene.Ids(), (std::vector<int32_t>{0, 1}));
    GuideDependency d;
    ASSERT_TRUE(scene.roots.GetGuideDependencies(0, 1, &d));
    EXPECT_EQ(d.guideIndex[0], 102);
    // Guides without ids keep the positions.
    scene.guides->SetUsesStrandIds(false);
    ASSERT_TRUE(Restore(scene, a, -1));
    ASSERT_TRUE(scene.roots.GetGuideDependencies(0, 1, &d));
    EXPECT_EQ(d.guideIndex[0], 2);
}

TEST(HairRootsCache, FacesPastTheMeshAreRepaired)
{
    CacheScene scene;
    HairRootsCacheArrays a = ManyStrands(3);
    // The mesh has 8 faces, so 8 and 9 are past its end while 1 is valid. The bad ones become face
    // 0 and keep their barycentric coordinates, and the restore still succeeds.
    a.faces = {8, 1, 9};
    HairCaptureLog log;
    ASSERT_TRUE(Restore(scene, a, -1));
    EXPECT_TRUE(log.Logged(L"Cached hair contains invalid faces indices for current distribution mesh. They were fixed."));
    std::vector<MeshSurfacePosition> positions(3);
    scene.roots.GetSurfaceDependencies(0, 3, positions.data());
    EXPECT_EQ(positions[0].faceIndex, 0);
    EXPECT_EQ(positions[1].faceIndex, 1);
    EXPECT_EQ(positions[2].faceIndex, 0);
    EXPECT_EQ(positions[2].barycentricCoordinate, Vector3(0.2f, 0.3f, 0.5f));
}

TEST(HairRootsCache, FileFractionsAndTheHostsUse)
{
    CacheScene scene;
    TempPath file("host");
    Hair cached;
    cached.SetUsesSurfaceDependency(true);
    cached.SetUsesGuideDependency(true);
    cached.SetUsesStrandIds(true);
    const HairRootsCacheArrays a = ManyStrands(1000);
    {
        // Fills the cached hair by restoring all 1000 strands into it, as the roots of a second
        // generator that has no output.
        HairFromGuidesGenerator writer;
        writer.SetInputs(&scene.view, nullptr, &cached);
        ASSERT_TRUE(writer.GetHairDataFromCache(a.faces, a.barycentricCoordinates, a.guideOffsets, a.guideIndices,
                                                a.guideWeights, a.strandIds, &scene.view, -1));
    }
    HairRootsCacheState state;
    state.cacheFilePath = file.wide();
    state.rememberPositions = true;
    ASSERT_TRUE(RememberRootsInCache(state, cached, scene.guides->GetStrandCount()));
    EXPECT_TRUE(IsHairRootsCacheFile(file.wide()));
    ASSERT_TRUE(scene.generator.GetHairDataFromCacheFile(file.wide(), &scene.view, 1.0f));
    EXPECT_EQ(scene.roots.GetStrandCount(), 1000);
    // A negative fraction loads the whole file, just like 1.
    ASSERT_TRUE(scene.generator.GetHairDataFromCacheFile(file.wide(), &scene.view, -0.001f));
    EXPECT_EQ(scene.roots.GetStrandCount(), 1000);
    ASSERT_TRUE(scene.generator.GetHairDataFromCacheFile(file.wide(), &scene.view, 0.5f));
    EXPECT_NEAR(scene.roots.GetStrandCount(), 500, 80);

    // Viewport and render restore; another guide count is refused at every density.
    EXPECT_TRUE(RestoreRootsFromCache(scene.generator, state, &scene.view, 100, 1000, false));
    EXPECT_NEAR(scene.roots.GetStrandCount(), 100, 40);
    EXPECT_TRUE(RestoreRootsFromCache(scene.generator, state, &scene.view, -1, 1000, true));
    EXPECT_EQ(scene.roots.GetStrandCount(), 1000);
    state.cachedInputGuideCount = 3;
    EXPECT_FALSE(RestoreRootsFromCache(scene.generator, state, &scene.view, 100, 1000, false));
    EXPECT_FALSE(RestoreRootsFromCache(scene.generator, state, &scene.view, -1, 1000, true));
    // Puts the right guide count back, so that the next refusal can come only from the damaged
    // file.
    state.cachedInputGuideCount = scene.guides->GetStrandCount();

    // An unreadable file stops remembering.
    HairCaptureLog log;
    WriteBytes(file.str(), "garbage");
    EXPECT_FALSE(RestoreRootsFromCache(scene.generator, state, &scene.view, 100, 1000, false));
    EXPECT_TRUE(log.Logged(L"Unable to load the hair roots cache from"));
    EXPECT_FALSE(state.rememberPositions);

    // Forgetting deletes only a hair-roots cache.
    state.Forget();
    // The file now holds plain text, so Forget does not recognize it as its own and leaves it on
    // disk with a log message.
    EXPECT_TRUE(std::filesystem::exists(file.str()));
    EXPECT_TRUE(log.Logged(L"is not a hair roots cache"));
    // Writes a real cache over the text. The same call to Forget now deletes the file.
    ASSERT_TRUE(RememberRootsInCache(state, cached, 8));
    state.Forget();
    EXPECT_FALSE(std::filesystem::exists(file.str()));

    // Without a path the tables hold the same arrays.
    HairRootsCacheState tables;
    ASSERT_TRUE(RememberRootsInCache(tables, cached, scene.guides->GetStrandCount()));
    EXPECT_EQ(tables.tables.faces, a.faces);
    EXPECT_TRUE(RestoreRootsFromCache(scene.generator, tables, &scene.view, -1, 1000, true));
    EXPECT_EQ(scene.Ids(), a.strandIds);
}

// The seed corpus of the reader's fuzz target: each file is read without an exception.
TEST(HairRootsCache, SeedCorpusIsReadSafely)
{
    // The folder is found from the path of this source file: two levels up and then into data.
    // Where the sources are not at hand at run time, the test is skipped rather than failed.
    const std::filesystem::path dir = std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "hairrootscache";
    if (!std::filesystem::exists(dir))
        GTEST_SKIP() << "no corpus at " << dir;
    HairCaptureLog log;
    int32_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string path = entry.path().string();
        HairRootsCacheArrays arrays;
        bool read = false;
        EXPECT_NO_THROW(read = ReadHairRootsCacheFile(std::wstring(path.begin(), path.end()), arrays)) << path;
        // A file may pass the reader and still hold arrays that do not fit the scene. The restore
        // may accept or refuse them, so only the absence of an exception is checked.
        if (read) {
            CacheScene scene;
            EXPECT_NO_THROW(scene.generator.GetHairDataFromCache(arrays.faces, arrays.barycentricCoordinates,
                                                                 arrays.guideOffsets, arrays.guideIndices,
                                                                 arrays.guideWeights, arrays.strandIds, &scene.view, -1));
        }
        ++files;
    }
    // An existing but empty folder fails here, since the test would otherwise pass without reading
    // anything.
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
