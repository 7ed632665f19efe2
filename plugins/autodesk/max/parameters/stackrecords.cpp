/*
 * Turns a base object and its stack of modifiers into serialized records, as text or as bytes. The
 * host-side helpers for parameters, meshes and textures are created for one run and handed
 * together to the operator stack serializer, which writes through the processor it is given. The
 * mesh reader copies a host mesh into plain arrays, and the bitmap creator bakes a texture map
 * into RGB pixels. Callers can also take the whole as a pair of callbacks, one that tests a
 * modifier and one that serializes a stack.
 */
#include "plugins/autodesk/max/parameters/stackrecords.h"

#include <memory>

#include "nativetools/assert.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/bitmap.h"
#include "platform/max/maps/bitmaptex.h"
#include "platform/max/pipeline/modifier.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"
#include "plugins/autodesk/max/parameters/maxextendedparametercontainer.h"
#include "standalone/host/serializableoperator.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using StandaloneRecords::IndexTriple;

namespace stackrecords_detail {

IndexTriple Triple(int32_t a, int32_t b, int32_t c)
{
    return {static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)};
}

}  // namespace stackrecords_detail

// Copies the mesh into arrays of its own, so the result does not depend on the host mesh
// afterwards. Each per-face array gets one entry per face in face order, so one face index fits
// them all.
StandaloneRecords::TriangleMeshData MaxTriangleMeshDataReader::ReadTriangleMeshData(const Mesh* mesh)
{
    using stackrecords_detail::Triple;
    const MaxTriangleMeshAccess access(const_cast<Mesh*>(mesh), true, 0);
    TAVRIN_CHECK_LOGIC(access != nullptr, "*this != nullptr");
    StandaloneRecords::TriangleMeshData data;
    const int32_t vertexCount = GetVertexCount(access);
    const int32_t faceCount = GetTriangleCount(access);
    const int32_t channelCount = GetTextureChannelCount(access);
    auto& locations = data.locations;
    locations.allLocations.reserve(static_cast<size_t>(vertexCount));
    for (int32_t v = 0; v < vertexCount; ++v) {
        const ::Point3 p = GetVertex(access, v);
        locations.allLocations.emplace_back(p.x, p.y, p.z);
    }
    locations.faceLocationIndices.reserve(static_cast<size_t>(faceCount));
    for (int32_t f = 0; f < faceCount; ++f)
        locations.faceLocationIndices.push_back(Triple(GetFaceVertexIndex(access, f, 0), GetFaceVertexIndex(access, f, 1),
                                                       GetFaceVertexIndex(access, f, 2)));
    data.normals.allNormals.reserve(static_cast<size_t>(vertexCount));
    for (int32_t v = 0; v < vertexCount; ++v)
        data.normals.allNormals.push_back(GetVertexNormal(access, v));
    // There is one normal per vertex, in vertex order, so a face uses the same indices for normals
    // as for locations. The copy has to come after those indices are filled.
    data.normals.faceNormalIndices = locations.faceLocationIndices;

    // A negative channel count is taken as none; cast directly, it would ask for an enormous
    // array.
    data.textureChannels.resize(static_cast<size_t>(std::max(channelCount, 0)));
    // Colour sets run parallel to the texture channels: set c is made from channel c.
    data.colorSets.resize(data.textureChannels.size());
    for (int32_t c = 0; c < channelCount; ++c) {
        auto& channel = data.textureChannels[static_cast<size_t>(c)];
        auto& colors = data.colorSets[static_cast<size_t>(c)];
        // Every face corner has a colour of its own, black until a texture coordinate is found for
        // it.
        colors.allColors.assign(static_cast<size_t>(faceCount) * 3, StandaloneRecords::Operators::Vector3(0.0f));
        colors.faceColorIndices.reserve(static_cast<size_t>(faceCount));
        // Colours are not shared between faces: face 0 uses 0, 1 and 2, and face 2 uses 6, 7 and
        // 8.
        for (int32_t f = 0; f < faceCount; ++f)
            colors.faceColorIndices.push_back(Triple(3 * f, 3 * f + 1, 3 * f + 2));
        // Never read past an unsupported channel's faces: its corners are index 0 and black.
        if (!TAVRIN_CHECK(HasTextureChannel(access, c), "No map faces for channel {}", c)) {
            channel.faceUVIndices.assign(static_cast<size_t>(faceCount), IndexTriple{0, 0, 0});
            continue;
        }
        const int32_t uvCount = GetTextureVertexCount(access, c);
        channel.allUVs.reserve(static_cast<size_t>(uvCount));
        for (int32_t j = 0; j < uvCount; ++j)
            channel.allUVs.push_back(GetTextureCoordinate(access, c, j));
        channel.faceUVIndices.reserve(static_cast<size_t>(faceCount));
        for (int32_t f = 0; f < faceCount; ++f) {
            IndexTriple corners{};
            for (int32_t corner = 0; corner < 3; ++corner) {
                corners[static_cast<size_t>(corner)] = static_cast<uint32_t>(GetFaceTextureCoordinateIndex(access, c, f, corner));
                const uint32_t index = corners[static_cast<size_t>(corner)];
                // The colour of a corner is its texture coordinate, so corner 2 of face 1 fills
                // slot 5. The test keeps the read inside the array; a negative host index has
                // become a huge unsigned number by now and fails it too, leaving the corner black.
                if (index < channel.allUVs.size())
                    colors.allColors[static_cast<size_t>(3 * f + corner)] = channel.allUVs[index];
            }
            channel.faceUVIndices.push_back(corners);
        }
    }
    data.faceMaterialIDs.reserve(static_cast<size_t>(faceCount));
    for (int32_t f = 0; f < faceCount; ++f)
        data.faceMaterialIDs.push_back(GetFaceMaterialId(access, f));
    return data;
}

StandaloneRecords::BitmapTexture MaxBitmapFromTexmapCreator::CreateBitmapTextureFromHostTexture(Texmap* texture,
                                                                                              int32_t bitmapSize)
{
    // Bitmap sizes are 16 bits wide in the host. 70000 would be cut to 4464, so a size that does
    // not survive the cast is refused here.
    TAVRIN_CHECK_LOGIC(WORD( bitmapSize ) == bitmapSize);
    TAVRIN_CHECK_LOGIC(texture != nullptr);
    const TimeValue t = GetCOREInterface()->GetTime();
    Interval validity;
    // A map has to be brought to time t before its bitmap is fetched or it is rendered. The
    // validity it reports is not used.
    texture->Update(t, validity);
    // A plain pointer for both cases: the bitmap of a bitmap texture belongs to that texture and
    // must not be deleted here, while a rendered one is owned by the holder below and freed on
    // return.
    Bitmap* bitmap = nullptr;
    // A bitmap texture keeps its own resolution; any other map is rendered into a square.
    std::unique_ptr<Bitmap, void (*)(Bitmap*)> rendered(nullptr, [](Bitmap* b) { b->DeleteThis(); });
    if (texture->ClassID() == Class_ID(BMTEX_CLASS_ID, 0)) {
        bitmap = static_cast<BitmapTex*>(texture)->GetBitmap(t);
        TAVRIN_CHECK_LOGIC(bitmap != nullptr);
    } else {
        BitmapInfo bitmapInfo;
        // The flags of a fresh description are checked before anything is set, so the rendering
        // does not quietly start from other defaults; the custom flags must be exactly 4 and 16
        // together.
        TAVRIN_CHECK_LOGIC(bitmapInfo.Flags() == 0);
        TAVRIN_CHECK_LOGIC(bitmapInfo.GetCustomFlags() == ( ((DWORD)(1 << 2)) | ((DWORD)(1 << 4)) ));
        bitmapInfo.SetType(BMM_FLOAT_RGBA_32);
        bitmapInfo.SetWidth(static_cast<WORD>(bitmapSize));
        bitmapInfo.SetHeight(static_cast<WORD>(bitmapSize));
        rendered.reset(TheManager->Create(&bitmapInfo));
        bitmap = rendered.get();
        TAVRIN_CHECK_LOGIC(bitmap != nullptr);
        texture->RenderBitmap(t, bitmap, 100.0f, TRUE);
    }
    BitmapStorage* storage = bitmap->Storage();
    // A bitmap without storage counts as 0 by 0, so the loop below never runs and the null storage
    // is not touched.
    const uint32_t width = storage != nullptr ? static_cast<uint32_t>(storage->Width()) : 0;
    const uint32_t height = storage != nullptr ? static_cast<uint32_t>(storage->Height()) : 0;
    StandaloneRecords::BitmapTexture baked(width, height);
    // One row buffer serves the whole image and is overwritten for each line.
    std::vector<BMM_Color_fl> row(width);
    for (uint32_t y = 0; y < height; ++y) {
        storage->GetLinearPixels(0, static_cast<int>(y), static_cast<int>(width), row.data());
        StandaloneRecords::BitmapTexture::Color* line = baked.GetLinePtr(y);
        // Alpha is dropped: a record's texture is RGB.
        for (uint32_t x = 0; x < width; ++x)
            line[x] = {row[x].r, row[x].g, row[x].b};
    }
    return baked;
}

void SerializeStackRecords(StandaloneRecords::Serialization::IRecordSerializationProcessor& processor,
                           bool writeOperatorTypeNames, Object* baseObject, const std::vector<Modifier*>& operators,
                           const std::vector<ModContext*>& contexts, float centimetreScale)
{
    // These helpers live only for this call. The mesh creator deletes its meshes when it goes out
    // of scope, so nothing may hold on to one after the return.
    MaxExtendedParameterContainer extended;
    MaxTriObjectCreator meshes;
    MaxTriangleMeshDataReader reader;
    MaxBitmapFromTexmapCreator textures;
    std::vector<StandaloneRecords::Host::ISerializableOperator*> serializable;
    for (Modifier* modifier : operators) {
        // Modifier and the operator interface are separate types, so only a runtime cast can tell
        // whether an object has both. One modifier without the interface stops the whole run
        // before anything is written.
        auto* op = dynamic_cast<StandaloneRecords::Host::ISerializableOperator*>(modifier);
        TAVRIN_CHECK_LOGIC(op != nullptr, "A modifier of the stack is not serializable");
        serializable.push_back(op);
    }
    // The values are matched to the members by position, so a change to the order of the members
    // must be repeated here.
    StandaloneRecords::Host::SerializeParameters params{processor,  writeOperatorTypeNames, extended,   meshes,
                                                        reader,     textures,               256,        baseObject,
                                                        serializable, contexts,             centimetreScale};
    StandaloneRecords::Host::OperatorStackSerializer::Serialize(params);
}

std::string SerializeStackRecords(Object* baseObject, const std::vector<Modifier*>& operators,
                                  const std::vector<ModContext*>& contexts, bool asText, float centimetreScale)
{
    namespace Ser = StandaloneRecords::Serialization;
    // Text records are written with the operators' type names, binary ones without.
    if (asText) {
        Ser::TextRecordSerializer text;
        SerializeStackRecords(text, true, baseObject, operators, contexts, centimetreScale);
        return text.GetText();
    }
    Ser::BinaryRecordSerializer binary(false, false);
    SerializeStackRecords(binary, false, baseObject, operators, contexts, centimetreScale);
    const std::vector<uint8_t> bytes = binary.GetData();
    // The string serves as a byte buffer and may contain zero bytes, so its length must be used,
    // not a terminating zero.
    return std::string(bytes.begin(), bytes.end());
}

// The two callbacks belong together: a modifier that the first one turns down would trip the check
// in the second, so a stack should be tested before it is serialized.
StackRecordSerializer MakeStackRecordSerializer()
{
    StackRecordSerializer serializer;
    serializer.isSerializable = [](Modifier* modifier) {
        return dynamic_cast<StandaloneRecords::Host::ISerializableOperator*>(modifier) != nullptr;
    };
    serializer.serialize = [](Object* baseObject, const std::vector<Modifier*>& operators,
                              const std::vector<ModContext*>& contexts, bool asText, float centimetreScale,
                              std::string& output) {
        // The output is replaced as a whole, and only once serializing has finished. The result is
        // true whenever this returns; a failed check is not turned into false here.
        output = SerializeStackRecords(baseObject, operators, contexts, asText, centimetreScale);
        return true;
    };
    return serializer;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
