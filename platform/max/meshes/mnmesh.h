#pragma once
// The host's polygon mesh: vertices, faces of any degree with material id and smoothing groups,
// map channels whose faces follow the mesh's faces, and conversions from and to triangle meshes.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <vector>

#include "platform/max/values/maxtypes.h"
#include "platform/max/values/point3.h"

class BitArray;
class Box3;
class GraphicsWindow;
class HitRegion;
class Material;
class Matrix3;
class Mesh;
struct RECT;

constexpr DWORD MN_SEL = 1u << 0;
constexpr DWORD MN_DEAD = 1u << 1;

// Selection levels.
constexpr int MNM_SL_OBJECT = 0;
constexpr int MNM_SL_VERTEX = 1;
constexpr int MNM_SL_EDGE = 2;
constexpr int MNM_SL_FACE = 3;

// Display flags: what render highlights besides the faces.
constexpr DWORD MNDISP_SELFACES = 0x04;
constexpr DWORD MNDISP_SELEDGES = 0x08;

// A face's per-corner values. Up to four live inside the face, so triangles and quads cost no
// allocation of their own; larger polygons spill to the heap.
template <class T>
class MNCornerList {
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr uint32_t kInline = 4;

public:
    using value_type = T;
    using size_type = size_t;
    using reference = T&;
    using const_reference = const T&;
    using iterator = T*;
    using const_iterator = const T*;

    MNCornerList() = default;
    MNCornerList(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    MNCornerList(const MNCornerList& other) { assign(other.begin(), other.end()); }
    MNCornerList(MNCornerList&& other) noexcept { Take(other); }
    MNCornerList& operator=(const MNCornerList& other)
    {
        if (this != &other)
            assign(other.begin(), other.end());
        return *this;
    }
    MNCornerList& operator=(MNCornerList&& other) noexcept
    {
        if (this != &other) {
            Release();
            Take(other);
        }
        return *this;
    }
    MNCornerList& operator=(std::initializer_list<T> values)
    {
        assign(values.begin(), values.end());
        return *this;
    }
    ~MNCornerList() { Release(); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return OnHeap() ? heap_ : inline_; }
    const T* data() const { return OnHeap() ? heap_ : inline_; }
    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }

    void resize(size_t count, const T& value = T())
    {
        Grow(count);
        std::fill(data() + size_, data() + std::max<size_t>(count, size_), value);
        size_ = static_cast<uint32_t>(count);
    }
    void assign(size_t count, const T& value)
    {
        Grow(count, false);
        std::fill(data(), data() + count, value);
        size_ = static_cast<uint32_t>(count);
    }
    template <class It>
    void assign(It first, It last)
    {
        const size_t count = static_cast<size_t>(std::distance(first, last));
        if (count > capacity_) {
            // Copied before the old storage goes, so a list may be assigned a part of itself.
            T* grown = new T[count];
            std::copy(first, last, grown);
            Release();
            heap_ = grown;
            capacity_ = static_cast<uint32_t>(count);
        } else {
            std::copy(first, last, data());
        }
        size_ = static_cast<uint32_t>(count);
    }
    void push_back(const T& value)
    {
        if (size_ == capacity_) {
            const T kept = value;
            Grow(size_t(capacity_) * 2);
            data()[size_++] = kept;
        } else {
            data()[size_++] = value;
        }
    }
    void clear() { size_ = 0; }

    friend bool operator==(const MNCornerList& a, const MNCornerList& b)
    {
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator!=(const MNCornerList& a, const MNCornerList& b) { return !(a == b); }

private:
    bool OnHeap() const { return capacity_ > kInline; }
    void Grow(size_t count, bool keep = true)
    {
        if (count <= capacity_)
            return;
        T* grown = new T[count];
        if (keep)
            std::memcpy(grown, data(), size_ * sizeof(T));
        Release();
        heap_ = grown;
        capacity_ = static_cast<uint32_t>(count);
    }
    void Release()
    {
        if (OnHeap())
            delete[] heap_;
        capacity_ = kInline;
    }
    void Take(MNCornerList& other)
    {
        size_ = other.size_;
        capacity_ = other.capacity_;
        if (other.OnHeap())
            heap_ = other.heap_;
        else
            std::memcpy(inline_, other.inline_, sizeof(inline_));
        other.size_ = 0;
        other.capacity_ = kInline;
    }

    union {
        T inline_[kInline] = {};
        T* heap_;
    };
    uint32_t size_ = 0;
    uint32_t capacity_ = kInline;
};

class MNVert {
public:
    Point3 p;
    DWORD flags = 0;
};

class MNFace {
public:
    MNCornerList<int> vtx;
    // Per edge (corner i to i + 1): visible unless it is a diagonal of the triangles it came from.
    MNCornerList<bool> visedg;
    int deg = 0;
    DWORD smGroup = 0;
    DWORD flags = 0;
    MtlID material = 0;

    void SetDeg(int degree);
    void MakePoly(int degree, const int* vertices);
};

// An edge between two vertices; f1 runs it from v1 to v2, f2 (or -1) the other way.
class MNEdge {
public:
    int v1 = 0;
    int v2 = 0;
    int f1 = -1;
    int f2 = -1;
    DWORD flags = 0;
};

class MNMapFace {
public:
    int deg = 0;
    MNCornerList<int> tv;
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
    void InvalidateTopoCache() { normalsValid_ = false; edgesValid_ = false; edgeListValid_ = false; }
    // Fills in the derived topology (the edge count) after faces were written.
    void FillInMesh();
    int ENum() const { return edgeCount_; }
    bool GetEdgesFilledIn() const { return edgesValid_; }

    // The edge list, in the order the faces first run each edge (built on first use after the faces
    // change); its length is ENum().
    MNEdge* E(int i);
    const std::vector<MNEdge>& Edges();

    // Selections: faces and edges carry MN_SEL; the level says which one is shown.
    int selLevel = MNM_SL_OBJECT;
    void SetSelLevel(int level) { selLevel = level; }
    int GetSelLevel() const { return selLevel; }
    // Bits past the mesh's count are ignored; missing bits clear.
    void FaceSelect(const BitArray& bits);
    void EdgeSelect(const BitArray& bits);
    void getFaceSel(BitArray& bits) const;
    void getEdgeSel(BitArray& bits);
    void ClearFFlags(DWORD flags);
    void ClearEFlags(DWORD flags);
    void SetDispFlag(DWORD flags) { dispFlags_ |= flags; }
    void ClearDispFlag(DWORD flags) { dispFlags_ &= ~flags; }
    DWORD GetDispFlag(DWORD flags) const { return dispFlags_ & flags; }

    // Drawn through its triangulation; with the display flags, the selected faces' outlines
    // (face level) or the selected edges (edge level) are drawn again in the selection colour.
    void render(GraphicsWindow* gw, Material* ma, RECT* rp, int compFlags, int numMat = 1);
    BOOL select(GraphicsWindow* gw, Material* ma, HitRegion* hr, int abortOnHit = FALSE, int numMat = 1);
    Box3 getBoundingBox(const Matrix3* tm = nullptr) const;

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
    std::vector<MNEdge> edges_;
    bool edgeListValid_ = false;
    DWORD dispFlags_ = 0;
    int edgeCount_ = 0;
    bool normalsValid_ = false;
    bool edgesValid_ = false;
};
