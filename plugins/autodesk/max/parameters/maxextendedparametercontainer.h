#pragma once
// The host side of what the parameter mapper reads: a modifier's parameter block at the time its
// mapping began, and host objects as triangle meshes made once per object.

#include <string>
#include <unordered_map>

#include "standalone/host/hostaccess.h"

class IParamBlock2;
class TriObject;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace StandaloneHost = ::Tavrin::Plugins::Kavrilon::Standalone::Host;

class MaxExtendedParameterContainer : public StandaloneHost::IExtendedParameterContainer {
public:
    MaxExtendedParameterContainer() = default;
    ~MaxExtendedParameterContainer() = default;

    // op must be a MaxParameterContainer ("maxParameterContainer != nullptr"); every later read is at
    // the host time of this call.
    void Set(StandaloneHost::ISerializableOperator* op) override;
    void GetMatrix(int16_t id, Matrix3x4& out) override { GetMatrix(id, 0, out); }
    int32_t GetArrayParameterLength(int16_t id) override;
    void GetMatrix(int16_t id, int32_t tab, Matrix3x4& out) override;
    void GetPoint3(int16_t id, int32_t tab, Vector3& out) override;
    void GetFloat(int16_t id, int32_t tab, float& out) override;
    void GetInt(int16_t id, int32_t tab, int32_t& out) override;
    bool GetBool(int16_t id, int32_t tab, bool& out) override;
    Texmap* GetTexmap(int16_t id, int32_t* mapChannel) override;
    Object* GetObject(int16_t id) override { return GetObject(id, 0); }
    Object* GetObject(int16_t id, int32_t tab) override;

    int32_t GetTime() const { return time; }

private:
    IParamBlock2& Block() const;
    void WarnUnlessRead(int32_t read, int16_t id, int32_t tab) const;

    int32_t time = 0;
    IParamBlock2* paramBlock = nullptr;
    std::string operatorName;
};

class MaxTriObjectCreator : public StandaloneHost::ITriangleMeshCreator {
public:
    MaxTriObjectCreator() = default;
    MaxTriObjectCreator(const MaxTriObjectCreator&) = delete;
    MaxTriObjectCreator& operator=(const MaxTriObjectCreator&) = delete;
    // Deletes every triangle object it made; meshes handed out become invalid.
    ~MaxTriObjectCreator();

    // Converted once per object at the host's current time; null for an object that cannot become a
    // triangle mesh.
    Mesh* CreateMesh(Object* object) override;

private:
    std::unordered_map<Object*, TriObject*> triObjects_;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
