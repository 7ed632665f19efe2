/*
 * Three modifiers of rising effect: one only records its calls, one shifts vertices along z, and
 * one replaces the object with a finer mesh. They share TestModifier, which sets up the parameter
 * block, logs evaluation times and handles cloning. Each constructor goes through Init with its
 * class descriptor, and each ModifyObject starts with Record.
 */
#include "platform/max/testing/testmodifiers.h"

#include <memory>
#include <vector>

#include "platform/max/core/hostclassdesc.h"
#include "platform/max/core/inode.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"

namespace testing_host {

namespace {

constexpr USHORT LOCAL_COUNT_CHUNK = 0x0100;

// Gives each modifier class a plain creation function of the form its class descriptor takes.
template <class Mod>
void* Make(BOOL loading)
{
    return new Mod(loading == TRUE);
}

ParamBlockDesc2* BlockFor(ClassDesc2* cd)
{
    // Init calls this for each new modifier, so the lookup keeps a class from getting a second
    // description.
    if (ParamBlockDesc2* known = cd->GetParamBlockDescByID(0))
        return known;
    // Kept for the life of the process, as the class descriptors that name them are.
    static std::vector<std::unique_ptr<ParamBlockDesc2>> descriptions;
    // Held by pointer so that a description stays at the same address when the vector grows.
    auto& desc = descriptions.emplace_back(std::make_unique<ParamBlockDesc2>(0, "params", 0, cd, P_AUTO_CONSTRUCT, 0));
    desc->AddParam(testmod_amount, "amount", TYPE_FLOAT, P_ANIMATABLE, 0).Default(0.0f).Range(-1e6f, 1e6f);
    return desc.get();
}

}  // namespace

ClassDesc2* GetPassThroughModDesc()
{
    static HostClassDesc desc("Pass Through", "PassThroughTest", OSM_CLASS_ID, kPassThroughModClassID,
                              Make<PassThroughModifier>, "Testing");
    return &desc;
}

ClassDesc2* GetOffsetModDesc()
{
    static HostClassDesc desc("Offset", "OffsetTest", OSM_CLASS_ID, kOffsetModClassID, Make<OffsetModifier>, "Testing");
    return &desc;
}

ClassDesc2* GetTessellateModDesc()
{
    static HostClassDesc desc("Tessellate", "TessellateTest", OSM_CLASS_ID, kTessellateModClassID,
                              Make<TessellateModifier>, "Testing");
    return &desc;
}

// The description is set up in either case, but a modifier made for loading or cloning gets no
// block of its own here; the loader or FinishClone supplies it.
void TestModifier::Init(ClassDesc2* desc, bool loading)
{
    BlockFor(desc);
    if (!loading)
        desc->MakeAutoParamBlocks(this);
}

void TestModifier::Record(TimeValue t)
{
    calls.push_back(t);
    // Counts evaluations that arrive while RequestEvaluation is still inside its notification.
    if (requesting)
        ++evaluationsWhileRequesting;
}

float TestModifier::Amount(TimeValue t, Interval& valid)
{
    float amount = 0.0f;
    // Without a block the amount is 0 and valid is left as the caller set it.
    if (pblock)
        pblock->GetValue(testmod_amount, t, amount, valid);
    return amount;
}

Interval TestModifier::LocalValidity(TimeValue t) { return pblock ? pblock->GetValidity(t) : FOREVER; }

void TestModifier::RequestEvaluation()
{
    requesting = true;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_MOD_EVAL);
    requesting = false;
}

ReferenceTarget* TestModifier::Clone(RemapDir& remap)
{
    // The class is picked by id, with the tessellating one as the fallback, so a subclass with
    // another id needs its own Clone, as ChannelModifier has. Create(TRUE) leaves the block out,
    // since FinishClone provides it.
    auto* clone = static_cast<TestModifier*>(
        ClassID() == kPassThroughModClassID ? GetPassThroughModDesc()->Create(TRUE)
        : ClassID() == kOffsetModClassID    ? GetOffsetModDesc()->Create(TRUE)
                                            : GetTessellateModDesc()->Create(TRUE));
    return FinishClone(clone, remap);
}

ReferenceTarget* TestModifier::FinishClone(TestModifier* clone, RemapDir& remap)
{
    // Entered before the block is cloned, so that a reference back to this modifier met on the way
    // maps to the clone.
    remap.AddEntry(this, clone);
    clone->ReplaceReference(0, remap.CloneRef(pblock));
    // The cloned block must name the clone as its owner, not the modifier it was copied from.
    if (clone->pblock)
        clone->pblock->SetOwner(clone);
    BaseClone(this, clone, remap);
    return clone;
}

PassThroughModifier::PassThroughModifier(bool loading) { Init(GetPassThroughModDesc(), loading); }

Class_ID PassThroughModifier::InputType() { return defObjectClassID; }

void PassThroughModifier::ModifyObject(TimeValue t, ModContext&, ObjectState*, INode*) { Record(t); }

OffsetModifier::OffsetModifier(bool loading) { Init(GetOffsetModDesc(), loading); }

Class_ID OffsetModifier::InputType() { return triObjectClassID; }

void OffsetModifier::ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode*)
{
    Record(t);
    auto* tri = static_cast<TriObject*>(os->obj);
    Interval valid = FOREVER;
    // The scale counts only between RenderBegin and RenderEnd, and 0 means no scaling. An amount
    // of 4 with renderScale 0.5 moves vertices by 2 while rendering and by 4 otherwise.
    const float offset = Amount(t, valid) * (rendering && renderScale != 0.0f ? renderScale : 1.0f);
    for (Point3& p : tri->mesh.verts)
        p.z += offset;
    // The vertices were moved directly, so geometry cached from their old places has to be
    // dropped.
    tri->mesh.InvalidateGeomCache();
    tri->UpdateValidity(GEOM_CHAN_NUM, valid);
    // Made on the first evaluation with this context, so evaluations are counted per ModContext
    // and not per modifier.
    if (!mc.localData)
        mc.localData = new TestLocalData();
    ++static_cast<TestLocalData*>(mc.localData)->evaluations;
}

int OffsetModifier::RenderBegin(TimeValue, ULONG)
{
    // Dependents are told only when the flag really changes: a second begin, or a scale of 0,
    // sends nothing.
    if (renderScale != 0.0f && !rendering) {
        rendering = true;
        NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    }
    return 1;
}

int OffsetModifier::RenderEnd(TimeValue)
{
    // Tests the flag alone, so the unscaled state returns even if renderScale was set to 0 during
    // the render.
    if (rendering) {
        rendering = false;
        NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    }
    return 1;
}

IOResult OffsetModifier::SaveLocalData(ISave* save, LocalModData* data)
{
    // The data must be a TestLocalData and not null; its counter is written as four bytes, which
    // LoadLocalData reads back.
    auto* local = static_cast<TestLocalData*>(data);
    save->BeginChunk(LOCAL_COUNT_CHUNK);
    ULONG written = 0;
    const IOResult result = save->Write(&local->evaluations, sizeof(int32_t), &written);
    save->EndChunk();
    return result;
}

IOResult OffsetModifier::LoadLocalData(ILoad* load, LocalModData** data)
{
    // Handed to the caller before anything is read, so it is reachable from there on the error
    // returns too.
    auto* local = new TestLocalData();
    *data = local;
    ULONG read = 0;
    IOResult result = IO_OK;
    // Chunks with other ids are closed unread. The loop stops at the first result that isn't
    // IO_OK, and only IO_END counts as success.
    while ((result = load->OpenChunk()) == IO_OK) {
        if (load->CurChunkID() == LOCAL_COUNT_CHUNK && load->Read(&local->evaluations, sizeof(int32_t), &read) != IO_OK)
            return IO_ERROR;
        load->CloseChunk();
    }
    return result == IO_END ? IO_OK : IO_ERROR;
}

TessellateModifier::TessellateModifier(bool loading) { Init(GetTessellateModDesc(), loading); }

Class_ID TessellateModifier::InputType() { return triObjectClassID; }

// Splits each face into three around a new vertex at its centre. Old vertices keep their indices
// and the centre of face f becomes verts + f. The two-face square with 4 vertices turns into 6
// vertices and 6 faces; its face (2, 3, 0) becomes (2, 3, 5), (3, 0, 5) and (0, 2, 5).
void TessellateModifier::ModifyObject(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    Record(t);
    const Mesh& in = static_cast<TriObject*>(os->obj)->mesh;
    TriObject* out = CreateNewTriObject();
    Mesh& mesh = out->mesh;
    const int faces = in.getNumFaces(), verts = in.getNumVerts();
    mesh.setNumVerts(verts + faces);
    for (int v = 0; v < verts; ++v)
        mesh.verts[static_cast<size_t>(v)] = in.verts[static_cast<size_t>(v)];
    mesh.setNumFaces(faces * 3);
    for (int f = 0; f < faces; ++f) {
        const Face& face = in.faces[static_cast<size_t>(f)];
        const int c = verts + f;
        mesh.verts[static_cast<size_t>(c)] =
            (in.verts[face.v[0]] + in.verts[face.v[1]] + in.verts[face.v[2]]) / 3.0f;
        for (int k = 0; k < 3; ++k) {
            Face& piece = mesh.faces[static_cast<size_t>(f) * 3 + static_cast<size_t>(k)];
            piece.setVerts(static_cast<int>(face.v[k]), static_cast<int>(face.v[(k + 1) % 3]), c);
            // Only the first edge of a piece lies on the old face and keeps its visibility; the
            // two running to the centre are hidden.
            piece.setEdgeVisFlags(face.getEdgeVis(k), EDGE_INVIS, EDGE_INVIS);
            piece.setSmGroup(face.smGroup);
            piece.setMatID(face.getMatID());
        }
    }
    mesh.setNumMaps(in.getNumMaps());
    for (int ch = 0; ch < in.getNumMaps(); ++ch) {
        // Map faces are matched to mesh faces by index, so a channel with a different face count
        // is not carried over.
        if (!in.mapSupport(ch) || in.getNumMapFaces(ch) != faces)
            continue;
        const MeshMap& from = in.Map(ch);
        mesh.setMapSupport(ch, true);
        const int tverts = from.getNumVerts();
        // Map vertices are numbered separately from mesh vertices, hence the centres start at
        // tverts here and not at verts.
        mesh.setNumMapVerts(ch, tverts + faces);
        MeshMap& to = mesh.Map(ch);
        for (int v = 0; v < tverts; ++v)
            to.tv[static_cast<size_t>(v)] = from.tv[static_cast<size_t>(v)];
        mesh.setNumMapFaces(ch, faces * 3);
        for (int f = 0; f < faces; ++f) {
            const TVFace& tf = from.tf[static_cast<size_t>(f)];
            const int c = tverts + f;
            to.tv[static_cast<size_t>(c)] = (from.tv[tf.t[0]] + from.tv[tf.t[1]] + from.tv[tf.t[2]]) / 3.0f;
            for (int k = 0; k < 3; ++k)
                to.tf[static_cast<size_t>(f) * 3 + static_cast<size_t>(k)].setTVerts(
                    static_cast<int>(tf.t[k]), static_cast<int>(tf.t[(k + 1) % 3]), c);
        }
    }
    Interval valid = LocalValidity(t);
    // The new object takes over the input's validity channel by channel, and then topology is
    // narrowed by the parameter block's. This has to come before os->obj is replaced, because the
    // loop still reads the input through it.
    for (int c = 0; c < NUM_OBJ_CHANS; ++c)
        out->SetChannelValidity(c, os->obj->ChannelValidity(t, c));
    out->UpdateValidity(TOPO_CHAN_NUM, valid);
    os->obj = out;
}

void TestModifier::NotifyPreCollapse(INode*, IDerivedObject*, int index)
{
    // Logging is optional: without a collapseLog the call does nothing.
    if (collapseLog)
        collapseLog->push_back("pre " + std::to_string(index));
}

void TestModifier::NotifyPostCollapse(INode* node, Object* collapsed, IDerivedObject*, int index)
{
    // The suffix tells whether the node already refers to the collapsed object at this moment, as
    // in "post 0 on the node"; a null node or object leaves it off.
    if (collapseLog)
        collapseLog->push_back("post " + std::to_string(index) +
                               (collapsed && node && node->GetObjectRef() == collapsed ? " on the node" : ""));
}

}  // namespace testing_host
