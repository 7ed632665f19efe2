/*
 * Checks what a serialized operator stack looks like: a mesh table, a texture table, then the
 * operators, which refer to both tables by index. Stack bundles the fakes with a list of operators
 * and builds the serializer's parameters anew for each run. The fakes log their calls, and the
 * logs accumulate within one Stack, so they are compared after a single run. The failure cases
 * compare the text of the exception thrown by a check, and the last test pins the id and name that
 * belong to each parameter struct type.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

#include "core/parametercontainer.h"
#include "standalone/host/operatorstackserializer.h"
#include "standalone/host/paramstructmapper.h"
#include "standalone/host/serializableoperator.h"
#include "standalone/host/testing/stacktesting.h"
#include "standalone/operators/generatorparams.h"
#include "standalone/operators/groundguidesparams.h"
#include "standalone/operators/guideeditingparams.h"
#include "standalone/operators/shapingparams.h"
#include "standalone/operators/tests/recordtesting.h"

namespace Host = Tavrin::Plugins::Kavrilon::Standalone::Host;
namespace Sa = Tavrin::Plugins::Kavrilon::Standalone;
using namespace recordtesting;
using namespace stacktesting;

namespace operatorstackserializer_test {

// Serializable, but no parameter container.
class BareOperator final : public Host::ITypedParamStructMapableSerializableOperator<Ops::LengthParams> {
public:
    void MapParamStruct(Host::ParamStructMapper&, Ops::LengthParams&) override {}
};

// Can be visited like an operator's struct but has no operator record type, so a lookup for it
// comes back with a null name.
struct UnlistedParams {
    uint32_t value = 0;
};
// The template's unqualified call finds this through argument-dependent lookup on UnlistedParams,
// so it has to stay in that struct's namespace.
void SerializeParams(UnlistedParams& params, Ops::ParamSerializer& serializer) { serializer.Process("value", params.value); }

// One mesh per object, made once.
class Meshes final : public Host::ITriangleMeshCreator, public Host::ITriangleMeshDataReader {
public:
    Mesh* CreateMesh(Object* object) override
    {
        // emplace keeps an existing entry, so a repeated object gets its first mesh back and the
        // newly computed one is dropped. The number is the map's size before insertion plus one:
        // the first object gets FakeMesh(1), the second FakeMesh(2).
        auto [it, added] = made.emplace(object, const_cast<Mesh*>(FakeMesh(static_cast<int>(made.size()) + 1)));
        conversions += added ? 1 : 0;
        return it->second;
    }
    Sa::TriangleMeshData ReadTriangleMeshData(const Mesh* mesh) override
    {
        // Not cached, unlike CreateMesh, so a mesh read twice would be listed twice.
        read.push_back(mesh);
        Sa::TriangleMeshData data;
        // The same single vertex for any mesh; the expected text relies on it and on the other
        // lists staying empty.
        data.locations.allLocations = {Ops::Vector3(1.0f, 2.0f, 3.0f)};
        return data;
    }
    std::map<Object*, Mesh*> made;
    int conversions = 0;
    std::vector<const Mesh*> read;
};

class Textures final : public Host::IBitmapTextureCreator {
public:
    Sa::BitmapTexture CreateBitmapTextureFromHostTexture(Texmap* texture, int32_t bitmapSize) override
    {
        // Logged on every call without a cache, so a single entry proves that the serializer
        // itself avoided a second bake.
        baked.emplace_back(texture, bitmapSize);
        Sa::BitmapTexture bitmap(1, 1);
        *bitmap.GetLinePtr(0) = {0.5f, 0.0f, 1.0f};
        return bitmap;
    }
    std::vector<std::pair<Texmap*, int32_t>> baked;
};

struct Stack {
    Extended extended;
    Meshes meshes;
    Textures textures;
    // Not owned: the operators have to outlive the last Serialize call.
    std::vector<Host::ISerializableOperator*> operators;

    void Serialize(Ser::IRecordSerializationProcessor& processor, bool names)
    {
        std::vector<ModContext*> contexts;
        // One context per operator at the same position. FakeContext has 16 addresses, which
        // limits a stack to 16 operators.
        for (size_t i = 0; i < operators.size(); ++i)
            contexts.push_back(FakeContext(static_cast<int>(i)));
        // meshes appears twice because Meshes is both creator and reader. 256 is the bitmap size
        // that Textures logs, FakeObject(0) is the source object, and 2.5 is the length scale.
        Host::SerializeParameters params{processor, names,     extended,          meshes,   meshes,
                                         textures,  256,       FakeObject(0),     operators, contexts,
                                         2.5f};
        Host::OperatorStackSerializer::Serialize(params);
    }
    // With names true an operator's record starts with a line such as name:ChangeWidth; with false
    // it starts with the numeric id, 5 for the same operator.
    std::string Text(bool names = true)
    {
        Ser::TextRecordSerializer text;
        Serialize(text, names);
        return text.GetText();
    }
};

// Text of an all-zero matrix in visiting order: four columns of x, y and z make 12 lines, from
// columns[0].x to columns[3].z.
std::string MatrixLines(const std::string& key)
{
    std::string lines;
    for (int column = 0; column < 4; ++column)
        for (char axis : {'x', 'y', 'z'})
            lines += fmt::format("{}.columns[{}].{}:0.0\n", key, column, axis);
    return lines;
}

std::string ThrownText(const std::function<void()>& call)
{
    // Other exception types pass through and fail the test. A call that returns normally yields
    // the marker text below, which matches no expected message.
    try {
        call();
    } catch (const std::logic_error& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

}  // namespace operatorstackserializer_test

using namespace operatorstackserializer_test;

// The three operators share resources on purpose: guides and width use the same texture, while
// guides and ground take their meshes from two different objects.
TEST(OperatorStackSerializer, WritesMeshesTexturesThenEachOperator)
{
    TestOperator<Ops::GuidesFromMeshParams> guides([](Host::ParamStructMapper& mapper, Ops::GuidesFromMeshParams& p) {
        // The source object is FakeObject(0). It is the first object mapped, so its mesh gets
        // index 0 in the record.
        mapper.MapSourceObject(p.distributionMeshPtr);
        p.rootDistribution.displacement.mapOrNull.textureMap = FakeTexture(3);
        // 2.0 times the stack's length scale of 2.5 gives the expected guide.length of 5.0.
        p.guide.length = 2.0f * mapper.GetLengthScale();
    });
    TestOperator<Ops::GroundGuidesParams> ground([](Host::ParamStructMapper& mapper, Ops::GroundGuidesParams& p) {
        p.version = 2;
        p.rootsDetached = true;
        // Extended answers parameter 5 with FakeObject(1), which is not the source object, so a
        // second mesh is made and written as index 1.
        mapper.MapNullableMesh(p.distributionMeshOrNull, 5);
    });
    TestOperator<Ops::ChangeWidthParams> width([](Host::ParamStructMapper&, Ops::ChangeWidthParams& p) {
        p.width = 1.5f;
        p.widthMultiplier.mapOrNull.textureMap = FakeTexture(3);
    });
    Stack stack;
    stack.operators = {&guides, &ground, &width};
    const std::string text = stack.Text();
    // Pointers appear as indices into the tables above them, and a null one as isNull:true with no
    // index. With these values neither GuidesFromMesh nor GroundGuides writes its remembered
    // roots.
    const std::string expected =
        "meshes.length:2\n"
        // The source object's mesh, then the grounding surface's: one record each.
        "locations.allLocations.length:1\nlocations.allLocations[0].x:1.0\nlocations.allLocations[0].y:2.0\n"
        "locations.allLocations[0].z:3.0\nlocations.faceLocationIndices.length:0\nnormals.allNormals.length:0\n"
        "normals.faceNormalIndices.length:0\ntextureChannels.length:0\ncolorSets.length:0\nfaceMaterialIDs.length:0\n"
        "locations.allLocations.length:1\nlocations.allLocations[0].x:1.0\nlocations.allLocations[0].y:2.0\n"
        "locations.allLocations[0].z:3.0\nlocations.faceLocationIndices.length:0\nnormals.allNormals.length:0\n"
        "normals.faceNormalIndices.length:0\ntextureChannels.length:0\ncolorSets.length:0\nfaceMaterialIDs.length:0\n"
        "textures.length:1\nwidth:1\nheight:1\ncolors.length:1\ncolors[0].r:0.5\ncolors[0].g:0.0\ncolors[0].b:1.0\n"
        "operators.length:3\n"
        "name:GuidesFromMesh\nrandomSeed:0\ndistributionMeshPtr.index:0\nrememberRootPositions:false\nmethod:0\n"
        "desiredRootCount:0\nuvChannel:0\nfaceFilter.materialIDOrNull.isNull:true\nfaceFilter.selectedOnly:false\n"
        "faceFilter.includedFaces.length:0\ntopologyBasedOrientation:false\ndisplacement.mapOrNull.textureMap.isNull:false\n"
        "displacement.mapOrNull.textureMap.index:0\ndisplacement.mapOrNull.inverted:false\n"
        "displacement.mapOrNull.uvChannel:0\ndisplacement.multiplier:0.0\nmap.mapOrNull.textureMap.isNull:true\n"
        "map.meshColorChannelOrNull.isNull:true\nuseSequentialStrandIDs:false\nguide.length:5.0\n"
        "guide.lengthRandomness:0.0\nguide.pointCount:0\n"
        "name:GroundGuides\nversion:2\ndistributionMeshOrNull.isNull:false\ndistributionMeshOrNull.value.index:1\n" +
        MatrixLines("distributionMeshToWorldTransform") + MatrixLines("guidesToWorldTransform") +
        MatrixLines("originalGuidesToWorldTransform") +
        "closestEnd:false\ntopologyOrientation:false\nrootsDetached:true\nsetStrandPositions:false\nsetStrandRotations:false\n"
        "name:ChangeWidth\nstrandGroupPattern:\nwidth:1.5\nwidthMultiplier.mapOrNull.textureMap.isNull:false\n"
        "widthMultiplier.mapOrNull.textureMap.index:0\nwidthMultiplier.mapOrNull.inverted:false\n"
        "widthMultiplier.mapOrNull.uvChannel:0\nwidthMultiplier.channelOrNull.isNull:true\n"
        "widthMultiplier.alongStrand.controlPoints.length:0\n";
    EXPECT_EQ(text, expected);
    // Meshes counts new objects, so this says that two distinct objects were converted, not how
    // often CreateMesh was called.
    EXPECT_EQ(stack.meshes.conversions, 2);
    // Mesh data is read once per mesh, in the order in which the operators first mapped them.
    EXPECT_EQ(stack.meshes.read, (std::vector<const Mesh*>{FakeMesh(1), FakeMesh(2)}));
    EXPECT_EQ(stack.textures.baked, (std::vector<std::pair<Texmap*, int32_t>>{{FakeTexture(3), 256}}))
        << "a texture two operators use is baked once";
    // Each operator is read once per pass, aimed at before its mapping.
    EXPECT_EQ(stack.extended.aimedAt, (std::vector<Host::ISerializableOperator*>{&guides, &ground, &width, &guides,
                                                                                 &ground, &width}));

    // Keyless binary with type ids: the same values, read back through a recording of the same stack.
    Stack again;
    // The operators are reused but the fakes are new, so no mesh or log entry carries over from
    // the first run.
    again.operators = stack.operators;
    RecordingProcessor layout(true);
    // names has to be false here too: a recording with name strings would not line up with the
    // numeric ids in the binary data.
    again.Serialize(layout, false);
    std::vector<std::string> ids;
    for (const Entry& e : layout.entries)
        if (e.key == "id")
            ids.push_back(e.value);
    // Ids follow the order of the stack, not their numeric order: guides, ground, width.
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "15", "5"}));
    Ser::BinaryRecordSerializer binary(false, false);
    Stack third;
    third.operators = stack.operators;
    third.Serialize(binary, false);
    // again is serialized a second time here. Its fakes keep their state, but a known object gets
    // its old mesh back, so the text is not affected.
    EXPECT_EQ(BinaryAsText(binary.GetData(), layout.entries), again.Text(false));
    Ser::BinaryRecordSerializer binaryAgain(false, false);
    Stack fourth;
    fourth.operators = stack.operators;
    fourth.Serialize(binaryAgain, false);
    EXPECT_EQ(binaryAgain.GetData(), binary.GetData()) << "equal stacks give equal bytes";
}

TEST(OperatorStackSerializer, AnEmptyStackIsThreeZeroCounts)
{
    Stack stack;
    // No mapping runs without operators, so even the source object that Stack passes in leaves no
    // mesh behind.
    EXPECT_EQ(stack.Text(), "meshes.length:0\ntextures.length:0\noperators.length:0\n");
    Ser::BinaryRecordSerializer binary(false, false);
    stack.Serialize(binary, false);
    // Three counts of four bytes each make 12 bytes, with no keys or header around them.
    EXPECT_EQ(binary.GetData(), std::vector<uint8_t>(12, 0));
}

TEST(OperatorStackSerializer, FailuresAreChecksNamingWhatFailed)
{
    // Reports the wrong direction and counts the calls that reach it.
    class Reading final : public Ser::IRecordSerializationProcessor {
    public:
        Ser::Direction GetDirection() const override { return Ser::Direction::Deserialization; }
        bool HasKeys() const override { return false; }
        void ProcessString(const char*, std::string&) override { ++calls; }
        void ProcessFloat(const char*, float&) override { ++calls; }
        void ProcessInt32(const char*, int32_t&) override { ++calls; }
        void ProcessUInt32(const char*, uint32_t&) override { ++calls; }
        void ProcessUInt16(const char*, uint16_t&) override { ++calls; }
        void ProcessBool(const char*, bool&) override { ++calls; }
        void ProcessBytes(const char*, std::vector<uint8_t>&) override { ++calls; }
        int calls = 0;
    };
    {
        Stack stack;
        Reading reading;
        EXPECT_NE(ThrownText([&] { stack.Serialize(reading, true); }).find("Direction::Serialization"), std::string::npos);
        // Zero calls show that the direction is checked before the first count is written.
        EXPECT_EQ(reading.calls, 0);
    }
    {
        BareOperator bare;
        Stack stack;
        stack.operators = {&bare};
        // The message is the failed condition itself, so renaming that variable in the serializer
        // changes this text. The same holds for the other conditions quoted in this test.
        EXPECT_EQ(ThrownText([&] { stack.Text(); }), "operatorAsExternalParameterContainer != nullptr");
    }
    {
        TestOperator<UnlistedParams> unlisted;
        Stack stack;
        stack.operators = {&unlisted};
        RecordingProcessor recording(true);
        EXPECT_EQ(ThrownText([&] { stack.Serialize(recording, true); }),
                  "operatorTypeIter != operatorTypePtrsByParamStructTypeInfo.end()");
        // The record type is looked up only when the operator's own record is due. By then both
        // empty tables and the operator count are out, so a failed run leaves incomplete output.
        EXPECT_EQ(KeysOf(recording.entries), (std::vector<std::string>{"meshes.length", "textures.length", "operators.length"}));
    }
    {
        // Only the first operator gets the source object.
        auto source = [](Host::ParamStructMapper& mapper, Ops::GuidesFromMeshParams& p) {
            mapper.MapSourceObject(p.distributionMeshPtr);
        };
        // Both operators get the same mapping, so position in the stack is the only difference
        // between them.
        TestOperator<Ops::GuidesFromMeshParams> first(source);
        TestOperator<Ops::GuidesFromMeshParams> second(source);
        Stack stack;
        stack.operators = {&first, &second};
        EXPECT_EQ(ThrownText([&] { stack.Text(); }), "sourceMeshBaseObjectRawPtr_ != nullptr");
    }
    {
        // A source object that gives no triangle mesh never reaches the mesh writer.
        class NoMeshes final : public Host::ITriangleMeshCreator {
        public:
            Mesh* CreateMesh(Object*) override { return nullptr; }
        } noMeshes;
        TestOperator<Ops::GuidesFromMeshParams> op;
        Extended extended;
        // Built by hand because Stack always passes its own Meshes as the creator.
        Host::ParamStructMapper mapper(op, &extended, 1.0f, &noMeshes, FakeObject(0), FakeContext(0));
        const Mesh* out = FakeMesh(9);
        EXPECT_NE(ThrownText([&] { mapper.MapSourceObject(out); }).find("cannot be converted to a triangle mesh"),
                  std::string::npos);
    }
}

TEST(OperatorStackSerializer, EveryParameterStructHasItsRecordNameAndId)
{
    struct Case {
        // A reference is enough, since type_info objects live until the program ends.
        const std::type_info& type;
        int32_t id;
        const char* name;
    };
    // A record written without names identifies its struct by this id alone, so changing an id
    // changes how existing data is read.
    const std::vector<Case> cases = {
        {typeid(Ops::GuidesFromMeshParams), 1, "GuidesFromMesh"},  {typeid(Ops::HairFromGuidesParams), 2, "HairFromGuides"},
        {typeid(Ops::EditGuidesParams), 3, "EditGuides"},          {typeid(Ops::MeshFromHairParams), 4, "MeshFromHair"},
        {typeid(Ops::ChangeWidthParams), 5, "ChangeWidth"},        {typeid(Ops::SurfaceCombParams), 6, "SurfaceComb"},
        {typeid(Ops::FrizzParams), 7, "Frizz"},                    {typeid(Ops::CurlParams), 8, "Curl"},
        {typeid(Ops::LengthParams), 9, "Length"},                  {typeid(Ops::GravityParams), 10, "Gravity"},
        {typeid(Ops::GuideClusteringParams), 11, "GuideClustering"}, {typeid(Ops::HairClusteringParams), 12, "HairClustering"},
        {typeid(Ops::SymmetryParams), 13, "Symmetry"},             {typeid(Ops::DetailParams), 14, "Detail"},
        {typeid(Ops::GroundGuidesParams), 15, "GroundGuides"},
    };
    for (const Case& c : cases) {
        const Host::OperatorRecordType type = Host::FindOperatorRecordType(c.type);
        EXPECT_EQ(type.id, c.id) << c.name;
        // A null name is how the lookup reports an unlisted type; the test stops here instead of
        // going on to compare the text.
        ASSERT_NE(type.name, nullptr) << c.name;
        EXPECT_STREQ(type.name, c.name);
    }
    EXPECT_EQ(Host::FindOperatorRecordType(typeid(UnlistedParams)).name, nullptr);
    // This group is visited inside the records of two generating operators and has no record of
    // its own.
    EXPECT_EQ(Host::FindOperatorRecordType(typeid(Ops::RootDistributionParams)).name, nullptr);
}
