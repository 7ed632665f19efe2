/*
 * Checks the building blocks that operator records rest on. The first tests cover the null state
 * of NullableParam and the starting values of the parameter structs. The rest cover the chunk
 * stream that writes into a caller's byte vector, where a chunk must be ended before the next
 * begins. Its output is compared byte by byte, and misuse is expected to throw std::logic_error.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "standalone/operators/generatorparams.h"
#include "standalone/operators/groundguidesparams.h"
#include "standalone/operators/memorychunkstream.h"
#include "standalone/operators/paramtypes.h"

namespace Ops = Tavrin::Plugins::Kavrilon::Standalone::Operators;

namespace paramtypes_test {

// Takes ints so that the tables below can list plain numbers without a cast on each; a value above
// 255 would keep its low eight bits only.
std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> bytes;
    for (int v : values)
        bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

}  // namespace paramtypes_test

TEST(NullableParam, NullUntilGivenAValueAndGetOfNullThrows)
{
    Ops::NullableParam<Ops::ChannelParam> channel;
    EXPECT_TRUE(channel.IsNull());
    // Caught by hand instead of with EXPECT_THROW, so that the message can be compared as well.
    try {
        (void)channel.Get();
        FAIL() << "Get of a null parameter returned";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "!isNull_");
    }
    // Assigning a plain value is enough to leave the null state.
    channel = Ops::ChannelParam{1, 2};
    ASSERT_FALSE(channel.IsNull());
    EXPECT_EQ(channel.Get(), (Ops::ChannelParam{1, 2}));
    EXPECT_FALSE(Ops::NullableParam<float>(0.0f).IsNull()) << "a zero value is still a value";
}

TEST(ParamStructs, StartFromTheirDefaults)
{
    // Filled with garbage first, so value-initialisation must really clear every member.
    alignas(Ops::HairFromGuidesParams) unsigned char storage[sizeof(Ops::HairFromGuidesParams)];
    // The braces in the placement new below are what is under test: any member they left alone
    // would still read as 0xAB bytes.
    std::fill(std::begin(storage), std::end(storage), 0xAB);
    auto* hair = new (storage) Ops::HairFromGuidesParams{};
    EXPECT_FALSE(hair->useGuidesAsHair);
    EXPECT_EQ(hair->rootDistribution.method, 0);
    EXPECT_EQ(hair->rootDistribution.displacement.mapOrNull.textureMap, nullptr);
    EXPECT_TRUE(hair->viewport.desiredRootCountPercent.IsNull());
    EXPECT_TRUE(hair->guideFaceIterationsOrNull.IsNull());
    EXPECT_EQ(hair->guideAreaCalculation.circle.radius, 0.0f);
    EXPECT_TRUE(hair->parting.groupChannelOrNull.IsNull());
    EXPECT_TRUE(hair->parting.custom.empty());
    // Placement new leaves destruction to the caller, and the struct owns vectors, so the
    // destructor is called by hand before the storage goes away.
    hair->~HairFromGuidesParams();

    const Ops::GroundGuidesParams ground{};
    EXPECT_TRUE(ground.distributionMeshOrNull.IsNull());
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(ground.guidesToWorldTransform[i], 0.0f);
    const Ops::MeshFromHairParams mesh{};
    EXPECT_EQ(mesh.cameraViewPointInObjectCoordinates, Ops::Vector3(0.0f, 0.0f, 0.0f));
    EXPECT_TRUE(mesh.proxyMesh.distributionChannelOrNull.IsNull());
}

TEST(MemoryChunkStream, WritesFlatChunksWithTheirLengths)
{
    using paramtypes_test::Bytes;
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> chunks;
        std::vector<uint8_t> expected;
    };
    // A chunk is a two-byte id, a four-byte payload length and the payload, both numbers with the
    // low byte first: id 0x1234 gives 34 12. The length leaves out the header, so an empty chunk
    // takes six bytes with a length of 0.
    const std::vector<Case> cases = {
        {"one chunk", {{7, Bytes({1, 2, 3})}}, Bytes({7, 0, 3, 0, 0, 0, 1, 2, 3})},
        {"empty chunk", {{0x1234, {}}}, Bytes({0x34, 0x12, 0, 0, 0, 0})},
        {"two in a row", {{1, Bytes({9})}, {2, Bytes({8, 7})}}, Bytes({1, 0, 1, 0, 0, 0, 9, 2, 0, 2, 0, 0, 0, 8, 7})},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data;
        auto stream = Ops::Helper::MakeChunkOutputStream(data);
        for (const auto& [id, payload] : c.chunks) {
            Tavrin::IOutputChunk* chunk = stream->BeginChunkRaw(id);
            ASSERT_NE(chunk, nullptr);
            EXPECT_EQ(chunk->Id(), id);
            // Written in pieces, so the length counts every write and the header survives growth.
            for (uint8_t byte : payload)
                EXPECT_TRUE(chunk->Write(&byte, 1));
            // A write of nothing from a null pointer must succeed and leave the length as it was.
            EXPECT_TRUE(chunk->Write(nullptr, 0));
            stream->EndChunkRaw(chunk);
        }
        EXPECT_FALSE(stream->HasError());
        EXPECT_EQ(data, c.expected) << c.name;
    }

    std::vector<uint8_t> big;
    auto stream = Ops::Helper::MakeChunkOutputStream(big);
    Tavrin::IOutputChunk* chunk = stream->BeginChunkRaw(3);
    // The length needs more than 16 bits: 70000 is 0x11170, stored as 70 11 01 00. With the six
    // header bytes the vector grows to 70006.
    const std::vector<uint8_t> payload(70000, 0x5A);
    chunk->Write(payload.data(), static_cast<int32_t>(payload.size()));
    stream->EndChunkRaw(chunk);
    ASSERT_EQ(big.size(), 70006u);
    EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.begin() + 6), Bytes({3, 0, 0x70, 0x11, 0x01, 0}));
}

TEST(MemoryChunkStream, RefusesAFilledVectorAndWhatItDoesNotKeep)
{
    std::vector<uint8_t> filled{1};
    try {
        (void)Ops::Helper::MakeChunkOutputStream(filled);
        FAIL() << "a filled vector was accepted";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "data.empty()");
    }
    // The refusal must leave the caller's vector untouched.
    EXPECT_EQ(filled.size(), 1u);

    std::vector<uint8_t> data;
    auto stream = Ops::Helper::MakeChunkOutputStream(data);
    // Queries the stream does not support throw instead of returning a made-up answer.
    EXPECT_THROW((void)stream->CurrentChunkLevel(), std::logic_error);
    Tavrin::IOutputChunk* chunk = stream->BeginChunkRaw(1);
    EXPECT_THROW((void)chunk->Stream(), std::logic_error);
    stream->EndChunkRaw(chunk);
}

TEST(MemoryChunkStream, RefusesNestedChunksAndChunksOfAnotherStream)
{
    std::vector<uint8_t> data;
    auto stream = Ops::Helper::MakeChunkOutputStream(data);
    Tavrin::IOutputChunk* outer = stream->BeginChunkRaw(1);
    EXPECT_THROW((void)stream->BeginChunkRaw(2), std::logic_error) << "a nested chunk would get a wrong length";
    // The refused inner chunk wrote nothing; the six bytes are the header of the outer one.
    EXPECT_EQ(data.size(), 6u);

    std::vector<uint8_t> otherData;
    auto other = Ops::Helper::MakeChunkOutputStream(otherData);
    Tavrin::IOutputChunk* foreign = other->BeginChunkRaw(3);
    // The chunk belongs to the other stream, so the call must throw. Each chunk is then ended on
    // its own stream, which shows that the refusal left both usable.
    EXPECT_THROW(stream->EndChunkRaw(foreign), std::logic_error);
    other->EndChunkRaw(foreign);
    stream->EndChunkRaw(outer);
    EXPECT_THROW(stream->EndChunkRaw(outer), std::logic_error) << "ended twice";
    // Ended properly, the stream takes the next chunk.
    stream->EndChunkRaw(stream->BeginChunkRaw(4));
    // Two empty chunks of six header bytes each; the refused calls added none.
    EXPECT_EQ(data.size(), 12u);
}
