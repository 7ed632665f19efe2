// Operator-stack records as the full groom export writes them: host meshes read into mesh records,
// and whole stacks of the loaded plug-in's modifiers on stand-in nodes, in both forms.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>
#include <unistd.h>

#include "core/tests/capturelog.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/bitmap.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/maps/bitmaptex.h"
#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/viewport/pngfile.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/testing/testmodifiers.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/changewidthmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/curlingmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/detailmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/gravitymodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guideclusteringmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairclusteringmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/surfacecombmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/symmetrymodifier.h"
#include "plugins/autodesk/max/kavrilon/private/frizzmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/groundstrandsmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/lengthmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/meshfromstrandsmodifier.h"
#include "platform/max/meshes/primitives.h"
#include "plugins/autodesk/max/kavrilon/private/hairtemplates.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"
#include "plugins/autodesk/max/parameters/maxextendedparametercontainer.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "plugins/autodesk/max/parameters/stackrecords.h"
#include "plugins/autodesk/max/tests/generationtesting.h"
#include "standalone/operators/tests/recordtesting.h"

namespace stackrecords_test {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
namespace Sa = Tavrin::Plugins::Kavrilon::Standalone;
using Tavrin::Core::Testing::CaptureLog;
using namespace recordtesting;

// The record of one mesh as text.
std::string MeshText(const Mesh& mesh)
{
    Kv::MaxTriangleMeshDataReader reader;
    Sa::TriangleMeshData data = reader.ReadTriangleMeshData(&mesh);
    Ops::SerializedObjectTables tables;
    Ser::TextRecordSerializer text;
    Ops::ParamSerializer serializer(&text, false, &tables);
    SerializeParams(data, serializer);
    return text.GetText();
}

// key:value lines for a Vector3 array written out by hand.
std::string Vectors(const std::string& key, const std::vector<std::array<const char*, 3>>& values)
{
    std::string lines = key + ".length:" + std::to_string(values.size()) + "\n";
    for (size_t i = 0; i < values.size(); ++i)
        for (int axis = 0; axis < 3; ++axis)
            lines += fmt::format("{}[{}].{}:{}\n", key, i, "xyz"[axis], values[i][axis]);
    return lines;
}

std::string Triples(const std::string& key, const std::vector<std::array<int, 3>>& values)
{
    std::string lines = key + ".length:" + std::to_string(values.size()) + "\n";
    for (size_t i = 0; i < values.size(); ++i)
        for (int corner = 0; corner < 3; ++corner)
            lines += fmt::format("{}[{}][{}]:{}\n", key, i, corner, values[i][corner]);
    return lines;
}

// One triangle in the z = 0 plane.
void Triangle(Mesh& mesh)
{
    mesh.setNumVerts(3);
    mesh.setVert(0, 0.0f, 0.0f, 0.0f);
    mesh.setVert(1, 1.0f, 0.0f, 0.0f);
    mesh.setVert(2, 0.0f, 2.0f, 0.0f);
    mesh.setNumFaces(1);
    mesh.faces[0].setVerts(0, 1, 2);
    mesh.faces[0].setMatID(0);
}

std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string WithoutCr(std::string text)
{
    std::erase(text, '\r');
    return text;
}

}  // namespace stackrecords_test

using namespace stackrecords_test;

TEST(MeshRecords, ATriangleWithAShortChannelTwo)
{
    Mesh mesh;
    Triangle(mesh);
    // Default coordinates (two of them) and a channel 2 holding one.
    mesh.setNumMaps(3);
    mesh.setMapSupport(1);
    mesh.setNumMapVerts(1, 2);
    mesh.mapVerts(1)[0] = UVVert(0.0f, 0.0f, 0.0f);
    mesh.mapVerts(1)[1] = UVVert(1.0f, 0.5f, 0.0f);
    mesh.setNumMapFaces(1, 1);
    mesh.mapFaces(1)[0].setTVerts(0, 1, 1);
    mesh.setMapSupport(2);
    mesh.setNumMapVerts(2, 1);
    mesh.mapVerts(2)[0] = UVVert(0.25f, 0.75f, 0.0f);
    mesh.setNumMapFaces(2, 1);
    mesh.mapFaces(2)[0].setTVerts(0, 0, 0);
    const std::string defaultChannel = "name:\n";
    auto channel = [](int c, const std::vector<std::array<const char*, 3>>& uvs, std::array<int, 3> corners) {
        const std::string k = fmt::format("textureChannels[{}]", c);
        return k + ".name:\n" + Vectors(k + ".allUVs", uvs) + Triples(k + ".faceUVIndices", {corners});
    };
    auto colors = [](int c, const std::vector<std::array<const char*, 3>>& perCorner) {
        const std::string k = fmt::format("colorSets[{}]", c);
        return Vectors(k + ".allColors", perCorner) + Triples(k + ".faceColorIndices", {{0, 1, 2}});
    };
    const std::string expected =
        Vectors("locations.allLocations", {{"0.0", "0.0", "0.0"}, {"1.0", "0.0", "0.0"}, {"0.0", "2.0", "0.0"}}) +
        Triples("locations.faceLocationIndices", {{0, 1, 2}}) +
        Vectors("normals.allNormals", {{"0.0", "0.0", "1.0"}, {"0.0", "0.0", "1.0"}, {"0.0", "0.0", "1.0"}}) +
        Triples("normals.faceNormalIndices", {{0, 1, 2}}) + "textureChannels.length:3\n" +
        channel(0, {{"0.0", "0.0", "0.0"}, {"1.0", "0.5", "0.0"}}, {0, 1, 1}) +
        channel(1, {{"0.0", "0.0", "0.0"}, {"1.0", "0.5", "0.0"}}, {0, 1, 1}) +
        channel(2, {{"0.25", "0.75", "0.0"}}, {0, 0, 0}) + "colorSets.length:3\n" +
        colors(0, {{"0.0", "0.0", "0.0"}, {"1.0", "0.5", "0.0"}, {"1.0", "0.5", "0.0"}}) +
        colors(1, {{"0.0", "0.0", "0.0"}, {"1.0", "0.5", "0.0"}, {"1.0", "0.5", "0.0"}}) +
        colors(2, {{"0.25", "0.75", "0.0"}, {"0.25", "0.75", "0.0"}, {"0.25", "0.75", "0.0"}}) +
        "faceMaterialIDs.length:1\nfaceMaterialIDs[0]:1\n";
    EXPECT_EQ(MeshText(mesh), expected);
}

TEST(MeshRecords, UnsupportedChannelsAndMeshesWithoutFaces)
{
    // Mapping channels, but no default texture faces: channel 0 is written as unsupported.
    Mesh mesh;
    Triangle(mesh);
    mesh.faces[0].setMatID(4);
    mesh.setNumMaps(3);
    mesh.setMapSupport(2);
    mesh.setNumMapVerts(2, 1);
    mesh.setNumMapFaces(2, 1);
    CaptureLog log;
    Kv::MaxTriangleMeshDataReader reader;
    const Sa::TriangleMeshData data = reader.ReadTriangleMeshData(&mesh);
    ASSERT_EQ(data.textureChannels.size(), 3u);
    ASSERT_EQ(data.colorSets.size(), 3u);
    for (int c : {0, 1}) {
        EXPECT_TRUE(data.textureChannels[c].allUVs.empty()) << c;
        EXPECT_EQ(data.textureChannels[c].faceUVIndices, (std::vector<Sa::IndexTriple>{{0, 0, 0}})) << c;
        EXPECT_EQ(data.colorSets[c].allColors, std::vector<Ops::Vector3>(3, Ops::Vector3(0.0f))) << "black";
    }
    EXPECT_TRUE(log.Logged(L"No map faces for channel 0"));
    EXPECT_EQ(log.FailureCount(), 2u) << "one report per unsupported channel, not one per corner";
    EXPECT_EQ(data.textureChannels[2].allUVs.size(), 1u);
    EXPECT_EQ(data.faceMaterialIDs, (std::vector<uint16_t>{5})) << "host ids are 0-based";

    Mesh empty;
    empty.setNumVerts(2);
    empty.setNumMaps(2);
    const Sa::TriangleMeshData none = reader.ReadTriangleMeshData(&empty);
    EXPECT_EQ(none.locations.allLocations.size(), 2u);
    EXPECT_TRUE(none.locations.faceLocationIndices.empty());
    EXPECT_EQ(none.normals.allNormals.size(), 2u);
    EXPECT_EQ(none.textureChannels.size(), 2u) << "every channel is still written";
    EXPECT_TRUE(none.colorSets[1].allColors.empty());
    EXPECT_TRUE(none.faceMaterialIDs.empty());
}

TEST(MeshRecords, ACubeHasOneNormalPerVertexAndSharesTheLocationIndices)
{
    Mesh cube;
    cube.setNumVerts(8);
    for (int v = 0; v < 8; ++v)
        cube.setVert(v, float(v & 1), float((v >> 1) & 1), float((v >> 2) & 1));
    const int faces[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                              {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    cube.setNumFaces(12);
    for (int f = 0; f < 12; ++f)
        cube.faces[f].setVerts(faces[f][0], faces[f][1], faces[f][2]);
    Kv::MaxTriangleMeshDataReader reader;
    const Sa::TriangleMeshData data = reader.ReadTriangleMeshData(&cube);
    EXPECT_EQ(data.normals.allNormals.size(), 8u);
    EXPECT_EQ(data.normals.faceNormalIndices, data.locations.faceLocationIndices);
    ASSERT_EQ(data.locations.faceLocationIndices.size(), 12u);
    EXPECT_EQ(data.locations.faceLocationIndices[11], (Sa::IndexTriple{1, 7, 5}));
    // Corner 0 points away from the centre.
    const Ops::Vector3 n = data.normals.allNormals[0];
    EXPECT_LT(n[0], 0.0f);
    EXPECT_LT(n[1], 0.0f);
    EXPECT_LT(n[2], 0.0f);
}

namespace stackrecords_test {

// A sphere with guides from its surface, hair from those guides and an unsupported modifier on top.
struct StackScene {
    StackScene()
    {
        if (!session.loaded)
            return;
        Kv::GuidesFromMeshModifier* guides = nullptr;
        node = session.SphereWithModifier(guides, 4);
        // Grounded on a second sphere, so the record holds two meshes.
        auto* scalp = static_cast<SphereObject*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
        INode* surface = session.core->CreateObjectNode(scalp, "Scalp");
        auto* ground = static_cast<Kv::GroundStrandsModifier*>(
            static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::GroundStrandsModifierClassId)));
        GetOrCreateDerivedObject(node)->AddModifier(ground);
        ground->GetParamBlock(0)->SetValue(Kv::GroundStrandsModifier::Parameter_Surface, 0, surface);
        hair = static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::HairFromGuidesModifierClassId));
        GetOrCreateDerivedObject(node)->AddModifier(hair);
        GetOrCreateDerivedObject(node)->AddModifier(
            static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::MeshFromStrandsModifierClassId)));
        GetOrCreateDerivedObject(node)->AddModifier(static_cast<Modifier*>(testing_host::GetPassThroughModDesc()->Create(FALSE)));
        Kv::SetStackRecordSerializer(Kv::MakeStackRecordSerializer());
    }
    ~StackScene() { Kv::SetStackRecordSerializer({}); }

    generation_testing::GenerationSession session;
    INode* node = nullptr;
    Modifier* hair = nullptr;
};

// The binary record of the node's stack, decoded through a recording of the same stack, gives the
// values of the text record, with each operator's record id where the text names it.
void ExpectTheBinaryHoldsTheTextsValues(INode* node, const std::string& bytes, const std::string& text,
                                        const std::vector<std::pair<std::string, int>>& ids)
{
    std::vector<Modifier*> operators;
    std::vector<ModContext*> contexts;
    auto* derived = static_cast<IDerivedObject*>(node->GetObjectRef());
    for (int i = derived->NumModifiers() - 1; i >= 0; --i) {
        if (dynamic_cast<Sa::Host::ISerializableOperator*>(derived->GetModifier(i)) == nullptr) {
            continue;
        }
        operators.push_back(derived->GetModifier(i));
        contexts.push_back(derived->GetModContext(i));
    }
    Object* base = static_cast<Object*>(derived->GetObjRef());
    RecordingProcessor layout(true);
    Kv::SerializeStackRecords(layout, false, base, operators, contexts, Tavrin::Plugins::GetMasterScaleInCentimeters());
    Ser::TextRecordSerializer withIds;
    Kv::SerializeStackRecords(withIds, false, base, operators, contexts, Tavrin::Plugins::GetMasterScaleInCentimeters());
    EXPECT_EQ(BinaryAsText(std::vector<uint8_t>(bytes.begin(), bytes.end()), layout.entries), withIds.GetText());
    std::string namesAsIds = WithoutCr(text);
    for (const auto& [name, id] : ids) {
        const std::string line = "name:" + name + "\n";
        const size_t at = namesAsIds.find(line);
        ASSERT_NE(at, std::string::npos) << name;
        namesAsIds.replace(at, line.size(), "id:" + std::to_string(id) + "\n");
    }
    EXPECT_EQ(withIds.GetText(), namesAsIds) << "the binary record is the text record's values";
}

}  // namespace stackrecords_test

TEST(StackRecords, BothFormsOfAWholeStackThroughTheGroomExport)
{
    StackScene scene;
    ASSERT_TRUE(scene.session.loaded);
    const std::filesystem::path folder = scene.session.Folder();
    CaptureLog log;
    ASSERT_TRUE(Kv::FullSerialization(scene.node, true, (folder / "stack.full.txt").wstring()));
    EXPECT_TRUE(log.Logged(L"Modifier 'Pass Through' is not supported for full serialization, it was skipped"));
    ASSERT_TRUE(Kv::FullSerialization(scene.node, false, (folder / "stack.full.bin").wstring()));
    EXPECT_FALSE(log.Logged(L"could not be read")) << "the modifiers read only parameters they have";

    const std::string text = ReadBytes(folder / "stack.full.txt");
    ASSERT_FALSE(text.empty());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "every line ends in CR LF, at " << i;
        }
    }
    const auto lines = DecodeText(WithoutCr(text));
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines.front(), (std::pair<std::string, std::string>{"meshes.length", "2"})) << "the two spheres, once each";
    std::vector<std::string> names;
    for (const auto& [key, value] : lines)
        if (key == "name")
            names.push_back(value);
    EXPECT_EQ(names, (std::vector<std::string>{"GuidesFromMesh", "GroundGuides", "HairFromGuides", "MeshFromHair"}));

    // The bytes read back, through a recording of the same stack with record ids, to the same values.
    const std::string bytes = ReadBytes(folder / "stack.full.bin");
    ExpectTheBinaryHoldsTheTextsValues(scene.node, bytes, text,
                                       {{"GuidesFromMesh", 1}, {"GroundGuides", 15}, {"HairFromGuides", 2}, {"MeshFromHair", 4}});

    // Equal stacks, equal bytes.
    ASSERT_TRUE(Kv::FullSerialization(scene.node, false, (folder / "again.full.bin").wstring()));
    EXPECT_EQ(ReadBytes(folder / "again.full.bin"), bytes);
}

TEST(StackRecords, AFailingOperatorWritesNoFileAndKeepsTheOldOne)
{
    StackScene scene;
    ASSERT_TRUE(scene.session.loaded);
    // A second guides-from-mesh above the first: only the stack's first operator has a source object.
    Kv::GuidesFromMeshModifier* second = scene.session.NewGuidesFromSurface();
    auto* derived = static_cast<IDerivedObject*>(scene.node->GetObjectRef());
    derived->AddModifier(second);
    const std::filesystem::path path = scene.session.Folder() / "old.full.txt";
    std::ofstream(path, std::ios::binary) << "old";
    GetCOREInterface()->SetQuietMode(TRUE);
    CaptureLog log;
    EXPECT_FALSE(Kv::FullSerialization(scene.node, true, path.wstring()));
    EXPECT_TRUE(log.Logged(L"Full serialization failed: sourceMeshBaseObjectRawPtr_ != nullptr"));
    EXPECT_EQ(ReadBytes(path), "old");
    EXPECT_FALSE(Kv::FullSerialization(scene.node, false, (scene.session.Folder() / "new.full.bin").wstring()));
    EXPECT_FALSE(std::filesystem::exists(scene.session.Folder() / "new.full.bin"));
    GetCOREInterface()->SetQuietMode(FALSE);
}

TEST(StackRecords, AParameterThatCannotBeReadIsReportedWithItsOperator)
{
    StackScene scene;
    ASSERT_TRUE(scene.session.loaded);
    auto& op = dynamic_cast<Tavrin::Plugins::Kavrilon::Standalone::Host::ISerializableOperator&>(*scene.hair);
    MSTR className;
    scene.hair->GetClassName(className);
    Kv::MaxExtendedParameterContainer extended;
    extended.Set(&op);
    CaptureLog log;
    float value = 7.0f;
    extended.GetFloat(999, 2, value);
    EXPECT_EQ(value, 7.0f);
    EXPECT_TRUE(log.Logged(Tavrin::Utf8ToUtf16(fmt::format("Parameter 999 (entry 2) of '{}' could not be read", className.data()))))
        << className.data();
    int32_t count = 0;
    Ops::Matrix3x4 matrix{};
    extended.GetInt(999, 0, count);
    extended.GetMatrix(998, matrix);
    EXPECT_TRUE(log.Logged(L"Parameter 998 (entry 0)"));
    EXPECT_EQ(extended.GetTexmap(997, nullptr), nullptr);
    EXPECT_TRUE(log.Logged(L"Parameter 997 (entry 0)"));
}

namespace stackrecords_test {

// A bitmap texture whose bitmap has no storage.
class StoragelessBitmapTex final : public BitmapTex {
public:
    Bitmap* GetBitmap(TimeValue) override { return &bitmap; }
    Bitmap bitmap;
};

std::string BakeFailure(Texmap* map, int32_t size)
{
    try {
        (void)Kv::MaxBitmapFromTexmapCreator().CreateBitmapTextureFromHostTexture(map, size);
    } catch (const std::logic_error& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

}  // namespace stackrecords_test

TEST(BitmapTextures, BitmapsKeepTheirSizeOtherMapsAreRenderedAndAlphaIsDropped)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kv-bake-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    RasterImage image(3, 2, 0xFF000000u);
    const uint8_t pixels[2][3][4] = {{{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}},
                                     {{51, 102, 153, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            std::copy(pixels[y][x], pixels[y][x] + 4, image.At(x, y));
    ASSERT_TRUE(WritePng(image, (folder / "small.png").string()));
    BitmapTex png;
    png.SetMapName((folder / "small.png").string().c_str());
    Kv::MaxBitmapFromTexmapCreator creator;
    const Sa::BitmapTexture baked = creator.CreateBitmapTextureFromHostTexture(&png, 256);
    EXPECT_EQ(baked.GetWidth(), 3u) << "a bitmap keeps its own size";
    EXPECT_EQ(baked.GetHeight(), 2u);
    std::vector<Sa::BitmapTexture::Color> expected;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            expected.push_back({pixels[y][x][0] / 255.0f, pixels[y][x][1] / 255.0f, pixels[y][x][2] / 255.0f});
    EXPECT_EQ(baked.GetColors(), expected) << "rows in the storage's order, alpha dropped";

    const int liveBefore = TheManager->LiveCount();
    CheckerTexmap checker;
    checker.color1 = AColor(1.0f, 0.0f, 0.0f, 0.5f);
    checker.color2 = AColor(0.0f, 0.0f, 1.0f, 1.0f);
    checker.uTiling = 2.0f;
    checker.vTiling = 2.0f;
    const Sa::BitmapTexture rendered = creator.CreateBitmapTextureFromHostTexture(&checker, 4);
    EXPECT_EQ(rendered.GetWidth(), 4u);
    EXPECT_EQ(rendered.GetHeight(), 4u);
    ASSERT_EQ(rendered.GetColors().size(), 16u);
    std::set<std::tuple<float, float, float>> colours;
    for (const auto& c : rendered.GetColors())
        colours.insert({c.r, c.g, c.b});
    EXPECT_EQ(colours, (std::set<std::tuple<float, float, float>>{{1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}));
    // Row 0 is the top (v near 1): its first pixel is in the second square of v, the last row's in the first.
    EXPECT_EQ(rendered.GetColors()[0], (Sa::BitmapTexture::Color{0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(rendered.GetColors()[12], (Sa::BitmapTexture::Color{1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(TheManager->LiveCount(), liveBefore) << "the rendered bitmap is deleted";
    EXPECT_EQ(creator.CreateBitmapTextureFromHostTexture(&checker, 256).GetColors().size(), 65536u);

    StoragelessBitmapTex empty;
    const Sa::BitmapTexture none = creator.CreateBitmapTextureFromHostTexture(&empty, 256);
    EXPECT_EQ(none.GetWidth(), 0u);
    EXPECT_EQ(none.GetHeight(), 0u);
    EXPECT_TRUE(none.GetColors().empty());

    EXPECT_EQ(BakeFailure(&checker, 65536), "WORD( bitmapSize ) == bitmapSize");
    EXPECT_EQ(BakeFailure(&checker, -1), "WORD( bitmapSize ) == bitmapSize");
    BitmapTex missing;
    missing.SetMapName((folder / "none.png").string().c_str());
    EXPECT_EQ(BakeFailure(&missing, 256), "bitmap != nullptr");
    EXPECT_EQ(TheManager->LiveCount(), liveBefore);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST(StackRecords, AMappedParameterBakesItsTextureIntoTheRecord)
{
    StackScene scene;
    ASSERT_TRUE(scene.session.loaded);
    auto* derived = static_cast<IDerivedObject*>(scene.node->GetObjectRef());
    Modifier* guides = derived->GetModifier(derived->NumModifiers() - 1);
    auto* checker = new CheckerTexmap();
    static_cast<Kv::GuidesFromMeshModifier*>(guides)->GetParamBlock(0)->SetValue(
        Kv::GuidesFromMeshModifier::Parameter_DisplacementMap, 0, checker);
    const std::filesystem::path path = scene.session.Folder() / "mapped.full.txt";
    ASSERT_TRUE(Kv::FullSerialization(scene.node, true, path.wstring()));
    const auto lines = DecodeText(WithoutCr(ReadBytes(path)));
    auto at = std::find(lines.begin(), lines.end(), std::pair<std::string, std::string>{"textures.length", "1"});
    ASSERT_NE(at, lines.end());
    ASSERT_GE(lines.end() - at, 4);
    EXPECT_EQ(at[1], (std::pair<std::string, std::string>{"width", "256"}));
    EXPECT_EQ(at[2], (std::pair<std::string, std::string>{"height", "256"}));
    EXPECT_EQ(at[3], (std::pair<std::string, std::string>{"colors.length", "65536"}));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        std::pair<std::string, std::string>{"displacement.mapOrNull.textureMap.index", "0"}),
              lines.end());
}

TEST(StackRecords, EveryRecordTypeOnceInAWholeStackInBothForms)
{
    generation_testing::GenerationSession session;
    ASSERT_TRUE(session.loaded);
    Kv::GuidesFromMeshModifier* guides = nullptr;
    INode* node = session.SphereWithModifier(guides, 4);
    auto* scalp = static_cast<SphereObject*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
    INode* surface = session.core->CreateObjectNode(scalp, "Scalp");
    const auto add = [&](Modifier* modifier) {
        GetOrCreateDerivedObject(node)->AddModifier(modifier);
        return modifier;
    };
    const auto plugin = [&](const Class_ID& id) {
        return add(static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, id)));
    };
    plugin(Kv::GroundStrandsModifierClassId)
        ->GetParamBlock(0)
        ->SetValue(Kv::GroundStrandsModifier::Parameter_Surface, 0, surface);
    plugin(Kv::EditGuidesModifierClassId);
    plugin(Kv::SurfaceCombModifierClassId);
    plugin(Kv::HairFromGuidesModifierClassId);
    for (const Class_ID& id : {Kv::GuideClusteringModifierClassId, Kv::HairClusteringModifierClassId, Kv::ChangeWidthModifierClassId,
                               Kv::FrizzModifierClassId, Kv::CurlingModifierClassId, Kv::LengthModifierClassId,
                               Kv::GravityModifierClassId}) {
        plugin(id);
    }
    // Limited to a strand group, which its record cannot hold: the export says so.
    plugin(Kv::SymmetryModifierClassId)->GetParamBlock(0)->SetValue(Kv::SymmetryModifier::Parameter_StrandGroup, 0, "2");
    plugin(Kv::DetailModifierClassId);
    plugin(Kv::MeshFromStrandsModifierClassId);
    Kv::SetStackRecordSerializer(Kv::MakeStackRecordSerializer());
    // Evaluated once, as a shown stack is: Edit Guides records the delta its evaluation keeps.
    (void)node->EvalWorldState(0);

    const std::vector<std::pair<std::string, int>> ids = {
        {"GuidesFromMesh", 1}, {"GroundGuides", 15}, {"EditGuides", 3}, {"SurfaceComb", 6}, {"HairFromGuides", 2},
        {"GuideClustering", 11}, {"HairClustering", 12}, {"ChangeWidth", 5}, {"Frizz", 7}, {"Curl", 8},
        {"Length", 9},         {"Gravity", 10},      {"Symmetry", 13},  {"Detail", 14},         {"MeshFromHair", 4}};
    const std::filesystem::path folder = session.Folder();
    CaptureLog log;
    MaxScript::ClearListener();
    const bool wroteText = Kv::FullSerialization(node, true, (folder / "all.full.txt").wstring());
    const bool wroteBinary = Kv::FullSerialization(node, false, (folder / "all.full.bin").wstring());
    Kv::SetStackRecordSerializer({});
    ASSERT_TRUE(wroteText);
    ASSERT_TRUE(wroteBinary);
    EXPECT_FALSE(log.Logged(L"skipped")) << "every modifier of the stack has a record";
    EXPECT_FALSE(log.Logged(L"could not be read"));
    EXPECT_NE(MaxScript::GetListenerText().find(L"Warning: Symmetry: the record has no strand group; the mirroring limited to \"2\" "
                                                L"is recorded as applying to every strand"),
              std::wstring::npos);
    const std::string text = ReadBytes(folder / "all.full.txt");
    std::vector<std::pair<std::string, int>> written;
    for (const auto& [key, value] : DecodeText(WithoutCr(text))) {
        if (key == "name") {
            written.emplace_back(value, 0);
        }
    }
    ASSERT_EQ(written.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(written[i].first, ids[i].first) << "bottom first, at " << i;
    }
    ExpectTheBinaryHoldsTheTextsValues(node, ReadBytes(folder / "all.full.bin"), text, ids);
}
