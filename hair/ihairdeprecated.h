#pragma once
// The legacy hair interfaces that older host code and the weaver still use. HairBase answers the
// settings and cache operations; the container answers the storage ones.

#include <cstdint>
#include <memory>

#include "hair/hostservices.h"
#include "hair/ihair.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::MeshSurfacePosition;
using Tavrin::Kavrilon::StrandTopology;

// The surface record of the legacy setters.
struct LegacySurfaceDependency {
    uint16_t flags = 0;
    int32_t faceIndex = -1;
    Vector3 barycentricCoordinate = Vector3(0.0f);
};

class IHair__deprecated {
public:
    // Settings and caches.
    virtual void CopyFromDeprecated(const IHair__deprecated& source, bool copyVertexData, bool copyStrandData,
                                    bool copySelection, bool copyChannelsAndGroups) = 0;
    virtual void UpdateStrandTransformations(int32_t first, int32_t count) = 0;
    virtual const TriangleMeshAccessHandle& GetDistributionMesh() const = 0;
    virtual void SetDistributionMesh(const TriangleMeshAccessHandle& mesh) = 0;
    // Host data the hair carries without knowing it; operators hand it from input to output unchanged.
    virtual const std::shared_ptr<void>& GetSharedAttachment() const = 0;
    virtual void SetSharedAttachment(std::shared_ptr<void> attachment) = 0;
    virtual bool GetGuideDependencyFlag() const = 0;
    virtual void SetGuideDependencyFlag(bool value) = 0;
    virtual bool GetTangentFromFirstFaceEdge() const = 0;
    virtual void SetTangentFromFirstFaceEdge(bool value) = 0;
    virtual bool GetNoStrandTopologyDeprecated() const = 0;
    virtual void SetNoStrandTopologyDeprecated(bool value) = 0;
    virtual bool UsesVertexStrandTable() const = 0;
    virtual void SetUsesVertexStrandTable(bool value) = 0;
    virtual void UpdateBoundingBox() = 0;
    virtual const Matrix34& GetVertexToObjectTransform(int32_t vertexIndex) const = 0;
    virtual void UpdateVertexTransforms() = 0;
    virtual void ClearVertexTransforms() = 0;
    virtual bool HasTextureCoordinates() const = 0;
    virtual void SetUsesTextureCoordinates(bool use) = 0;
    virtual void InvalidateCachedGeometry() = 0;
    virtual void InvalidateSurfaceTransformsAndBoundingBox() = 0;
    virtual void UpdateStrandTransformationsIfNeeded() = 0;

    // Storage, answered by the container.
    virtual void FreeAllData() = 0;
    virtual int32_t GetVertexCountDeprecated() const = 0;
    virtual int32_t GetStrandCountDeprecated() const = 0;
    virtual void SetStrandCountDeprecated(int32_t count, bool keep) = 0;
    // Throw std::logic_error ("Assert failed") when the hair keeps no topology records.
    virtual void SetStrandTopology(int32_t strandIndex, const StrandTopology& topology) = 0;
    virtual void SetStrandTransformDeprecated(int32_t strandIndex, const Matrix34& transform) = 0;
    // Throws std::logic_error ("Assert failed") when the hair keeps no surface dependencies.
    virtual void SetSurfaceDependency__deprecated(int32_t strandIndex, const LegacySurfaceDependency& position) = 0;
    // Without keep the stored vertices are dropped first.
    virtual void SetVertexCountDeprecated(int32_t count, bool keep) = 0;
    // One vertex given in strand space.
    virtual void SetVertexDeprecated(int32_t vertexIndex, const Vector3& point) = 0;
    virtual bool UsesFixedPointCountDeprecated() const = 0;
    virtual bool ValidateVertexStrandIndicesDeprecated() = 0;

    virtual ~IHair__deprecated() = default;
};

class IHair2__deprecated : public IHair__deprecated {};

}  // namespace Tavrin::Plugins::Kavrilon
