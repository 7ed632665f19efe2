#pragma once
// The host's triangle mesh: vertices, triangle faces (three vertex indices, smoothing-group bits,
// flags with the material id in the high 16 bits), map channels with their own vertices and faces,
// hidden map channels at negative indices, and face and vertex normals built on demand.
//
// Sizes change only through the setNum* functions; contents are not kept unless asked.
// Copies are deep. Drawing and hit testing through a graphics window live beside the viewport.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/max/meshes/meshnormalspec.h"
#include "platform/max/values/bitarray.h"
#include "platform/max/values/box3.h"
#include "platform/max/values/maxtypes.h"
#include "platform/max/values/point3.h"

// Face flag bits: the three edge visibility bits, then the hidden bit; the material id sits above.
constexpr DWORD EDGE_A = 1u << 0;
constexpr DWORD EDGE_B = 1u << 1;
constexpr DWORD EDGE_C = 1u << 2;
constexpr DWORD EDGE_ALL = EDGE_A | EDGE_B | EDGE_C;
constexpr DWORD FACE_HIDDEN = 1u << 3;
constexpr DWORD FACE_MATID_SHIFT = 16;
constexpr DWORD FACE_MATID_MASK = 0xFFFFu;

constexpr int EDGE_INVIS = 0;
constexpr int EDGE_VIS = 1;

// Map channels: 0 vertex colour, 1 the default texture coordinates, up to 99; hidden channels -1
// (illumination) and -2 (alpha).
constexpr int MAX_MESHMAPS = 100;
constexpr int NUM_HIDDENMAPS = 2;
constexpr int MAP_SHADING = -1;
constexpr int MAP_ALPHA = -2;

constexpr DWORD MESHMAP_USED = 1u << 0;

// Selection levels.
constexpr DWORD MESH_OBJECT = 1u << 0;
constexpr DWORD MESH_VERTEX = 1u << 1;
constexpr DWORD MESH_FACE = 1u << 2;
constexpr DWORD MESH_EDGE = 1u << 3;

class Ray;

class Face {
public:
    DWORD v[3] = {0, 0, 0};
    DWORD smGroup = 0;
    DWORD flags = 0;

    void setVerts(int a, int b, int c)
    {
        v[0] = static_cast<DWORD>(a);
        v[1] = static_cast<DWORD>(b);
        v[2] = static_cast<DWORD>(c);
    }
    void setVerts(const int* vertices) { setVerts(vertices[0], vertices[1], vertices[2]); }
    DWORD getVert(int corner) const { return v[corner]; }
    DWORD* getAllVerts() { return v; }

    void setSmGroup(DWORD groups) { smGroup = groups; }
    DWORD getSmGroup() const { return smGroup; }

    void setMatID(MtlID id) { flags = (flags & ~(FACE_MATID_MASK << FACE_MATID_SHIFT)) | (DWORD(id) << FACE_MATID_SHIFT); }
    MtlID getMatID() const { return static_cast<MtlID>((flags >> FACE_MATID_SHIFT) & FACE_MATID_MASK); }

    // Visibility of the edges from corner 0 to 1, 1 to 2 and 2 to 0.
    void setEdgeVisFlags(int va, int vb, int vc)
    {
        flags = (flags & ~EDGE_ALL) | (va ? EDGE_A : 0u) | (vb ? EDGE_B : 0u) | (vc ? EDGE_C : 0u);
    }
    void setEdgeVis(int edge, int visibility)
    {
        const DWORD bit = EDGE_A << edge;
        flags = visibility ? (flags | bit) : (flags & ~bit);
    }
    int getEdgeVis(int edge) const { return (flags & (EDGE_A << edge)) != 0 ? EDGE_VIS : EDGE_INVIS; }

    void Hide() { flags |= FACE_HIDDEN; }
    void Show() { flags &= ~FACE_HIDDEN; }
    bool Hidden() const { return (flags & FACE_HIDDEN) != 0; }
};

// The corners of one face in a map channel, as indices into the channel's own vertices.
class TVFace {
public:
    DWORD t[3] = {0, 0, 0};

    void setTVerts(int a, int b, int c)
    {
        t[0] = static_cast<DWORD>(a);
        t[1] = static_cast<DWORD>(b);
        t[2] = static_cast<DWORD>(c);
    }
    DWORD getTVert(int corner) const { return t[corner]; }
};

// What Mesh::render draws; this host draws every component.
constexpr int COMP_ALL = 0x00FF;

class MeshMap {
public:
    DWORD flags = 0;
    std::vector<UVVert> tv;
    std::vector<TVFace> tf;

    bool IsUsed() const { return (flags & MESHMAP_USED) != 0; }
    int getNumVerts() const { return static_cast<int>(tv.size()); }
    int getNumFaces() const { return static_cast<int>(tf.size()); }
    void setNumVerts(int count, bool keep = false);
    void setNumFaces(int count, bool keep = false);
    void Clear();
};

class GraphicsWindow;
class Material;
class HitRegion;
class SubObjHitList;
struct RECT;

class Mesh {
public:
    std::vector<Point3> verts;
    std::vector<Face> faces;

    // Selections: one bit per vertex, per face and per face edge (3 x face + edge).
    BitArray vertSel;
    BitArray faceSel;
    BitArray edgeSel;
    DWORD selLevel = MESH_OBJECT;

    Mesh();
    Mesh(const Mesh& other);
    Mesh& operator=(const Mesh& other);
    Mesh(Mesh&&) noexcept;
    Mesh& operator=(Mesh&&) noexcept;
    ~Mesh();

    int getNumVerts() const { return static_cast<int>(verts.size()); }
    int getNumFaces() const { return static_cast<int>(faces.size()); }
    // Resizing invalidates the geometry caches; with keep false the contents are reset.
    bool setNumVerts(int count, bool keep = false);
    bool setNumFaces(int count, bool keep = false);

    Point3& getVert(int i) { return verts[static_cast<size_t>(i)]; }
    const Point3& getVert(int i) const { return verts[static_cast<size_t>(i)]; }
    void setVert(int i, const Point3& p) { verts[static_cast<size_t>(i)] = p; }
    void setVert(int i, float x, float y, float z) { verts[static_cast<size_t>(i)] = Point3(x, y, z); }

    // Map channels: regular ones at 0 .. getNumMaps() - 1, hidden ones at -1 and -2.
    int getNumMaps() const { return static_cast<int>(maps_.size()); }
    void setNumMaps(int count, bool keep = false);
    bool mapSupport(int channel) const;
    void setMapSupport(int channel, bool support = true);
    MeshMap& Map(int channel);
    const MeshMap& Map(int channel) const;
    int getNumMapVerts(int channel) const;
    void setNumMapVerts(int channel, int count, bool keep = false);
    int getNumMapFaces(int channel) const;
    void setNumMapFaces(int channel, int count, bool keep = false);
    // Null when the channel is absent or has no vertices (faces).
    UVVert* mapVerts(int channel);
    const UVVert* mapVerts(int channel) const;
    TVFace* mapFaces(int channel);
    const TVFace* mapFaces(int channel) const;

    // The default texture coordinates are map channel 1.
    int getNumTVerts() const { return getNumMapVerts(1); }
    bool setNumTVerts(int count, bool keep = false);
    bool setNumTVFaces(int count, bool keep = false);

    // Unit geometric face normals ((v1 - v0) x (v2 - v1), normalised) and area-free vertex normals (the
    // normalised sum of the normals of the faces around the vertex).
    void buildNormals();
    void checkNormals(BOOL illum);
    const Point3& getFaceNormal(int face) const { return faceNormals_[static_cast<size_t>(face)]; }
    Point3& getFaceNormal(int face) { return faceNormals_[static_cast<size_t>(face)]; }
    const Point3& getNormal(int vertex) const { return vertexNormals_[static_cast<size_t>(vertex)]; }
    bool normalsBuilt() const { return normalsValid_; }

    // Specified normals: null until SpecifyNormals makes them.
    MeshNormalSpec* GetSpecifiedNormals() { return specNormals_.get(); }
    const MeshNormalSpec* GetSpecifiedNormals() const { return specNormals_.get(); }
    void SpecifyNormals();
    void ClearSpecifiedNormals() { specNormals_.reset(); }

    // The nearest hit of ray with a face: distance along the ray, face normal, face and barycentric
    // coordinates. False when it misses every face.
    bool IntersectRay(const Ray& ray, float& at, Point3& normal, DWORD& face, Point3& bary) const;

    // Object channels (the pipeline's channel bits): copies those of from into this mesh, or frees them.
    // Topology is the faces and specified normals, geometry the vertices, texture the map channels
    // from 1 up, vertex colour channel 0 and the hidden channels, selection the bit arrays.
    void CopyChannels(const Mesh& from, DWORD channels);
    void FreeChannels(DWORD channels);

    void buildBoundingBox();
    Box3 getBoundingBox();

    void InvalidateGeomCache();
    void InvalidateTopologyCache();
    // The display caches (strips and the edge list); rebuilt after topology changes.
    void BuildStripsAndEdges() { stripsBuilt_ = true; }
    bool StripsAndEdgesBuilt() const { return stripsBuilt_; }
    void FreeAll();

    // --- Drawing and hit testing through a graphics window (viewport/meshdraw.cpp).
    // Faces as lines (visible edges) in a wireframe window, else as filled triangles with the material
    // of their id (modulo numMat); hidden faces are skipped.
    void render(GraphicsWindow* gw, Material* ma, RECT* rp, int compFlags, int numMat = 1);
    // Whether any face meets the window's hit region (the window must be picking).
    BOOL select(GraphicsWindow* gw, Material* ma, HitRegion* hr, int abortOnHit = FALSE, int numMat = 1);
    // Each vertex, edge (3 x face + edge) or face that the region meets, with its hit distance.
    BOOL SubObjectHitTest(GraphicsWindow* gw, Material* ma, HitRegion* hr, DWORD flags, SubObjHitList& hitList,
                          int numMat = 1);
    // ---

private:
    std::vector<MeshMap> maps_;
    MeshMap hiddenMaps_[NUM_HIDDENMAPS];
    std::vector<Point3> faceNormals_;
    std::vector<Point3> vertexNormals_;
    Box3 boundingBox_;
    std::unique_ptr<MeshNormalSpec> specNormals_;
    bool stripsBuilt_ = false;
    bool normalsValid_ = false;
    bool boundingBoxValid_ = false;
};
