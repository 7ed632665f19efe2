/*
 * Samples the paths of the particle systems listed in a parameter block and hands them to a
 * generator that builds hair strands from them. Evaluation goes through UpdateHair, which first
 * brings the sampled sources in line with the list, then passes on changed parameters and rebuilds
 * the strands if something is stale. Notifications mainly raise flags on the generator that the
 * next update reads. While rendering, a callback registered between RenderBegin and RenderEnd
 * moves the time on and updates the hair frame by frame. With no strands, drawing, picking and
 * bounds fall back to a flat icon.
 */
#include "plugins/autodesk/max/kavrilon/private/hairfromparticlesobject.h"

#include <algorithm>
#include <vector>

#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/interaction/mouse.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/renderitems.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairfpinterface.h"
#include "plugins/autodesk/max/kavrilon/private/particlesampling.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/addmultiplehitcallback.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace hairfromparticles_detail {

using O = HairFromParticlesObject;
// Tested with a bitwise and in NotifyRefChanged, so PART_GEOM or bit 11 (0x800) alone is enough to
// discard the sampled paths. Bit 12 below keeps the paths and only asks for a rebuild.
constexpr PartID kParticleShapePart = PART_GEOM | (1u << 11);
constexpr PartID kParticleRebuildPart = 1u << 12;
constexpr RefMessage kNodeDisplayMessage = 0xF9;
constexpr RefMessage kNodeRebuildMessage = 0x162;
constexpr RefMessage kBlockRebuildMessage = 0x108;

// Downcasts step by step without a runtime check, so the owner must really be a
// HairFromParticlesObject; null stays null.
HairFromParticlesObject* ObjectOf(ReferenceMaker* owner)
{
    return owner ? static_cast<HairFromParticlesObject*>(static_cast<Object*>(static_cast<ReferenceTarget*>(owner)))
                 : nullptr;
}

// Without a block the loop doesn't run and the answer is false. A null node would match an empty
// entry, so callers rule out null first.
bool IsListed(IParamBlock2* block, INode* node)
{
    for (int i = 0; block && i < block->Count(O::Parameter_MeshParticles); ++i)
        if (block->GetINode(O::Parameter_MeshParticles, 0, i) == node)
            return true;
    return false;
}

// A particle system not listed yet.
class ParticleSystemValidator : public PBValidator {
public:
    BOOL Validate(PB2Value&) override { return TRUE; }
    BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int) override
    {
        auto* candidate = static_cast<INode*>(v.r);
        HairFromParticlesObject* object = ObjectOf(owner);
        if (!candidate || !object || id != O::Parameter_MeshParticles || IsListed(object->pblock, candidate))
            return FALSE;
        Interface* core = GetCOREInterface();
        return AsParticleSystem(candidate->EvalWorldState(core ? core->GetTime() : 0).obj) ? TRUE : FALSE;
    }
};

// Any number of entries may go at once (a script or a multiple delete); the list itself is all the
// state there is, so nothing needs to follow.
class ParticleListAccessor : public PBAccessor {
public:
    void TabChanged(tab_changes, Tab<PB2Value>*, ReferenceMaker* owner, ParamID, int, int) override
    {
        TAVRIN_CHECK_LOGIC(owner != nullptr && ObjectOf(owner)->pblock != nullptr, "owner has its parameter block");
    }
};

ParticleSystemValidator& ParticleListValidatorInstance()
{
    static ParticleSystemValidator validator;
    return validator;
}

ParticleListAccessor& ParticleListAccessorInstance()
{
    static ParticleListAccessor accessor;
    return accessor;
}

// The select-by-name dialog of "Add Multiple": particle systems not listed yet.
class ParticlePickCallback : public AddMultipleHitCallback {
public:
    const MCHAR* dialogTitle() override { return "Add Hair Particle(s)"; }
    const MCHAR* buttonText() override { return "Add Particle"; }
};

bool IsParticleSystemNode(INode* node)
{
    Interface* core = GetCOREInterface();
    return node && AsParticleSystem(node->EvalWorldState(core ? core->GetTime() : 0).obj);
}

// One procedure serves every rollout; it finds the object through the parameter map for each
// message.
O::OpsDlgProc opsDlgProc;

// A single click places the object: the first point sets the translation and ends creation, with
// no drag stage.
class HairFromParticlesCreateCallBack : public CreateMouseCallBack {
public:
    int proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) override
    {
        if (!vpt)
            return CREATE_ABORT;
        switch (msg) {
        case MOUSE_FREEMOVE: {
            IPoint2 snapped;
            vpt->SnapPreview(m, snapped, nullptr, 0x20);
            return CREATE_CONTINUE;
        }
        case MOUSE_POINT:
            if (point == 0) {
                IPoint2 snapped;
                mat.SetTrans(vpt->SnapPoint(m, snapped, nullptr, 0x20));
            }
            return CREATE_STOP;
        case MOUSE_ABORT:
            return CREATE_ABORT;
        default:
            return CREATE_CONTINUE;
        }
    }
};

// Compares exactly, without a tolerance, so the smallest move counts as a change. A NaN in either
// matrix makes them differ.
bool SameTransform(const Matrix34& a, const Matrix34& b)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (a(r, c) != b(r, c))
                return false;
    return true;
}

}  // namespace hairfromparticles_detail

using namespace hairfromparticles_detail;

// ---- the scripting mix-in ----

FPInterfaceDesc* HairFromParticlesFPInterface::GetDescByID(Interface_ID id)
{
    return PublishedDescriptionOf(TableDescriptor(HairFromParticlesObject::ClassRow), id);
}

// A missing argument turns into a null node or index -1, which AddStripObject and
// RemoveStripObject refuse, so the script gets false. FPS_FAIL is returned when the host entry
// itself reports failure, whatever status was set inside.
FPStatus HairFromParticlesFPInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* params)
{
    bool done = false;
    FPStatus status = FPS_OK;
    const bool ran = RunHostEntry("Hair from Particles script call", [&] {
        switch (fid) {
        case 0:
            done = AddStripObject(params && params->Count() > 0 ? params->params[0].n : nullptr);
            result = FPValue(TYPE_BOOL, done ? 1 : 0);
            break;
        case 1:
            done = RemoveStripObject(params && params->Count() > 0 ? params->params[0].i : -1);
            result = FPValue(TYPE_BOOL, done ? 1 : 0);
            break;
        case 2:
            result = FPValue(static_cast<FPInterface*>(ScriptedParticleHair()));
            break;
        default:
            status = FPS_NO_SUCH_FUNCTION;
        }
    });
    return ran ? status : FPS_FAIL;
}

// ---- the block ----

ParamBlockDesc2& HairFromParticlesObject::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        d->AddMap({0, 501, 1918, 4000, &opsDlgProc});
        d->AddParam(Parameter_MeshParticles, "meshParticles", TYPE_INODE_TAB, P_VARIABLE_SIZE, 1919)
            .TabSize(0)
            .Control(TYPE_NODELISTBOX, {1439, 1437, 0, 1438})
            .Validator(&ParticleListValidatorInstance())
            .Accessor(&ParticleListAccessorInstance());
        d->AddParam(Parameter_HairsCount, "hairsCount", TYPE_INT, P_ANIMATABLE, 466)
            .Default(100).Range(0, 100).Spinner(EDITTYPE_INT, 1442, 1443, 1.0f);
        d->AddParam(Parameter_PointsPerStrand, "pointsPerStrand", TYPE_INT, P_ANIMATABLE, 467)
            .Default(10).Range(2, 999999999).Spinner(EDITTYPE_INT, 1445, 1446, 1.0f);
        d->AddParam(Parameter_StartTime, "startTime", TYPE_TIMEVALUE, P_ANIMATABLE, 578)
            .Default(0).Range(-999999, 999999).Spinner(EDITTYPE_TIME, 1449, 1450, 1.0f);
        d->AddParam(Parameter_EndTime, "endTime", TYPE_TIMEVALUE, P_ANIMATABLE, 579)
            .Default(10000).Range(-999999, 999999).Spinner(EDITTYPE_TIME, 1451, 1452, 1.0f);
        return d;
    }();
    return *desc;
}

// With loading set, pblock stays null: Clone and the loading path supply the block later through
// reference 0, and one made here would only be replaced.
HairFromParticlesObject::HairFromParticlesObject(bool loading)
{
    BlockDescription();
    if (!loading)
        if (ClassDesc2* desc = TableDescriptor(ClassRow))
            desc->MakeAutoParamBlocks(this);
}

// Takes the same three arguments as the registration in RenderBegin. If the object is deleted
// during a render, before RenderEnd, the callback would otherwise be handed a dangling pointer.
HairFromParticlesObject::~HairFromParticlesObject() { UnRegisterNotification(OnRenderFrame, this, NOTIFY_RENDER_PREEVAL); }

void HairFromParticlesObject::GetClassName(MSTR& name, bool) const { name = GetString(575); }

bool HairFromParticlesObject::IsSubClassOf(Class_ID classID)
{
    return classID == ClassID() || HairObject::IsSubClassOf(classID);
}

void HairFromParticlesObject::SetReference(int i, RefTargetHandle target)
{
    if (i == 0)
        pblock = static_cast<IParamBlock2*>(target);
}

MSTR HairFromParticlesObject::SubAnimName(int i, bool) { return i == 0 ? MSTR(GetString(4)) : MSTR(); }

IParamBlock2* HairFromParticlesObject::GetParamBlockByID(BlockID id)
{
    return pblock && pblock->ID() == id ? pblock : nullptr;
}

BaseInterface* HairFromParticlesObject::GetInterface(Interface_ID id)
{
    // The static casts move the pointer to the mix-in's part of this object; reinterpret_cast only
    // relabels the address, so it must come last.
    if (id == HairFromParticlesInterfaceId)
        return reinterpret_cast<BaseInterface*>(static_cast<FPMixinInterface*>(static_cast<HairFromParticlesFPInterface*>(this)));
    // Not the hair object's: this object publishes GetHair itself.
    return Object::GetInterface(id);
}

ClassDesc* HairFromParticlesObject::MixinOwner() { return TableDescriptor(ClassRow); }

// ---- scripting ----

bool HairFromParticlesObject::AddStripObject(INode* node)
{
    if (!node || !pblock || IsListed(pblock, node))
        return false;
    // The object's own node would sample itself: its hair is no particle system.
    if (node == FindDependentNode(this)) {
        TAVRIN_LOG_WARNING("Hair from Particles: the object's own node cannot be one of its particle systems");
        return false;
    }
    // The count before the append is the index of the new slot: with three entries it is 3, and
    // after the append indices 0 to 3 are valid.
    const int at = pblock->Count(Parameter_MeshParticles);
    pblock->Append(Parameter_MeshParticles, 1);
    pblock->SetValue(Parameter_MeshParticles, 0, node, at);
    return true;
}

bool HairFromParticlesObject::RemoveStripObject(int index)
{
    if (!pblock || index < 0 || index >= pblock->Count(Parameter_MeshParticles))
        return false;
    pblock->Delete(Parameter_MeshParticles, index, 1);
    return true;
}

// Drops the samples of all sources, so that SynchronizeParticlePaths finds none and samples each
// listed system again at the next update.
void HairFromParticlesObject::ResetParticlePaths()
{
    generator.GetSources().clear();
    generator.SetNeedsUpdate(true);
    InvalidateMeshCache(true);
}

// ---- the rollout ----

INT_PTR HairFromParticlesObject::OpsDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND, UINT message, UINT_PTR wParam, INT_PTR)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    auto* object = block ? dynamic_cast<HairFromParticlesObject*>(block->GetOwner()) : nullptr;
    if (!object || message != WM_COMMAND)
        return FALSE;
    RunHostEntry("Hair from Particles rollout", [&] {
        switch (LOWORD(wParam)) {
        case 1440: {
            static ParticlePickCallback pick;
            pick.Setup(object->pblock, Parameter_MeshParticles, IsParticleSystemNode);
            if (Interface* core = GetCOREInterface())
                core->DoHitByNameDialog(&pick);
            break;
        }
        case 1441:
            object->ResetParticlePaths();
            break;
        default:
            break;
        }
    });
    return FALSE;
}

// ---- the update ----

void HairFromParticlesObject::SynchronizeParticlePaths(TimeValue t)
{
    // Sources are keyed by node handle, so reordering the list doesn't disturb the samples. A
    // listed node that has yielded paths is afterwards only tracked for movement; at the end,
    // sources whose node is gone from the list are erased.
    auto& sources = generator.GetSources();
    std::vector<int32_t> listed;
    Interface* core = GetCOREInterface();
    for (int i = 0; pblock && i < pblock->Count(Parameter_MeshParticles); ++i) {
        INode* node = pblock->GetINode(Parameter_MeshParticles, t, i);
        // Empty entries are passed over and not added to listed, so the source of a node that has
        // left its entry is removed below.
        if (!node || node->GetHandle() == 0)
            continue;
        const auto handle = static_cast<int32_t>(node->GetHandle());
        listed.push_back(handle);
        const Matrix34 current = ToMatrix34(node->GetObjectTM(t));
        auto found = sources.find(handle);
        // A system that gave no paths isn't stored, so it is sampled again at the next update,
        // which lets particles that appear later be picked up.
        if (found == sources.end() || found->second.paths.empty()) {
            ParticleObject* particles = AsParticleSystem(node->EvalWorldState(core ? core->GetTime() : t).obj);
            if (particles) {
                std::vector<Tavrin::Plugins::Kavrilon::ParticlePath> paths;
                SampleParticlePaths(particles, t, pblock->GetInt(Parameter_EndTime, t), paths);
                if (!paths.empty()) {
                    auto& source = sources[handle];
                    source.paths = std::move(paths);
                    // Both transforms start equal. When the node moves, only sourceTransform
                    // follows, so the pair tells how far it has gone since sampling and the paths
                    // needn't be sampled again: sampled at x = 10 and moved to x = 25, the
                    // reference stays at 10.
                    source.sourceTransform = current;
                    source.referenceTransform = current;
                }
            }
            generator.SetNeedsUpdate(true);
        } else if (!SameTransform(found->second.sourceTransform, current)) {
            found->second.sourceTransform = current;
            generator.SetNeedsUpdate(true);
        }
    }
    // erase returns the next iterator, so the loop advances by hand only when it keeps an entry.
    // With sources 3 and 7 and only 7 listed, 3 is erased and a rebuild is requested.
    for (auto it = sources.begin(); it != sources.end();) {
        if (std::find(listed.begin(), listed.end(), it->first) == listed.end()) {
            it = sources.erase(it);
            generator.SetNeedsUpdate(true);
        } else {
            ++it;
        }
    }
}

void HairFromParticlesObject::UpdateHair(TimeValue t)
{
    // Stops re-entry. The SetValue below sends a change message, NotifyRefChanged redraws the
    // views, and the redraw can evaluate this object and come back here before the first call is
    // done.
    if (updating)
        return;
    updating = true;
    RunHostEntry("Hair from Particles update", [&] {
        SynchronizeParticlePaths(t);
        // After loading, the end time is taken once from the sampled paths. The flag stays set
        // until there are sources, so an early evaluation without particles doesn't use it up.
        if (adoptEndAge && generator.HasSources()) {
            // Each path is ordered by key, so its last key is its largest. Paths ending at 4800
            // and 9600 give an end time of 9600.
            int32_t largest = 0;
            for (const auto& [handle, source] : generator.GetSources())
                for (const auto& path : source.paths)
                    if (!path.empty())
                        largest = std::max(largest, path.rbegin()->first);
            adoptEndAge = false;
            // The change message this sends raises the generator's parameter flag, so the new end
            // time is passed on in the block just below.
            pblock->SetValue(Parameter_EndTime, t, largest);
        }
        if (generator.HasSources() && generator.HasParametersChanged()) {
            generator.SetHairCount(pblock->GetInt(Parameter_HairsCount, t));
            generator.SetPointsPerStrand(pblock->GetInt(Parameter_PointsPerStrand, t));
            generator.SetStartTime(pblock->GetInt(Parameter_StartTime, t));
            generator.SetEndTime(pblock->GetInt(Parameter_EndTime, t));
        }
        Hair* own = GetHair(false);
        // The strand count is compared too: hair that was emptied or replaced elsewhere is rebuilt
        // even with no flag set, for example 0 strands against 250 last generated.
        if (generator.NeedsUpdate() || own->GetStrandCount() != generator.GetLastStrandCount()) {
            if (INode* node = FindDependentNode(this))
                nodeTransform = node->GetNodeTM(t);
            generator.Update(*own, ToMatrix34(nodeTransform));
        }
    });
    // Stands outside the lambda so that the guard is also lifted when the host entry reports
    // failure; otherwise later updates would all be skipped.
    updating = false;
}

TimeValue HairFromParticlesObject::GetUpdateTime() { return IsRendering() ? renderTime : HairObject::GetUpdateTime(); }

ObjectState HairFromParticlesObject::Eval(TimeValue t)
{
    UpdateHair(t);
    Interval valid = FOREVER;
    if (pblock) {
        // Validity is the overlap of the block's interval and those of the listed objects: 0 to
        // 100 with 40 to 60 leaves 40 to 60, outside which the host evaluates again.
        valid &= pblock->GetValidity(t);
        for (int i = 0; i < pblock->Count(Parameter_MeshParticles); ++i)
            if (INode* node = pblock->GetINode(Parameter_MeshParticles, t, i))
                if (Object* listed = node->EvalWorldState(t).obj)
                    valid &= listed->ObjectValidity(t);
    }
    for (int channel : {TOPO_CHAN_NUM, GEOM_CHAN_NUM, TEXMAP_CHAN_NUM, SELECT_CHAN_NUM})
        SetChannelValidity(channel, valid);
    InvalidateViewportMesh();
    return ObjectState(this);
}

// ---- notifications ----

void HairFromParticlesObject::NotifyStrandsChanged(PartID parts)
{
    NotifyDependents(FOREVER, parts, REFMSG_CHANGE);
}

void HairFromParticlesObject::Redraw()
{
    if (Interface* core = GetCOREInterface())
        core->RedrawViews(core->GetTime(), REDRAW_NORMAL);
}

RefResult HairFromParticlesObject::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID& part, RefMessage message,
                                                    bool)
{
    if (!target || target != pblock)
        return REF_SUCCEED;
    // Both values are copied before anything is called, since the calls below can trigger further
    // notifications that change the last parameter id.
    const ParamID changed = pblock->LastNotifyParamID();
    const PartID parts = part;
    RunHostEntry("Hair from Particles change", [&] {
        bool handled = false;
        // An id of -1 means the message isn't about one parameter. It is ignored while rendering,
        // where OnRenderFrame drives the updates.
        if (changed == static_cast<ParamID>(-1) && message == kBlockRebuildMessage) {
            if (!IsRendering()) {
                generator.SetNeedsUpdate(true);
                InvalidateViewportMesh();
                NotifyStrandsChanged(PART_GEOM | PART_DISPLAY);
                handled = true;
            }
        } else if ((changed == Parameter_HairsCount || changed == Parameter_PointsPerStrand ||
                    changed == Parameter_StartTime || changed == Parameter_EndTime) &&
                   message == REFMSG_CHANGE) {
            generator.SetParametersChanged(true);
            InvalidateMeshCache(true);
            NotifyStrandsChanged(PART_TOPO | PART_GEOM | PART_DISPLAY);
            handled = true;
        } else if (changed == Parameter_MeshParticles && message == REFMSG_CHANGE) {
            // The three tests are independent, as one message can carry several bits. With
            // PART_GEOM and PART_TOPO together, the paths are dropped and then sampled anew at
            // once.
            if (parts & kParticleShapePart) {
                ResetParticlePaths();
                handled = true;
            }
            if (parts & kParticleRebuildPart) {
                generator.SetNeedsUpdate(true);
                handled = true;
            }
            if (parts & PART_TOPO) {
                Interface* core = GetCOREInterface();
                UpdateHair(core ? core->GetTime() : 0);
                // A request still pending here, for instance because UpdateHair returned early at
                // its guard, leads to a full reset and leaves the work to the next evaluation.
                if (generator.NeedsUpdate()) {
                    ResetParticlePaths();
                    NotifyStrandsChanged(PART_TOPO | PART_GEOM | PART_DISPLAY);
                }
                handled = true;
            }
        } else if (changed == Parameter_MeshParticles && message == kNodeDisplayMessage) {
            handled = true;
        } else if (changed == Parameter_MeshParticles && message == kNodeRebuildMessage) {
            generator.SetNeedsUpdate(true);
            InvalidateViewportMesh();
            handled = true;
        }
        if (handled)
            Redraw();
    });
    return REF_SUCCEED;
}

// ---- rendering ----

bool HairFromParticlesObject::SetRenderingScene(bool rendering, bool invalidate)
{
    if (!RenderRepresentable::SetRenderingScene(rendering, invalidate))
        return false;
    generator.SetParametersChanged(true);
    if (invalidate)
        NotifyStrandsChanged(PART_TOPO | PART_GEOM);
    return true;
}

int HairFromParticlesObject::RenderBegin(TimeValue t, ULONG)
{
    SetRenderingScene(true, true);
    renderTime = t;
    RegisterNotification(OnRenderFrame, this, NOTIFY_RENDER_PREEVAL);
    return 1;
}

int HairFromParticlesObject::RenderEnd(TimeValue)
{
    UnRegisterNotification(OnRenderFrame, this, NOTIFY_RENDER_PREEVAL);
    SetRenderingScene(false, true);
    return 1;
}

// The host calls this before it evaluates each frame, with the frame time behind callParam.
void HairFromParticlesObject::OnRenderFrame(void* param, NotifyInfo* info)
{
    auto* object = static_cast<HairFromParticlesObject*>(param);
    if (!object || !info || !info->callParam)
        return;
    const TimeValue frame = *static_cast<TimeValue*>(info->callParam);
    // The first frame was already set by RenderBegin, and a repeated message for the same time
    // needs no new strands.
    if (frame == object->renderTime)
        return;
    RunHostEntry("Hair from Particles render frame", [&] {
        // The time is set before the update, as GetUpdateTime returns it while rendering. The
        // parameter flag makes animated values be read again for this frame.
        object->renderTime = frame;
        object->generator.SetParametersChanged(true);
        object->UpdateHair(frame);
        object->NotifyStrandsChanged(PART_TOPO | PART_GEOM);
    });
}

// ---- editing, cloning, loading ----

void HairFromParticlesObject::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    if (ClassDescriptor* desc = TableDescriptor(ClassRow))
        desc->BeginEditParams(ip, this, flags, prev);
}

void HairFromParticlesObject::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    if (ClassDescriptor* desc = TableDescriptor(ClassRow))
        desc->EndEditParams(ip, this, flags, next);
}

CreateMouseCallBack* HairFromParticlesObject::GetCreateMouseCallBack()
{
    static HairFromParticlesCreateCallBack callback;
    return &callback;
}

ReferenceTarget* HairFromParticlesObject::Clone(RemapDir& remap)
{
    auto* copy = new HairFromParticlesObject(true);
    // The pair is entered before the block is cloned, so references that lead back to this object
    // resolve to the copy.
    remap.AddEntry(this, copy);
    if (pblock) {
        copy->ReplaceReference(0, remap.CloneRef(pblock));
        // The rollout and the validator find their object through the block's owner, so it must
        // point to the copy, not the source.
        if (copy->pblock)
            copy->pblock->SetOwner(copy);
    }
    copy->generator = generator;
    copy->nodeTransform = nodeTransform;
    copy->adoptEndAge = adoptEndAge;
    copy->hair->AssignFrom(*GetHair(true));
    copy->defaultRenderingProperties = defaultRenderingProperties;
    copy->groupRenderingProperties = groupRenderingProperties;
    copy->distributionMeshOwner = distributionMeshOwner;
    copy->distributionMesh = distributionMesh;
    BaseClone(this, copy, remap);
    return copy;
}

IOResult HairFromParticlesObject::Load(ILoad* load)
{
    adoptEndAge = true;
    return HairObject::Load(load);
}

// ---- display ----

const Mesh& HairFromParticlesObject::IconMesh()
{
    // A grid of 4 columns and 6 rows, 8 units apart, from x = -12 to 12 and y = -20 to 20. A
    // vertex has index row * 4 + column, so the last is 23.
    static const Mesh icon = [] {
        Mesh m;
        m.setNumVerts(24);
        for (int row = 0; row < 6; ++row)
            for (int column = 0; column < 4; ++column)
                m.setVert(row * 4 + column,
                          Point3(-12.0f + 8.0f * static_cast<float>(column), -20.0f + 8.0f * static_cast<float>(row), 0.0f));
        // Two stripes of squares between each pair of rows.
        m.setNumFaces(20);
        int face = 0;
        for (int row = 0; row < 5; ++row)
            for (int column : {0, 2}) {
                // Corners of one square, split along a-c. For row 1, column 2 they are 6, 7, 11
                // and 10. The space between columns 1 and 2 stays open; 5 rows of 2 squares with 2
                // triangles each make the 20 faces.
                const int a = row * 4 + column, b = a + 1, c = a + 5, d = a + 4;
                m.faces[face++].setVerts(a, b, c);
                m.faces[face++].setVerts(a, c, d);
            }
        return m;
    }();
    return icon;
}

bool HairFromParticlesObject::HasStrands() { return GetHair(true)->GetStrandCount() > 0; }

// The node's own scaling is removed and replaced by a factor that keeps the icon's screen size
// constant. A world width of 180 with an object size of 1 gives 0.5, so the icon is 12 units wide
// instead of 24.
Matrix3 HairFromParticlesObject::IconTransform(TimeValue t, INode* node, ViewExp* vpt)
{
    Matrix3 tm = node ? node->GetObjectTM(t) : Matrix3();
    tm.NoScale();
    const float size = vpt ? vpt->NonScalingObjectSize() * vpt->GetVPWorldWidth(tm.GetTrans()) / 360.0f : 1.0f;
    return ScaleMatrix(Point3(size, size, size)) * tm;
}

int HairFromParticlesObject::Display(TimeValue t, INode* node, ViewExp* vpt, int flags)
{
    if (HasStrands())
        return HairObject::Display(t, node, vpt, flags);
    if (!vpt || !node)
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    const Matrix3 saved = gw->getTransform();
    gw->setTransform(IconTransform(t, node, vpt));
    if (node->Selected())
        gw->setColor(LINE_COLOR, GetUIColor(COLOR_SELECTION));
    else if (!node->IsFrozen()) {
        const DWORD wire = node->GetWireColor();
        gw->setColor(LINE_COLOR, static_cast<float>(wire & 0xFF) / 255.0f, static_cast<float>((wire >> 8) & 0xFF) / 255.0f,
                     static_cast<float>((wire >> 16) & 0xFF) / 255.0f);
    }
    const Mesh& icon = IconMesh();
    for (int f = 0; f < icon.getNumFaces(); ++f) {
        const Point3 corners[3] = {icon.verts[icon.faces[f].v[0]], icon.verts[icon.faces[f].v[1]],
                                   icon.verts[icon.faces[f].v[2]]};
        gw->polyline(3, corners, nullptr, TRUE, nullptr);
    }
    const Point3 at(0.0f, 0.0f, 7.0f);
    gw->text(&at, "Kv Particles");
    gw->setTransform(saved);
    return 0;
}

int HairFromParticlesObject::HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt)
{
    if (HasStrands())
        return HairObject::HitTest(t, node, type, crossing, flags, p, vpt);
    if (!vpt || !node)
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    HitRegion region;
    MakeHitRegion(region, type, crossing, 4, p);
    gw->setHitRegion(&region);
    gw->setRndLimits(gw->getRndLimits() | GW_PICK);
    gw->clearHitCode();
    gw->setTransform(IconTransform(t, node, vpt));
    const Mesh& icon = IconMesh();
    for (int f = 0; f < icon.getNumFaces() && !gw->checkHitCode(); ++f) {
        const Point3 corners[3] = {icon.verts[icon.faces[f].v[0]], icon.verts[icon.faces[f].v[1]],
                                   icon.verts[icon.faces[f].v[2]]};
        gw->polygon(3, corners, nullptr, nullptr);
    }
    const int hit = gw->checkHitCode() ? 1 : 0;
    gw->setRndLimits(gw->getRndLimits() & ~GW_PICK);
    return hit;
}

void HairFromParticlesObject::GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box)
{
    if (HasStrands()) {
        HairObject::GetLocalBoundBox(t, node, vpt, box);
        return;
    }
    box.Init();
    const Mesh& icon = IconMesh();
    // The object transform is divided out, so the box is in local space and comes out right once
    // the node's transform is applied. For a node scaled by 2 and an icon factor of 1, the local
    // factor is 0.5. Without a node the raw icon size is used.
    const Matrix3 scale = node ? IconTransform(t, node, vpt) * Inverse(node->GetObjectTM(t)) : Matrix3();
    for (const Point3& v : icon.verts)
        box += v * scale;
}

void HairFromParticlesObject::GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box)
{
    if (HasStrands()) {
        HairObject::GetWorldBoundBox(t, node, vpt, box);
        return;
    }
    box.Init();
    const Matrix3 tm = IconTransform(t, node, vpt);
    for (const Point3& v : IconMesh().verts)
        box += v * tm;
}

int HairFromParticlesObject::GetObjectDisplayRequirement() const
{
    // Needed so that the viewport calls Display, which draws the icon; with hair present the base
    // class decides.
    if (hair->GetStrandCount() == 0)
        return MaxSDK::Graphics::ObjectDisplayRequireLegacyDisplayMode;
    return HairObject::GetObjectDisplayRequirement();
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
