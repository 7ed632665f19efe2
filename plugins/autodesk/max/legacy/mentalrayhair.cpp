/*
 * Hands the hair of another scene node to mental ray through a helper object and a geometry
 * shader. The object's parameter block holds the source node and the settings; GetGeomShader ties
 * the shader to its object, and TranslateParameters then converts the source to strands, flattens
 * them into world-space arrays and passes the address of block_ to the render. Because those
 * arrays are in world space, RenderBegin sets the object's node to identity and RenderEnd puts it
 * back. Two render notifications unhide nodes beforehand and act as a fallback for the restoring,
 * through lists shared by the whole process.
 */
#include "plugins/autodesk/max/legacy/mentalrayhair.h"

#include <algorithm>

#include "hair/curvediagramdata.h"
#include "hair/strandhelpers.h"
#include "nativetools/assert.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/singleclickcreatemousecallback.h"

namespace MentalRay {

namespace {

namespace Max = Tavrin::Plugins::Autodesk::Max;
namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;

constexpr int kMrObjectRow = 42;
constexpr int kMrShaderRow = 43;
constexpr int kMrShaderLocalName = 9200;

// Nodes the pre-render pass unhid, and objects whose node RenderBegin moved: what the end of the
// render puts back.
std::vector<INode*>& MrUnhiddenNodes()
{
    static std::vector<INode*> nodes;
    return nodes;
}

// An entry does not own its object: RestoreAfterRender and the object's destructor take it out.
// The time is kept because the transform must be put back at the time it was replaced.
struct MrMoved {
    MentalRayObject* object;
    TimeValue t;
};
std::vector<MrMoved>& MrMovedObjects()
{
    static std::vector<MrMoved> moved;
    return moved;
}

// A node that is not on the list stays as it is, so calling this from both RenderEnd and the
// post-render notification hides a node once, and a node that was visible before the render is not
// hidden.
void MrHideAgain(INode* node)
{
    auto& nodes = MrUnhiddenNodes();
    const auto at = std::find(nodes.begin(), nodes.end(), node);
    if (at == nodes.end())
        return;
    nodes.erase(at);
    node->Hide(true);
}

void MrPostRender(void*, NotifyInfo*)
{
    // A render that ended without RenderEnd (aborted) still gets every node back.
    const auto moved = MrMovedObjects();
    // Works from a copy, as RestoreAfterRender erases from the list being walked.
    for (const MrMoved& m : moved)
        m.object->RestoreAfterRender(m.t);
    const auto unhidden = MrUnhiddenNodes();
    for (INode* node : unhidden)
        MrHideAgain(node);
}

void MrVisit(INode* node, std::vector<INode*>& found)
{
    for (int i = 0; i < node->NumberOfChildren(); ++i) {
        INode* child = node->GetChildNode(i);
        found.push_back(child);
        MrVisit(child, found);
    }
}

// The object belongs to the node's pipeline, so callers must not delete it, and another evaluation
// of the node may replace it.
Object* MrWorldObject(INode* node, TimeValue t)
{
    return node != nullptr ? node->EvalWorldState(t, TRUE).obj : nullptr;
}

// The conversion may give obj itself or a new object; a caller deletes the result just when it
// differs from obj.
Object* MrConvertToStrands(Object* obj, TimeValue t)
{
    if (obj == nullptr || !obj->CanConvertToType(Kv::StrandsInputTypeClassId))
        return nullptr;
    return obj->ConvertToType(t, Kv::StrandsInputTypeClassId);
}

// Point k of strand i in the object's space, through the strand's transform when it keeps them.
Point3 MrObjectPoint(Kv::StrandsObject& strands, int i, int k, bool rootTransforms)
{
    const Point3& p = strands.GetPointReference(i, k, 0);
    return rootTransforms ? strands.RootTM(i, 0).PointTransform(p) : p;
}

MentalRayObject::ObjectValidator& MrValidator()
{
    static MentalRayObject::ObjectValidator validator;
    return validator;
}

bool mrIconBuilt = false;
bool mrPreRenderRegistered = false;

}  // namespace

// ---------------------------------------------------------------- the shader map

ParamBlockDesc2& MentalRayShader::BlockDescription()
{
    // Built on the first call and kept for the life of the process. The constructor calls this
    // before MakeAutoParamBlocks, which needs the description in place.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "Parameters", 4, Max::TableDescriptor(kMrShaderRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        d->AddMap({0, 204, 438, 0, nullptr, 0});
        return d;
    }();
    return *desc;
}

// With loading true no block is made, because the loader or Clone supplies one through the
// reference.
MentalRayShader::MentalRayShader(bool loading)
{
    BlockDescription();
    if (!loading)
        if (ClassDesc2* desc = Max::TableDescriptor(kMrShaderRow))
            desc->MakeAutoParamBlocks(this);
}

MentalRayShader::~MentalRayShader() = default;

void MentalRayShader::GetClassName(MSTR& name, bool) const { name = GetString(437); }

BaseInterface* MentalRayShader::GetInterface(Interface_ID id)
{
    if (id == IMRSHADERTRANSLATION_INTERFACE_ID)
        return AsBaseInterface(static_cast<imrShaderTranslation*>(this));
    return Texmap::GetInterface(id);
}

// A target of another type is refused and leaves the present block in place; null clears it.
void MentalRayShader::SetReference(int i, RefTargetHandle target)
{
    if (i != 0)
        return;
    auto* block = dynamic_cast<IParamBlock2*>(target);
    if (target == nullptr || block != nullptr) {
        pblock = block;
        if (pblock != nullptr)
            pblock->SetOwner(this);
    }
}

Animatable* MentalRayShader::SubAnim(int i) { return i == 0 ? reinterpret_cast<Animatable*>(pblock) : nullptr; }

MSTR MentalRayShader::SubAnimName(int i, bool) { return i == 0 ? MSTR(GetString(4)) : MSTR(""); }

// The clone starts without a block and gets the remapped one. The owner is not copied:
// GetGeomShader of the object that uses the clone sets it.
ReferenceTarget* MentalRayShader::Clone(RemapDir& remap)
{
    auto* clone = new MentalRayShader(true);
    for (int i = 0; i < NumRefs(); ++i)
        clone->ReplaceReference(i, remap.CloneRef(GetReference(i)));
    clone->SetName(GetName());
    BaseClone(this, clone, remap);
    return clone;
}

// Cuts valid down to the time for which the choice of source node and that node's object hold.
// Without an owner there is no source to ask, and valid stays as it was.
void MentalRayShader::NarrowBySource(TimeValue t, Interval& valid)
{
    if (owner_ == nullptr || owner_->pblock == nullptr)
        return;
    INode* node = nullptr;
    owner_->pblock->GetValue(MentalRayObject::Hair, t, node, valid);
    if (Object* obj = MrWorldObject(node, t))
        valid &= obj->ObjectValidity(t);
}

void MentalRayShader::Update(TimeValue t, Interval& valid) { NarrowBySource(t, valid); }

void MentalRayShader::Reset()
{
    if (pblock != nullptr)
        pblock->ResetAll(TRUE, TRUE);
}

Interval MentalRayShader::Validity(TimeValue t)
{
    Interval valid = FOREVER;
    if (pblock != nullptr)
        valid &= pblock->GetValidity(t);
    NarrowBySource(t, valid);
    return valid;
}

float MentalRayShader::EvalMono(ShadeContext& sc)
{
    const AColor c = EvalColor(sc);
    return (c.r + c.g + c.b) / 3.0f;
}

// The name given here selects the shader whose parameters TranslateParameters fills by name, so
// the two have to agree.
imrShader* MentalRayShader::GetMRShader(imrShaderCreation& shaderCreation)
{
    MSTR name = GetName();
    if (name.isNull())
        GetClassName(name);
    return shaderCreation.CreateShader("kv_geo_hair", name.data());
}

void MentalRayShader::ReleaseMRShader()
{
    pointCounts_.clear();
    rootCoordinates_.clear();
    widthFactors_.clear();
    positions_.clear();
    motionVectors_.clear();
    // The block must never point into freed arrays: it follows them.
    UpdateHairDataBlock();
}

// Has to follow each change to the arrays, since assign and clear can move or empty them. The
// render is given the address of block_ itself, which stays put; an empty array is shown as null.
void MentalRayShader::UpdateHairDataBlock()
{
    block_.strandCount = static_cast<int32_t>(pointCounts_.size());
    block_.vertexCount = static_cast<int32_t>(positions_.size());
    block_.pointCounts = pointCounts_.empty() ? nullptr : pointCounts_.data();
    block_.rootCoordinates = rootCoordinates_.empty() ? nullptr : rootCoordinates_.data();
    block_.widthFactors = widthFactors_.empty() ? nullptr : widthFactors_.data();
    block_.positions = positions_.empty() ? nullptr : positions_.data();
    block_.motionVectors = motionVectors_.empty() ? nullptr : motionVectors_.data();
}

// Reads the settings, takes the source at t and, with motion blur, one frame later, then fills the
// arrays in two passes: a count to size them and a loop to write them. valid is narrowed on the
// way. The early exits leave the arrays of a previous call unchanged.
void MentalRayShader::TranslateParameters(imrTranslation&, imrShader* shader, TimeValue t, Interval& valid)
{
    if (owner_ == nullptr || owner_->pblock == nullptr)
        TAVRIN_FAIL("MentalRayShader::TranslateParameters");
    IParamBlock2* ownerBlock = owner_->pblock;
    INode* node = nullptr;
    ownerBlock->GetValue(MentalRayObject::Hair, t, node, valid);
    ownerBlock->GetValue(MentalRayObject::Approx, t, approx, valid);
    ownerBlock->GetValue(MentalRayObject::Degree, t, degree, valid);
    ownerBlock->GetValue(MentalRayObject::MaxDepth, t, maxDepth, valid);
    ownerBlock->GetValue(MentalRayObject::MaxSize, t, maxSize, valid);
    ownerBlock->GetValue(MentalRayObject::MoBlur, t, moBlur, valid);
    if (node == nullptr) {
        mprintf(L"Kavrilon MR Hair: No object to render\n");
        return;
    }

    // Everything made here is freed on every way out.
    Object* nextCopy = nullptr;
    Object* evaluated = nullptr;
    Object* converted = nullptr;
    // Holds references, so it sees the pointers as they stand at exit and not as they were here.
    // The evaluated object belongs to the node and is left alone.
    struct Cleanup {
        Object*& next;
        Object*& evaluated;
        Object*& converted;
        ~Cleanup()
        {
            if (next != nullptr)
                next->DeleteThis();
            if (converted != nullptr && converted != evaluated)
                converted->DeleteThis();
        }
    } cleanup{nextCopy, evaluated, converted};

    const TimeValue t1 = t + GetTicksPerFrame();
    if (moBlur == 1) {
        // The later frame comes first and is cloned, because evaluating the node again for t may
        // replace what this evaluation returned.
        Object* nextEvaluated = MrWorldObject(node, t1);
        if (nextEvaluated == nullptr) {
            mprintf(L"p_obj == 0\n");
            return;
        }
        Object* nextConverted = MrConvertToStrands(nextEvaluated, t1);
        if (nextConverted == nullptr) {
            mprintf(L"t_strObj == 0\n");
            return;
        }
        RemapDir remap;
        nextCopy = static_cast<Object*>(nextConverted->Clone(remap));
        if (nextConverted != nextEvaluated)
            nextConverted->DeleteThis();
        nextFrameTM = node->GetObjTMAfterWSM(t1);
    }
    evaluated = MrWorldObject(node, t);
    if (evaluated == nullptr) {
        mprintf(L"Kavrilon MR Hair: No compatible object to render\n");
        return;
    }
    converted = MrConvertToStrands(evaluated, t);
    if (converted == nullptr) {
        mprintf(L"t_strObj == 0\n");
        return;
    }
    auto* strands = static_cast<Kv::StrandsObject*>(converted);
    void* hair = converted->GetInterface(static_cast<ULONG>(Kv::LegacyMaxHairInterfaceId));
    auto* container = static_cast<Tavrin::Plugins::Kavrilon::IHairRenderingPropertiesContainer*>(
        converted->GetInterface(static_cast<ULONG>(Kv::RenderingPropertiesContainerInterfaceId)));
    auto* nextStrands = nextCopy != nullptr && nextCopy->GetInterface(static_cast<ULONG>(Kv::LegacyMaxHairInterfaceId)) != nullptr
                            ? static_cast<Kv::StrandsObject*>(nextCopy)
                            : nullptr;
    if (hair == nullptr || container == nullptr) {
        mprintf(L"hair == nullptr || renderingPropertiesContainer == nullptr\n");
        return;
    }

    // Used when the container has no properties for index 0. It is declared at this level because
    // props may point to it until the end of the function.
    Kv::KavrRenderData defaults;
    defaults.SetEnabled(true);
    defaults.SetRadius(0.5f);
    defaults.SetThicknessChannel(0);
    defaults.SetThicknessCurve(nullptr);
    const Tavrin::Plugins::Kavrilon::IHairRenderingProperties* props = container->GetRenderingProperties(0);
    if (props == nullptr)
        props = &defaults;

    valid &= evaluated->ObjectValidity(t);
    hairMat = node->GetMtl();
    hairTM = node->GetObjTMAfterWSM(t, &valid);

    if (shader == nullptr || pblock == nullptr) {
        UpdateHairDataBlock();
        return;
    }
    // A negative count is read as none. The total sizes the flat arrays once, and the write loop
    // below must count points the same way to stay inside them.
    const int strandCount = std::max(0, strands->NumRoots(0));
    int vertexCount = 0;
    for (int i = 0; i < strandCount; ++i)
        vertexCount += std::max(0, strands->NumPts(i, 0));
    imrShaderParamBlock* params = shader->GetParametersParamBlock();
    if (params == nullptr) {
        UpdateHairDataBlock();
        return;
    }
    // The pointer goes over in two 32-bit integer parameters: 0x0000000123456780 becomes 1 and
    // 0x23456780. The casts through uint32_t cut it into halves by bits, also when a half has its
    // top bit set.
    const auto address = reinterpret_cast<uint64_t>(&block_);
    const bool applies = props->IsEnabled();
    params->SetValue(params->FindParam("dataPointer1"), static_cast<int32_t>(static_cast<uint32_t>(address >> 32)), 0);
    params->SetValue(params->FindParam("dataPointer2"), static_cast<int32_t>(static_cast<uint32_t>(address & 0xFFFFFFFFu)), 0);
    // The radius is sent once for the whole hair, and the variation along it goes into
    // widthFactors_; with the properties disabled both stay at 1.
    params->SetValue(params->FindParam("globWidth"), applies ? props->GetRadius() : 1.0f, 0);
    params->SetValue(params->FindParam("approx"), approx, 0);
    params->SetValue(params->FindParam("degree"), degree, 0);
    params->SetValue(params->FindParam("maxDepth"), maxDepth, 0);
    params->SetValue(params->FindParam("maxSize"), maxSize, 0);
    params->SetValue(params->FindParam("hairMat"), hairMat, 0);

    pointCounts_.assign(static_cast<size_t>(strandCount), 0);
    rootCoordinates_.assign(static_cast<size_t>(strandCount), Point3(0.0f, 0.0f, 0.0f));
    widthFactors_.assign(static_cast<size_t>(vertexCount), 1.0f);
    positions_.assign(static_cast<size_t>(vertexCount), Point3(0.0f, 0.0f, 0.0f));
    // Without motion blur the array stays empty, which the block shows as a null pointer; zeros
    // stand for hair that does not move.
    if (moBlur != 0)
        motionVectors_.assign(static_cast<size_t>(vertexCount), Point3(0.0f, 0.0f, 0.0f));
    else
        motionVectors_.clear();
    Tab<Point3> uvws;
    strands->GetRootUVWs(uvws, 0);
    const Tavrin::Kavrilon::StrandChannel channel = Tavrin::Kavrilon::UnpackStrandChannel(props->GetThicknessChannel());
    const Tavrin::Plugins::Kavrilon::CurveDiagramData* curve = props->GetThicknessCurve();

    // Motion is read only from a next frame of the same strands and point counts; another topology
    // keeps every vertex still.
    bool sameTopology = nextStrands != nullptr && nextStrands->NumRoots(0) == strandCount;
    for (int i = 0; sameTopology && i < strandCount; ++i)
        sameTopology = nextStrands->NumPts(i, 0) == strands->NumPts(i, 0);
    const bool rootTransforms = strands->HasRootTM(0);
    const bool nextRootTransforms = nextStrands != nullptr && nextStrands->HasRootTM(0);

    // d runs on across strands: with 4 points in the first strand, the second begins at index 4.
    // The start of a strand is therefore the sum of the pointCounts_ before it.
    size_t d = 0;
    for (int i = 0; i < strandCount; ++i) {
        const int n = std::max(0, strands->NumPts(i, 0));
        pointCounts_[static_cast<size_t>(i)] = n;
        // A hair with fewer root coordinates than strands gives the others (0, 0, 0).
        if (i < uvws.Count())
            rootCoordinates_[static_cast<size_t>(i)] = uvws[i];
        // A strand of one point is its root: the curve reads it there.
        const float step = n > 1 ? 1.0f / static_cast<float>(n - 1) : 0.0f;
        for (int k = 0; k < n; ++k, ++d) {
            float w = 1.0f;
            if (applies) {
                // The curve is read from 0 at the root to 1 at the tip, in steps of 0.25 for 5
                // points. A curve value of 0.8 and a channel value of 0.5 give 0.4; a missing one
                // counts as 1.
                if (curve != nullptr)
                    w = curve->Evaluate(static_cast<float>(k) * step);
                if (channel.type != Tavrin::Kavrilon::StrandChannelType_None)
                    w *= strands->GetPointData(channel.type, static_cast<int>(channel.index), i, k, 0);
            }
            const Point3 p = hairTM.PointTransform(MrObjectPoint(*strands, i, k, rootTransforms));
            widthFactors_[d] = w;
            positions_[d] = p;
            if (moBlur != 0 && sameTopology) {
                // The next frame brings its own root transforms and node transform, so the vector
                // covers the bending of the strand and the movement of the node together. It is
                // the whole displacement over one frame.
                const Point3 q = nextFrameTM.PointTransform(MrObjectPoint(*nextStrands, i, k, nextRootTransforms));
                motionVectors_[d] = q - p;
            }
        }
    }
    // Comes last, because the assigns above may have moved the arrays the block pointed at.
    UpdateHairDataBlock();
}

// ---------------------------------------------------------------- the object

ParamBlockDesc2& MentalRayObject::BlockDescription()
{
    // The control numbers belong to dialog 203. Shader has no control and is set by the
    // constructor, so it does not show in the rollout.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 4, Max::TableDescriptor(kMrObjectRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        d->AddMap({0, 203, 431, 0, nullptr, 0});
        d->AddParam(Shader, "shader", TYPE_TEXMAP, P_SUBANIM, kMrShaderLocalName);
        d->AddParam(Hair, "hair", TYPE_INODE, P_SUBANIM, 432).Control(TYPE_PICKNODEBUTTON, {1165}).Validator(&MrValidator());
        d->AddParam(Approx, "approx", TYPE_INT, P_ANIMATABLE, 1180).Default(1).Range(0, 99).Spinner(EDITTYPE_INT, 1180, 1181, 1.0f);
        d->AddParam(Degree, "degree", TYPE_INT, P_ANIMATABLE, 1141).Default(2).Range(1, 3).Spinner(EDITTYPE_INT, 1141, 1142, 1.0f);
        d->AddParam(MaxDepth, "maxDepth", TYPE_INT, P_ANIMATABLE, 1142)
            .Default(24)
            .Range(1, 999999999)
            .Spinner(EDITTYPE_INT, 1182, 1183, 1.0f);
        d->AddParam(MaxSize, "maxSize", TYPE_INT, P_ANIMATABLE, 1143)
            .Default(5)
            .Range(1, 999999999)
            .Spinner(EDITTYPE_INT, 1143, 1144, 1.0f);
        d->AddParam(MoBlur, "moBlur", TYPE_BOOL, P_ANIMATABLE, 433).Default(0).Control(TYPE_SINGLECHECKBOX, {1001});
        d->AddParam(UnhideWhenRendering, "unhideWhenRendering", TYPE_BOOL, 0, 517).Default(1).Control(TYPE_SINGLECHECKBOX, {1002});
        return d;
    }();
    return *desc;
}

Mesh& MentalRayObject::IconMesh()
{
    // One cube for the objects of this class, used for display, picking, bounds and as the render
    // mesh, so callers must not change or delete it.
    static Mesh mesh;
    if (!mrIconBuilt) {
        mrIconBuilt = true;
        mesh.setNumVerts(8);
        // The bits of i choose the signs of x, y and z: corner 5 is (4, -4, 4).
        for (int i = 0; i < 8; ++i)
            mesh.setVert(i, (i & 1) ? 4.0f : -4.0f, (i & 2) ? 4.0f : -4.0f, (i & 4) ? 4.0f : -4.0f);
        const int quads[6][4] = {{0, 2, 3, 1}, {2, 0, 4, 6}, {3, 2, 6, 7}, {1, 3, 7, 5}, {0, 1, 5, 4}, {4, 5, 7, 6}};
        mesh.setNumFaces(12);
        // Each quad becomes two triangles along the diagonal from its first to its third corner.
        // One smoothing group per side keeps the cube's edges sharp when the normals are built.
        for (int q = 0; q < 6; ++q) {
            const DWORD group = 1u << q;
            Face& a = mesh.faces[static_cast<size_t>(2 * q)];
            Face& b = mesh.faces[static_cast<size_t>(2 * q + 1)];
            a.setVerts(quads[q][0], quads[q][1], quads[q][2]);
            b.setVerts(quads[q][2], quads[q][3], quads[q][0]);
            a.setSmGroup(group);
            b.setSmGroup(group);
            a.setMatID(0);
            b.setMatID(0);
        }
        mesh.buildNormals();
        mesh.BuildStripsAndEdges();
    }
    return mesh;
}

// A new object makes its block first and then its shader, which is stored in that block; a loaded
// or cloned one receives its block through the reference instead.
MentalRayObject::MentalRayObject(bool loading)
{
    BlockDescription();
    IconMesh();
    if (!loading) {
        if (ClassDesc2* desc = Max::TableDescriptor(kMrObjectRow))
            desc->MakeAutoParamBlocks(this);
        auto* shader = static_cast<Texmap*>(static_cast<ReferenceTarget*>(
            GetCOREInterface()->CreateInstance(TEXMAP_CLASS_ID, MentalRayShaderClassId)));
        if (shader == nullptr)
            TAVRIN_FAIL("MentalRayObject::MentalRayObject");
        if (pblock != nullptr)
            pblock->SetValue(Shader, 0, reinterpret_cast<ReferenceTarget*>(shader));
    }
    // The first object made registers the callbacks for the whole process. They are given no
    // object pointer, so they do not depend on that object staying alive.
    if (!mrPreRenderRegistered) {
        mrPreRenderRegistered = true;
        RegisterNotification(&UnhideMentalRayNodes, nullptr, NOTIFY_PRE_RENDER);
        RegisterNotification(&MrPostRender, nullptr, NOTIFY_POST_RENDER);
    }
}

MentalRayObject::~MentalRayObject()
{
    // The post-render pass would otherwise call into a destroyed object.
    auto& moved = MrMovedObjects();
    moved.erase(std::remove_if(moved.begin(), moved.end(), [this](const MrMoved& m) { return m.object == this; }),
                moved.end());
    // The shader can live on after this object, so its back pointer is cleared, unless another
    // object has become its owner meanwhile.
    if (Texmap* shader = pblock != nullptr ? static_cast<Texmap*>(pblock->GetReferenceTarget(Shader)) : nullptr)
        if (auto* mr = dynamic_cast<MentalRayShader*>(shader); mr != nullptr && mr->Owner() == this)
            mr->SetOwner(nullptr);
}

void MentalRayObject::GetClassName(MSTR& name, bool) const { name = GetString(430); }

MSTR MentalRayObject::GetObjectName() { return MSTR(GetString(430)); }

BaseInterface* MentalRayObject::GetInterface(Interface_ID id)
{
    if (id == IMRGEOMSHADERTRANSLATION_INTERFACE_ID)
        return AsBaseInterface(static_cast<imrGeomShaderTranslation*>(this));
    return GeomObject::GetInterface(id);
}

void MentalRayObject::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    if (ClassDesc2* desc = Max::TableDescriptor(kMrObjectRow))
        desc->BeginEditParams(ip, this, flags, prev);
    editing = true;
}

void MentalRayObject::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    if (!editing)
        return;
    if (ClassDesc2* desc = Max::TableDescriptor(kMrObjectRow))
        desc->EndEditParams(ip, this, flags, next);
}

void MentalRayObject::SetReference(int i, RefTargetHandle target)
{
    if (i != 0)
        return;
    pblock = reinterpret_cast<IParamBlock2*>(target);
    if (pblock != nullptr)
        pblock->SetOwner(this);
}

Animatable* MentalRayObject::SubAnim(int i) { return i == 0 ? reinterpret_cast<Animatable*>(pblock) : nullptr; }

MSTR MentalRayObject::SubAnimName(int i, bool) { return i == 0 ? MSTR(GetString(4)) : MSTR(""); }

ReferenceTarget* MentalRayObject::Clone(RemapDir& remap)
{
    auto* clone = new MentalRayObject(true);
    for (int i = 0; i < NumRefs(); ++i)
        clone->ReplaceReference(i, remap.CloneRef(GetReference(i)));
    BaseClone(this, clone, remap);
    return clone;
}

// Answers 0 when no node uses this object. The entry in the shared list lets the post-render pass
// undo the move when RenderEnd does not come.
int MentalRayObject::RenderBegin(TimeValue t, ULONG)
{
    INode* node = Max::FindDependentNode(this);
    if (node == nullptr)
        return 0;
    // A second begin without an end keeps the first saved transform.
    if (movedNode == nullptr) {
        savedNodeTM = node->GetNodeTM(t);
        movedNode = node;
        MrMovedObjects().push_back({this, t});
    }
    // Identity, as the vertices already carry the hair node's world transform and would otherwise
    // be transformed twice.
    node->SetNodeTM(t, Matrix3());
    return 1;
}

// Clears movedNode at the end, so a second call finds nothing to restore; RenderEnd and the
// post-render pass can both come here.
void MentalRayObject::RestoreAfterRender(TimeValue t)
{
    auto& moved = MrMovedObjects();
    moved.erase(std::remove_if(moved.begin(), moved.end(), [this](const MrMoved& m) { return m.object == this; }),
                moved.end());
    if (movedNode != nullptr) {
        movedNode->SetNodeTM(t, savedNodeTM);
        MrHideAgain(movedNode);
    }
    movedNode = nullptr;
}

int MentalRayObject::RenderEnd(TimeValue t)
{
    INode* node = Max::FindDependentNode(this);
    if (node == nullptr)
        return 0;
    if (movedNode == nullptr || movedNode == node) {
        if (movedNode == nullptr)
            node->SetNodeTM(t, savedNodeTM);
        movedNode = node;
        RestoreAfterRender(t);
    } else {
        // The object has passed to another node since the begin, so the transform goes back to the
        // node it was taken from.
        RestoreAfterRender(t);
    }
    return 1;
}

// Setting the owner here is what TranslateParameters relies on, as it fails without one. A hidden
// source node gives no shader and so no hair.
Texmap* MentalRayObject::GetGeomShader()
{
    if (pblock == nullptr) {
        mprintf(L"Kavrilon MR Hair: No geometric shader detected\n");
        return nullptr;
    }
    INode* node = pblock->GetINode(Hair, 0);
    if (node != nullptr && node->IsHidden(0, TRUE))
        return nullptr;
    auto* shader = static_cast<Texmap*>(pblock->GetReferenceTarget(Shader, 0));
    if (shader == nullptr)
        return nullptr;
    if (auto* mr = dynamic_cast<MentalRayShader*>(shader))
        mr->SetOwner(this);
    return shader;
}

Interval MentalRayObject::ObjectValidity(TimeValue t)
{
    Interval valid = FOREVER;
    if (pblock == nullptr)
        return valid;
    INode* node = nullptr;
    pblock->GetValue(Hair, t, node, valid);
    if (Object* obj = MrWorldObject(node, t))
        valid &= obj->ObjectValidity(t);
    return valid;
}

Mesh* MentalRayObject::GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete)
{
    needDelete = FALSE;
    return &IconMesh();
}

namespace {

// Keeps the icon at one size on screen at different distances: a view 720 units wide at the icon
// and a non-scaling size of 1 give 2. Without a view the scale is 1.
float MrIconScale(const Matrix3& tm, ViewExp* vpt)
{
    return vpt != nullptr ? vpt->GetVPWorldWidth(tm.GetTrans()) * vpt->NonScalingObjectSize() / 360.0f : 1.0f;
}

Matrix3 MrIconTransform(TimeValue t, INode* node, ViewExp* vpt, float* scale = nullptr)
{
    Matrix3 tm = node->GetObjectTM(t);
    tm.NoScale();
    const float s = MrIconScale(tm, vpt);
    if (scale != nullptr)
        *scale = s;
    // Just the three axis rows are scaled; the fourth holds the position and must stay.
    if (s != 1.0f)
        for (int row = 0; row < 3; ++row)
            tm.SetRow(row, tm.GetRow(row) * s);
    return tm;
}

}  // namespace

int MentalRayObject::Display(TimeValue t, INode* node, ViewExp* vpt, int)
{
    if (node == nullptr || vpt == nullptr)
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    const Matrix3 tm = MrIconTransform(t, node, vpt);
    gw->setTransform(tm);
    const DWORD limits = gw->getRndLimits();
    gw->setRndLimits(GW_WIREFRAME | GW_TWO_SIDED | GW_EDGES_ONLY);
    // A frozen node that is not selected keeps the colour the window already has.
    if (node->Selected()) {
        gw->setColor(LINE_COLOR, GetUIColor(COLOR_SELECTION));
        gw->setColor(TEXT_COLOR, GetUIColor(COLOR_SELECTION));
    } else if (!node->IsFrozen()) {
        const DWORD wire = node->GetWireColor();
        // The colour is packed with red in the lowest byte: 0x0080FF gives red 1, green about 0.5
        // and blue 0.
        const Point3 colour((wire & 0xFF) / 255.0f, ((wire >> 8) & 0xFF) / 255.0f, ((wire >> 16) & 0xFF) / 255.0f);
        gw->setColor(LINE_COLOR, colour);
        gw->setColor(TEXT_COLOR, colour);
    }
    IconMesh().render(gw, nullptr, nullptr, COMP_ALL);
    const Point3 at(0.0f, 0.0f, 7.0f);
    gw->text(&at, "KvMR");
    gw->setRndLimits(limits);
    return 0;
}

int MentalRayObject::HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt)
{
    if (node == nullptr || vpt == nullptr)
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    HitRegion region;
    MakeHitRegion(region, type, crossing, 4, p);
    const DWORD limits = gw->getRndLimits();
    gw->setRndLimits((limits | GW_PICK) & ~GW_ILLUM);
    gw->setTransform(MrIconTransform(t, node, vpt));
    const BOOL hit = IconMesh().select(gw, nullptr, &region, (flags & HIT_ABORTONHIT) != 0 ? TRUE : FALSE);
    gw->setRndLimits(limits);
    return hit ? 1 : 0;
}

// Local means before the node's transform, so the scale from MrIconTransform is used and its
// matrix dropped. Without a node the cube's own size is given.
void MentalRayObject::GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box)
{
    float s = 1.0f;
    if (node != nullptr)
        MrIconTransform(t, node, vpt, &s);
    const Box3 icon = IconMesh().getBoundingBox();
    box = Box3(icon.pmin * s, icon.pmax * s);
}

// Boxing the transformed corners stays right under rotation, where transforming two extreme
// corners would not. The 8 matches the vertices IconMesh makes.
void MentalRayObject::GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box)
{
    box.Init();
    if (node == nullptr)
        return;
    const Matrix3 tm = MrIconTransform(t, node, vpt);
    Mesh& mesh = IconMesh();
    for (int i = 0; i < 8; ++i)
        box += tm.PointTransform(mesh.verts[static_cast<size_t>(i)]);
}

// No view is given, so the icon's screen scale is left out; a null tm leaves the corners in object
// space.
void MentalRayObject::GetDeformBBox(TimeValue, Box3& box, Matrix3* tm, BOOL)
{
    box.Init();
    Mesh& mesh = IconMesh();
    for (int i = 0; i < 8; ++i)
        box += tm != nullptr ? tm->PointTransform(mesh.verts[static_cast<size_t>(i)]) : mesh.verts[static_cast<size_t>(i)];
}

CreateMouseCallBack* MentalRayObject::GetCreateMouseCallBack() { return &Max::SingleClickCreateMouseCallBack::Instance(); }

BOOL MentalRayObject::ObjectValidator::Validate(PB2Value& v)
{
    auto* node = reinterpret_cast<INode*>(v.r);
    Object* obj = MrWorldObject(node, GetCOREInterface()->GetTime());
    return obj != nullptr && obj->CanConvertToType(Kv::StrandsInputTypeClassId) ? TRUE : FALSE;
}

BOOL MentalRayObject::ObjectValidator::Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex)
{
    auto* node = reinterpret_cast<INode*>(v.r);
    auto* object = dynamic_cast<MentalRayObject*>(owner);
    if (object != nullptr) {
        // Picking the present node again is refused, and so is the node that carries this object,
        // which would make the object depend on itself.
        if (object->pblock != nullptr && node == object->pblock->GetINode(id, 0, tabIndex))
            return FALSE;
        if (node != nullptr && node == Max::FindDependentNode(object))
            return FALSE;
    }
    return Validate(v);
}

// Nodes are gathered before being changed, and just the ones hidden until now are recorded, so the
// end of the render hides no node that was visible before.
void UnhideMentalRayNodes(void*, NotifyInfo*)
{
    INode* root = GetCOREInterface()->GetRootNode();
    if (root == nullptr)
        return;
    std::vector<INode*> nodes;
    MrVisit(root, nodes);
    for (INode* node : nodes) {
        auto* ref = reinterpret_cast<Animatable*>(node->GetObjectRef());
        auto* object = ref != nullptr && ref->ClassID() == MentalRayObjectClassId ? dynamic_cast<MentalRayObject*>(ref) : nullptr;
        if (object == nullptr || object->pblock == nullptr)
            continue;
        if (object->pblock->GetInt(MentalRayObject::UnhideWhenRendering, 0) == 1 && node->IsHidden(0, FALSE)) {
            node->Hide(false);
            MrUnhiddenNodes().push_back(node);
        }
    }
}

namespace {

void MrExtensionsChanged(void* param)
{
    auto* descriptor = static_cast<ClassDesc*>(param);
    DllDir& dir = GetCOREInterface()->GetDllDir();
    // A class that is not in the directory is left out; one that is there is removed and added
    // again, so that the host can take in a new answer from MentalRayObjectIsPublic.
    if (FindClassEntry(dir, descriptor->SuperClassID(), descriptor->ClassID()) != nullptr) {
        DeleteClass(dir, descriptor);
        AddClass(dir, descriptor);
    }
}

}  // namespace

// Answers 0 without the preferences interface. The descriptor goes along as the callback's
// parameter, which is how MrExtensionsChanged knows which class to refresh.
int MentalRayObjectIsPublic(ClassDesc* descriptor)
{
    MentalRayPreferences* preferences = AsMentalRayPreferences(GetCOREInterface(MentalRayPreferencesInterfaceId));
    if (preferences == nullptr)
        return 0;
    // Once: the preferences remember the registration (a host that installs them anew has none).
    if (!preferences->IsRegistered(&MrExtensionsChanged, descriptor))
        preferences->RegisterMRExtensionsActiveChangeCallback(&MrExtensionsChanged, descriptor);
    return preferences->GetMRExtensionsActive() ? 1 : 0;
}

namespace {

// Limits the map to the mental ray renderer, judged by class id.
class MrShaderRendererCompatibility final : public IMtlRender_Compatibility_MtlBase {
public:
    using IMtlRender_Compatibility_MtlBase::IMtlRender_Compatibility_MtlBase;
    bool IsCompatibleWithRenderer(ClassDesc& rendererClassDesc) override
    {
        return rendererClassDesc.ClassID() == MentalRayRendererClassId;
    }
    bool GetCustomMtlBrowserIcon() override { return false; }
};

}  // namespace

// Both objects bind to the descriptor of the first call; a later call with another descriptor
// changes nothing.
void AddShaderDescriptorInterfaces(ClassDesc& descriptor)
{
    // Bound once, for the life of the process, as the descriptor is.
    static imrShaderTranslation_ClassInfo classInfo(descriptor, imrShaderClassDesc_GeometryShader);
    static MrShaderRendererCompatibility compatibility(descriptor);
}

}  // namespace MentalRay
