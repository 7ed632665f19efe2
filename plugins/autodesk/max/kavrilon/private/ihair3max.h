#pragma once
// The older host hair interface: renderers and plug-ins built against it read hair through it, and
// the plug-in's own objects draw, hit-test and copy strands through it. The order of the operations
// is the interface's layout; keep it.

#include <cstdint>

#include "hair/ihair.h"
#include "platform/max/values/box3.h"
#include "platform/max/values/matrix3.h"
#include "platform/max/values/point3.h"
#include "platform/max/values/tab.h"

class GraphicsWindow;
class HitRegion;
class Mesh;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class Guides;
class IGuides;

using TimeValue = int32_t;

// The legacy surface record a caller may lend the hair.
struct LegacySurfaceRecord {
    int32_t leading = 0;
    int32_t faceIndex = -1;
    float barycentricCoordinate[3] = {0.0f, 0.0f, 0.0f};
};

class IHairMax__deprecated {
public:
    virtual ~IHairMax__deprecated() = default;
};

class IHairMax2__deprecated : public IHairMax__deprecated {};

class IHair3Max__deprecated : public IHairMax2__deprecated {
public:
    using StrandTopology = Tavrin::Kavrilon::StrandTopology;
    using GuideDependency = Tavrin::Kavrilon::GuideDependency;

    virtual IHair3Max__deprecated* AssignFrom(const IHair3Max__deprecated& source) = 0;
    virtual IHair3Max__deprecated* AppendFrame(const IHair3Max__deprecated& source) = 0;
    // Resamples the strand starting at firstVertex into count points in the space of transform.
    virtual bool ResampleStrand(int32_t firstVertex, int32_t pointCount, Point3* points, int32_t count,
                                const Matrix3& transform, TimeValue t) = 0;
    virtual bool TransferStrandShapes(IHair3Max__deprecated& target, TimeValue t) = 0;
    virtual void FreeAllData() = 0;
    virtual int32_t GetStrandCount() const = 0;
    virtual void SetStrandCount(int32_t count) = 0;
    virtual void SetStrandTopologyUsed(bool use) = 0;
    virtual bool UsesStrandTopology() const = 0;
    virtual void SetMaintainsVertexStrandTable(bool maintain) = 0;
    virtual bool MaintainsVertexStrandTable() const = 0;
    virtual void SetLegacyDisplayFlagA(bool value) = 0;
    virtual bool GetLegacyDisplayFlagA() const = 0;
    virtual void SetUsesPerStrandTransformations(bool use) = 0;
    virtual bool UsesPerStrandTransformations() const = 0;
    virtual void SetUsesSurfaceDependency(bool use) = 0;
    virtual bool HasSurfaceDependency() const = 0;
    virtual void SetGuideDependencyFlag(bool value) = 0;
    virtual bool GetGuideDependencyFlag() const = 0;
    virtual bool UsesPolarInterpolation__deprecated() const = 0;
    virtual void SetUsesPolarInterpolation__deprecated(bool use) = 0;
    virtual void SetTopologyOrientationFlag(bool value) = 0;
    virtual bool GetTopologyOrientationFlag() const = 0;
    virtual void SetAllStrandsShareGlobalPointCount(bool value) = 0;
    virtual bool AllStrandsShareGlobalPointCount() const = 0;
    virtual void SetLegacyDisplayFlagB(bool value) = 0;
    virtual bool GetLegacyDisplayFlagB() const = 0;
    virtual void SetLegacyDisplayFlagC(bool value) = 0;
    virtual bool GetLegacyDisplayFlagC() const = 0;
    virtual StrandTopology* GetStrandTopology(int32_t strand) = 0;
    virtual bool HasStrandTransforms() const = 0;
    virtual bool GetStrandTransform(int32_t strand, Matrix3& out) = 0;
    virtual Matrix3 StrandTransform(int32_t strand) = 0;
    virtual void SetStrandTransform(int32_t strand, const Matrix3& transform) = 0;
    virtual bool HasStoredSurfaceDependency() const = 0;
    virtual LegacySurfaceRecord* GetSurfaceDependency__deprecated(int32_t strand) = 0;
    virtual bool HasStoredGuideDependency() const = 0;
    virtual GuideDependency* GetGuideDependency__deprecated(int32_t strand) = 0;
    // Every non-null table must have elements.
    virtual void SetStrandDataFromTables(const Tab<StrandTopology>* topology, const Tab<Matrix3>* transforms,
                                         const Tab<LegacySurfaceRecord>* surface,
                                         const Tab<GuideDependency>* guides) = 0;
    virtual void ComputeRootTM(int32_t strand, Matrix3& out) const = 0;
    virtual void UpdateStrandTransforms(int32_t first, int32_t count) = 0;
    virtual int32_t StrandFirstVertex(int32_t strand) const = 0;
    virtual int32_t StrandPointCount(int32_t strand) const = 0;
    virtual void SetGlobalStrandPointCount(int32_t count) = 0;
    virtual int32_t GetGlobalStrandPointCount() const = 0;
    virtual int32_t GetVertexCount() const = 0;
    virtual void SetVertexCountKeeping(int32_t count, bool keep) = 0;
    virtual void AppendVerts(const Point3* points, int32_t count) = 0;
    virtual Point3* LastFrameVertex(int32_t vertex) = 0;
    virtual Point3* Vertex(int32_t vertex) = 0;
    virtual Point3* GetStrandPointsDeprecated() = 0;
    virtual void SetVertex(int32_t vertex, const Point3& point) = 0;
    virtual Point3* LastFrameStrandPoint(int32_t strand, int32_t point) = 0;
    virtual Point3* GetStrandPointReference(int32_t strand, int32_t point) = 0;
    virtual bool VertexStrandTableUsable() const = 0;
    virtual void SetVertexStrand(int32_t vertex, int32_t strand) = 0;
    virtual int32_t StrandOfVertex(int32_t vertex) = 0;
    virtual StrandTopology* RootFromVert(int32_t vertex) = 0;
    virtual void ValidateVertexStrandTable() = 0;
    virtual int32_t TextureChannelCount() const = 0;
    virtual bool RootTextureCoordinates(Tab<Point3>& out, int32_t channel) const = 0;
    virtual Point3 VertexTextureCoordinate(int32_t vertex) const = 0;
    virtual Point3 StrandPointTextureCoordinate(int32_t strand, int32_t point) const = 0;
    virtual int32_t GetFrameCount() const = 0;
    virtual void SetFrameCount(int32_t count) = 0;
    virtual void InsertFrames(const IHair3Max__deprecated& source) = 0;
    virtual void DeleteFrames(int32_t first, int32_t count) = 0;
    // True only when hit testing found a hit.
    virtual bool DrawStrand(int32_t strand, GraphicsWindow& window, bool hitTesting, bool normals) = 0;
    virtual bool HitTestStrands(GraphicsWindow& window, const HitRegion& region, bool abortOnFirstHit) = 0;
    // viewMatrix may be null.
    virtual void DisplayStrands(GraphicsWindow& window, const Matrix3* viewMatrix) = 0;
    virtual void ShallowCopy(const IHair3Max__deprecated& source, uint32_t mask) = 0;
    virtual void DeepCopy(const IHair3Max__deprecated& source, uint32_t mask) = 0;
    virtual void NewAndCopyChannels(uint32_t mask) = 0;
    virtual void FreeChannels(uint32_t mask) = 0;
    virtual void UpdateBoundingBox() = 0;
    virtual Box3 LegacyBoundingBox() = 0;
    virtual void SetDistributionMesh(Mesh* mesh) = 0;
    virtual Mesh* GetDistributionHostMesh() const = 0;
    virtual void* GuidesDeprecated() = 0;
    virtual IHair3Max__deprecated* GuidesLegacyInterface() = 0;
    virtual IGuides* GetMaxGuidesInterface() = 0;
    virtual const float* PointData() const = 0;
    virtual void InstallLegacySurfaceArray(LegacySurfaceRecord* records) = 0;
    virtual void SetStrandData(int32_t count, const StrandTopology* topology, const Matrix3* transforms,
                               const LegacySurfaceRecord* surface, const GuideDependency* guides) = 0;
    virtual void CopyStrandData(const IHair3Max__deprecated& source, bool topology, bool transforms, bool surface,
                                bool guides) = 0;
    virtual bool RootTextureCoordinates(Point3* out, int32_t count) const = 0;
    // The ten flag pairs above, from another hair.
    void CopyFlags(const IHair3Max__deprecated& source);
    void ClearFlags();
    virtual bool GetRotationMap() const = 0;
    virtual void SetRotationMap(bool value) = 0;
    virtual float GetRotationMapAmount() const = 0;
    virtual void SetRotationMapAmount(float amount) = 0;
    virtual int32_t GetRotationMapChannel() const = 0;
    virtual void SetRotationMapChannel(int32_t channel) = 0;
    virtual void SetUsesTextureCoordinatesLegacy(bool on) = 0;
    virtual bool UsesTextureCoordinatesLegacy() const = 0;
    virtual void SetStrandPointTextureCoordinate(int32_t strand, int32_t point, const Point3& uvw) = 0;
    virtual int32_t LegacyQuery() const { return 1; }
    virtual void LegacyNotification() {}
    virtual class Hair* AssignFromContainer(const IHair3Max__deprecated& source) = 0;
    virtual class Hair* AppendFrameContainer(const IHair3Max__deprecated& source) = 0;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
