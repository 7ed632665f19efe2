// The older host interface over the container: mostly forwarding, plus the per-thread scratch values
// that its pointer-returning accessors answer with.

#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "nativetools/assert.h"
#include "operators/generators/rootgenerator.h"
#include "platform/max/meshes/mesh.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairarrays.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {

// Pointer-returning accessors answer these: valid until the same thread asks again.
thread_local Point3 scratchPoint;
thread_local LegacySurfaceRecord scratchRecord;

// The cast is checked at run time: an implementation of the interface that is not a Hair gives
// null, and callers in this file then skip the work or return false.
const Hair* AsHair(const IHair3Max__deprecated& source) { return dynamic_cast<const Hair*>(&source); }
Hair* AsHair(IHair3Max__deprecated& source) { return dynamic_cast<Hair*>(&source); }

// A host mesh seen by the core, without keeping it alive, with its smoothing-group normals and its
// faces' material ids (what a root generator's material-id filter reads).
class BorrowedHostMesh final : public Tavrin::Plugins::IHostTriangleMesh, public Tavrin::Plugins::Kavrilon::IHostFaceAttributes {
public:
    // zeroChannel: the host map channel read as channel 0.
    explicit BorrowedHostMesh(::Mesh* mesh, std::shared_ptr<::Mesh> owner = nullptr, int zeroChannel = 0)
        : mesh_(mesh), owner_(std::move(owner)), zeroChannel_(zeroChannel), access_(mesh, true, 0)
    {
        // The normals are worked out once, here. If the host mesh is edited later, GetVertex and
        // GetFaceNormal read the new positions while CornerNormal still answers from this table,
        // so an edited mesh needs a new wrapper.
        Tavrin::Plugins::FillSmoothingGroupNormals(access_, normals_);
    }
    ::Mesh* Get() const { return mesh_; }
    // False when the mesh was too large for the table or the corner's vertex is not in it.
    bool CornerNormal(int32_t face, int32_t corner, Vector3& out) const
    {
        // These early exits let GetDistributionMeshCornerNormal fall back to the face normal
        // instead of reading outside the face array or the table.
        if (normals_.empty() || face < 0 || face >= mesh_->getNumFaces())
            return false;
        const int32_t vertex = GetFaceVertexIndex(face, corner);
        if (vertex < 0 || static_cast<size_t>(vertex) >= normals_.size())
            return false;
        // The lookup needs the smoothing group as well as the vertex, because a vertex on a hard
        // edge can have one normal for the faces of one group and another for its neighbours.
        out = normals_.Find(static_cast<size_t>(vertex), mesh_->faces[static_cast<size_t>(face)].getSmGroup()).normal;
        return true;
    }

    int32_t GetVertexCount() const override { return mesh_->getNumVerts(); }
    Vector3 GetVertex(int32_t vertex) const override { return ToVector3(mesh_->getVert(vertex)); }
    int32_t GetFaceCount() const override { return mesh_->getNumFaces(); }
    int32_t GetFaceVertexIndex(int32_t face, int32_t corner) const override
    {
        return static_cast<int32_t>(mesh_->faces[static_cast<size_t>(face)].getVert(corner));
    }
    Vector3 GetFaceNormal(int32_t face) const override
    {
        // Crossing b - a with c - b gives the same direction as with c - a. For a = (0,0,0), b =
        // (1,0,0), c = (0,1,0) it is (1,0,0) x (-1,1,0) = (0,0,1), so counter-clockwise corners
        // face the viewer.
        const ::Face& f = mesh_->faces[static_cast<size_t>(face)];
        const ::Point3 a = mesh_->getVert(static_cast<int>(f.getVert(0)));
        const ::Point3 b = mesh_->getVert(static_cast<int>(f.getVert(1)));
        const ::Point3 c = mesh_->getVert(static_cast<int>(f.getVert(2)));
        return Geometry::Normalized(ToVector3(CrossProd(b - a, c - b)));
    }
    // Smoothed normals are offered per corner through CornerNormal, not per vertex. Answering
    // false here also makes GetDistributionMeshCornerNormal use the face normal when the table has
    // no answer.
    bool HasVertexNormals() const override { return false; }
    Vector3 GetVertexNormal(int32_t) const override { return Vector3(0.0f); }
    int32_t GetMapChannelCount() const override { return mesh_->getNumMaps(); }
    bool HasMapChannel(int32_t channel) const override { return mesh_->mapSupport(Host(channel)); }
    int32_t GetMapVertexCount(int32_t channel) const override
    {
        // The support test comes first, so an unsupported channel counts as having no map vertices
        // and its map is not touched.
        return mesh_->mapSupport(Host(channel)) ? mesh_->Map(Host(channel)).getNumVerts() : 0;
    }
    int32_t GetFaceTextureCoordinateIndex(int32_t channel, int32_t face, int32_t corner) const override
    {
        // A channel without map faces answers index 0, and GetTextureCoordinate answers zero when
        // there are no map vertices, so a caller can ask for an unmapped channel without testing
        // it first.
        const ::TVFace* faces = mesh_->mapFaces(Host(channel));
        return faces ? static_cast<int32_t>(faces[face].t[corner]) : 0;
    }
    Vector3 GetTextureCoordinate(int32_t channel, int32_t index) const override
    {
        const ::UVVert* vertices = mesh_->mapVerts(Host(channel));
        return vertices ? ToVector3(vertices[index]) : Vector3(0.0f);
    }

    // 1-based, as the panels number them.
    int32_t GetFaceMaterialId(int32_t face) const override
    {
        // A face outside the mesh gets the first material id. The host counts ids from 0, hence
        // the + 1 below: a stored 0 is reported as 1.
        if (face < 0 || face >= mesh_->getNumFaces())
            return 1;
        return static_cast<int32_t>(mesh_->faces[static_cast<size_t>(face)].getMatID()) + 1;
    }
    // No face selection is handed over here: none counts as selected, so every face carries roots.
    int32_t GetSelectedFaceCount() const override { return 0; }
    bool IsFaceSelected(int32_t) const override { return false; }

private:
    // Only channel 0 is redirected. With zeroChannel_ = 1, channels 0 and 1 both read host channel
    // 1, the usual texture mapping; with the default 0, channel 0 stays the host's vertex colour
    // channel.
    int Host(int32_t channel) const { return channel == 0 ? zeroChannel_ : static_cast<int>(channel); }

    ::Mesh* mesh_;
    std::shared_ptr<::Mesh> owner_;  // keeps a shared mesh alive while the hair refers to it
    int zeroChannel_;
    // Members are destroyed in reverse order, so access_, which was built on the raw mesh pointer,
    // goes before owner_ can release the mesh. Keep owner_ declared above it.
    Tavrin::Plugins::MaxTriangleMeshAccess access_;
    Tavrin::Plugins::SmoothingGroupNormalTable normals_;
};

}  // namespace

// Copies the switches, not the data behind them. In Hair some of these setters also allocate
// arrays, so a container can end up with storage that still has to be filled, for example by
// CopyStrandData.
void IHair3Max__deprecated::CopyFlags(const IHair3Max__deprecated& source)
{
    SetStrandTopologyUsed(source.UsesStrandTopology());
    SetMaintainsVertexStrandTable(source.MaintainsVertexStrandTable());
    SetLegacyDisplayFlagA(source.GetLegacyDisplayFlagA());
    SetUsesPerStrandTransformations(source.UsesPerStrandTransformations());
    SetUsesSurfaceDependency(source.HasSurfaceDependency());
    SetGuideDependencyFlag(source.GetGuideDependencyFlag());
    SetTopologyOrientationFlag(source.GetTopologyOrientationFlag());
    SetAllStrandsShareGlobalPointCount(source.AllStrandsShareGlobalPointCount());
    SetLegacyDisplayFlagB(source.GetLegacyDisplayFlagB());
    SetLegacyDisplayFlagC(source.GetLegacyDisplayFlagC());
}

void IHair3Max__deprecated::ClearFlags()
{
    SetStrandTopologyUsed(false);
    SetMaintainsVertexStrandTable(false);
    SetLegacyDisplayFlagA(false);
    SetUsesPerStrandTransformations(false);
    SetUsesSurfaceDependency(false);
    SetGuideDependencyFlag(false);
    SetTopologyOrientationFlag(false);
    SetAllStrandsShareGlobalPointCount(false);
    SetLegacyDisplayFlagB(false);
    SetLegacyDisplayFlagC(false);
    SetUsesTextureCoordinatesLegacy(false);
}

// A source that is not a Hair leaves this container as it was, and the return value is this either
// way, so the caller gets no sign that nothing was copied.
IHair3Max__deprecated* Hair::AssignFrom(const IHair3Max__deprecated& source)
{
    if (const Hair* hair = AsHair(source))
        DeepCopy(*hair, AllChannels);
    return this;
}

IHair3Max__deprecated* Hair::AppendFrame(const IHair3Max__deprecated& source)
{
    // The argument must be passed as a Hair: its static type selects the overload that does the
    // work, while passing source itself would call this function again without end. InsertFrames,
    // ShallowCopy and DeepCopy below rely on the same thing.
    if (const Hair* hair = AsHair(source))
        AppendFrame(*hair);
    return this;
}

// Same as AssignFrom, but answers with the concrete type so that callers need no cast.
Hair* Hair::AssignFromContainer(const IHair3Max__deprecated& source)
{
    AssignFrom(source);
    return this;
}

Hair* Hair::AppendFrameContainer(const IHair3Max__deprecated& source)
{
    AppendFrame(source);
    return this;
}

// Writes count points along the last frame's strand into points, expressed in the space of
// transform. points[0] is not written, so the caller must fill in the root beforehand, as
// TransferStrandShapes does.
bool Hair::ResampleStrand(int32_t firstVertex, int32_t pointCount, Point3* points, int32_t count,
                          const Matrix3& transform, TimeValue)
{
    // At least two points are needed, a root and one more. TransferStrandShapes passes this
    // failure on, so a target strand with fewer than two points ends the whole transfer.
    if (count < 2 || points == nullptr)
        return false;
    Matrix3 strandTransform;
    const int32_t strand = FindStrandOfVertex(firstVertex);
    if (strand >= 0)
        GetStrandTransform(strand, strandTransform);
    Matrix3 inverse = transform;
    inverse.Invert();
    // Host matrices apply from left to right: a point goes from this strand's space to object
    // space, then through the inverse into the space of the target strand.
    const Matrix3 m = strandTransform * inverse;
    // The root is the origin of strand space, so index 0 is not read. The lambda returns a copy,
    // which matters because LastFrameVertex answers with a shared scratch point: two pointers held
    // for the blend below would both show the later vertex.
    auto vertex = [&](int32_t k) { return k == 0 ? Point3(0.0f, 0.0f, 0.0f) : *LastFrameVertex(firstVertex + k); };
    for (int32_t i = 1; i < count; ++i) {
        const float s = static_cast<float>(i) * (1.0f / static_cast<float>(count)) * static_cast<float>(pointCount - 1);
        const int32_t h = static_cast<int32_t>(std::floor(s));
        const float f = s - static_cast<float>(h);
        Point3 p;
        // With equal counts the vertices are taken over without blending, and h + 1 equals i. For
        // 5 points and i = 3, s = 3 * 0.2 * 4 = 2.4, so h = 2 and vertex 3 is read.
        if (count == pointCount)
            p = *LastFrameVertex(firstVertex + h + 1);
        else
            p = vertex(h) * (1.0f - f) + (h + 1 < pointCount ? vertex(h + 1) : vertex(h)) * f;
        points[i] = m.PointTransform(p);
    }
    return true;
}

// Bends the target's strands into the shapes of the strands with the same index here, keeping the
// target's own point counts. On a failure it stops at once, and the strands already written keep
// their new shape.
bool Hair::TransferStrandShapes(IHair3Max__deprecated& target, TimeValue t)
{
    Hair* other = AsHair(target);
    if (!other)
        return false;
    // Strands beyond the shorter of the two containers are left alone.
    const int32_t n = std::min(GetStrandCount(), other->GetStrandCount());
    std::vector<Point3> points;
    for (int32_t i = 0; i < n; ++i) {
        // The target's transform is handed to ResampleStrand so that the points come back in the
        // target strand's space, which is the space they are written in below.
        const Matrix3 transform = other->StrandTransform(i);
        const int32_t targetCount = other->StrandPointCount(i);
        if (targetCount < 0)
            return false;
        // The buffer starts with the target's present points, because ResampleStrand leaves index
        // 0 as it finds it and the root must keep its place.
        points.assign(static_cast<size_t>(targetCount), Point3(0.0f, 0.0f, 0.0f));
        for (int32_t p = 0; p < targetCount; ++p)
            points[static_cast<size_t>(p)] = *other->Vertex(other->StrandFirstVertex(i) + p);
        if (!ResampleStrand(StrandFirstVertex(i), StrandPointCount(i), points.data(), targetCount, transform, t))
            return false;
        for (int32_t p = 0; p < targetCount; ++p) {
            const Vector3 v = ToVector3(points[static_cast<size_t>(p)]);
            other->SetStrandPoints(i, p, 1, &v, CoordinateSpace::Strand);
        }
    }
    return true;
}

// Two flags hold this choice with opposite meanings and must change together, since
// StrandFirstVertex reads both. Allocation comes last so that it sees the new setting.
void Hair::SetStrandTopologyUsed(bool use)
{
    HairBase::SetUsesStrandTopology(use);
    SetNoStrandTopologyDeprecated(!use);
    AllocateStrandData();
}

void Hair::SetMaintainsVertexStrandTable(bool maintain)
{
    SetUsesVertexStrandTable(maintain);
    AllocateVertexData();
}

// Polar interpolation has no implementation behind this interface: reading or setting it ends in a
// failed assertion, not in a default answer.
bool Hair::UsesPolarInterpolation__deprecated() const { TAVRIN_FAIL("Assert failed"); }
void Hair::SetUsesPolarInterpolation__deprecated(bool) { TAVRIN_FAIL("Assert failed"); }

// Points into the stored array, so writes change the hair. The pointer is lost once the array is
// resized or reassigned, as SetStrandData does.
StrandTopology* Hair::GetStrandTopology(int32_t strand)
{
    TAVRIN_CHECK_LOGIC(UsesStrandTopology() && topology_ != nullptr, "Assert failed");
    TAVRIN_CHECK_RANGE(strand >= 0 && strand < static_cast<int32_t>(topology_->size()));
    return &(*topology_)[static_cast<size_t>(strand)];
}

// The flag alone is not enough: it can be on before the array exists, so both are tested before
// the array is used.
bool Hair::HasStrandTransforms() const { return UsesPerStrandTransformations() && strandToObjectTransforms_; }

Matrix3 Hair::StrandTransform(int32_t strand)
{
    Matrix3 m;
    GetStrandTransform(strand, m);
    return m;
}

// Without per-strand transforms the call does nothing. Switch them on first, or the matrix is
// dropped without an error.
void Hair::SetStrandTransform(int32_t strand, const Matrix3& transform)
{
    if (HasStrandTransforms())
        SetStrandTransformDeprecated(strand, ToMatrix34(transform));
}

// The records can live in either of two places, the container's own array or a legacy array. A
// true answer therefore does not prove that surfaceDependencies_ can be dereferenced.
bool Hair::HasStoredSurfaceDependency() const
{
    return HasSurfaceDependency() && (surfaceDependencies_ != nullptr || legacySurface_ != nullptr);
}

// The legacy array is preferred and is answered with a pointer into it. Otherwise the record is
// converted into the thread's scratch value: writing to that does not change the hair, and asking
// for strand 1 overwrites what was returned for strand 0.
LegacySurfaceRecord* Hair::GetSurfaceDependency__deprecated(int32_t strand)
{
    if (legacySurface_)
        return legacySurface_ + strand;
    TAVRIN_CHECK_LOGIC(surfaceDependencies_ != nullptr, "Assert failed");
    TAVRIN_CHECK_RANGE(strand >= 0 && strand < static_cast<int32_t>(surfaceDependencies_->size()));
    const MeshSurfacePosition& position = (*surfaceDependencies_)[static_cast<size_t>(strand)];
    scratchRecord = {0, position.faceIndex,
                     {position.barycentricCoordinate.x(), position.barycentricCoordinate.y(),
                      position.barycentricCoordinate.z()}};
    return &scratchRecord;
}

bool Hair::HasStoredGuideDependency() const { return GetGuideDependencyFlag() && guideDepImpl_ != nullptr; }

// Unlike the surface accessor, this gives each strand its own slot in fixedView, so the records of
// two strands can be held and compared at the same time.
Hair::GuideDependency* Hair::GetGuideDependency__deprecated(int32_t strand)
{
    TAVRIN_CHECK_LOGIC(guideDepImpl_ != nullptr, "guideDepImpl != nullptr");
    TAVRIN_CHECK_RANGE(strand >= 0 && strand < GetStrandCount());
    const GuideDependency record = GetGuideDependency(strand);
    std::lock_guard<std::mutex> lock(guideDependencyMutex_);
    // The pointer handed out may be written through.
    UnshareGuideDependenciesLocked();
    // Sized for every strand at once, so that a pointer handed out earlier stays valid.
    if (guideDepImpl_->fixedView.size() <= static_cast<size_t>(strand))
        guideDepImpl_->fixedView.resize(static_cast<size_t>(GetStrandCount()));
    guideDepImpl_->fixedView[static_cast<size_t>(strand)] = record;
    return &guideDepImpl_->fixedView[static_cast<size_t>(strand)];
}

void Hair::SetStrandDataFromTables(const Tab<StrandTopology>* topology, const Tab<Matrix3>* transforms,
                                   const Tab<LegacySurfaceRecord>* surface, const Tab<GuideDependency>* guides)
{
    // Addr(0) raises the host's table error for a given but empty table.
    const StrandTopology* t = topology ? topology->Addr(0) : nullptr;
    const Matrix3* m = transforms ? transforms->Addr(0) : nullptr;
    const LegacySurfaceRecord* s = surface ? surface->Addr(0) : nullptr;
    const GuideDependency* g = guides ? guides->Addr(0) : nullptr;
    // The first table given, in this order, sets the count for the others too. If topology has 10
    // entries, 10 are also read from each other table whose data is in use, so those must be at
    // least as long.
    const int32_t count = topology ? topology->Count()
                          : transforms ? transforms->Count()
                          : surface    ? surface->Count()
                          : guides     ? guides->Count()
                                       : 0;
    SetStrandData(count, t, m, s, g);
}

// With topology the start is read from the strand's record, or is 0 if that cannot be read.
// Without it strands have equal lengths and lie end to end: at 12 points per strand, strand 3
// starts at vertex 36.
int32_t Hair::StrandFirstVertex(int32_t strand) const
{
    if (UsesStrandTopology()) {
        StrandTopology record;
        return ReadTopology(strand, record) ? record.firstVertexIndex : 0;
    }
    if (GetNoStrandTopologyDeprecated() || GetGlobalStrandPointCount() > 0)
        return strand * GetGlobalStrandPointCount();
    return 0;
}

// -1 means the count could not be found, which differs from an empty strand. TransferStrandShapes
// stops on it.
int32_t Hair::StrandPointCount(int32_t strand) const
{
    int32_t count = -1;
    return GetStrandPointCounts(strand, 1, &count) ? count : -1;
}

// Converts host points to the core's vector type and hands them to the overload for that type. A
// null pointer or a count of zero or less adds nothing.
void Hair::AppendVerts(const Point3* points, int32_t count)
{
    if (count <= 0 || points == nullptr)
        return;
    std::vector<Vector3> converted(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        converted[static_cast<size_t>(i)] = ToVector3(points[i]);
    AppendVerts(converted.data(), count);
}

// Frames are stored one after another, each with the full set of vertices. With 100 vertices and 3
// frames, vertex 5 of the last frame is 5 + 2 * 100 = 205.
Point3* Hair::LastFrameVertex(int32_t vertex) { return Vertex(vertex + (GetFrameCount() - 1) * GetVertexCount()); }

// Returns a copy in strand space, not the stored vertex: writing through the pointer does not move
// the hair, so use SetVertex for that. Copy the value before asking for another vertex on the same
// thread.
Point3* Hair::Vertex(int32_t vertex)
{
    Vector3 v(0.0f);
    GetVertices(vertex, 1, &v, CoordinateSpace::Strand);
    scratchPoint = ToPoint3(v);
    return &scratchPoint;
}

Point3* Hair::GetStrandPointsDeprecated() { TAVRIN_FAIL("Assert failed"); }

void Hair::SetVertex(int32_t vertex, const Point3& point) { SetVertexDeprecated(vertex, ToVector3(point)); }

Point3* Hair::LastFrameStrandPoint(int32_t strand, int32_t point)
{
    return LastFrameVertex(StrandFirstVertex(strand) + point);
}

// Despite the name this is the scratch copy made by Vertex, taken from the first frame, where
// LastFrameStrandPoint reads the last. With no vertex array the answer is a far-off point instead
// of null.
Point3* Hair::GetStrandPointReference(int32_t strand, int32_t point)
{
    static Point3 nowhere(FLT_MAX, FLT_MAX, FLT_MAX);
    if (!TAVRIN_CHECK(vertices_ != nullptr, "vertices_ != nullptr"))
        return &nowhere;
    return Vertex(StrandFirstVertex(strand) + point);
}

bool Hair::VertexStrandTableUsable() const { return UsesVertexStrandTable() && vertexToRootIndexTable_ != nullptr; }

// Updates one entry of an existing table. It neither creates nor grows the table, and a vertex
// outside it is ignored.
void Hair::SetVertexStrand(int32_t vertex, int32_t strand)
{
    if (vertexToRootIndexTable_ && vertex >= 0 && vertex < static_cast<int32_t>(vertexToRootIndexTable_->size()))
        (*vertexToRootIndexTable_)[static_cast<size_t>(vertex)] = strand;
}

// Goes from vertex to strand index and then to the strand's record, so a write through the result
// changes the stored topology.
Hair::StrandTopology* Hair::RootFromVert(int32_t vertex)
{
    TAVRIN_CHECK_LOGIC(UsesStrandTopology() && topology_ != nullptr, "Assert failed");
    return GetStrandTopology(GetVertexStrandIndex(vertex));
}

void Hair::ValidateVertexStrandTable()
{
    if (VertexStrandTableUsable())
        ValidateVertexStrandIndices();
}

// Stored texture coordinates take precedence over the distribution mesh. With neither, there are
// no channels.
int32_t Hair::TextureChannelCount() const
{
    if (textureCoordinates_)
        return static_cast<int32_t>(textureCoordinates_->size());
    const TriangleMeshAccessHandle& mesh = GetDistributionMesh();
    return mesh ? mesh->GetMapChannelCount() : 0;
}

// Gives one value per strand. False means there are no strands, in which case out is left
// untouched. The lookup's own result is not examined, so true does not prove that the channel
// exists.
bool Hair::RootTextureCoordinates(Tab<Point3>& out, int32_t channel) const
{
    const int32_t n = GetStrandCount();
    if (n == 0)
        return false;
    std::vector<Vector3> values(static_cast<size_t>(n), Vector3(0.0f));
    GetTextureCoordinates(channel, 0, n, values.data(), StrandDataType::PerStrand);
    out.SetCount(n);
    for (int32_t i = 0; i < n; ++i)
        *out.Addr(i) = ToPoint3(values[static_cast<size_t>(i)]);
    return true;
}

// Reads channel 0 and, unlike the overload above, reports a failed lookup. In that case out is not
// written; otherwise it must have room for count points.
bool Hair::RootTextureCoordinates(Point3* out, int32_t count) const
{
    std::vector<Vector3> values(static_cast<size_t>(std::max(count, 0)), Vector3(0.0f));
    if (!GetTextureCoordinates(0, 0, count, values.data(), StrandDataType::PerStrand))
        return false;
    for (int32_t i = 0; i < count; ++i)
        out[i] = ToPoint3(values[static_cast<size_t>(i)]);
    return true;
}

Point3 Hair::VertexTextureCoordinate(int32_t vertex) const { return ToPoint3(GetChannel0TextureCoordinate(vertex)); }

Point3 Hair::StrandPointTextureCoordinate(int32_t strand, int32_t point) const
{
    return VertexTextureCoordinate(StrandFirstVertex(strand) + point);
}

// Writes channel 0 per vertex, so the strand and point are first turned into a vertex index.
// VertexTextureCoordinate reads the same channel.
void Hair::SetStrandPointTextureCoordinate(int32_t strand, int32_t point, const Point3& uvw)
{
    const Vector3 value = ToVector3(uvw);
    SetTextureCoordinates(0, StrandFirstVertex(strand) + point, 1, &value, StrandDataType::PerVertex);
}

void Hair::InsertFrames(const IHair3Max__deprecated& source)
{
    if (const Hair* hair = AsHair(source))
        InsertFrames(*hair);
}

void Hair::ShallowCopy(const IHair3Max__deprecated& source, uint32_t mask)
{
    if (const Hair* hair = AsHair(source))
        ShallowCopy(*hair, mask);
}

void Hair::DeepCopy(const IHair3Max__deprecated& source, uint32_t mask)
{
    if (const Hair* hair = AsHair(source))
        DeepCopy(*hair, mask);
}

Box3 Hair::LegacyBoundingBox() { return Tavrin::Plugins::ToBox3(GetBoundingBox()); }

// The mesh is borrowed: the caller must keep it alive for as long as this container, or a copy of
// the handle, can read it. The shared_ptr overload below removes that duty.
void Hair::SetDistributionMesh(Mesh* mesh) { HairBase::SetDistributionMesh(BorrowedMeshHandle(mesh)); }

TriangleMeshAccessHandle BorrowedMeshHandle(Mesh* mesh)
{
    return mesh ? TriangleMeshAccessHandle(std::make_shared<BorrowedHostMesh>(mesh)) : TriangleMeshAccessHandle();
}

// The same pointer is passed twice, as the mesh to read and as its owner, so the mesh lives at
// least as long as the handle.
TriangleMeshAccessHandle SharedMeshHandle(const std::shared_ptr<Mesh>& mesh)
{
    return mesh ? TriangleMeshAccessHandle(std::make_shared<BorrowedHostMesh>(mesh.get(), mesh)) : TriangleMeshAccessHandle();
}

std::shared_ptr<const Tavrin::Plugins::IHostTriangleMesh> BorrowedHostTriangleMesh(Mesh* mesh)
{
    return mesh ? std::make_shared<BorrowedHostMesh>(mesh) : nullptr;
}

// Presents host channel 1 as channel 0, for code that reads texture coordinates from channel 0.
// The mesh is borrowed here as well.
TriangleMeshAccessHandle BorrowedTextureMeshHandle(Mesh* mesh)
{
    return mesh ? TriangleMeshAccessHandle(std::make_shared<BorrowedHostMesh>(mesh, nullptr, 1)) : TriangleMeshAccessHandle();
}

void Hair::SetDistributionMesh(const std::shared_ptr<Mesh>& mesh) { SetDistributionMesh(SharedMeshHandle(mesh)); }

Vector3 Hair::GetDistributionMeshCornerNormal(const TriangleMeshAccessHandle& mesh, int32_t face, int32_t corner) const
{
    // A host mesh answers for the face's smoothing groups; other meshes by their vertex normals, and a
    // corner whose vertex has none takes the face's normal.
    Vector3 normal(0.0f);
    // The handle must not be empty: the cast accepts null, but the fallback below calls the mesh
    // directly.
    if (const auto* host = dynamic_cast<const BorrowedHostMesh*>(mesh.get()); host && host->CornerNormal(face, corner, normal))
        return normal;
    const int32_t vertex = mesh->GetFaceVertexIndex(face, corner);
    if (mesh->HasVertexNormals() && vertex >= 0 && vertex < mesh->GetVertexCount())
        return Geometry::Normalized(mesh->GetVertexNormal(vertex));
    return mesh->GetFaceNormal(face);
}

// Null means that there is no distribution mesh or that it is not a wrapped host mesh. The pointer
// stays under its present ownership and must not be deleted.
Mesh* Hair::GetDistributionHostMesh() const
{
    const auto* borrowed = dynamic_cast<const BorrowedHostMesh*>(GetDistributionMesh().get());
    return borrowed ? borrowed->Get() : nullptr;
}

void* Hair::GuidesDeprecated() { TAVRIN_FAIL("Assert failed"); }

// The guides remain owned by this container; the answer is null when there are none.
IHair3Max__deprecated* Hair::GuidesLegacyInterface() { return guides_.get(); }

// Views the vertex array as a flat run of floats, and answers null for an empty one. A pointer
// kept across a change in the array's size is no longer valid.
const float* Hair::PointData() const
{
    return vertices_ && !vertices_->empty() ? reinterpret_cast<const float*>(vertices_->data()) : nullptr;
}

// Each part is stored only if it is in use here and its pointer is given; a null pointer leaves
// that part as it was. A given array must hold count entries.
void Hair::SetStrandData(int32_t count, const StrandTopology* topology, const Matrix3* transforms,
                         const LegacySurfaceRecord* surface, const GuideDependency* guides)
{
    AllocateStrandData();
    // The flag keeps its value. The call stands before HasStrandTransforms is asked, because that
    // test needs the array as well as the flag.
    SetUsesPerStrandTransformations(UsesPerStrandTransformations());
    if (HasStrandRotations())
        SetUsesStrandRotations(true);
    if (UsesStrandTopology() && topology) {
        topology_->assign(topology, topology + std::max(count, 0));
        // The vertex-to-strand table follows from the topology, so its old entries would point
        // vertices at the wrong strands.
        ClearVertexStrandTable();
    }
    if (HasStrandTransforms() && transforms) {
        strandToObjectTransforms_->resize(static_cast<size_t>(std::max(count, 0)));
        for (int32_t i = 0; i < count; ++i)
            (*strandToObjectTransforms_)[static_cast<size_t>(i)] = ToMatrix34(transforms[i]);
    }
    // HasStoredSurfaceDependency is also true when just the legacy array exists, so the
    // container's own array needs its own test before it is resized.
    if (HasStoredSurfaceDependency() && surfaceDependencies_ && surface) {
        // The array may be shared with another container. Detaching first keeps that one's records
        // from changing too; CopyStrandData does the same.
        UnshareSurfaceDependencies();
        surfaceDependencies_->resize(static_cast<size_t>(std::max(count, 0)));
        for (int32_t i = 0; i < count; ++i)
            (*surfaceDependencies_)[static_cast<size_t>(i)] = {
                surface[i].faceIndex, Vector3(surface[i].barycentricCoordinate[0], surface[i].barycentricCoordinate[1],
                                              surface[i].barycentricCoordinate[2])};
    }
    if (HasStoredGuideDependency() && guides) {
        ResizeGuideDependencies(count);
        if (count != 0)
            SetGuideDependencies(0, count, guides);
    }
}

// Copies the requested parts that both sides have stored. What is in use is decided by this
// container's own flags, so set them first, for example with CopyFlags.
void Hair::CopyStrandData(const IHair3Max__deprecated& source, bool topology, bool transforms, bool surface,
                          bool guides)
{
    const Hair* other = AsHair(source);
    if (!other)
        return;
    AllocateStrandData();
    SetUsesPerStrandTransformations(UsesPerStrandTransformations());
    if (HasStrandRotations())
        SetUsesStrandRotations(true);
    if (topology && UsesStrandTopology() && other->topology_) {
        *topology_ = *other->topology_;
        ClearVertexStrandTable();
    }
    if (transforms && HasStrandTransforms() && other->strandToObjectTransforms_)
        *strandToObjectTransforms_ = *other->strandToObjectTransforms_;
    if (surface && surfaceDependencies_ && other->surfaceDependencies_) {
        UnshareSurfaceDependencies();
        *surfaceDependencies_ = *other->surfaceDependencies_;
    }
    if (guides && HasStoredGuideDependency() && other->guideDepImpl_) {
        // Both mutexes are taken in one step, so two containers copying from each other on
        // different threads cannot each hold one lock and wait for the other.
        std::scoped_lock lock(guideDependencyMutex_, other->guideDependencyMutex_);
        UnshareGuideDependenciesLocked();
        *guideDepImpl_ = *other->guideDepImpl_;
    }
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
