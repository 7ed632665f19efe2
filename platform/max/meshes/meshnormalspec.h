#pragma once
// Specified normals of a mesh: a normal list of its own and, per triangle, which normal each corner
// takes. Explicit normals are kept as given; the others may be rebuilt from the geometry.

#include <vector>

#include "platform/max/values/maxtypes.h"
#include "platform/max/values/point3.h"

class Mesh;

class MeshNormalFace {
public:
    int GetNormalID(int corner) const { return id_[corner]; }
    void SetNormalID(int corner, int id) { id_[corner] = id; }
    bool GetSpecified(int corner) const { return (specified_ & (1u << corner)) != 0; }
    void SetSpecified(int corner, bool on = true)
    {
        specified_ = on ? (specified_ | (1u << corner)) : (specified_ & ~(1u << corner));
    }

private:
    int id_[3] = {-1, -1, -1};
    unsigned specified_ = 0;
};

class MeshNormalSpec {
public:
    void SetParent(Mesh* mesh) { parent_ = mesh; }
    Mesh* GetParent() const { return parent_; }

    int GetNumNormals() const { return static_cast<int>(normals_.size()); }
    void SetNumNormals(int count);
    int GetNumFaces() const { return static_cast<int>(faces_.size()); }
    void SetNumFaces(int count);

    Point3& Normal(int i) { return normals_[static_cast<size_t>(i)]; }
    const Point3& Normal(int i) const { return normals_[static_cast<size_t>(i)]; }
    void SetNormal(int i, const Point3& normal) { normals_[static_cast<size_t>(i)] = normal; }
    MeshNormalFace& Face(int i) { return faces_[static_cast<size_t>(i)]; }
    const MeshNormalFace& Face(int i) const { return faces_[static_cast<size_t>(i)]; }

    bool GetNormalExplicit(int i) const { return explicit_[static_cast<size_t>(i)] != 0; }
    void SetNormalExplicit(int i, bool on) { explicit_[static_cast<size_t>(i)] = on ? 1 : 0; }
    // The normal at a face corner; the zero vector for a corner without one.
    Point3 GetNormal(int face, int corner) const;

    void Clear();

private:
    Mesh* parent_ = nullptr;
    std::vector<Point3> normals_;
    std::vector<unsigned char> explicit_;
    std::vector<MeshNormalFace> faces_;
};
