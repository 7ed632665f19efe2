/*
 * Checks the records that a triangle mesh and a bitmap texture produce through ParamSerializer.
 * Two helpers run a writing callback against a fresh serializer and return the finished record, as
 * text to pin key names and order, or as bare bytes to pin the counts written for empty data. The
 * texture test also covers the limits on row index and pixel count.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "standalone/bitmaptexture.h"
#include "standalone/operators/paramserializer.h"
#include "standalone/serialization/recordserialization.h"
#include "standalone/trianglemeshdata.h"

namespace Sa = Tavrin::Plugins::Kavrilon::Standalone;
namespace Ops = Tavrin::Plugins::Kavrilon::Standalone::Operators;
namespace Ser = Tavrin::Plugins::Kavrilon::Standalone::Serialization;

namespace recorddata_test {

// The callback gets a serializer that points at the local tables and text processor. They are
// declared before it and so outlive it, and being local they carry nothing from one call to the
// next.
template <class F>
std::string TextOf(F&& write)
{
    Ops::SerializedObjectTables tables;
    Ser::TextRecordSerializer text;
    Ops::ParamSerializer serializer(&text, false, &tables);
    write(serializer);
    return text.GetText();
}

// With keys and value sizes both off, only values and the counts of strings and arrays remain, so
// the expected bytes stay short.
template <class F>
std::vector<uint8_t> BytesOf(F&& write)
{
    Ops::SerializedObjectTables tables;
    Ser::BinaryRecordSerializer binary(false, false);
    Ops::ParamSerializer serializer(&binary, false, &tables);
    write(serializer);
    return binary.GetData();
}

}  // namespace recorddata_test

TEST(MeshRecord, WritesEveryArrayUnderItsFixedKeys)
{
    Sa::TriangleMeshData mesh;
    mesh.locations.allLocations = {Ops::Vector3(0, 0, 0), Ops::Vector3(1, 0, 0), Ops::Vector3(0, 2, 0)};
    mesh.locations.faceLocationIndices = {{0, 1, 2}};
    // Two equal normals stay two entries in the record, and the negative one shows that the sign
    // is written.
    mesh.normals.allNormals = {Ops::Vector3(0, 0, 1), Ops::Vector3(0, 0, 1), Ops::Vector3(0, 0, -1)};
    mesh.normals.faceNormalIndices = mesh.locations.faceLocationIndices;
    // The channel name is empty, which gives a line ending in the colon. All three corners share
    // the single coordinate, so index 0 is written three times.
    mesh.textureChannels = {{"", {Ops::Vector3(0.5f, 0.25f, 0)}, {{0, 0, 0}}}};
    mesh.colorSets = {{{Ops::Vector3(1, 0, 0), Ops::Vector3(0, 1, 0), Ops::Vector3(0, 0, 1)}, {{0, 1, 2}}}};
    mesh.faceMaterialIDs = {1};
    // Each array writes its length first and then its elements, with their index in the key. The
    // order of the lines is part of the expectation, since a binary record without keys has
    // nothing else to tell its values apart.
    const std::string expected =
        "locations.allLocations.length:3\n"
        "locations.allLocations[0].x:0.0\nlocations.allLocations[0].y:0.0\nlocations.allLocations[0].z:0.0\n"
        "locations.allLocations[1].x:1.0\nlocations.allLocations[1].y:0.0\nlocations.allLocations[1].z:0.0\n"
        "locations.allLocations[2].x:0.0\nlocations.allLocations[2].y:2.0\nlocations.allLocations[2].z:0.0\n"
        "locations.faceLocationIndices.length:1\n"
        "locations.faceLocationIndices[0][0]:0\nlocations.faceLocationIndices[0][1]:1\nlocations.faceLocationIndices[0][2]:2\n"
        "normals.allNormals.length:3\n"
        "normals.allNormals[0].x:0.0\nnormals.allNormals[0].y:0.0\nnormals.allNormals[0].z:1.0\n"
        "normals.allNormals[1].x:0.0\nnormals.allNormals[1].y:0.0\nnormals.allNormals[1].z:1.0\n"
        "normals.allNormals[2].x:0.0\nnormals.allNormals[2].y:0.0\nnormals.allNormals[2].z:-1.0\n"
        "normals.faceNormalIndices.length:1\n"
        "normals.faceNormalIndices[0][0]:0\nnormals.faceNormalIndices[0][1]:1\nnormals.faceNormalIndices[0][2]:2\n"
        "textureChannels.length:1\n"
        "textureChannels[0].name:\n"
        "textureChannels[0].allUVs.length:1\n"
        "textureChannels[0].allUVs[0].x:0.5\ntextureChannels[0].allUVs[0].y:0.25\ntextureChannels[0].allUVs[0].z:0.0\n"
        "textureChannels[0].faceUVIndices.length:1\n"
        "textureChannels[0].faceUVIndices[0][0]:0\ntextureChannels[0].faceUVIndices[0][1]:0\n"
        "textureChannels[0].faceUVIndices[0][2]:0\n"
        "colorSets.length:1\n"
        "colorSets[0].allColors.length:3\n"
        "colorSets[0].allColors[0].x:1.0\ncolorSets[0].allColors[0].y:0.0\ncolorSets[0].allColors[0].z:0.0\n"
        "colorSets[0].allColors[1].x:0.0\ncolorSets[0].allColors[1].y:1.0\ncolorSets[0].allColors[1].z:0.0\n"
        "colorSets[0].allColors[2].x:0.0\ncolorSets[0].allColors[2].y:0.0\ncolorSets[0].allColors[2].z:1.0\n"
        "colorSets[0].faceColorIndices.length:1\n"
        "colorSets[0].faceColorIndices[0][0]:0\ncolorSets[0].faceColorIndices[0][1]:1\ncolorSets[0].faceColorIndices[0][2]:2\n"
        "faceMaterialIDs.length:1\nfaceMaterialIDs[0]:1\n";
    // SerializeParams needs no qualifier: the compiler finds it through the namespace of the mesh
    // argument.
    EXPECT_EQ(recorddata_test::TextOf([&](Ops::ParamSerializer& s) { SerializeParams(mesh, s); }), expected);

    Sa::TriangleMeshData empty;
    // One default channel and one default colour set make the nested empty arrays appear in the
    // record; with none, only the two outer counts would be written.
    empty.textureChannels.resize(1);
    empty.colorSets.resize(1);
    const std::vector<uint8_t> bytes = recorddata_test::BytesOf([&](Ops::ParamSerializer& s) { SerializeParams(empty, s); });
    // Four empty arrays, one channel (name, two empty arrays), one colour set (two), no material ids.
    const std::vector<uint8_t> expectedBytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The record is twelve 4-byte counts, 48 bytes. The 1 at offset 16 is the number of channels
    // and the 1 at offset 32 the number of colour sets.
    EXPECT_EQ(bytes, expectedBytes);
}

TEST(BitmapTextureRecord, SizeColoursAndChecks)
{
    Sa::BitmapTexture texture(2, 1);
    // A new 2 by 1 texture already holds its two pixels, both equal to a default colour.
    EXPECT_EQ(texture.GetColors(), (std::vector<Sa::BitmapTexture::Color>(2)));
    // Writes through the row pointer to the second pixel, so the record below must show pixel 0
    // still black and pixel 1 changed.
    texture.GetLinePtr(0)[1] = {0.5f, 0.25f, 1.0f};
    EXPECT_EQ(recorddata_test::TextOf([&](Ops::ParamSerializer& s) { texture.Serialize(s); }),
              "width:2\nheight:1\ncolors.length:2\ncolors[0].r:0.0\ncolors[0].g:0.0\ncolors[0].b:0.0\n"
              "colors[1].r:0.5\ncolors[1].g:0.25\ncolors[1].b:1.0\n");
    // With a height of 1 only row 0 exists, so row 1 is the first one refused.
    EXPECT_THROW((void)texture.GetLinePtr(1), std::logic_error);

    Sa::BitmapTexture none;
    // Twelve zero bytes are the width, the height and the colour count of a default texture.
    EXPECT_EQ(recorddata_test::BytesOf([&](Ops::ParamSerializer& s) { none.Serialize(s); }),
              (std::vector<uint8_t>(12, 0)));
    // 65536 times 65536 is 4294967296, one more than a uint32_t can hold; wrapped, it would be 0.
    EXPECT_THROW(Sa::BitmapTexture(65536, 65536), std::logic_error) << "the pixel count overflows 32 bits";
    // A large side alone is accepted: 0 times 70000 is 0 pixels, so the texture is simply empty.
    EXPECT_EQ(Sa::BitmapTexture(0, 70000).GetColors().size(), 0u);
}
