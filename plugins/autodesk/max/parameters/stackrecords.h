#pragma once
// The host side of operator-stack records: host meshes read into mesh records, texture maps baked,
// and the serializer the full groom export writes a node's stack with.

#include <string>
#include <vector>

#include "plugins/autodesk/max/kavrilon/private/hairtemplates.h"
#include "standalone/host/operatorstackserializer.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace StandaloneRecords = ::Tavrin::Plugins::Kavrilon::Standalone;

class MaxTriangleMeshDataReader final : public StandaloneRecords::Host::ITriangleMeshDataReader {
public:
    // A mapping channel the mesh does not support (channel 0 without default texture faces among
    // them) has no coordinates, index 0 at every corner and black colours, reported once.
    StandaloneRecords::TriangleMeshData ReadTriangleMeshData(const Mesh* mesh) override;
};

class MaxBitmapFromTexmapCreator final : public StandaloneRecords::Host::IBitmapTextureCreator {
public:
    // A bitmap texture at its own size, any other map rendered at bitmapSize square (16 bits at
    // most); alpha is dropped.
    StandaloneRecords::BitmapTexture CreateBitmapTextureFromHostTexture(Texmap* texture, int32_t bitmapSize) override;
};

// Writes the stack into processor, operators by name or by record id; failures are failed checks.
void SerializeStackRecords(StandaloneRecords::Serialization::IRecordSerializationProcessor& processor,
                           bool writeOperatorTypeNames, Object* baseObject, const std::vector<Modifier*>& operators,
                           const std::vector<ModContext*>& contexts, float centimetreScale);
// Writes the stack as text (operators by name) or as keyless binary (operators by record id).
std::string SerializeStackRecords(Object* baseObject, const std::vector<Modifier*>& operators,
                                  const std::vector<ModContext*>& contexts, bool asText, float centimetreScale);

// What start-up installs with SetStackRecordSerializer.
StackRecordSerializer MakeStackRecordSerializer();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
