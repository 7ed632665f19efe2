#pragma once
// The host's polygon mesh: vertices, faces of any degree with material id and smoothing groups,
// map channels whose faces follow the mesh's faces, and conversions from and to triangle meshes.

#include <vector>

#include "platform/max/values/maxtypes.h"
#include "platform/max/values/point3.h"

class Mesh;

constexpr DWORD MN_SEL = 1u << 0;
constexpr DWORD MN_DEAD = 1u << 1;

class MNVert {
public:
    Point3 p;
    DWORD flags = 0;
};

class MNFace {
public:
    int deg = 0;
    std::vector<int> vtx;
    // Per edge (corner i to i + 1): visible unless it is a diagonal of the triangles it came from.
    std::vector<bool> visedg;
    MtlID material = 0;
    DWORD smGroup = 0;
    DWORD flags = 0;

    void SetDeg(int degree);
    void MakePoly(int degree, const int* vertices);
};

class MNMapFace {
public:
    int deg = 0;
    std::vector<int> tv;
};

class MNMap {
public:
    std::vector<UVVert> v;
    std::vector<MNMapFace> f;
    DWORD flags = 0;

    int VNum() const { return static_cast<int>(v.size()); }
    int FNum() const { return static_cast<int>(f.size()); }
    void setNumVerts(int count) { v.resize(static_cast<size_t>(count < 0 ? 0 : count)); }
    void setNumFaces(int count) { f.resize(static_cast<size_t>(count < 0 ? 0 : count)); }
    MNMapFace* F(int i) { return &f[static_cast<size_t>(i)]; }
    UVVert& V(int i) { return v[static_cast<size_t>(i)]; }
    bool GetFlag(DWORD flag) const { return (flags & flag) != 0; }
};

constexpr DWORD MN_DEAD_MAP = 1u << 0;

class MNMesh {
public:
    int numv = 0;
    int numf = 0;

    int VNum() const { return numv; }
    int FNum() const { return numf; }
    void setNumVerts(int count);
    void setNumFaces(int count);
    MNVert* V(int i) { return &v_[static_cast<size_t>(i)]; }
    const MNVert* V(int i) const { return &v_[static_cast<size_t>(i)]; }
    Point3& P(int i) { return v_[static_cast<size_t>(i)].p; }
    MNFace* F(int i) { return &f_[static_cast<size_t>(i)]; }
    const MNFace* F(int i) const { return &f_[static_cast<size_t>(i)]; }
    // Appends a face over degree vertices; answers its index.
    int NewFace(int initFace = 0, int degree = 0, const int* vertices = nullptr);
    int NewVert(const Point3& p);

    // Map channels at 0 .. MNum() - 1; a channel's faces match the mesh's faces one to one.
    int MNum() const { return static_cast<int>(m_.size()); }
    void SetMapNum(int count);
    MNMap* M(int channel);
    const MNMap* M(int channel) const;
    void InitMap(int channel);

    void InvalidateGeomCache() { normalsValid_ = false; }
    void InvalidateTopoCache() { normalsValid_ = false; edgesValid_ = false; }
    // Fills in the derived topology (the edge count) after faces were written.
    void FillInMesh();
    int ENum() const { return edgeCount_; }
    bool GetEdgesFilledIn() const { return edgesValid_; }

    // The normalised sum of the unit normals of the faces around a vertex.
    Point3 GetVertexNormal(int vertex);
    Point3 GetFaceNormal(int face) const;

    // One face per triangle, edge visibility kept; maps follow.
    void SetFromTri(const Mesh& mesh);
    // Faces fanned into triangles from their first corner; the diagonals are hidden edges.
    void OutToTri(Mesh& mesh) const;
    void ClearAndFree();

private:
    void BuildNormals();

    std::vector<MNVert> v_;
    std::vector<MNFace> f_;
    std::vector<MNMap> m_;
    std::vector<Point3> vertexNormals_;
    int edgeCount_ = 0;
    bool normalsValid_ = false;
    bool edgesValid_ = false;
};
