/*
 * Checks how a visited field turns into keys, value kinds and table indices. The tests run the two
 * passes a record needs over the same SerializedObjectTables: a collecting serializer without a
 * processor fills the tables, then a writing one looks pointers up in them and reports to a
 * RecordingProcessor. The recorded entries are compared with literal lists, so both the order and
 * the key text count. Other tests cover processors without keys, the order and uniqueness of table
 * entries, fields that a condition skips, and the checks that throw std::logic_error.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "standalone/operators/generatorparams.h"
#include "standalone/operators/groundguidesparams.h"
#include "standalone/operators/guideeditingparams.h"
#include "standalone/operators/paramserializer.h"
#include "standalone/operators/shapingparams.h"
#include "standalone/operators/tests/recordtesting.h"

using namespace recordtesting;

namespace paramserializer_test {

// One field visited under "k" by a collecting and then a writing pass over the same tables.
template <class T>
std::vector<Entry> FieldRecord(T value, bool keys = true)
{
    // Both passes must use one set of tables. The writing pass only looks pointers up, so a
    // texture or mesh that was not collected first would fail its check instead of getting an
    // index.
    Ops::SerializedObjectTables tables;
    Ops::ParamSerializer collect(nullptr, true, &tables);
    collect.Process("k", value);
    RecordingProcessor processor(keys);
    Ops::ParamSerializer write(&processor, false, &tables);
    write.Process("k", value);
    return processor.entries;
}

// Wraps the key in a string, so it cannot describe an entry with a null key; the keyless test
// builds such entries with std::nullopt itself.
Entry E(char kind, const char* key, const char* value) { return {kind, std::string(key), value}; }

}  // namespace paramserializer_test

using paramserializer_test::E;
using paramserializer_test::FieldRecord;

TEST(ParamSerializer, VisitsEachFieldTypeUnderItsComposedKeys)
{
    Ops::Matrix3x4 transform{};
    // Gives each cell its own value, so swapped rows and columns would show. Row 1 of column 2
    // holds 21 and must be recorded as "k.columns[2].y" with "21.0".
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 3; ++row)
            transform(row, column) = static_cast<float>(10 * column + row);
    // The expected entries run column by column, x, y and z within each, which makes twelve
    // floats.
    std::vector<Entry> matrix;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 3; ++row)
            matrix.push_back({'f', fmt::format("k.columns[{}].{}", column, "xyz"[row]),
                              fmt::format("{}.0", 10 * column + row)});
    EXPECT_EQ(FieldRecord(transform), matrix);

    EXPECT_EQ(FieldRecord(Ops::Vector2(1.5f, -2.0f)), (std::vector<Entry>{E('f', "k.x", "1.5"), E('f', "k.y", "-2.0")}));
    EXPECT_EQ(FieldRecord(Ops::ChannelParam{1, 7}), (std::vector<Entry>{E('i', "k.type", "1"), E('h', "k.index", "7")}));
    EXPECT_EQ(FieldRecord(Ops::NullableParam<Ops::ChannelParam>()), (std::vector<Entry>{E('b', "k.isNull", "true")}));
    EXPECT_EQ(FieldRecord(Ops::NullableParam<Ops::ChannelParam>(Ops::ChannelParam{2, 3})),
              (std::vector<Entry>{E('b', "k.isNull", "false"), E('i', "k.value.type", "2"), E('h', "k.value.index", "3")}));
    // Zero is a value like another here: the flag says false and the 0.0 is still written.
    EXPECT_EQ(FieldRecord(Ops::NullableParam<float>(0.0f)),
              (std::vector<Entry>{E('b', "k.isNull", "false"), E('f', "k.value", "0.0")}));
    // Without a texture the flag ends the group, so the inverted and uvChannel values set here
    // must not appear.
    EXPECT_EQ(FieldRecord(Ops::TextureMapParam{nullptr, true, 5}), (std::vector<Entry>{E('b', "k.textureMap.isNull", "true")}));
    // The index is 0 because this texture is the first one in fresh tables; the number passed to
    // FakeTexture plays no part in it.
    EXPECT_EQ(FieldRecord(Ops::TextureMapParam{FakeTexture(1), true, 5}),
              (std::vector<Entry>{E('b', "k.textureMap.isNull", "false"), E('u', "k.textureMap.index", "0"),
                                  E('b', "k.inverted", "true"), E('h', "k.uvChannel", "5")}));
    // This group holds a bare texture pointer, so a set texture adds an index but no inverted or
    // uvChannel entries, unlike TextureMapParam above.
    EXPECT_EQ(FieldRecord(Ops::TexmapAndChannelParam{FakeTexture(1), Ops::ChannelParam{0, 1}}),
              (std::vector<Entry>{E('b', "k.textureMapOrNull.isNull", "false"), E('u', "k.textureMapOrNull.index", "0"),
                                  E('b', "k.channelOrNull.isNull", "false"), E('i', "k.channelOrNull.value.type", "0"),
                                  E('h', "k.channelOrNull.value.index", "1")}));
    EXPECT_EQ(FieldRecord(Ops::MapAndChannelParam{}),
              (std::vector<Entry>{E('b', "k.mapOrNull.textureMap.isNull", "true"), E('b', "k.channelOrNull.isNull", "true")}));
    EXPECT_EQ(FieldRecord(Ops::CurveParam{{{0.0f, 1.0f}, {0.5f, 0.25f}}}),
              (std::vector<Entry>{E('u', "k.controlPoints.length", "2"), E('f', "k.controlPoints[0].position", "0.0"),
                                  E('f', "k.controlPoints[0].value", "1.0"), E('f', "k.controlPoints[1].position", "0.5"),
                                  E('f', "k.controlPoints[1].value", "0.25")}));
    EXPECT_EQ(FieldRecord(Ops::SurfacePositionParam{9, Ops::Vector2(0.25f, 0.5f)}),
              (std::vector<Entry>{E('u', "k.faceIndex", "9"), E('f', "k.barycentricCoordinate.x", "0.25"),
                                  E('f', "k.barycentricCoordinate.y", "0.5")}));
    // An empty vector still writes its length, which is what lets a reader without keys know that
    // no elements follow.
    EXPECT_EQ(FieldRecord(std::vector<uint32_t>{}), (std::vector<Entry>{E('u', "k.length", "0")}));
    // Twelve elements take the index past one digit, so "k[10]" and "k[11]" are checked too. The
    // true ones are 0, 5 and 10.
    std::vector<Entry> many{E('u', "k.length", "12")};
    for (int i = 0; i < 12; ++i)
        many.push_back({'b', fmt::format("k[{}]", i), i % 5 == 0 ? "true" : "false"});
    // std::vector<bool> hands out proxies rather than bool references, so it needs a check of its
    // own.
    std::vector<bool> bits(12);
    for (int i = 0; i < 12; ++i)
        bits[i] = i % 5 == 0;
    EXPECT_EQ(FieldRecord(bits), many);
    // A fixed-size array has no length entry, since its count never varies.
    EXPECT_EQ(FieldRecord(std::array<uint32_t, 3>{4, 5, 6}),
              (std::vector<Entry>{E('u', "k[0]", "4"), E('u', "k[1]", "5"), E('u', "k[2]", "6")}));
    // Bytes form one block under the plain key, with neither a length entry nor an entry per
    // element as other vectors have.
    EXPECT_EQ(FieldRecord(std::vector<uint8_t>{1, 0xAB}), (std::vector<Entry>{E('y', "k", "01ab")}));
    EXPECT_EQ(FieldRecord(std::string("a")), (std::vector<Entry>{E('s', "k", "a")}));
}

// Records the same struct with and without keys and compares the entries pair by pair. Kinds and
// values must agree exactly; only the composed keys may be missing.
TEST(ParamSerializer, KeylessProcessorsGetNullComposedKeysAndTheSameValues)
{
    Ops::HairFromGuidesParams hair{};
    // These settings bring vector elements, a texture index, a nested plane and a conditional
    // field into the record, so many composed keys are tried.
    hair.rootDistribution.faceFilter.includedFaces = {true, false};
    hair.rootDistribution.map.mapOrNull.textureMap = FakeTexture(2);
    hair.parting.custom.resize(1);
    hair.interpolation.method = 1;
    const auto keyed = Record(hair, true);
    const auto keyless = Record(hair, false);
    // Fatal on purpose, since the loop below indexes both lists with one counter.
    ASSERT_EQ(keyed.size(), keyless.size());
    size_t composed = 0;
    for (size_t i = 0; i < keyed.size(); ++i) {
        EXPECT_EQ(keyless[i].kind, keyed[i].kind) << i;
        EXPECT_EQ(keyless[i].value, keyed[i].value) << *keyed[i].key;
        // Only a visit function's literal top-level key reaches a keyless processor.
        if (keyless[i].key)
            EXPECT_EQ(keyless[i].key, keyed[i].key);
        else
            ++composed;
    }
    // Without this count the loop would also pass if a keyless processor still received the keys
    // in full.
    EXPECT_GT(composed, 10u);

    Ops::GroundGuidesParams ground{};
    ground.distributionMeshOrNull = Ops::NullableParam<const Mesh*>(FakeMesh(3));
    const auto entries = Record(ground, false);
    ASSERT_GE(entries.size(), 3u);
    // Entry 0 is the version. The null flag and the mesh index after it both have composed keys,
    // so they arrive without one, yet keep their kinds and values.
    EXPECT_EQ(entries[1], (Entry{'b', std::nullopt, "false"}));
    EXPECT_EQ(entries[2], (Entry{'u', std::nullopt, "0"}));
}

// Two structs share one pair of tables, as the operators of a stack would. The second struct names
// meshes 2, 1 and 2 while mesh 1 is already known from the first, so the table ends as 1, 2 and
// the three elements are written as indices 1, 0 and 1.
TEST(ParamSerializer, TablesHoldEachReferencedObjectOnceInFirstSeenOrder)
{
    Ops::SerializedObjectTables tables;
    Ops::GuidesFromMeshParams first{};
    first.distributionMeshPtr = FakeMesh(1);
    first.rootDistribution.displacement.mapOrNull.textureMap = FakeTexture(7);
    Ops::MeshFromHairParams second{};
    // The proxy meshes are visited for mesh type 2; with another type the pointers below would
    // never reach the table.
    second.meshType = 2;
    second.proxyMesh.meshPtrs = {FakeMesh(2), FakeMesh(1), FakeMesh(2)};
    second.proxyMesh.distributionMapOrNull.textureMap = FakeTexture(7);
    Ops::ParamSerializer collect(nullptr, true, &tables);
    EXPECT_FALSE(collect.HasKeys());
    SerializeParams(first, collect);
    SerializeParams(second, collect);
    EXPECT_EQ(tables.meshes.ptrs, (std::vector<const Mesh*>{FakeMesh(1), FakeMesh(2)}));
    EXPECT_EQ(tables.textures.ptrs, (std::vector<Texmap*>{FakeTexture(7)}));

    RecordingProcessor processor(true);
    Ops::ParamSerializer write(&processor, false, &tables);
    SerializeParams(first, write);
    SerializeParams(second, write);
    std::vector<std::string> indices;
    // Keeps the mesh and texture indices and drops the remaining entries, so the list below shows
    // just the table lookups in visiting order.
    for (const Entry& e : processor.entries)
        if (e.key->ends_with(".index") && (e.key->find("Mesh") != std::string::npos ||
                                           e.key->find("textureMap.") != std::string::npos))
            indices.push_back(*e.key + "=" + e.value);
    EXPECT_EQ(indices, (std::vector<std::string>{
                           "distributionMeshPtr.index=0", "displacement.mapOrNull.textureMap.index=0",
                           "proxyMesh.meshPtrs[0].index=1", "proxyMesh.meshPtrs[1].index=0",
                           "proxyMesh.meshPtrs[2].index=1", "proxyMesh.distributionMapOrNull.textureMap.index=0"}));
    EXPECT_EQ(tables.meshes.ptrs.size(), 2u) << "the writing pass adds nothing";
}

// The tables are filled by the same conditional visit that writes the values, so a pointer in a
// skipped field must leave no entry behind.
TEST(ParamSerializer, AnUnvisitedFieldAddsNothingToTheTables)
{
    Ops::HairFromGuidesParams hair{};
    // Remembered roots skip both the distribution map and the parting group, so neither texture is
    // collected.
    hair.rootDistribution.rememberRootPositions = true;
    hair.parting.groupMapOrNull.textureMap = FakeTexture(4);
    hair.rootDistribution.map.mapOrNull.textureMap = FakeTexture(5);
    Ops::SerializedObjectTables tables;
    Ops::ParamSerializer collect(nullptr, true, &tables);
    SerializeParams(hair, collect);
    EXPECT_TRUE(tables.textures.ptrs.empty());

    // With the switch off both maps are visited. Texture 5 comes first although it was assigned
    // second, because the root distribution is visited before the parting.
    hair.rootDistribution.rememberRootPositions = false;
    SerializeParams(hair, collect);
    EXPECT_EQ(tables.textures.ptrs, (std::vector<Texmap*>{FakeTexture(5), FakeTexture(4)}));

    // A null mesh is a valid value for this struct and must not take up a table slot.
    Ops::GroundGuidesParams ground{};
    Ops::SerializedObjectTables empty;
    Ops::ParamSerializer collectGround(nullptr, true, &empty);
    SerializeParams(ground, collectGround);
    EXPECT_TRUE(empty.meshes.ptrs.empty());
}

TEST(ParamSerializer, FailedChecks)
{
    Ops::SerializedObjectTables tables;
    RecordingProcessor processor(true);
    // Runs the call and looks for text inside the message rather than comparing all of it.
    // ADD_FAILURE is not fatal, so a call that returns normally is reported and the later checks
    // still run.
    auto expectLogicError = [](auto&& call, const std::string& text) {
        try {
            call();
            ADD_FAILURE() << "no failure: " << text;
        } catch (const std::logic_error& error) {
            EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
        }
    };
    const std::string modeCheck = "collectObjects == ( recordProcessor == nullptr )";
    // A serializer either collects without a processor or writes with one. Both mismatched pairs
    // must be refused by the constructor.
    expectLogicError([&] { Ops::ParamSerializer s(&processor, true, &tables); }, modeCheck);
    expectLogicError([&] { Ops::ParamSerializer s(nullptr, false, &tables); }, modeCheck);

    Ops::ParamSerializer write(&processor, false, &tables);
    Ops::GuidesFromMeshParams unseen{};
    // The tables are still empty here, so this mesh has no index, and the writing pass must fail
    // rather than add it.
    unseen.distributionMeshPtr = FakeMesh(9);
    expectLogicError([&] { SerializeParams(unseen, write); },
                     "objects.indicesByPtr.find( value ) != objects.indicesByPtr.end()");

    Ops::ParamSerializer collect(nullptr, true, &tables);
    // This mesh is required: a null pointer stops the collecting pass with a message naming the
    // field. The empty table afterwards shows that neither this failure nor the earlier one
    // registered anything.
    Ops::GuidesFromMeshParams noMesh{};
    expectLogicError([&] { SerializeParams(noMesh, collect); }, "distributionMeshPtr");
    EXPECT_TRUE(tables.meshes.ptrs.empty());
}
