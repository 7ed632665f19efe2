#pragma once
// What the parameter mapper reads host data through: typed, tab-indexed access to one operator's
// parameter block at a time fixed by Set, and host objects turned into host triangle meshes.

#include <cstdint>

#include "standalone/operators/paramtypes.h"

class Texmap;
class Mesh;
class Object;

namespace Tavrin::Plugins::Kavrilon::Standalone::Host {

class ISerializableOperator;

class IExtendedParameterContainer {
public:
    using Matrix3x4 = Operators::Matrix3x4;
    using Vector3 = Operators::Vector3;

    // Aims the container at the operator's parameter block and fixes the time of every later read.
    virtual void Set(ISerializableOperator* op) = 0;
    virtual void GetMatrix(int16_t id, Matrix3x4& out) = 0;
    virtual int32_t GetArrayParameterLength(int16_t id) = 0;
    virtual void GetMatrix(int16_t id, int32_t tab, Matrix3x4& out) = 0;
    virtual void GetPoint3(int16_t id, int32_t tab, Vector3& out) = 0;
    virtual void GetFloat(int16_t id, int32_t tab, float& out) = 0;
    virtual void GetInt(int16_t id, int32_t tab, int32_t& out) = 0;
    // True (also stored in out) when the stored integer is 1.
    virtual bool GetBool(int16_t id, int32_t tab, bool& out) = 0;
    // Null without a map; mapChannel (when given) receives the map's own map channel.
    virtual Texmap* GetTexmap(int16_t id, int32_t* mapChannel) = 0;
    // The evaluated object of the node the parameter holds, or null.
    virtual Object* GetObject(int16_t id) = 0;
    virtual Object* GetObject(int16_t id, int32_t tab) = 0;

protected:
    ~IExtendedParameterContainer() = default;
};

class ITriangleMeshCreator {
public:
    // The object as a host triangle mesh; valid until the creator goes.
    virtual Mesh* CreateMesh(Object* object) = 0;

protected:
    ~ITriangleMeshCreator() = default;
};

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Host
