#pragma once
// Turns the serializable operators of one host modifier stack into one self-contained record: the
// meshes and baked textures the operators use, then each operator's parameters, in a fixed order.
// Host objects are opaque here; the host layer supplies the readers and creators.

#include <cstdint>
#include <typeinfo>
#include <vector>

#include "standalone/bitmaptexture.h"
#include "standalone/host/hostaccess.h"
#include "standalone/serialization/recordserialization.h"
#include "standalone/trianglemeshdata.h"

class ModContext;

namespace Tavrin::Plugins::Kavrilon::Standalone::Host {

class ISerializableOperator;

// Bakes one host texture map; a map that is no bitmap is rendered at bitmapSize × bitmapSize.
class IBitmapTextureCreator {
public:
    virtual BitmapTexture CreateBitmapTextureFromHostTexture(Texmap* texture, int32_t bitmapSize) = 0;

protected:
    ~IBitmapTextureCreator() = default;
};

// Copies a host triangle mesh into its record form; the mesh is not changed.
class ITriangleMeshDataReader {
public:
    virtual TriangleMeshData ReadTriangleMeshData(const Mesh* mesh) = 0;

protected:
    ~ITriangleMeshDataReader() = default;
};

struct SerializeParameters {
    Serialization::IRecordSerializationProcessor& recordSerializer;
    // Operators by type name, or by the record's numeric type id.
    bool writeOperatorTypeNames;
    IExtendedParameterContainer& extendedParameterContainer;
    // Keeps the meshes it makes until the caller destroys it.
    ITriangleMeshCreator& triangleMeshCreator;
    ITriangleMeshDataReader& triangleMeshDataReader;
    IBitmapTextureCreator& bitmapTextureCreator;
    // Edge of the square a non-bitmap texture map is baked into.
    int32_t textureResolution;
    // The input of the first operator only.
    Object* sourceObject;
    // Bottom (first evaluated) to top, with each one's context in this node.
    std::vector<ISerializableOperator*> operators;
    std::vector<ModContext*> operatorContexts;
    // Centimetres per system unit in the groom export.
    float lengthScale;
};

class OperatorStackSerializer {
public:
    // Failures are failed checks (std::logic_error); the processor may then hold part of a record.
    static void Serialize(SerializeParameters& params);
};

// The record's operator type, by the type of its parameter struct; id 0 and null name when unknown.
struct OperatorRecordType {
    int32_t id;
    const char* name;
};
OperatorRecordType FindOperatorRecordType(const std::type_info& paramsType);

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Host
