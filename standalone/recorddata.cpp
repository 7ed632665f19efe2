/*
 * Maps mesh and bitmap data to named parameters through a ParamSerializer, and gives row access to
 * a bitmap's pixels. Plain fields go straight to Process, while arrays of structs go through
 * ProcessArray with a lambda that handles one element under its own key. Bitmap pixels sit in one
 * row-by-row array sized by the constructor.
 */
#include "nativetools/assert.h"
#include "standalone/bitmaptexture.h"
#include "standalone/operators/paramserializer.h"
#include "standalone/trianglemeshdata.h"

namespace Tavrin::Plugins::Kavrilon::Standalone {

void SerializeParams(TriangleMeshData& mesh, Operators::ParamSerializer& s)
{
    s.Process("locations.allLocations", mesh.locations.allLocations);
    s.Process("locations.faceLocationIndices", mesh.locations.faceLocationIndices);
    s.Process("normals.allNormals", mesh.normals.allNormals);
    s.Process("normals.faceNormalIndices", mesh.normals.faceNormalIndices);
    s.ProcessArray("textureChannels", mesh.textureChannels,
                   [](Operators::ParamSerializer& serializer, const char* key, TextureChannelData& channel) {
                       // One buffer serves all three Compose calls, so each composed key is used
                       // up by its Process call before the next is built.
                       std::string storage;
                       serializer.Process(serializer.Compose(storage, key, "name"), channel.name);
                       serializer.Process(serializer.Compose(storage, key, "allUVs"), channel.allUVs);
                       serializer.Process(serializer.Compose(storage, key, "faceUVIndices"), channel.faceUVIndices);
                   });
    s.ProcessArray("colorSets", mesh.colorSets,
                   [](Operators::ParamSerializer& serializer, const char* key, ColorSetData& set) {
                       std::string storage;
                       serializer.Process(serializer.Compose(storage, key, "allColors"), set.allColors);
                       serializer.Process(serializer.Compose(storage, key, "faceColorIndices"), set.faceColorIndices);
                   });
    s.Process("faceMaterialIDs", mesh.faceMaterialIDs);
}

BitmapTexture::BitmapTexture(uint32_t width, uint32_t height) : width(width), height(height)
{
    // The product is 32-bit and can wrap: 65536 x 65536 gives 0, and 0 / 65536 is not 65536, so
    // the check fails. Testing height first avoids dividing by zero.
    TAVRIN_CHECK_LOGIC(height == 0 || width * height / height == width);
    colors.resize(static_cast<size_t>(width) * height);
}

BitmapTexture::Color* BitmapTexture::GetLinePtr(uint32_t y)
{
    // Row y == height would start just past the last pixel. With width 100, row 2 starts at
    // element 200.
    TAVRIN_CHECK_LOGIC(y < height);
    return colors.data() + static_cast<size_t>(y) * width;
}

void BitmapTexture::Serialize(Operators::ParamSerializer& s)
{
    s.Process("width", width);
    s.Process("height", height);
    s.ProcessArray("colors", colors, [](Operators::ParamSerializer& serializer, const char* key, Color& color) {
        std::string storage;
        serializer.Process(serializer.Compose(storage, key, "r"), color.r);
        serializer.Process(serializer.Compose(storage, key, "g"), color.g);
        serializer.Process(serializer.Compose(storage, key, "b"), color.b);
    });
}

}  // namespace Tavrin::Plugins::Kavrilon::Standalone
