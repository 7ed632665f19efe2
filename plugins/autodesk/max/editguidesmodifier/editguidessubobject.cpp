// The Edit Guides modifier's sub-object protocol: the levels (roots, strands, brush), hit-based
// selection, select all, none and invert, the centres and axis systems of the transform gizmo, and
// the sub-object move, rotate and scale of roots (sliding over the distribution surface) and of
// control points (weighted or elastic).

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_set>
#include <vector>

#include "nativetools/log.h"
#include "platform/max/core/eventuser.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/interaction/modboxmodes.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/values/quat.h"
#include "platform/max/values/ray.h"
#include "platform/max/viewport/hitrecords.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesrollouts.h"
#include "plugins/autodesk/max/kavrcore/kavrcore.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace editguidessub_detail {

using Tavrin::Plugins::Kavrilon::RegularizedKelvinlet;
using Data = EditGuidesModifier::Data;

constexpr int kStringRoots = 6613;
constexpr float kFullWeight = 0.99999f;

GenSubObjType& SubObjectType(int index)
{
    static GenSubObjType types[3] = {GenSubObjType("SubObjectIcons", 1), GenSubObjType("SubObjectIcons", 2),
                                     GenSubObjType("SubObjectIcons", 3)};
    static bool named = false;
    if (!named) {
        for (int i = 0; i < 3; ++i)
            types[i].SetName(GetString(kStringRoots + i));
        named = true;
    }
    return types[index];
}

// The transform state every Edit Guides modifier shares, reset at each transform start.
struct SharedTransformState {
    Matrix3 previous;
    float previousAngle = 0.0f;
    Point3 previousScale = Point3(0.0f, 0.0f, 0.0f);
};

SharedTransformState& TransformState()
{
    static SharedTransformState state;
    return state;
}

// The host's sub-object modes of the modifier open in the panel.
struct SubObjectModes {
    EditGuidesModifier* owner = nullptr;
    IObjParam* ip = nullptr;
    std::unique_ptr<SelectModBoxCMode> select;
    std::unique_ptr<MoveModBoxCMode> move;
    std::unique_ptr<RotateModBoxCMode> rotate;
    std::unique_ptr<NUScaleModBoxCMode> scale;
    std::unique_ptr<UScaleModBoxCMode> uscale;
    std::unique_ptr<SquashModBoxCMode> squash;

    void Remove()
    {
        if (ip)
            for (CommandMode* mode : std::initializer_list<CommandMode*>{select.get(), move.get(), rotate.get(), scale.get(),
                                                                         uscale.get(), squash.get()})
                if (mode)
                    ip->DeleteMode(mode);
        select.reset();
        move.reset();
        rotate.reset();
        scale.reset();
        uscale.reset();
        squash.reset();
        owner = nullptr;
        ip = nullptr;
    }
    void For(EditGuidesModifier* modifier, IObjParam* core)
    {
        if (owner == modifier && ip == core && move)
            return;
        Remove();
        owner = modifier;
        ip = core;
        select = std::make_unique<SelectModBoxCMode>(modifier, core);
        move = std::make_unique<MoveModBoxCMode>(modifier, core);
        rotate = std::make_unique<RotateModBoxCMode>(modifier, core);
        scale = std::make_unique<NUScaleModBoxCMode>(modifier, core);
        uscale = std::make_unique<UScaleModBoxCMode>(modifier, core);
        squash = std::make_unique<SquashModBoxCMode>(modifier, core);
    }
};

SubObjectModes& Modes()
{
    static SubObjectModes modes;
    return modes;
}

// The Delete key at a sub-object level: deleting roots is the guide operations' (not in this build).
class DeleteRootsKey : public EventUser {
public:
    void Notify() override { TAVRIN_LOG_WARNING("Edit Guides: deleting the selected roots is not available in this build"); }
};

DeleteRootsKey& DeleteKey()
{
    static DeleteRootsKey key;
    return key;
}

std::vector<int32_t> SubObjectIds(const IHair& hair)
{
    const int32_t n = hair.GetStrandCount();
    std::vector<int32_t> ids(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        ids[static_cast<size_t>(i)] = i;
    if (hair.HasStrandIds() && n > 0)
        hair.GetStrandIds(0, n, ids.data());
    return ids;
}

std::unordered_set<int32_t> SelectedIdSet(const IHair& hair)
{
    std::vector<int32_t> ids(static_cast<size_t>(hair.GetSelectedStrandIdCount()));
    if (!ids.empty() && !hair.GetSelectedStrandIds(0, static_cast<int32_t>(ids.size()), ids.data()))
        ids.clear();
    return {ids.begin(), ids.end()};
}

// The strands centres and frames consider: selected and of full selection weight.
std::vector<int32_t> FullySelectedStrands(const IHair& hair)
{
    const std::vector<int32_t> ids = SubObjectIds(hair);
    const auto selected = SelectedIdSet(hair);
    std::vector<float> weights;
    if (hair.GetStrandChannelCount(IHair::StrandDataType::PerStrand) > 0 && !ids.empty()) {
        weights.resize(ids.size());
        if (!hair.GetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, static_cast<int32_t>(ids.size()), weights.data()))
            weights.clear();
    }
    std::vector<int32_t> strands;
    for (size_t s = 0; s < ids.size(); ++s)
        if (selected.count(ids[s]) != 0 && (weights.empty() || weights[s] >= kFullWeight))
            strands.push_back(static_cast<int32_t>(s));
    return strands;
}

Point3 StrandRoot(const IHair& hair, int32_t strand)
{
    Vector3 root(0.0f);
    hair.GetStrandPoints(strand, 0, 1, &root, IHair::CoordinateSpace::Object);
    return ToPoint3(root);
}

Matrix3 RootFrame(const IHair& hair, int32_t strand)
{
    Matrix34 frame = Matrix34::Identity();
    if (!hair.GetStrandToObjectTransforms(strand, 1, &frame))
        frame = Matrix34::Identity();
    return ToMatrix3(frame);
}

Data* DataOf(ModContext* mc) { return mc ? dynamic_cast<Data*>(mc->localData) : nullptr; }

bool IsCurrentMode(int id)
{
    Interface* core = GetCOREInterface();
    CommandMode* mode = core ? core->GetCommandMode() : nullptr;
    return mode && mode->ID() == id;
}

void AngleAxisOf(const Quat& q, Point3& axis, float& angle)
{
    const float w = std::clamp(q.w, -1.0f, 1.0f);
    angle = 2.0f * std::acos(w);
    const float s = std::sqrt(std::max(0.0f, 1.0f - w * w));
    axis = s > 1e-6f ? Point3(q.x / s, q.y / s, q.z / s) : Point3(0.0f, 0.0f, 1.0f);
}

RegularizedKelvinlet::Matrix33 ToKernelMatrix(const Matrix3& m)
{
    RegularizedKelvinlet::Matrix33 out = RegularizedKelvinlet::Matrix33::Zero();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out(r, c) = m.GetRow(r)[c];
    return out;
}

// Every data of the open modifier with its node, each once.
struct DataOnNode {
    Data* data;
    INode* node;
};

std::vector<DataOnNode> OpenDataWithNodes(EditGuidesModifier* modifier)
{
    std::vector<DataOnNode> out;
    Interface* core = GetCOREInterface();
    if (!core)
        return out;
    Tab<ModContext*> contexts;
    Tab<INode*> nodes;
    if (core->GetCurEditObject() == static_cast<Animatable*>(modifier))
        core->GetModContexts(contexts, nodes);
    for (int i = 0; i < contexts.Count(); ++i) {
        Data* data = DataOf(contexts[i]);
        if (!data) {
            nodes[i]->EvalWorldState(core->GetTime());
            data = DataOf(contexts[i]);
        }
        if (data && std::none_of(out.begin(), out.end(), [&](const DataOnNode& d) { return d.data == data; }))
            out.push_back({data, nodes[i]});
    }
    return out;
}

void RebuildDataControlPoints(Data& data, TimeValue t)
{
    if (Hair* guides = data.GetOutputGuides(t))
        data.ControlPoints().Initialize(*guides, data);
}

// Selecting may replace the cached guides: the weights are computed on the guides of now.
void UpdateControlPointWeights(Data& data, TimeValue t)
{
    if (Hair* guides = data.GetOutputGuides(t))
        if (!data.ControlPoints().GetControlPointPositions().empty())
            data.ControlPoints().Update(*guides, data);
}

}  // namespace editguidessub_detail

using namespace editguidessub_detail;

ISubObjType* EditGuidesModifier::GetSubObjType(int i)
{
    if (i == -1)
        return selectionLevel > 0 && selectionLevel <= 3 ? &SubObjectType(selectionLevel - 1) : nullptr;
    return i >= 0 && i < 3 ? &SubObjectType(i) : nullptr;
}

void EditGuidesModifier::NotifyParts(PartID parts) { NotifyDependents(FOREVER, parts, REFMSG_CHANGE); }

void EditGuidesModifier::NotifySelectionChanged()
{
    NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
    if (GetEditInterface() && GetEditedModifier() == this)
        RefreshEditGuidesSelectionInfo(*this);
}

void EditGuidesModifier::RemoveSubObjectModes(IObjParam* ip)
{
    SubObjectModes& modes = Modes();
    if (ip && modes.ip == ip)
        modes.Remove();
    if (ip && ip->GetDeleteUser() == &DeleteKey())
        ip->UnRegisterDeleteUser(&DeleteKey());
}

void RemoveEditGuidesSubObjectModesFromStack(IObjParam* ip)
{
    SubObjectModes& modes = Modes();
    if (!ip || modes.ip != ip)
        return;
    for (CommandMode* mode : std::initializer_list<CommandMode*>{modes.select.get(), modes.move.get(), modes.rotate.get(),
                                                                 modes.scale.get(), modes.uscale.get(), modes.squash.get()})
        if (mode)
            ip->DeleteMode(mode);
}

void EditGuidesModifier::ActivateSubobjSel(int level, XFormModes& modes)
{
    if (level < 0 || level > 3) {
        TAVRIN_LOG_WARNING("Selection level {} is outside 0 to 3", level);
        return;
    }
    if (level == selectionLevel)
        return;
    IObjParam* ip = GetEditInterface();
    const bool panel = ip && GetEditedModifier() == this;
    if (panel) {
        if (level > 0 && ip->GetDeleteUser() != &DeleteKey())
            ip->RegisterDeleteUser(&DeleteKey());
        else if (level == 0)
            ip->UnRegisterDeleteUser(&DeleteKey());
    }
    // A mode of the old level (planting, control points, a brush) would go on acting at the new one.
    if (panel)
        RemoveCommandModes(false);
    const int32_t old = selectionLevel;
    selectionLevel = level;
    OnSelectionLevelChanged(old);
    NotifyDependents(FOREVER, PART_SUBSEL_TYPE | PART_DISPLAY, REFMSG_CHANGE);
    if (panel) {
        SubObjectModes& own = Modes();
        own.For(this, ip);
        if (level == 1) {
            modes = XFormModes(own.move.get(), own.rotate.get(), nullptr, nullptr, nullptr, own.select.get());
            ip->SetCommandMode(own.move.get());
        } else if (level == 2) {
            modes = XFormModes(own.move.get(), own.rotate.get(), own.scale.get(), own.uscale.get(), own.squash.get(),
                               own.select.get());
            ip->SetCommandMode(own.move.get());
        } else if (level == 3) {
            // The brush modes take the host's tools; the current mode stays.
            modes = XFormModes(GetEditGuidesFixedBrushMode(this, 0), GetEditGuidesFixedBrushMode(this, 1), nullptr,
                               GetEditGuidesFixedBrushMode(this, 2), nullptr, GetEditGuidesFixedBrushMode(this, 3));
        }
        ip->RedrawViews(ip->GetTime());
    }
    const TimeValue now = ip ? ip->GetTime() : 0;
    for (Data* data : GetAllData()) {
        if (level == 2 && data->IsCacheValid(now)) {
            Hair* guides = data->GetOutputGuides(now);
            if (!guides) {
                TAVRIN_LOG_ERROR("I can't retreive guides!");
                return;
            }
            RebuildDataControlPoints(*data, now);
            data->ControlPoints().SelectStrandsOfHairSelection(*guides);
        }
        // The display state of the guides depends on the level.
        data->InvalidateCache(PART_SELECT, false);
    }
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    if (ip)
        ip->PipeSelLevelChanged();
    NotifyDependents(FOREVER, PART_SELECT | PART_SUBSEL_TYPE | PART_DISPLAY, REFMSG_CHANGE);
    // Above the object level the drop-down lists the sets and shows the one the selection matches.
    if (level > 0)
        SetupNamedSelDropDown();
}

void EditGuidesModifier::SelectSubComponent(HitRecord* hitRecord, BOOL selected, BOOL all, BOOL invert)
{
    Interface* core = GetCOREInterface();
    if (selectionLevel == 0 || !GetEditInterface() || !core || !hitRecord)
        return;
    const TimeValue t = core->GetTime();
    std::vector<Data*> hitData;
    for (HitRecord* hit = hitRecord; hit; hit = all ? hit->Next() : nullptr)
        if (Data* data = DataOf(hit->modContext))
            if (std::find(hitData.begin(), hitData.end(), data) == hitData.end())
                hitData.push_back(data);
    for (Data* data : hitData) {
        HitRecord* first = nullptr;
        for (HitRecord* hit = hitRecord; hit && !first; hit = hit->Next())
            if (DataOf(hit->modContext) == data)
                first = hit;
        if (!first)
            continue;
        Hair* g = data->GetOutputGuides(t);
        if (!g) {
            TAVRIN_LOG_ERROR("I can't retreive guides !");
            continue;
        }
        const std::vector<int32_t> ids = SubObjectIds(*g);
        std::unordered_set<int32_t> chosen = SelectedIdSet(*g);
        std::vector<HitRecord*> considered;
        for (HitRecord* hit = first; hit; hit = all ? hit->Next() : nullptr)
            if (DataOf(hit->modContext) == data)
                considered.push_back(hit);
        if (selectionLevel == 1) {
            for (HitRecord* hit : considered) {
                const size_t strand = hit->hitInfo;
                if (strand >= ids.size())
                    continue;
                const int32_t id = ids[strand];
                const bool on = invert ? chosen.count(id) == 0 : selected != FALSE;
                if (on)
                    chosen.insert(id);
                else
                    chosen.erase(id);
            }
            std::vector<int32_t> list(chosen.begin(), chosen.end());
            std::sort(list.begin(), list.end());
            data->SelectStrandIds(list, this, t, true);
        } else if (selectionLevel == 2) {
            auto& points = data->ControlPoints();
            std::vector<bool> bits = points.GetSelection();
            const int k = std::max(1, points.GetCountPerStrand());
            for (HitRecord* hit : considered) {
                const size_t h = hit->hitInfo;
                const bool current = h < bits.size() && bits[h];
                const bool on = invert ? !current : selected != FALSE;
                if (h >= bits.size())
                    bits.resize(h + 1, false);
                bits[h] = on;
                const size_t strand = h / static_cast<size_t>(k);
                if (strand >= ids.size())
                    continue;
                if (points.HasSelectedControlPoint(static_cast<int>(strand), bits))
                    chosen.insert(ids[strand]);
                else
                    chosen.erase(ids[strand]);
            }
            std::vector<int32_t> list(chosen.begin(), chosen.end());
            std::sort(list.begin(), list.end());
            data->SelectStrandIds(list, this, t, false);
            bits.resize(points.GetSelection().size(), false);
            points.SetSelection(bits);
            UpdateControlPointWeights(*data, t);
        }
    }
    NotifySelectionChanged();
    UpdateNamedSelectionDropDown();
}

void EditGuidesModifier::ClearSelection(int level)
{
    Interface* core = GetCOREInterface();
    if (level == 0 || !GetEditInterface() || !core)
        return;
    const TimeValue t = core->GetTime();
    for (Data* data : GetAllData()) {
        Hair* g = data->GetOutputGuides(t);
        if (!g) {
            TAVRIN_LOG_ERROR("I can't retreive guides!");
            continue;
        }
        if (level == 1 || level == 2) {
            data->SelectStrands(std::vector<bool>(static_cast<size_t>(g->GetStrandCount()), false), this, t, false);
            data->ControlPoints().ClearSelection();
            if (level == 2)
                UpdateControlPointWeights(*data, t);
        }
    }
    NotifySelectionChanged();
    UpdateNamedSelectionDropDown();
}

void EditGuidesModifier::SelectAll(int level)
{
    Interface* core = GetCOREInterface();
    if (level == 0 || !GetEditInterface() || !core)
        return;
    const TimeValue t = core->GetTime();
    for (Data* data : GetAllData()) {
        Hair* g = data->GetOutputGuides(t);
        if (!g) {
            TAVRIN_LOG_ERROR("I can't retreive guides!");
            continue;
        }
        if (level == 1 || level == 2) {
            data->SelectStrands(std::vector<bool>(static_cast<size_t>(g->GetStrandCount()), true), this, t, true);
            if (level == 2) {
                data->ControlPoints().SelectAll();
                UpdateControlPointWeights(*data, t);
            }
        }
    }
    NotifySelectionChanged();
    UpdateNamedSelectionDropDown();
}

void EditGuidesModifier::InvertSelection(int level)
{
    Interface* core = GetCOREInterface();
    if (level == 0 || !GetEditInterface() || !core)
        return;
    const TimeValue t = core->GetTime();
    for (Data* data : GetAllData()) {
        Hair* g = data->GetOutputGuides(t);
        if (!g) {
            TAVRIN_LOG_ERROR("I can't retrieve strands!");
            continue;
        }
        const std::vector<int32_t> ids = SubObjectIds(*g);
        if (level == 2) {
            auto& points = data->ControlPoints();
            std::vector<bool> bits = points.GetSelection();
            bits.flip();
            std::vector<int32_t> list;
            for (size_t s = 0; s < ids.size(); ++s)
                if (points.HasSelectedControlPoint(static_cast<int>(s), bits))
                    list.push_back(ids[s]);
            data->SelectStrandIds(list, this, t, false);
            points.SetSelection(bits);
            UpdateControlPointWeights(*data, t);
        } else {
            const auto selected = SelectedIdSet(*g);
            std::vector<int32_t> list;
            for (int32_t id : ids)
                if (selected.count(id) == 0)
                    list.push_back(id);
            data->SelectStrandIds(list, this, t, true);
        }
    }
    NotifySelectionChanged();
    UpdateNamedSelectionDropDown();
}

void EditGuidesModifier::GetSubObjectCenters(SubObjAxisCallback* cb, TimeValue t, INode* node, ModContext* mc)
{
    Interface* core = GetCOREInterface();
    Data* data = DataOf(mc);
    if (!cb || !node || !data || !GetEditInterface() || !core)
        return;
    Hair* g = data->GetOutputGuides(core->GetTime());
    if (!g || g->GetSelectedStrandIdCount() == 0)
        return;
    const Matrix3 m = node->GetObjectTM(t);
    const bool perRoot = IsCurrentMode(CID_SUBOBJROTATE);
    const float big = std::numeric_limits<float>::max();
    Point3 low(big, big, big), high(-big, -big, -big);
    bool any = false;
    const auto add = [&](const Point3& p) {
        low = Point3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
        high = Point3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
        any = true;
    };
    const auto& points = data->ControlPoints();
    const int k = std::max(1, points.GetCountPerStrand());
    for (int32_t s : FullySelectedStrands(*g)) {
        if (selectionLevel == 1) {
            const Point3 root = StrandRoot(*g, s) * m;
            if (perRoot)
                cb->Center(root, s);
            else
                add(root);
        } else if (selectionLevel == 2) {
            for (int j = 0; j < k; ++j) {
                const size_t a = static_cast<size_t>(s) * static_cast<size_t>(k) + static_cast<size_t>(j);
                if (a < points.GetSelection().size() && points.GetSelection()[a])
                    add(ToPoint3(points.GetControlPointPosition(static_cast<int>(a))) * m);
            }
        }
    }
    if (any)
        cb->Center((low + high) / 2.0f, 0);
}

void EditGuidesModifier::GetSubObjectTMs(SubObjAxisCallback* cb, TimeValue t, INode* node, ModContext* mc)
{
    Interface* core = GetCOREInterface();
    Data* data = DataOf(mc);
    if (!cb || !node || !data)
        return;
    Hair* g = data->GetOutputGuides(core ? core->GetTime() : t);
    if (!g) {
        TAVRIN_LOG_ERROR("I can't retreive guides!");
        return;
    }
    const Matrix3 m = node->GetObjectTM(t);
    const std::vector<int32_t> strands = FullySelectedStrands(*g);
    if (selectionLevel == 1 && IsCurrentMode(CID_SUBOBJROTATE)) {
        // Per-root frames in world space, like every other frame reported.
        for (int32_t s : strands)
            cb->TM(RootFrame(*g, s) * m, s);
        return;
    }
    const auto& points = data->ControlPoints();
    const int k = std::max(1, points.GetCountPerStrand());
    Point3 position(0.0f, 0.0f, 0.0f), normal(0.0f, 0.0f, 0.0f);
    int positions = 0;
    for (int32_t s : strands) {
        const Matrix3 frame = RootFrame(*g, s);
        if (selectionLevel == 1) {
            position += frame.GetTrans();
            ++positions;
        } else if (selectionLevel == 2) {
            for (int j = 0; j < k; ++j) {
                const size_t a = static_cast<size_t>(s) * static_cast<size_t>(k) + static_cast<size_t>(j);
                if (a < points.GetSelection().size() && points.GetSelection()[a]) {
                    position += ToPoint3(points.GetControlPointPosition(static_cast<int>(a)));
                    ++positions;
                }
            }
        }
        normal += frame.GetRow(2);
    }
    // The frame sits at the mean of the points summed; none summed, none reported.
    if (positions == 0)
        return;
    position = position / static_cast<float>(positions);
    normal = Normalize(normal);
    position = position * m;
    normal = Normalize(m.VectorTransform(normal));
    Matrix3 frame;
    KavrMatrixFromNormal(frame, normal);
    frame.SetTrans(position);
    cb->TM(frame, 0);
}

void EditGuidesModifier::TransformStart(TimeValue t)
{
    if (IObjParam* ip = GetEditInterface())
        ip->LockAxisTripods(TRUE);
    // The drag is a live edit: its steps edit the guides in place, its end records one edit.
    BeginInteractiveEdit(t);
    // Beginning an edit clears the vertex weights: the moves spread by those of the control points
    // selected now.
    if (selectionLevel == 2)
        for (Data* data : GetAllData())
            if (IHair* current = data->GetCurrentGuides())
                if (!data->ControlPoints().GetControlPointPositions().empty())
                    data->ControlPoints().Update(*current, *data);
    TransformState() = SharedTransformState();
}

void EditGuidesModifier::TransformHoldingFinish(TimeValue)
{
    EndInteractiveEdit();
    if (autoPushAway)
        PushAwayFromMesh(true);
}

void EditGuidesModifier::TransformFinish(TimeValue)
{
    if (IObjParam* ip = GetEditInterface())
        ip->LockAxisTripods(FALSE);
}

void EditGuidesModifier::TransformCancel(TimeValue t)
{
    if (IObjParam* ip = GetEditInterface())
        ip->LockAxisTripods(FALSE);
    // The steps edited the guides in place, so the cue has a preview to take back: every data
    // returns to its edit snapshot and the live edit closes without a record.
    MarkInteractivePreview();
    CancelInteractiveEdit();
    for (Data* data : GetAllData()) {
        Hair* guides = data->GetOutputGuides(t);
        if (!guides)
            break;
        data->ControlPoints().Update(*guides, *data);
    }
    NotifyParts(PART_GEOM);
}

void EditGuidesModifier::Move(TimeValue t, Matrix3&, Matrix3& tmAxis, Point3& val, BOOL)
{
    SharedTransformState& state = TransformState();
    RegularizedKelvinlet load;
    if (parameterBlock->GetInt(Parameter_UseElasticMode, 0) == 1)
        load.SetType(RegularizedKelvinlet::Type::Grab);
    const Matrix3 current = TransMatrix(val);
    ApplySubObjectTransform(t, tmAxis, current * Inverse(state.previous), load);
    state.previous = current;
    NotifyParts(PART_GEOM);
}

void EditGuidesModifier::Rotate(TimeValue t, Matrix3& partm, Matrix3& tmAxis, Quat& val, BOOL)
{
    SharedTransformState& state = TransformState();
    RegularizedKelvinlet load;
    Point3 axis;
    float angle = 0.0f;
    AngleAxisOf(val, axis, angle);
    if (parameterBlock->GetInt(Parameter_UseElasticMode, 0) == 1) {
        load.SetType(RegularizedKelvinlet::Type::Twist);
        const Point3 inPart = Normalize(Inverse(partm).VectorTransform(axis)) * (angle - state.previousAngle);
        load.SetTwistAxis(ToVector3(inPart));
    }
    state.previousAngle = angle;
    Matrix3 current;
    val.MakeMatrix(current);
    ApplySubObjectTransform(t, tmAxis, current * Inverse(state.previous), load);
    state.previous = current;
    NotifyParts(PART_GEOM);
}

void EditGuidesModifier::Scale(TimeValue t, Matrix3& partm, Matrix3& tmAxis, Point3& val, BOOL)
{
    SharedTransformState& state = TransformState();
    RegularizedKelvinlet load;
    const Point3 offsets = val - Point3(1.0f, 1.0f, 1.0f);
    if (parameterBlock->GetInt(Parameter_UseElasticMode, 0) == 1) {
        load.SetType(RegularizedKelvinlet::Type::Affine);
        load.SetLoadSign(-1.0f);
        Matrix3 rotation = Inverse(partm);
        rotation.NoTrans();
        const Matrix3 diagonal = ScaleMatrix(offsets - state.previousScale);
        Matrix3 stepMatrix = Inverse(rotation) * diagonal * rotation;
        load.SetLoadMatrix(ToKernelMatrix(stepMatrix));
    }
    state.previousScale = offsets;
    const Matrix3 current = ScaleMatrix(val);
    ApplySubObjectTransform(t, tmAxis, current * Inverse(state.previous), load);
    state.previous = current;
    NotifyParts(PART_GEOM);
}

void EditGuidesModifier::ApplySubObjectTransform(TimeValue t, const Matrix3& axis, const Matrix3& step,
                                                 const RegularizedKelvinlet& load)
{
    IObjParam* ip = GetEditInterface();
    if ((selectionLevel != 1 && selectionLevel != 2) || !ip)
        return;
    IParamBlock2* block = parameterBlock;
    const bool useIK = block->GetInt(Parameter_UseIK, 0) == 1;
    const int iterations = block->GetInt(Parameter_Iterations, 0);
    const bool perStrandFrames = selectionLevel == 2 && ip->GetNumAxis() == NUMAXIS_INDIVIDUAL &&
                                 ip->GetRefCoordSys() == COORDS_LOCAL && IsCurrentMode(CID_SUBOBJMOVE);
    const bool elastic = block->GetInt(Parameter_UseElasticMode, 0) == 1;
    const bool soft = block->GetInt(Parameter_UseSoftSelection, 0) == 1;
    const bool optimize = block->GetInt(Parameter_OptimizeStrandGeometry, 0) != 0;
    const bool resample = block->GetInt(Parameter_ResampleStrands, 0) != 0;
    const bool smooth = block->GetInt(Parameter_IkSmooth, 0) != 0;
    std::vector<DataOnNode> all = OpenDataWithNodes(this);
    for (DataOnNode& entry : all)
        entry.data->SetVisited(false);
    const Matrix3 view = ip->GetActiveViewExp().GetAffineTM();
    for (DataOnNode& entry : all) {
        Data* data = entry.data;
        if (data->IsVisited())
            continue;
        IHair* g = data->GetEditableGuides();
        if (!g || g->GetSelectedStrandIdCount() == 0)
            continue;
        const auto selected = SelectedIdSet(*g);
        const std::vector<int32_t> ids = SubObjectIds(*g);
        const Matrix3 n = entry.node->GetObjectTM(t);
        Matrix3 a = n * Inverse(axis);
        Matrix3 b = Inverse(a);
        const Point3 moveVector = Inverse(n).VectorTransform(step.GetTrans());
        const Point3 grab = moveVector * 100.0f;
        auto& points = data->ControlPoints();
        Point3 centre(0.0f, 0.0f, 0.0f);
        if (elastic && selectionLevel == 2) {
            RegularizedKelvinlet kernel = load;
            kernel.SetPinRoot(false);
            kernel.SetUseMultiscale(block->GetInt(Parameter_UseMultiscale, 0) != 0);
            kernel.SetPoissonRatio(block->GetFloat(Parameter_PoissonRatio, 0));
            kernel.SetIntegration(block->GetInt(Parameter_UseRK4Integration, 0) != 0 ? 1 : 0);
            centre = ToPoint3(points.GetSelectionCenter());
            kernel.SetRadius(points.GetSelectionRadius());
            points.GetKernel() = kernel;
        }
        Mesh* surface = nullptr;
        if (selectionLevel == 1)
            if (auto* host = dynamic_cast<Hair*>(g))
                surface = host->GetDistributionHostMesh();
        const Point3 eye = Inverse(n).PointTransform(Inverse(view).GetTrans());
        const int k = std::max(1, points.GetCountPerStrand());
        for (size_t w = 0; w < ids.size(); ++w) {
            if (selected.count(ids[w]) == 0)
                continue;
            const int strand = static_cast<int>(w);
            float weight = 1.0f;
            if (soft) {
                weight = 0.0f;
                if (!g->GetStrandChannelData(IHair::StrandDataType::PerStrand, 0, strand, 1, &weight))
                    weight = 0.0f;
            }
            if (selectionLevel == 1) {
                const Point3 p = StrandRoot(*g, strand);
                const Point3 moved = p * a * step * b;
                const Point3 target = p * (1.0f - weight) + moved * weight;
                if (!surface)
                    continue;
                try {
                    Ray ray;
                    ray.p = eye;
                    ray.dir = Normalize(target - eye);
                    float at = 0.0f;
                    Point3 normal, bary;
                    DWORD face = 0;
                    if (surface->IntersectRay(ray, at, normal, face, bary)) {
                        Tavrin::Kavrilon::MeshSurfacePosition position;
                        position.faceIndex = static_cast<int32_t>(face);
                        position.barycentricCoordinate = ToVector3(bary);
                        data->MoveRootToSurfacePosition(strand, position);
                    }
                } catch (const std::exception&) {
                    // A failed cast leaves the root where it is.
                }
            } else if (elastic) {
                points.MoveElastic(*g, strand, ToVector3(centre), ToVector3(grab * weight), weight * 500.0f, useIK, resample);
            } else {
                Matrix3 sa = a, sb = b;
                if (perStrandFrames) {
                    Matrix3 f;
                    KavrMatrixFromNormal(f, RootFrame(*g, strand).GetRow(2));
                    sa = Inverse(f);
                    sb = f;
                }
                // With several control points per strand, the first selected one carries the strand.
                int chosen = strand * k;
                for (int j = 0; j < k; ++j) {
                    const size_t idx = static_cast<size_t>(strand * k + j);
                    if (idx < points.GetSelection().size() && points.GetSelection()[idx]) {
                        chosen = strand * k + j;
                        break;
                    }
                }
                const Point3 c = ToPoint3(points.GetControlPointPosition(chosen));
                const Point3 displacement = c * sa * step * sb - c;
                points.MoveStrandPoints(*g, *data, strand, ToVector3(displacement), useIK, iterations, weight, optimize,
                                        resample, smooth);
            }
        }
        data->SetVisited(true);
    }
    MarkInteractivePreview();
    for (DataOnNode& entry : all) {
        entry.data->SetVisited(false);
        if (IHair* current = entry.data->GetCurrentGuides())
            entry.data->ControlPoints().UpdateAllControlPointPositions(*current, *entry.data);
    }
    NotifyParts(PART_GEOM);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
