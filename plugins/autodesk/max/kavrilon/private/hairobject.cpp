/*
 * Holds the hair object of the Max plug-in: strands kept in hair, drawn as lines by Display or as
 * polygons through render items, and read by scripts and older strand interfaces. Most readers
 * call GetHair(true), which updates the strands first. A polygon redraw plans chunks, gives them
 * to the items as a HairMeshChunks and marks the object's whole mesh as behind; SharedViewportMesh
 * catches it up on demand. Copying or freeing channels replaces hairToken, so chunks of an earlier
 * redraw stop reading the strands. The one mesh generator serves redraws and whole builds alike,
 * and must be prepared before it plans or writes.
 */
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"

#include <mutex>
#include <unordered_set>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "operators/generators/meshfromstrands.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/renderitems.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodesk/max/services/settings.h"
#include "plugins/autodesk/max/kavrilon/private/bakedhairobject.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/hairfpinterface.h"
#include "plugins/autodesk/max/kavrilon/private/strandsaccess.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using namespace MaxSDK::Graphics;
using Tavrin::Plugins::Kavrilon::StrandMesh;
using Tavrin::Plugins::Kavrilon::StrandMeshChunk;

namespace {

// MixinOwner and CreateHairObject both look up the descriptor by this row, so the scripting
// interface and new objects come from the same class.
constexpr int HairObjectRow = 40;
constexpr int HairPickEpsilon = 4;  // pixels

Vector3 HairToVector(const Point3& p) { return Vector3(p.x, p.y, p.z); }
Point3 HairToPoint(const Vector3& v) { return Point3(v.x(), v.y(), v.z()); }

// The generator writes the viewport mesh itself: a mesh of its own beside it, copied over, would
// double the picture's peak. Only positions, corners and material ids are drawn, so only they are
// made.
// With placed, the writes are those of a chunk set down at its place in a whole mesh sized
// beforehand: its vertices and triangles moved up by the chunk's first ones, the sizes left alone.
class ViewportMeshWriter final : public Tavrin::Plugins::Kavrilon::StrandMeshWriter {
public:
    // The chunk is read only here, for its two first indices; the mesh is held by reference and
    // must outlive the writer.
    explicit ViewportMeshWriter(Mesh& mesh, const StrandMeshChunk* placed = nullptr)
        : mesh_(mesh), vertexBase_(placed ? placed->firstVertex : 0), triangleBase_(placed ? placed->firstTriangle : 0),
          placed_(placed != nullptr)
    {
    }
    int32_t GetVertexCount() const override { return mesh_.getNumVerts(); }
    void SetVertexCount(int32_t count) override
    {
        // A placed chunk is one of several sharing the mesh, so resizing here would disturb what
        // the other chunks write.
        if (!placed_)
            mesh_.setNumVerts(count);
    }
    void SetTriangleCount(int32_t count) override
    {
        if (!placed_)
            mesh_.setNumFaces(count);
    }
    void WriteVertices(int32_t first, int32_t count, const Vector3* positions) override
    {
        // With firstVertex 300, a write that starts at vertex 10 of the chunk lands at 310 in the
        // whole mesh.
        first += vertexBase_;
        // Checked after the shift, on the final place. The signs are tested first and the sum is
        // made as size_t, so a negative value cannot wrap and a large sum cannot overflow an
        // int32_t.
        TAVRIN_CHECK_RANGE(first >= 0 && count >= 0 && static_cast<size_t>(first) + count <= mesh_.verts.size());
        for (int32_t i = 0; i < count; ++i)
            mesh_.verts[static_cast<size_t>(first + i)] = HairToPoint(positions[i]);
    }
    void WriteTriangles(int32_t first, int32_t count, const int32_t* corners, uint16_t materialId) override
    {
        first += triangleBase_;
        TAVRIN_CHECK_RANGE(first >= 0 && count >= 0 && static_cast<size_t>(first) + count <= mesh_.faces.size());
        for (int32_t i = 0; i < count; ++i) {
            Face& face = mesh_.faces[static_cast<size_t>(first + i)];
            // Triangle i has its corners at 3i, 3i + 1 and 3i + 2. They count from the chunk's own
            // first vertex, so they move by vertexBase_ while the triangle's slot moves by
            // triangleBase_: with a vertexBase_ of 300, corners 0, 1, 2 become 300, 301, 302.
            face.setVerts(corners[3 * i] + vertexBase_, corners[3 * i + 1] + vertexBase_, corners[3 * i + 2] + vertexBase_);
            face.setMatID(materialId);
        }
    }

private:
    Mesh& mesh_;
    int32_t vertexBase_;
    int32_t triangleBase_;
    bool placed_;
};

// The vertices the generator writes, one after the other whatever their place in the mesh.
class CornerCollector final : public Tavrin::Plugins::Kavrilon::StrandMeshWriter {
public:
    explicit CornerCollector(std::vector<Point3>& corners) : corners_(corners) {}
    // Gives the vertices collected so far, not the count announced to SetVertexCount.
    int32_t GetVertexCount() const override { return static_cast<int32_t>(corners_.size()); }
    // Reserves without resizing, because WriteVertices appends: a resize would leave blank points
    // ahead of the real ones. A negative count becomes 0 rather than a huge size_t.
    void SetVertexCount(int32_t count) override { corners_.reserve(static_cast<size_t>(std::max(0, count))); }
    void SetTriangleCount(int32_t) override {}
    void WriteVertices(int32_t, int32_t count, const Vector3* positions) override
    {
        for (int32_t i = 0; i < count; ++i)
            corners_.push_back(HairToPoint(positions[i]));
    }
    void WriteTriangles(int32_t, int32_t, const int32_t*, uint16_t) override {}

private:
    std::vector<Point3>& corners_;
};

// Triangles a drawn chunk holds: some hundreds of strands, about a hundred kilobytes of mesh for each
// thread that pictures one. A picture makes its primitives a few chunks a worker at a time, so
// small chunks keep that batch small (see the rasterizer's batches).
constexpr int32_t TrianglesPerViewportChunk = 4096;

}  // namespace

// The viewport mesh of one redraw as the generator writes it, a run of strands at a time, straight
// from the hair: the picture never holds the whole mesh. The generator is this redraw's own copy,
// so the object's next redraw or a render's freeing leaves it alone.
class HairMeshChunks final : public ChunkedMesh {
public:
    // The strand and vertex counts are noted along with the chunks planned for them, so that
    // HairUnchanged can tell later whether the plan still fits. The token is held weakly and does
    // not keep the object alive.
    HairMeshChunks(HairObject& object, std::unique_ptr<MeshFromHairGenerator> generator, std::vector<StrandMeshChunk> chunks)
        : object_(&object), token_(object.hairToken), generator_(std::move(generator)), chunks_(std::move(chunks)),
          strandCount_(object.hair->GetStrandCount()), vertexCount_(object.hair->GetVertexCount())
    {
    }
    size_t GetChunkCount() const override { return chunks_.size(); }
    size_t GetChunkFaceCount(size_t chunk) const override { return static_cast<size_t>(chunks_[chunk].triangleCount); }
    void WriteChunk(size_t chunk, Mesh& mesh) const override
    {
        // Emptied before the test, so a caller that reuses one mesh for several chunks gets an
        // empty mesh, not the last chunk's, when the index is out of range or the hair has
        // changed.
        mesh.setNumFaces(0);
        mesh.setNumVerts(0);
        if (chunk >= chunks_.size() || !HairUnchanged())
            return;
        ViewportMeshWriter writer(mesh);
        generator_->GenerateMeshChunk(chunks_[chunk], writer);
    }
    void WriteChunkCorners(size_t chunk, std::vector<Point3>& corners) const override
    {
        corners.clear();
        if (chunk >= chunks_.size() || !HairUnchanged())
            return;
        CornerCollector collector(corners);
        generator_->GenerateMeshChunkVertices(chunks_[chunk], collector);
    }
    // Made on the first request, then kept and handed to later callers. The lock is held
    // throughout, so threads asking at once wait for one build instead of each making their own.
    std::shared_ptr<const Mesh> GetWholeMesh() const override
    {
        const std::lock_guard<std::mutex> lock(wholeLock_);
        if (whole_)
            return whole_;
        // The object's own mesh while this is what it last drew, so that the item and the object
        // share one; else one of this redraw's own.
        if (HairUnchanged() && object_->drawnChunks.lock().get() == this) {
            // Holding this pointer raises the mesh's use count, so the object's next change goes
            // to another Mesh through ChangeableViewportMesh and this one stays as it was drawn.
            whole_ = object_->SharedViewportMesh();
            return whole_;
        }
        auto mesh = std::make_shared<Mesh>();
        if (HairUnchanged() && !chunks_.empty()) {
            // Sized before any chunk is written, since placed writers leave the sizes alone. The
            // last chunk ends the mesh: a firstVertex of 900 with 100 vertices gives 1000 in all.
            // If the hair has changed, the mesh stays empty and is kept that way.
            mesh->setNumVerts(chunks_.back().firstVertex + chunks_.back().vertexCount);
            mesh->setNumFaces(chunks_.back().firstTriangle + chunks_.back().triangleCount);
            for (const StrandMeshChunk& chunk : chunks_) {
                ViewportMeshWriter writer(*mesh, &chunk);
                generator_->GenerateMeshChunk(chunk, writer);
            }
        }
        whole_ = std::move(mesh);
        return whole_;
    }
    // Tells whether a mesh has been made, without making one; an empty one counts too.
    bool HasWholeMesh() const override
    {
        const std::lock_guard<std::mutex> lock(wholeLock_);
        return whole_ != nullptr;
    }

private:
    // The token must be tested first: it expires when the object is destroyed, and only while it
    // lives may object_ be followed. A renewed token also means that the channels were replaced or
    // freed. The counts catch strands added or removed under the same token.
    bool HairUnchanged() const
    {
        return !token_.expired() && object_->hair.get() == generator_->hair && object_->hair->GetStrandCount() == strandCount_ &&
               object_->hair->GetVertexCount() == vertexCount_;
    }

    HairObject* object_;
    std::weak_ptr<int> token_;
    std::unique_ptr<MeshFromHairGenerator> generator_;
    std::vector<StrandMeshChunk> chunks_;
    int32_t strandCount_;
    int32_t vertexCount_;
    // Guards whole_. Both are mutable because the const GetWholeMesh fills whole_ when first
    // asked.
    mutable std::mutex wholeLock_;
    mutable std::shared_ptr<const Mesh> whole_;
};

// ---- the scripting mix-in ----

FPInterfaceDesc* HairObjectFPInterface::GetDescByID(Interface_ID id) { return PublishedDescriptionOf(MixinOwner(), id); }

// Function 0 is the one function here: it brings the hair up to date and returns its own scripting
// interface. Other ids are refused.
FPStatus HairObjectFPInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams*)
{
    if (fid != 0)
        return FPS_NO_SUCH_FUNCTION;
    result = FPValue(static_cast<FPInterface*>(ScriptedHair()));
    return FPS_OK;
}

ClassDesc* HairObject::MixinOwner() { return TableDescriptor(HairObjectRow); }

HairFPInterfaceWrapper* HairObject::ScriptedHair() { return GetHair(true)->GetFPInterface(); }

// ---- construction ----

HairObject::HairObject()
    : meshGenerator(std::make_unique<MeshFromHairGenerator>()),
      strandMesh(std::make_unique<StrandMesh>()),
      hair(std::make_unique<Hair>())
{
}

HairObject::~HairObject()
{
    // Dropped before the strands are freed, so chunks still held by render items find the token
    // expired and no longer follow their pointer to this object.
    hairToken.reset();
    // The notification holds a plain pointer to this object, so it has to be taken off before the
    // object goes.
    ListenForRenders(false);
    if (hair)
        hair->FreeChannels(AllChannels & ~GetChannelLocks());
}

HairObject* CreateHairObject()
{
    ClassDesc* desc = TableDescriptor(HairObjectRow);
    // Create gives an untyped pointer, so it is read as Object first and cast down from there; a
    // direct cast could miss the right address in a class with several bases. Callers get null
    // when the table has no descriptor.
    return desc ? static_cast<HairObject*>(static_cast<Object*>(desc->Create(FALSE))) : nullptr;
}

void HairObject::GetClassName(MSTR& name, bool) const { name = "HairObject"; }

// HairObjectClassId is accepted even when ClassID() differs, so an object of a derived class
// passes as well. ShallowCopy relies on this answer before it casts its source.
bool HairObject::IsSubClassOf(Class_ID classID) { return classID == HairObjectClassId || classID == ClassID(); }

TimeValue HairObject::GetUpdateTime() { return GetCOREInterface()->GetTime(); }

// While an update runs, isUpdating makes a nested GetHair(true) return the hair as it stands
// instead of starting the update again. The object keeps ownership of the pointer returned.
Hair* HairObject::GetHair(bool update)
{
    if (update && !isUpdating) {
        isUpdating = true;
        UpdateHair(GetUpdateTime());
        isUpdating = false;
    }
    return hair.get();
}

// Level 0 is the object's own hair, 1 its guides, 2 the guides of those. A level that is too deep
// is logged and answered with the deepest one found, not with null. The argument's type picks the
// overload: GetHair(1) goes to the guides, GetHair(true) only updates.
Hair* HairObject::GetHair(int guideLevel)
{
    Hair* level = GetHair(true);
    for (int i = 0; i < guideLevel; ++i) {
        const std::shared_ptr<Hair>& below = level->GetGuides();
        if (!below) {
            TAVRIN_LOG_ERROR("Specified guide level is too deep");
            break;
        }
        level = below.get();
    }
    return level;
}

// The result is untyped, so each case casts to the very base its id stands for, and the caller
// must read it back as that type. Hair is updated even where the object itself is returned,
// because its rendering properties are read next to the strands.
void* HairObject::GetInterface(ULONG id)
{
    switch (id) {
    case LegacyMaxHairInterfaceId:
        return static_cast<IHair3Max__deprecated*>(GetHair(true));
    case LegacyRenderingPropertiesContainerInterfaceId:
        GetHair(true);
        return static_cast<ILegacyHairRenderingPropertiesContainer*>(this);
    case MaxHairInterfaceId:
        return GetHair(true);
    case RenderingPropertiesContainerInterfaceId:
        GetHair(true);
        return static_cast<IHairRenderingPropertiesContainer*>(this);
    case HairInterfaceId:
        return static_cast<IHair*>(GetHair(true));
    default:
        return StrandsObject::GetInterface(id);
    }
}

BaseInterface* HairObject::GetInterface(Interface_ID id)
{
    if (id == HairObjectInterfaceId)
        return reinterpret_cast<BaseInterface*>(static_cast<FPMixinInterface*>(this));
    return StrandsObject::GetInterface(id);
}

// ---- legacy strand access ----

int HairObject::GetVertexStrandIndex(int vertex, int)
{
    // A vertex outside the hair gives -1.
    Hair* own = GetHair(true);
    return vertex >= 0 && vertex < own->GetVertexCount() ? own->GetVertexStrandIndex(vertex) : -1;
}

int HairObject::VertId(int strand, int)
{
    // Stays 0 if the hair has no answer for the strand.
    int32_t first = 0;
    return GetHair(true)->GetStrandFirstVertexIndices(strand, 1, &first) ? first : 0;
}

int HairObject::SetRootTM(int strand, const Matrix3& tm, int)
{
    WriteRootTransform(*GetHair(true), strand, tm);
    return 1;
}

void HairObject::UpdateBoundingBox(int) { GetHair(true)->UpdateBoundingBox(); }

void HairObject::GetRootUVWs(Tab<Point3>& out, int guideLevel) { ReadRootTextureCoordinates(*GetHair(guideLevel), out); }

Point3 HairObject::GetPointUVW(int strand, int point, int guideLevel)
{
    return ReadPointTextureCoordinate(*GetHair(guideLevel), strand, point);
}

bool HairObject::HasGuides(int) { return GetHair(true)->GetGuides() != nullptr; }

int HairObject::NumGuideLevels(int) { return CountGuideLevels(*GetHair(true)); }

// Gives the first half of the pair found for this strand and entry; GetGuideDepDSR gives the
// second half of the same pair.
int HairObject::GetGuideDepCSR(int strand, int i, int guideLevel)
{
    return ReadGuideDependency(*GetHair(guideLevel), strand, i).first;
}

float HairObject::GetGuideDepDSR(int strand, int i, int guideLevel)
{
    return ReadGuideDependency(*GetHair(guideLevel), strand, i).second;
}

int HairObject::GetRootGID(int strand, int) { return ReadStrandGroup(*GetHair(true), strand); }

bool HairObject::SetRootGID(int strand, int group, int) { return WriteStrandGroup(*GetHair(true), strand, group); }

bool HairObject::HasRootTM(int guideLevel) { return HoldsRootTransforms(*GetHair(guideLevel)); }

// Types 0 and 1 count the per-strand and per-vertex channels of the first guide level, and type 2
// the maps of the distribution mesh. Without guides the answer is 0 for type 2 as well.
// ChannelName and GetPointData number the types the same way.
int HairObject::NumChannels(int type, int)
{
    Hair* own = GetHair(true);
    if (!own->GetGuides())
        return 0;
    switch (type) {
    case 0:
    case 1: {
        Hair* below = GetHair(1);
        TAVRIN_CHECK_LOGIC(below != nullptr, "Assert failed");
        return below->GetStrandChannelCount(type == 0 ? IHair::StrandDataType::PerStrand : IHair::StrandDataType::PerVertex);
    }
    case 2:
        return distributionMesh ? distributionMesh->getNumMaps() : 0;
    default:
        return 0;
    }
}

const wchar_t* HairObject::ChannelName(int type, int index, int)
{
    Hair* own = GetHair(true);
    // Negative types are turned away here and those above 2 further down, so the choice between
    // per-strand and per-vertex only ever sees 0 or 1.
    if (!own->GetGuides() || type < 0)
        return nullptr;
    if (type == 2)
        return MapChannelName(distributionMesh, index);
    if (type > 2)
        return nullptr;
    Hair* below = GetHair(1);
    TAVRIN_CHECK_LOGIC(below != nullptr, "Assert failed");
    StrandChannelName name;
    if (!below->GetStrandChannelNames(type == 0 ? IHair::StrandDataType::PerStrand : IHair::StrandDataType::PerVertex, index,
                                      1, &name))
        return nullptr;
    // The name was read into a local that ends with this call, so the caller gets the pointer
    // SharedChannelName returns.
    return SharedChannelName(name.name);
}

// For types 0 and 1 the value is read from a guide: the strand's dependency names the guide, and
// the channel is read there. Type 2 reads the distribution mesh instead. Whatever cannot be read
// comes back as 0.
float HairObject::GetPointData(int type, int channel, int strand, int point, int)
{
    Hair* own = GetHair(true);
    if (!own->GetGuides() || !own->HasGuideDependency())
        return 0.0f;
    if (strand < 0 || strand >= own->GetStrandCount()) {
        TAVRIN_LOG_ERROR("KavrGuideHair::GetPointData() Root index is invalid.");
        return 0.0f;
    }
    if (type == 2)
        return MapChannelValueAt(distributionMesh, *own, channel, strand, point);
    if (type != 0 && type != 1)
        return 0.0f;
    Hair* below = GetHair(1);
    TAVRIN_CHECK_LOGIC(below != nullptr, "Assert failed");
    // Only the first guide of the dependency is used; values are not blended over several guides.
    const int guide = own->GetGuideDependency(strand).guideIndex[0];
    float value = 0.0f;
    if (type == 0) {
        below->GetStrandChannelData(IHair::StrandDataType::PerStrand, channel, guide, 1, &value);
        return value;
    }
    int32_t first = 0;
    // Per-vertex data is indexed over the whole guide hair, so the point is added to the guide's
    // first vertex: for a guide that starts at vertex 120, point 3 reads entry 123.
    if (below->GetStrandFirstVertexIndices(guide, 1, &first))
        below->GetStrandChannelData(IHair::StrandDataType::PerVertex, channel, first + point, 1, &value);
    return value;
}

// ---- display ----

int HairObject::Display(TimeValue t, INode* node, ViewExp* vpt, int)
{
    Hair* shown = GetHair(true);
    if (IsViewportDisplayDisabled() || shown->GetStrandCount() == 0 || !vpt || !node)
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    // Kept so that it can be put back after drawing; whatever is drawn next in this window would
    // otherwise land in this node's space.
    const Matrix3 saved = gw->getTransform();
    gw->setTransform(node->GetObjectTM(t));
    SetStrandColors(gw, node);
    const Matrix3 view = vpt->GetAffineTM();
    shown->DisplayStrands(*gw, &view);
    gw->setTransform(saved);
    return 0;
}

int HairObject::HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt)
{
    if (IsViewportDisplayDisabled() || !vpt || !node)
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    HitRegion region;
    MakeHitRegion(region, type, crossing, HairPickEpsilon, p);
    gw->setTransform(node->GetObjectTM(t));
    // With HIT_ABORTONHIT the test may stop at the first strand hit, which is enough for a caller
    // that only wants a yes or no.
    return GetHair(true)->HitTestStrands(*gw, region, (flags & HIT_ABORTONHIT) != 0) ? 1 : 0;
}

void HairObject::GetDeformBBox(TimeValue, Box3& box, Matrix3*, BOOL)
{
    // The box stays empty for hair without vertices. The strands are read as last updated, in
    // object space; no update is started from here.
    box.Init();
    if (hair->GetVertexCount() == 0)
        return;
    box = ToHostBox(hair->GetBoundingBox());
}

void HairObject::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) { GetDeformBBox(t, box, nullptr, FALSE); }

void HairObject::GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) { WorldBoxOf(t, node, vpt, box); }

// Picks who draws. With polygon hair off, the host calls Display. Up to the limit, items are made
// for each view, so the mesh can follow each camera; above it, one set serves the node. With a
// limit of 1000, 1000 strands go per view and 1001 per node.
int HairObject::GetObjectDisplayRequirement() const
{
    if (GetUsePolygonViewportHair() == 0)
        return ObjectDisplayRequireLegacyDisplayMode;
    return hair->GetStrandCount() <= GetMaxPolygonViewportHairFaceCameraKey() ? ObjectDisplayRequireUpdatePerViewItems
                                                                             : ObjectDisplayRequireDefault;
}

namespace {

// The camera's place is the translation of the inverted view matrix, carried into the node's space
// by the node's inverse. With the node moved to (10, 0, 0) and the camera at (10, 0, 50), the
// result is (0, 0, 50). Without a live view or a node it is the origin.
Point3 HairViewPointOf(ViewExp* view, INode* node, TimeValue t)
{
    if (!view || !view->IsAlive() || !node)
        return Point3(0.0f, 0.0f, 0.0f);
    Matrix3 affine = view->GetAffineTM();
    affine.Invert();
    Matrix3 nodeInverse = node->GetNodeTM(t);
    nodeInverse.Invert();
    return affine.GetTrans() * nodeInverse;
}

}  // namespace

bool HairObject::UpdatePerNodeItems(const UpdateDisplayContext& context, UpdateNodeContext& node, IRenderItemContainer& items)
{
    // In the other modes there is nothing to do here, and that counts as success.
    if (GetObjectDisplayRequirement() != ObjectDisplayRequireDefault)
        return true;
    // These items are not tied to one view, so the active view's camera sets the view point.
    return UpdateItems(context, items, node.GetNode(), &GetCOREInterface()->GetActiveViewExp());
}

bool HairObject::UpdatePerViewItems(const UpdateDisplayContext& context, UpdateNodeContext& node, UpdateViewContext& view,
                                    IRenderItemContainer& items)
{
    if (GetObjectDisplayRequirement() != ObjectDisplayRequireUpdatePerViewItems)
        return false;
    return UpdateItems(context, items, node.GetNode(), view.GetView());
}

void HairObject::PrepareMeshGenerator()
{
    Hair* shown = GetHair(true);
    // What is drawn is read as it is: a drawing never changes the hair it draws.
    meshGenerator->storesHairInObjectSpace = false;
    meshGenerator->SetHair(shown, this);
    meshGenerator->Prepare();
    const int32_t channels = shown->GetTextureCoordinateChannelCount();
    meshGenerator->mappingChannelCount = channels;
    // One entry for each channel, so the list is as long as the mappingChannelCount set above.
    meshGenerator->MapChannelTypes(std::vector<int32_t>(static_cast<size_t>(channels), 5));
}

void HairObject::BuildViewportMesh(const Point3* viewPoint, const std::unordered_set<int32_t>* hidden, bool counted)
{
    // CatchUpViewportMesh passes false, because UpdateItems does the counting for redraws.
    if (counted)
        ++viewportMeshBuilds;
    PrepareMeshGenerator();
    const Vector3 at = viewPoint ? HairToVector(*viewPoint) : Vector3(0.0f);
    // Every vertex and face is replaced; strands that give no mesh leave it empty.
    Mesh& mesh = ChangeableViewportMesh(false);
    // An unshared mesh comes back with its old contents, so it is emptied here.
    mesh.setNumFaces(0);
    mesh.setNumVerts(0);
    ViewportMeshWriter writer(mesh);
    meshGenerator->GenerateMesh(writer, viewPoint ? &at : nullptr, hidden);
    // Every later pass lays the strands out anew.
    meshGenerator->ReleaseLayout();
    meshedHiddenIds = hidden ? *hidden : std::unordered_set<int32_t>();
    // The two sets part ways later: UpdateItems changes meshedHiddenIds at a redraw, while this
    // one goes on describing what viewportMesh really holds.
    wholeMeshHiddenIds = meshedHiddenIds;
    // Only a mesh with faces is worth freeing before a render.
    ListenForRenders(mesh.getNumFaces() > 0);
}

// The caller shares the mesh rather than getting a copy; while it holds the pointer, the object
// makes its changes in another Mesh.
std::shared_ptr<Mesh> HairObject::SharedViewportMesh()
{
    CatchUpViewportMesh();
    return viewportMesh;
}

// Brings the whole mesh to the state of the last redraw, by the cheaper of two ways. If the same
// strands are hidden and the vertex count agrees, say 8000 in both, the faces are kept and only
// the vertices move. A generator without hair, an empty mesh, another hidden set or another count,
// say 8200, means a full build.
void HairObject::CatchUpViewportMesh()
{
    if (!viewportMeshBehind)
        return;
    viewportMeshBehind = false;
    const std::unordered_set<int32_t>* leaveOut = drawnHiddenIds.empty() ? nullptr : &drawnHiddenIds;
    // The redraw laid the strands out as they are now: a mesh of another size is built anew.
    const bool rebuild = !meshGenerator->HasHair() || viewportMesh->getNumFaces() == 0 ||
                         drawnHiddenIds != wholeMeshHiddenIds ||
                         static_cast<uint32_t>(viewportMesh->getNumVerts()) != meshGenerator->meshVertexCount;
    if (rebuild) {
        // Uses the view point and hidden strands noted by that redraw, so the whole mesh matches
        // the chunks on screen.
        BuildViewportMesh(&drawnViewPoint, leaveOut, false);
        return;
    }
    MoveViewportMeshVertices(HairToVector(drawnViewPoint), leaveOut);
    // The vertices moved while the faces stayed, so whatever the mesh had cached from the old
    // positions must go.
    ChangeableViewportMesh(true).InvalidateGeomCache();
    meshGenerator->ReleaseLayout();
}

void HairObject::ListenForRenders(bool listen)
{
    // A repeated call does nothing, so callers may call this after each build without registering
    // twice.
    if (listen == listensForRenders)
        return;
    listensForRenders = listen;
    // The listener taken off is the one put on: the plug-in's copy of this code and a program's
    // own (tests link both) each have their own function.
    if (listen) {
        renderListener = OnRenderEvaluation;
        RegisterNotification(renderListener, this, NOTIFY_RENDER_PREEVAL);
    } else {
        UnRegisterNotification(renderListener, this, NOTIFY_RENDER_PREEVAL);
    }
}

// param is the object given when registering. Freeing the mesh also takes this listener off; it
// goes back on when a mesh with faces is next built or taken over.
void HairObject::OnRenderEvaluation(void* param, NotifyInfo*)
{
    // A render evaluates the stack anew, beside this object until the new result replaces it: its
    // viewport mesh, several times the strands, would sit there unused. The next redraw builds it.
    static_cast<HairObject*>(param)->InvalidateMeshCache(true);
}

void HairObject::MoveViewportMeshVertices(const Vector3& viewPoint, const std::unordered_set<int32_t>* hidden)
{
    // Those of strands the generator does not mesh stay where they were.
    ViewportMeshWriter writer(ChangeableViewportMesh(true));
    meshGenerator->UpdateVertices(writer, &viewPoint, hidden);
}

// Copy on write. While the object is the sole owner, it gets its mesh back as it is. Once someone
// else shares it, the object moves to a new Mesh, a copy if keep is set and an empty one if not,
// and the other holder keeps the old. Pass false only if everything is about to be replaced.
Mesh& HairObject::ChangeableViewportMesh(bool keep)
{
    if (viewportMesh.use_count() > 1)
        viewportMesh = keep ? std::make_shared<Mesh>(*viewportMesh) : std::make_shared<Mesh>();
    return *viewportMesh;
}

// One redraw: update the strands, gather the hidden ones, prepare the generator if needed, plan
// the chunks, note what was drawn for a later catch-up, then hand the chunks to the items. Without
// polygon hair it stops after the update and adds no items.
bool HairObject::UpdateItems(const UpdateDisplayContext& context, IRenderItemContainer& items, INode* node, ViewExp* view)
{
    const TimeValue t = context.GetDisplayTime();
    const Point3 viewPoint = HairViewPointOf(view, node, t);
    UpdateHair(t);
    if (GetUsePolygonViewportHair() != 1)
        return true;
    Hair* shown = GetHair(true);
    // A set, so that neither order nor repeats matter when it is compared with the last redraw's.
    std::unordered_set<int32_t> hidden;
    if (const int32_t count = shown->GetHiddenStrandIdCount(); count > 0) {
        std::vector<int32_t> ids(static_cast<size_t>(count));
        shown->GetHiddenStrandIds(0, count, ids.data());
        hidden.insert(ids.begin(), ids.end());
    }
    const std::unordered_set<int32_t>* leaveOut = hidden.empty() ? nullptr : &hidden;
    // Asked before the preparation, which gives the generator its hair.
    const bool first = !meshGenerator->HasHair();
    if (first)
        PrepareMeshGenerator();
    else if (meshGenerator->meshedStrandCount == 0)
        meshGenerator->Prepare();
    // A build as the whole mesh counted one: the first, and whenever the strands left out or the
    // count of all strands' vertices changed (the count alone stays when strands are hidden).
    if (first || meshGenerator->meshVertexCount == 0 || hidden != meshedHiddenIds || !meshGenerator->HasSameVertexCount())
        ++viewportMeshBuilds;
    // Must follow the comparison above, or a change of hidden strands would never be seen.
    meshedHiddenIds = hidden;
    if (!first) {
        lastCameraPosition = viewPoint;
        isViewportMeshBuilt = true;
    }
    // The items take chunks written from the hair as they are drawn, not a whole mesh several
    // times the strands' size; the whole mesh catches up only when someone asks for it.
    const Vector3 at = HairToVector(viewPoint);
    // Planned before CopyForChunks, so that the copy comes from a generator that has already laid
    // out these strands.
    std::vector<StrandMeshChunk> chunks = meshGenerator->PlanMeshChunks(&at, leaveOut, TrianglesPerViewportChunk);
    auto drawn = std::make_shared<HairMeshChunks>(*this, meshGenerator->CopyForChunks(), std::move(chunks));
    // Held weakly: the items own the chunks, and the object only needs to recognise its latest
    // redraw when GetWholeMesh asks.
    drawnChunks = drawn;
    // This view point, the hidden ids and the flag are what CatchUpViewportMesh needs to make the
    // same picture as a whole mesh.
    drawnViewPoint = viewPoint;
    drawnHiddenIds = hidden;
    viewportMeshBehind = true;
    GenerateMeshRenderItemsContext generation;
    generation.GenerateDefaultContext(context);
    GenerateMeshRenderItems(std::shared_ptr<const ChunkedMesh>(std::move(drawn)), generation, items);
    return true;
}

void HairObject::SetMeshGeneratorHair(MeshFromHairGenerator& source)
{
    meshGenerator->CopyPreparedState(source, GetHair(true), this);
}

// Copies the mesh, the strands' mesh and the generator out together, because the generator's state
// describes that very mesh. TakeOverViewportMesh puts the three into an object.
void HairObject::KeepViewportMesh(Mesh& mesh, StrandMesh& strands, MeshFromHairGenerator& builder) const
{
    // Called right after EnsureViewportMesh, with nothing drawn in chunks since.
    mesh = *viewportMesh;
    strands = *strandMesh;
    builder = *meshGenerator;
}

void HairObject::TakeOverViewportMesh(const Mesh& mesh, const StrandMesh& strands, const MeshFromHairGenerator& builder)
{
    // A builder that never meshed has nothing to hand over: this object builds its own.
    if (!builder.HasHair())
        return;
    ChangeableViewportMesh(false) = mesh;
    *strandMesh = strands;
    *meshGenerator = builder;
    // Set again because the assignment brought the builder's own setting with it.
    meshGenerator->storesHairInObjectSpace = false;
    wholeMeshHiddenIds = meshedHiddenIds;
    // The mesh taken over is current; a catch-up still pending from an earlier redraw would
    // replace it.
    viewportMeshBehind = false;
    ListenForRenders(mesh.getNumFaces() > 0);
    // Has to come after the assignment, which also copied the builder's link to its hair; from
    // here on the generator reads this object's strands.
    meshGenerator->SetHair(GetHair(true), this);
}

// Builds only while the generator has no hair, so repeated calls cost nothing. There is no view
// yet, so the mesh is generated without a view point and with no strands left out.
void HairObject::EnsureViewportMesh()
{
    if (GetUsePolygonViewportHair() == 1 && !meshGenerator->HasHair())
        BuildViewportMesh(nullptr, nullptr);
}

// With freeMesh false only the generator is reset and the mesh stays; FreeChannels uses that form
// when the mesh has no faces.
void HairObject::InvalidateMeshCache(bool freeMesh)
{
    meshGenerator->Reset();
    if (freeMesh) {
        // A new mesh, rather than the old one emptied, gives its memory back.
        viewportMesh = std::make_shared<Mesh>();
        *strandMesh = StrandMesh();
        ListenForRenders(false);
        // Nothing to catch up with: items drawn before keep their own.
        viewportMeshBehind = false;
        // Items drawn earlier no longer match the object's latest redraw, so a whole mesh asked of
        // them is built on their own side.
        drawnChunks.reset();
    }
}

// ---- deformation ----

int HairObject::NumPoints() { return GetHair(true)->GetVertexCount(); }

Point3 HairObject::GetPoint(int i) { return GetVertT(i, 0); }

void HairObject::SetPoint(int i, const Point3& p)
{
    const Vector3 v = HairToVector(p);
    GetHair(true)->SetVertices(i, 1, &v, IHair::CoordinateSpace::Object);
}

// Counts strands as faces, not the triangles of the viewport mesh: 500 strands of 10 vertices
// report 500 faces and 5000 vertices.
int HairObject::PolygonCount(TimeValue, int& numFaces, int& numVerts)
{
    Hair* own = GetHair(true);
    numFaces = own->GetStrandCount();
    numVerts = own->GetVertexCount();
    return 1;
}

// ---- conversion ----

int HairObject::CanConvertToType(Class_ID id)
{
    // ConvertToType tests the same three ids and the two lists must stay alike, or the object
    // would promise a conversion it does not make.
    if (id == defObjectClassID || id == HairObjectClassId || id == StrandsInputTypeClassId)
        return 1;
    return StrandsObject::CanConvertToType(id);
}

Object* HairObject::ConvertToType(TimeValue t, Class_ID id)
{
    // These ids return this very object, not a new one, so a caller must compare pointers before
    // deleting the result.
    if (id == defObjectClassID || id == HairObjectClassId || id == StrandsInputTypeClassId)
        return this;
    return StrandsObject::ConvertToType(t, id);
}

// Puts the current strands into a new baked object, which no longer depends on this one's updates.
// The hair and the display fraction are set before UpdateHair, so that the update already works
// with both.
Object* HairObject::CollapseObject()
{
    auto* baked = static_cast<BakedHairObject*>(
        static_cast<Object*>(GetCOREInterface()->CreateInstance(GEOMOBJECT_CLASS_ID, BakedHairObjectClassId)));
    TAVRIN_CHECK_LOGIC(baked != nullptr, "Assert failed");
    IParamBlock2* block = baked->GetParamBlock(0);
    TAVRIN_CHECK_LOGIC(block != nullptr, "Assert failed");
    baked->SetHair(*GetHair(true));
    block->SetValue(BakedHairObject::Parameter_DisplayFraction, 0, 1.0f);
    baked->UpdateHair(GetCOREInterface()->GetTime());
    return baked;
}

// ---- channels ----

void HairObject::CopyValidity(HairObject& from, ChannelMask channels) { validity.CopyFrom(from.validity, channels); }

void HairObject::ShallowCopy(Object* from, ChannelMask channels)
{
    StrandsObject::ShallowCopy(from, channels);
    // A source that is not a hair object gives only what the base class copied; past this test the
    // cast down is valid.
    if (!from || from == this || !from->IsSubClassOf(HairObjectClassId))
        return;
    auto* source = static_cast<HairObject*>(from);
    // Renewed before the channels change, so chunks from earlier redraws stop reading them.
    hairToken = std::make_shared<int>(0);
    hair->ShallowCopy(*source->hair, channels);
    viewportFlags = source->viewportFlags;
    distributionMesh = source->distributionMesh;
    distributionMeshOwner = source->distributionMeshOwner;
    // The rendering properties travel with the geometry channel. They are taken only if the source
    // has some set, so a source without them leaves this object's own in place.
    if (channels & GEOM_CHANNEL) {
        if (source->defaultRenderingProperties.enabled)
            defaultRenderingProperties = source->defaultRenderingProperties;
        if (!source->groupRenderingProperties.empty())
            groupRenderingProperties = source->groupRenderingProperties;
    }
    // Validity is copied for the same channels as the hair, so the two go on describing the same
    // data.
    CopyValidity(*source, channels);
}

Object* HairObject::MakeShallowCopy(ChannelMask channels)
{
    HairObject* copy = CreateHairObject();
    if (copy)
        copy->ShallowCopy(this, channels);
    return copy;
}

void HairObject::NewAndCopyChannels(ChannelMask channels)
{
    StrandsObject::NewAndCopyChannels(channels);
    // With no channels asked for, the hair is untouched and earlier chunks stay usable, so the
    // token is kept.
    if (channels != 0) {
        hairToken = std::make_shared<int>(0);
        hair->NewAndCopyChannels(channels);
    }
}

void HairObject::FreeChannels(ChannelMask channels)
{
    // Locked channels belong to someone else and must not be freed here. With channels 0b110 and
    // locks 0b010, only 0b100 is freed.
    const ChannelMask owned = channels & ~GetChannelLocks();
    StrandsObject::FreeChannels(channels);
    if (owned != 0)
        hairToken = std::make_shared<int>(0);
    hair->FreeChannels(owned);
    // An empty whole mesh leaves nothing to update in place, so the generator starts over; a mesh
    // with faces keeps it.
    if (viewportMesh->getNumFaces() == 0)
        InvalidateMeshCache(false);
}

// ---- lifecycle ----

ReferenceTarget* HairObject::Clone(RemapDir& remap)
{
    HairObject* copy = CreateHairObject();
    if (!copy)
        return nullptr;
    // The clone gets the strands but no viewport mesh or generator state, so it builds its own
    // when first drawn.
    copy->hair->AssignFrom(*hair);
    copy->defaultRenderingProperties = defaultRenderingProperties;
    copy->distributionMeshOwner = distributionMeshOwner;
    copy->distributionMesh = distributionMesh;
    if (!groupRenderingProperties.empty())
        copy->groupRenderingProperties = groupRenderingProperties;
    // Comes after this class's own data, so that the base classes add theirs to a filled copy.
    BaseClone(this, copy, remap);
    return copy;
}



}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
