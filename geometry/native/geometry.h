#pragma once
// The interface family of host-neutral geometry: polygon meshes, polyline meshes and spline meshes
// behind one set of abstract classes, and the owning pointer that clones come in.
//
// The interfaces have no virtual destructors: an object is destroyed through its concrete type, and a
// clone through the per-class deleter its UniquePtr carries.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/native/box.h"
#include "geometry/native/matrix.h"

namespace Tavrin {

// Destroys objects of one concrete class seen through T.
template <class T>
struct Deleter {
    void (*destroy)(T* object);
};

// The one deleter of Concrete seen through T, created on first use (thread-safe) and never freed.
template <class T, class Concrete>
const Deleter<T>& GetDeleter()
{
    static const Deleter<T> deleter{[](T* object) { delete static_cast<Concrete*>(object); }};
    return deleter;
}

// Owns one object and the deleter of its concrete class; move-only.
template <class T>
class UniquePtr {
public:
    UniquePtr() = default;
    UniquePtr(T* object, const Deleter<T>* deleter) : object_(object), deleter_(deleter) {}
    UniquePtr(const UniquePtr&) = delete;
    UniquePtr& operator=(const UniquePtr&) = delete;
    UniquePtr(UniquePtr&& other) noexcept : object_(other.object_), deleter_(other.deleter_)
    {
        other.object_ = nullptr;
        other.deleter_ = nullptr;
    }
    UniquePtr& operator=(UniquePtr&& other) noexcept
    {
        if (this != &other) {
            reset();
            std::swap(object_, other.object_);
            std::swap(deleter_, other.deleter_);
        }
        return *this;
    }
    ~UniquePtr() { reset(); }

    void reset()
    {
        if (object_ != nullptr && deleter_ != nullptr)
            deleter_->destroy(object_);
        object_ = nullptr;
        deleter_ = nullptr;
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    const Deleter<T>* deleter() const { return deleter_; }

private:
    T* object_ = nullptr;
    const Deleter<T>* deleter_ = nullptr;
};

// A heap object of class Concrete owned through T.
template <class T, class Concrete, class... Args>
UniquePtr<T> MakeUnique(Args&&... args)
{
    return UniquePtr<T>(new Concrete(std::forward<Args>(args)...), &GetDeleter<T, Concrete>());
}

namespace Geometry {

enum GeometryType : int32_t {
    GeometryType_PolygonMesh = 1,
    GeometryType_SplineMesh = 2,
    GeometryType_PolylineMesh = 7,
};

// Three and four vertex indices of a triangle or quad.
using Triangle = std::array<int32_t, 3>;
using Quad = std::array<int32_t, 4>;

// A caller-owned cache of the texture-coordinate and position queries of one geometry class.
class IGeometryEvaluationContext {
public:
    virtual ~IGeometryEvaluationContext() = default;
};

class IGeometry;

template <class T>
class ICloneable {
public:
    virtual UniquePtr<T> Clone() const = 0;

protected:
    ~ICloneable() = default;
};

class IGeometry : public ICloneable<IGeometry> {
public:
    virtual int32_t GetType() const = 0;
    virtual Box<3, float> GetBoundingBox() const = 0;
    // The four queries below throw std::runtime_error("Not implemented") unless a class answers them.
    virtual Vector3 GetTextureCoordinate(const Vector3& position, IGeometryEvaluationContext* context) const;
    virtual Vector3 GetPosition(const Vector3& textureCoordinate, IGeometryEvaluationContext* context) const;
    virtual Vector3 GetClosestPoint(const Vector3& point) const;
    virtual IGeometryEvaluationContext* CreateEvaluationContext() const;

protected:
    ~IGeometry() = default;
};

class IPointCloud : public IGeometry {
public:
    virtual uint32_t GetVertexCount() const = 0;
    // New vertices are not initialised.
    virtual void SetVertexCount(uint32_t count) = 0;
    // Indices are not range-tested.
    virtual Vector3& GetVertex(uint32_t index) = 0;
    virtual void SetVertex(uint32_t index, const Vector3& value) = 0;

protected:
    ~IPointCloud() = default;
};

class IPolygonMesh : public IPointCloud {
public:
    virtual Vector3* GetVertices() = 0;
    virtual Vector3* GetVertexVectors() = 0;
    virtual void SetVertexVectors(const Vector3* vectors) = 0;
    virtual bool Set(const Vector3* vertices, uint32_t vertexCount, const int32_t* faceVertexCounts, uint32_t faceCount,
                     const int32_t* faceVertexIndices, const Vector3* textureCoordinates,
                     uint32_t textureCoordinateCount, const int32_t* textureFaceVertexIndices) = 0;
    virtual void GetTriangles(std::vector<Triangle>& triangles) const = 0;
    virtual void GetQuadsAndTriangles(std::vector<Triangle>& triangles, std::vector<Quad>& quads) const = 0;
    virtual uint32_t GetTextureCoordinateCount() const = 0;
    virtual Vector3* GetTextureCoordinates() = 0;
    virtual void GetFaceArrays(uint32_t& faceCount, const int32_t*& faceVertexIndexOffsets,
                               const int32_t*& faceVertexIndices, const int32_t*& textureFaceVertexIndices,
                               uint32_t& faceVertexIndexCount) const = 0;
    virtual uint32_t GetFaceCount() const = 0;
    virtual bool IsConvex() const = 0;
    virtual const Vector3& GetFaceVertex(uint32_t face, uint32_t corner) const = 0;
    virtual const Vector3& GetFaceNormal(uint32_t face) const = 0;
    virtual std::vector<Vector3>& GetVertexNormals() = 0;
    virtual std::vector<int32_t>& GetFaceMaterialIds() = 0;

protected:
    ~IPolygonMesh() = default;
};

class IPolylineMesh : public IPointCloud {
public:
    virtual uint32_t GetStripCount() const = 0;
    virtual Vector3* GetVertices() = 0;
    virtual void SetVertices(const Vector3* vertices, uint32_t count) = 0;
    virtual const int32_t* GetStripFirstVertexIndices() const = 0;
    virtual void SetStripFirstVertexIndices(const int32_t* indices, uint32_t count) = 0;
    // Takes over both arrays and leaves them empty; root orientations are kept.
    virtual void Set(std::vector<Vector3>&& vertices, std::vector<int32_t>&& stripFirstVertexIndices) = 0;
    virtual int32_t GetStripFirstVertexIndex(uint32_t strip) const = 0;
    virtual int32_t GetStripVertexCount(uint32_t strip) const = 0;
    virtual bool HasStripRootOrientations() const = 0;
    virtual void SetUsesStripRootOrientations(bool use) = 0;
    virtual Vector3& GetStripRootOrientation(uint32_t strip) = 0;
    virtual void SetStripRootOrientation(uint32_t strip, const Vector3& orientation) = 0;

protected:
    ~IPolylineMesh() = default;
};

// The box of the points, starting from the canonical empty box; NaN coordinates are passed over.
Box<3, float> GetPointsBoundingBox(const Vector3* points, size_t count);

}  // namespace Geometry
}  // namespace Tavrin
