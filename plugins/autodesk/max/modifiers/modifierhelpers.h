#pragma once
// Host chores the strand modifiers share: the local data of the modifier being edited, the meshes
// of a node-list parameter, texture maps made ready, selection-only input changes, converted-object
// and save-chunk guards.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "geometry/native/matrix.h"
#include "platform/max/pblock/paramtypes.h"
#include "platform/max/pipeline/modifier.h"
#include "plugins/autodeskmaxtypes.h"

class IParamBlock2;
class ISave;
class SubObjHitList;
class Texmap;

namespace Tavrin::Plugins {

// Owns a read handle over a mesh for whoever shares the holder.
struct MaxTriangleMeshAccessHolder {
    explicit MaxTriangleMeshAccessHolder(MaxTriangleMeshAccess handle) : access(std::move(handle)) {}
    MaxTriangleMeshAccess access;
};

}  // namespace Tavrin::Plugins

namespace Tavrin::Plugins::Autodesk::Max {

// The object converted to a class id, owned (and deleted) when it is not the given object.
class ConvertObjectGuard {
public:
    ConvertObjectGuard(Object* object, TimeValue t, Class_ID classId);
    ~ConvertObjectGuard();
    ConvertObjectGuard(const ConvertObjectGuard&) = delete;
    ConvertObjectGuard& operator=(const ConvertObjectGuard&) = delete;
    Object* Get() const { return object_; }
    bool Owns() const { return owned_; }

private:
    bool owned_ = false;
    Object* object_ = nullptr;
};

// Ends the current save chunk when it goes out of scope.
class SaveChunkGuard {
public:
    explicit SaveChunkGuard(ISave* save) : save_(save) {}
    ~SaveChunkGuard();
    SaveChunkGuard(const SaveChunkGuard&) = delete;
    SaveChunkGuard& operator=(const SaveChunkGuard&) = delete;

private:
    ISave* save_;
};

struct NodeTabMeshes {
    std::vector<std::shared_ptr<MaxTriangleMeshAccessHolder>> holders;
    std::vector<std::shared_ptr<ConvertObjectGuard>> guards;
    std::vector<std::pair<MaxTriangleMeshAccess, Geometry::Matrix34>> meshes;
};

// The local data of every application of the modifier open in the modify panel, in the host's
// order, without contexts that have none; their nodes go to nodes when it is given.
std::vector<LocalModData*> GetLocalModDataList(std::vector<INode*>* nodes = nullptr);

// How many times the stacks hold the modifier (each an application, with or without data yet).
int CountApplications(Modifier* modifier);

// The meshes of a node-list parameter's nodes evaluated at t, each in the space of transform; valid
// narrows to each node's object and transform. Nodes that give no mesh, and the owner's node, are
// left out.
void GetNodeTabMeshes(TimeValue t, Interval& valid, IParamBlock2* block, ParamID nodeTab, const Geometry::Matrix34& transform,
                      NodeTabMeshes& out, INode* owner = nullptr);

// Brings each given map to t (narrowing valid) and loads the files of it and its sub-maps.
void UpdateTexmaps(Interval& valid, TimeValue t, Texmap* first, Texmap* second = nullptr, Texmap* third = nullptr,
                   Texmap* fourth = nullptr);

// One (distance, index) pair per record of a sub-object hit list, in list order.
std::vector<std::pair<int32_t, int32_t>> GetSubObjectHits(SubObjHitList& hits);

// A change of the selection alone: bit 0x10 set, bits 0x8 and 0x1000 clear.
bool IsSelectionOnlyChange(PartID part);

}  // namespace Tavrin::Plugins::Autodesk::Max
