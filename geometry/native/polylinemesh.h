#pragma once
// Strips of vertices (polylines) in one vertex array with one first-vertex index per strip and an
// optional root orientation per strip; and geometry sampled at regular parameter steps, blended
// between samples and stored in chunk streams.

#include <cstdint>
#include <vector>

#include "geometry/native/geometry.h"
#include "nativetools/persistent.h"

namespace Tavrin {
namespace Geometry {

class PolylineMesh final : public IPolylineMesh {
public:
    PolylineMesh() = default;
    PolylineMesh(const PolylineMesh&) = default;
    PolylineMesh(PolylineMesh&&) noexcept = default;
    PolylineMesh& operator=(const PolylineMesh&) = default;
    PolylineMesh& operator=(PolylineMesh&&) noexcept = default;
    ~PolylineMesh() = default;

    // IGeometry
    UniquePtr<IGeometry> Clone() const override;
    int32_t GetType() const override { return GeometryType_PolylineMesh; }
    Box<3, float> GetBoundingBox() const override;

    // IPointCloud
    uint32_t GetVertexCount() const override { return static_cast<uint32_t>(vertices_.size()); }
    void SetVertexCount(uint32_t count) override { vertices_.resize(count); }
    Vector3& GetVertex(uint32_t index) override { return vertices_[index]; }
    const Vector3& GetVertex(uint32_t index) const { return vertices_[index]; }
    void SetVertex(uint32_t index, const Vector3& value) override { vertices_[index] = value; }

    // IPolylineMesh
    uint32_t GetStripCount() const override { return static_cast<uint32_t>(stripFirstVertexIndices_.size()); }
    Vector3* GetVertices() override { return vertices_.data(); }
    const Vector3* GetVertices() const { return vertices_.data(); }
    void SetVertices(const Vector3* vertices, uint32_t count) override;
    const int32_t* GetStripFirstVertexIndices() const override { return stripFirstVertexIndices_.data(); }
    void SetStripFirstVertexIndices(const int32_t* indices, uint32_t count) override;
    void Set(std::vector<Vector3>&& vertices, std::vector<int32_t>&& stripFirstVertexIndices) override;
    int32_t GetStripFirstVertexIndex(uint32_t strip) const override { return stripFirstVertexIndices_[strip]; }
    int32_t GetStripVertexCount(uint32_t strip) const override;
    bool HasStripRootOrientations() const override { return !stripRootOrientations_.empty(); }
    void SetUsesStripRootOrientations(bool use) override;
    Vector3& GetStripRootOrientation(uint32_t strip) override;
    void SetStripRootOrientation(uint32_t strip, const Vector3& orientation) override;

    const std::vector<Vector3>& Vertices() const { return vertices_; }
    const std::vector<int32_t>& StripFirstVertexIndices() const { return stripFirstVertexIndices_; }
    const std::vector<Vector3>& StripRootOrientations() const { return stripRootOrientations_; }

private:
    std::vector<Vector3> stripRootOrientations_;
    std::vector<Vector3> vertices_;
    std::vector<int32_t> stripFirstVertexIndices_;

    friend class RegularDiscreetPolylineMeshFunction1;
};

// A function of one real parameter.
template <class T>
class IFunction1 {
public:
    virtual bool Evaluate(double parameter, T& result) = 0;

protected:
    ~IFunction1() = default;
};

// Samples at start + k step; stores start and step.
template <class T>
class RegularDiscreetFunction1 : public IFunction1<T>, public IPersistent {
public:
    virtual void Clear() = 0;
    virtual uint32_t GetSampleCount() const = 0;
    // The function copies what it keeps of the sample.
    virtual void AddSample(T sample) = 0;

    bool SaveContents(IChunkOutputStream& stream) const override;
    bool Load(IChunkInputStream& stream) override;

    double GetStart() const { return start_; }
    double GetStep() const { return step_; }
    void SetStart(double start) { start_ = start; }
    void SetStep(double step) { step_ = step; }

protected:
    ~RegularDiscreetFunction1() = default;

    double start_ = 0.0;
    double step_ = 0.0;
};

extern template class RegularDiscreetFunction1<const IGeometry*>;

class RegularDiscreetGeometryFunction1 : public RegularDiscreetFunction1<const IGeometry*> {
public:
    virtual int32_t GetGeometryType() const = 0;

protected:
    ~RegularDiscreetGeometryFunction1() = default;
};

// Samples are vertex arrays.
class RegularDiscreetPointCloudFunction1 : public RegularDiscreetGeometryFunction1 {
public:
    void Clear() override { samples_.clear(); }
    uint32_t GetSampleCount() const override { return static_cast<uint32_t>(samples_.size()); }
    bool SaveContents(IChunkOutputStream& stream) const override;
    // Every count is bounded by the bytes left in its chunk; a count or array the chunk cannot hold
    // fails the load.
    bool Load(IChunkInputStream& stream) override;

    const std::vector<std::vector<Vector3>>& GetSamples() const { return samples_; }

protected:
    ~RegularDiscreetPointCloudFunction1() = default;

    std::vector<std::vector<Vector3>> samples_;
};

// Samples are polyline meshes; samples with one strip layout share one stored topology. Persistent
// id 5.
class RegularDiscreetPolylineMeshFunction1 final : public RegularDiscreetPointCloudFunction1 {
public:
    static constexpr uint32_t PersistentId = 5;

    // result designates the working mesh, valid (with changing contents) while the function lives.
    bool Evaluate(double parameter, const IGeometry*& result) override;
    // Keeps start, step and the working mesh.
    void Clear() override;
    // A null sample or one that is not a polyline mesh is reported and adds nothing.
    void AddSample(const IGeometry* sample) override;
    int32_t GetGeometryType() const override { return GeometryType_PolylineMesh; }
    uint32_t GetPersistentId() const override { return PersistentId; }
    bool SaveContents(IChunkOutputStream& stream) const override;
    // Fails, besides on stream errors and counts the payload cannot hold, when a sample's topology
    // index does not name a stored topology.
    bool Load(IChunkInputStream& stream) override;

    const std::vector<std::vector<int32_t>>& GetTopologies() const { return topologies_; }
    const std::vector<uint32_t>& GetSampleTopologies() const { return sampleTopologies_; }
    const PolylineMesh& GetCurrentMesh() const { return currentMesh_; }

private:
    std::vector<std::vector<int32_t>> topologies_;
    std::vector<uint32_t> sampleTopologies_;
    PolylineMesh currentMesh_;
};

}  // namespace Geometry
}  // namespace Tavrin
