#include "plugins/autodesk/max/dynamics/dynamicsmodifierdata.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "hair/ihair.h"
#include "hair/strandhelpers.h"
#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/object.h"
#include "platform/max/refs/remapdir.h"
#include "plugins/autodesk/max/dynamics/simulator.h"
#include "plugins/autodesk/max/kavrcore/kavrcore.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/ihair3max.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace dynamicsmodifierdata_detail {

using M = DynamicsModifier;
using Tavrin::Kavrilon::IHair;
using CoordinateSpace = IHair::CoordinateSpace;

IHair3Max__deprecated* LegacyHairOf(Object* object)
{
    return object ? static_cast<IHair3Max__deprecated*>(object->GetInterface(LegacyMaxHairInterfaceId)) : nullptr;
}

IHair* HairOfLegacy(IHair3Max__deprecated* hair) { return hair ? dynamic_cast<IHair*>(hair) : nullptr; }

int StrandPoints(const IHair& hair, int strand)
{
    int32_t count = 0;
    return hair.GetStrandPointCounts(strand, 1, &count) ? std::max(count, 0) : 0;
}

Object* CloneObject(Object* object)
{
    if (!object)
        return nullptr;
    RemapDir remap;
    return dynamic_cast<Object*>(object->Clone(remap));
}

bool InSubtree(const INode* root, const INode* node)
{
    if (!root)
        return false;
    if (root == node)
        return true;
    for (int i = 0; i < root->NumberOfChildren(); ++i)
        if (InSubtree(root->GetChildNode(i), node))
            return true;
    return false;
}

TimeValue CurrentTime()
{
    Interface* core = GetCOREInterface();
    return core ? core->GetTime() : 0;
}

void PrintLine(const char* text)
{
    if (::the_listener && ::the_listener->edit_stream)
        ::the_listener->edit_stream->puts(text);
}

Texmap* MapAt(IParamBlock2& block, ParamID id, TimeValue t)
{
    ReferenceTarget* target = nullptr;
    Interval ignored = FOREVER;
    block.GetValue(id, t, target, ignored);
    return dynamic_cast<Texmap*>(target);
}

void ReadFactor(SimulatorFactor& factor, IParamBlock2& block, TimeValue t, ParamID value, const MaxCurveDiagramData* curve,
                ParamID map, ParamID channel)
{
    Interval ignored = FOREVER;
    block.GetValue(value, t, factor.value, ignored);
    factor.curve = curve;
    factor.map = MapAt(block, map, t);
    const int packed = block.GetInt(channel, t);
    factor.channelType = Tavrin::Kavrilon::GetStrandChannelTypeFromPacked(packed);
    factor.channelIndex = Tavrin::Kavrilon::GetStrandChannelIndexFromPacked(packed);
}

// The key step the recorded frames were stored at: the one saved with the recording, so that a
// later change of "keyStep" does not move playback onto frames that hold nothing. Recordings of
// older scenes kept none: they play at the current one, as they did.
int RecordedKeyStep(IParamBlock2& block, TimeValue t)
{
    const int recorded = block.GetInt(M::Parameter_RecordedKeyStep, 0);
    return recorded > 0 ? recorded : std::max(block.GetInt(M::Parameter_KeyStep, t), 1);
}

}  // namespace dynamicsmodifierdata_detail

namespace dmdd = dynamicsmodifierdata_detail;

void DynamicsModifier::Data::ObjectDeleter::operator()(Object* object) const
{
    if (object)
        object->DeleteThis();
}

DynamicsModifier::Data::Data() { MassFXCallbacksHandler::Instance().Add(this); }

DynamicsModifier::Data::Data(const Data& other)
    : LocalModData(),
      ICCPhysxIntegratorClient(),
      modifier_(other.modifier_),
      recording_(other.recording_),
      heldObject_(other.heldObject_),
      nodeTransform_(other.nodeTransform_),
      capturedState_(dmdd::CloneObject(other.capturedState_.get())),
      recordBuffer_(other.recordBuffer_),
      node_(other.node_)
{
    MassFXCallbacksHandler::Instance().Add(this);
}

DynamicsModifier::Data::~Data()
{
    MassFXCallbacksHandler::Instance().Remove(this);
    simulator_.reset();
}

IParamBlock2* DynamicsModifier::Data::Block() const { return modifier_ ? modifier_->GetParamBlock() : nullptr; }

bool DynamicsModifier::Data::Enabled() const { return modifier_ && modifier_->IsEnabled(); }

INode* DynamicsModifier::Data::Node() const
{
    // The node last evaluated with this data, while it is still in the scene; else the first
    // node that depends on the modifier.
    Interface* core = GetCOREInterface();
    if (node_ && core && dmdd::InSubtree(core->GetRootNode(), node_))
        return node_;
    return modifier_ ? FindDependentNode(modifier_) : nullptr;
}

void DynamicsModifier::Data::LogOnce(bool& told, const char* text)
{
    if (told)
        return;
    told = true;
    TAVRIN_LOG_WARNING("Kv Dynamics: {}", text);
}

void DynamicsModifier::Data::Apply(TimeValue t, ObjectState* os, INode* node)
{
    Object* object = os ? os->obj : nullptr;
    IHair3Max__deprecated* hair3 = dmdd::LegacyHairOf(object);
    IHair* hair = dmdd::HairOfLegacy(hair3);
    if (!hair3 || !hair || hair->GetStrandCount() <= 0)
        return;
    if (node)
        node_ = node;
    if (recording_ && heldObject_)
        if (IHair3Max__deprecated* held = dmdd::LegacyHairOf(heldObject_.get()))
            RecordFrame(t, *held);

    if (captureInputNext_) {
        INode* at = Node();
        if (!at) {
            // Without a node there are no roots to place: nothing is held and the input passes.
            TAVRIN_LOG_WARNING("Kv Dynamics: no node depends on the modifier; nothing is simulated");
            return;
        }
        heldObject_ = std::shared_ptr<Object>(dmdd::CloneObject(object), ObjectDeleter{});
        nodeTransform_ = at->GetObjectTM(t);
        return;
    }
    IParamBlock2* block = Block();
    if (block && HasRecordedData() && !recording_) {
        Interval validity = FOREVER;
        const int startSeg = block->GetInt(DynamicsModifier::Parameter_StartSeg, t);
        PlayBack(t, *hair3, startSeg, validity);
        object->UpdateValidity(GEOM_CHAN_NUM, validity);
        return;
    }
    if (IHair3Max__deprecated* held = dmdd::LegacyHairOf(heldObject_.get())) {
        hair3->DeepCopy(*held, 0xFFFFFFFFu);
        object->UpdateValidity(GEOM_CHAN_NUM, Interval(t, t));
    }
}

IHair3Max__deprecated* DynamicsModifier::Data::GetHeldHair()
{
    if (!heldObject_ && modifier_) {
        captureInputNext_ = true;
        notifying_ = true;
        const TimeValue t = dmdd::CurrentTime();
        struct Clear {
            Data& d;
            ~Clear() { d.captureInputNext_ = d.notifying_ = false; }
        } clear{*this};
        modifier_->NotifyDependents(Interval(t, t), OBJ_CHANNELS, REFMSG_MOD_EVAL);
    }
    return dmdd::LegacyHairOf(heldObject_.get());
}

void DynamicsModifier::Data::ReleaseHeldHair()
{
    if (!notifying_)
        heldObject_.reset();
}

void DynamicsModifier::Data::CaptureState(Object* state)
{
    if (!state) {
        TAVRIN_LOG_WARNING("Kv Dynamics: no state to capture");
        return;
    }
    capturedState_.reset(dmdd::CloneObject(state));
}

void DynamicsModifier::Data::ReleaseSimulation()
{
    simulator_.reset();
    heldObject_.reset();
}

void DynamicsModifier::Data::ReadParameters(TimeValue t, Simulator& simulator, bool updateStartSegmentMap)
{
    IParamBlock2* block = Block();
    if (!block)
        return;
    SimulatorParameters& p = simulator.parameters;
    Interval validity = FOREVER;
    p.time = t;
    p.previewCol = block->GetInt(Parameter_PreviewCol, 0) != 0;
    p.startSeg = block->GetInt(Parameter_StartSeg, t);
    p.startSegMap = dmdd::MapAt(*block, Parameter_StartSegMap, t);
    if (updateStartSegmentMap && p.startSegMap)
        UpdateTexmaps(validity, t, p.startSegMap);
    const int startChan = block->GetInt(Parameter_StartSegChan, t);
    p.startSegChanType = Tavrin::Kavrilon::GetStrandChannelTypeFromPacked(startChan);
    p.startSegChanIndex = Tavrin::Kavrilon::GetStrandChannelIndexFromPacked(startChan);
    dmdd::ReadFactor(p.mass, *block, t, Parameter_Mass, modifier_->GetCurveDiagram(0), Parameter_MassMap, Parameter_MassChan);
    dmdd::ReadFactor(p.damping, *block, t, Parameter_Damping, modifier_->GetCurveDiagram(1), Parameter_DampMap, Parameter_DampChan);
    dmdd::ReadFactor(p.flex, *block, t, Parameter_Flex, modifier_->GetCurveDiagram(2), Parameter_FlexMap, Parameter_FlexChan);
    dmdd::ReadFactor(p.wispScale, *block, t, Parameter_WispScale, modifier_->GetCurveDiagram(3), Parameter_WispScaleMap,
                     Parameter_WispScaleChan);
    UpdateTexmaps(validity, t, p.mass.map, p.damping.map, p.flex.map, p.wispScale.map);
    p.swingLimit = block->GetFloat(Parameter_SwingLimit, t);
    p.forceMult = block->GetFloat(Parameter_ForceMult, t);
    p.forces.clear();
    for (int i = 0; i < block->Count(Parameter_Forces); ++i)
        if (INode* force = block->GetINode(Parameter_Forces, t, i))
            p.forces.push_back(force);
    p.autoWisp = block->GetInt(Parameter_AutoWisp, t);
    p.wispRad = block->GetFloat(Parameter_WispRad, t);
    p.selfCol = block->GetInt(Parameter_SelfCol, t) != 0;
    p.surfFrict = block->GetFloat(Parameter_SurfFrict, t);
    p.surfBounce = block->GetFloat(Parameter_SurfBounce, t);
    simulator.ForcesChanged();
}

void DynamicsModifier::Data::OnSimulationStart(ICCPhysxEvent& event)
{
    RunHostEntry("Simulation start", [&] {
        if (!Enabled() || !Node() || event.IgnoreEvent())
            return;
        simulator_ = std::make_unique<Simulator>(event.sdk, event.scene);
        IHair3Max__deprecated* hair = GetHeldHair();
        if (hair && capturedState_) {
            IHair3Max__deprecated* captured = dmdd::LegacyHairOf(capturedState_.get());
            if (captured && captured->GetStrandCount() == hair->GetStrandCount() &&
                captured->GetVertexCount() == hair->GetVertexCount()) {
                hair = captured;
            } else {
                KavrMsgBoxF(L"Cannot use captured state object because it doesn't have the same hair\nand/or vertex count. "
                            L"Please re-capture the state with an appropriate\nobject. Using input hair.");
            }
        }
        const TimeValue t = dmdd::CurrentTime();
        bool started = false;
        if (hair) {
            for (Matrix3& m : simulator_->nodeTransforms)
                m = nodeTransform_;
            ReadParameters(t, *simulator_, true);
            started = simulator_->Initialize(*hair);
        }
        if (!started) {
            simulator_.reset();
            return;
        }
        if (recording_) {
            // The captured state may be the hair just simulated from: it lives until the first
            // frame is recorded, though clearing the recording lets it go.
            std::unique_ptr<Object, ObjectDeleter> keep = std::move(capturedState_);
            ClearRecording();
            BeginRecording(*hair);
            RecordFrame(t, *hair);
        }
        modifier_->SetSimulationInitialized(true);
        simulator_->ClearCollisionApproximations();
        if (IParamBlock2* block = Block())
            for (int i = 0; i < block->Count(Parameter_Objects); ++i)
                if (INode* object = block->GetINode(Parameter_Objects, t, i))
                    simulator_->AddCollisionObject(object);
        simulator_->InitCollisionApproximations(t);
    });
}

void DynamicsModifier::Data::BeforeSimulate(ICCPhysxEvent& event)
{
    if (!readyForStep_)
        return;
    readyForStep_ = false;
    RunHostEntry("Before simulation step", [&] {
        INode* node = Node();
        if (!Enabled() || !node || event.IgnoreEvent() || !simulator_ || !modifier_->IsSimulationInitialized())
            return;
        const TimeValue t = dmdd::CurrentTime();
        simulator_->nodeTransforms[0] = simulator_->nodeTransforms[1];
        simulator_->nodeTransforms[1] = simulator_->nodeTransforms[2];
        simulator_->nodeTransforms[2] = node->GetObjectTM(t);
        ReadParameters(t, *simulator_, false);
        ReleaseHeldHair();
        if (IHair3Max__deprecated* hair = GetHeldHair())
            simulator_->UpdateSimulator(hair, t);
    });
}

void DynamicsModifier::Data::AfterSimulate(ICCPhysxEvent& event)
{
    if (!Enabled())
        return;
    RunHostEntry("After simulation step", [&] {
        if (event.IgnoreEvent() || !modifier_->IsSimulationInitialized() || !simulator_)
            return;
        IHair3Max__deprecated* hair = GetHeldHair();
        if (!hair)
            return;
        simulator_->UpdateHair(*hair);
        const TimeValue t = dmdd::CurrentTime();
        notifying_ = true;
        struct Clear {
            bool& flag;
            ~Clear() { flag = false; }
        } clear{notifying_};
        modifier_->NotifyDependents(Interval(t, t), OBJ_CHANNELS, REFMSG_MOD_EVAL);
    });
    readyForStep_ = true;
}

void DynamicsModifier::Data::OnSimulationReset(ICCPhysxEvent& event)
{
    if (!Enabled() || event.IgnoreEvent() || !simulator_)
        return;
    RunHostEntry("Simulation reset", [&] {
        ReleaseSimulation();
        const TimeValue t = dmdd::CurrentTime();
        modifier_->NotifyDependents(Interval(t, t), OBJ_CHANNELS, REFMSG_MOD_EVAL);
    });
}

void DynamicsModifier::Data::OnSimulationRelease(ICCPhysxEvent& event)
{
    if (event.IgnoreEvent() || !simulator_)
        return;
    RunHostEntry("Simulation release", [&] {
        ReleaseSimulation();
        if (modifier_) {
            const TimeValue t = dmdd::CurrentTime();
            modifier_->NotifyDependents(Interval(t, t), OBJ_CHANNELS, REFMSG_MOD_EVAL);
        }
    });
}

void DynamicsModifier::Data::OnRecordingStart(ICCPhysxEvent& event)
{
    if (!Enabled() || event.IgnoreEvent())
        return;
    RunHostEntry("Recording start", [&] {
        recording_ = true;
        Interface* core = GetCOREInterface();
        const int tpf = GetTicksPerFrame();
        if (IParamBlock2* block = Block(); block && core && tpf > 0)
            block->SetValue(Parameter_RecordedFirstFrame, 0, core->GetAnimRange().Start() / tpf);
    });
}

void DynamicsModifier::Data::OnRecordingEnd(ICCPhysxEvent& event)
{
    if (!Enabled() || event.IgnoreEvent())
        return;
    RunHostEntry("Recording end", [&] {
        if (recording_) {
            if (IParamBlock2* block = Block()) {
                block->ZeroCount(Parameter_RecordedVertexPositions);
                if (!recordBuffer_.empty())
                    block->Append(Parameter_RecordedVertexPositions, static_cast<int>(recordBuffer_.size()), recordBuffer_.data());
            }
            recordBuffer_.clear();
        }
        recording_ = false;
    });
}

void DynamicsModifier::Data::OnRecordingCleared(ICCPhysxEvent& event)
{
    if (!Enabled() || event.IgnoreEvent())
        return;
    RunHostEntry("Recording cleared", [&] { ClearRecording(); });
}

void DynamicsModifier::Data::ClearRecording()
{
    if (IParamBlock2* block = Block()) {
        block->ZeroCount(Parameter_RecordedVertexPositions);
        block->ZeroCount(Parameter_NodeData);
        block->ZeroCount(Parameter_NodeSID);
    }
    recordBuffer_.clear();
    capturedState_.reset();
}

void DynamicsModifier::Data::BeginRecording(IHair3Max__deprecated& hair)
{
    IParamBlock2* block = Block();
    IHair* h = dmdd::HairOfLegacy(&hair);
    Interface* core = GetCOREInterface();
    const int tpf = GetTicksPerFrame();
    if (!block || !h || !core || tpf <= 0)
        return;
    const int V = h->GetVertexCount();
    block->SetValue(Parameter_RecordedFrameTickCount, 0, tpf);
    block->SetValue(Parameter_RecordedVertexCount, 0, V);
    block->SetValue(Parameter_RecordedKeyStep, 0, std::max(block->GetInt(Parameter_KeyStep, core->GetTime()), 1));
    const Interval range = core->GetAnimRange();
    const int64_t frames = std::max<int64_t>((static_cast<int64_t>(range.End()) - range.Start()) / tpf + 1, 1);
    recordBuffer_.assign(static_cast<size_t>(std::max(V, 0)) * static_cast<size_t>(frames), Point3(0.0f, 0.0f, 0.0f));
    const int count = h->GetStrandCount();
    std::vector<int> firsts(static_cast<size_t>(std::max(count, 0)));
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        firsts[static_cast<size_t>(i)] = sum;
        sum += dmdd::StrandPoints(*h, i);
    }
    block->ZeroCount(Parameter_NodeSID);
    if (!firsts.empty())
        block->Append(Parameter_NodeSID, static_cast<int>(firsts.size()), firsts.data());
}

void DynamicsModifier::Data::RecordFrame(TimeValue t, IHair3Max__deprecated& hair)
{
    IParamBlock2* block = Block();
    IHair* h = dmdd::HairOfLegacy(&hair);
    const int tpf = GetTicksPerFrame();
    if (!block || !h || tpf <= 0)
        return;
    const int64_t first = int64_t(tpf) * block->GetInt(Parameter_RecordedFirstFrame, 0);
    if ((t - first) % tpf != 0)
        return;
    const int64_t f = (t - first) / tpf;
    const int keyStep = dmdd::RecordedKeyStep(*block, t);
    if (f % keyStep != 0 || h->GetStrandCount() <= 0)
        return;
    const int recorded = block->Count(Parameter_NodeSID);
    const int count = h->GetStrandCount();
    if (count > recorded)
        LogOnce(toldRecordedTopology_, "the hair has more strands than were recorded; the extra ones are not recorded");
    // Every point of a stored frame is stored, those up to the start segment too: playback reads
    // whole frames.
    std::vector<Geometry::Vector3> points;
    for (int i = 0; i < std::min(count, recorded); ++i) {
        const int n = dmdd::StrandPoints(*h, i);
        points.resize(static_cast<size_t>(n));
        if (n == 0 || !h->GetStrandPoints(i, 0, n, points.data(), dmdd::CoordinateSpace::Object))
            continue;
        for (int j = 0; j < n; ++j) {
            const Geometry::Vector3& p = points[static_cast<size_t>(j)];
            StoreRecordedPoint(t, i, j, Point3(p.x(), p.y(), p.z()));
        }
    }
}

void DynamicsModifier::Data::StoreRecordedPoint(TimeValue t, int strand, int point, const Point3& position)
{
    IParamBlock2* block = Block();
    if (!block)
        return;
    const int tick = block->GetInt(Parameter_RecordedFrameTickCount, 0);
    const int V = block->GetInt(Parameter_RecordedVertexCount, 0);
    const int sids = block->Count(Parameter_NodeSID);
    if (tick <= 0 || V <= 0 || strand < 0 || strand >= sids || point < 0) {
        LogOnce(toldStoreOutside_, "a simulated point lies outside the recording and is not recorded");
        return;
    }
    const int f = t / tick;
    const int firstFrame = block->GetInt(Parameter_RecordedFirstFrame, 0);
    if (f < firstFrame)
        return;
    const int s = block->GetInt(Parameter_NodeSID, 0, strand);
    const int next = strand + 1 < sids ? block->GetInt(Parameter_NodeSID, 0, strand + 1) : V;
    const int64_t index = static_cast<int64_t>(V) * (int64_t(f) - firstFrame) + s + point;
    if (s < 0 || s + point >= next || next > V || index < 0 || index >= static_cast<int64_t>(recordBuffer_.size())) {
        LogOnce(toldStoreOutside_, "a simulated point lies outside the recording and is not recorded");
        return;
    }
    recordBuffer_[static_cast<size_t>(index)] = position;
}

bool DynamicsModifier::Data::HasRecordedData()
{
    IParamBlock2* block = Block();
    if (!block)
        return false;
    return (block->Count(Parameter_NodeData) > 0 || block->Count(Parameter_RecordedVertexPositions) > 0) &&
           block->Count(Parameter_NodeSID) > 0;
}

bool DynamicsModifier::Data::PlayBack(TimeValue t, IHair3Max__deprecated& hair, int startSegment, Interval& validity)
{
    IParamBlock2* block = Block();
    IHair* h = dmdd::HairOfLegacy(&hair);
    if (!block || !h)
        return false;
    const int V = block->GetInt(Parameter_RecordedVertexCount, 0);
    const int tick = block->GetInt(Parameter_RecordedFrameTickCount, 0);
    const int sids = block->Count(Parameter_NodeSID);
    const int entries = block->Count(Parameter_RecordedVertexPositions);
    const bool controllers = block->Count(Parameter_NodeData) >= 2;
    // The tables come from a scene file or a script: a first vertex outside them, a count that
    // runs back, or positions that are no whole number of frames play nothing.
    if (controllers) {
        LogOnce(toldPlaybackRefused_, "recorded point controllers of older scenes are not played back");
        return false;
    }
    bool consistent = V > 0 && tick > 0 && sids > 0 && entries >= V && entries % V == 0;
    for (int i = 0, previous = 0; consistent && i < sids; ++i) {
        const int s = block->GetInt(Parameter_NodeSID, 0, i);
        consistent = s >= previous && s <= V;
        previous = s;
    }
    if (!consistent) {
        LogOnce(toldPlaybackRefused_, "the recorded data does not hold together and is not played back");
        return false;
    }
    const int count = std::min(h->GetStrandCount(), sids);
    std::vector<Point3> points;
    std::vector<Geometry::Vector3> out;
    for (int i = 0; i < count; ++i) {
        const int n = dmdd::StrandPoints(*h, i);
        if (n <= startSegment + 1)
            continue;
        const int first = block->GetInt(Parameter_NodeSID, 0, i);
        const int next = i + 1 < sids ? block->GetInt(Parameter_NodeSID, 0, i + 1) : V;
        if (next - first < 2)
            continue;
        out.resize(static_cast<size_t>(n));
        if (!h->GetStrandPoints(i, 0, n, out.data(), dmdd::CoordinateSpace::Object))
            continue;
        points.resize(static_cast<size_t>(n));
        for (int j = 0; j < n; ++j)
            points[static_cast<size_t>(j)] = Point3(out[static_cast<size_t>(j)].x(), out[static_cast<size_t>(j)].y(),
                                                    out[static_cast<size_t>(j)].z());
        ApplyStrData(t, first, next - first, points.data(), n, validity);
        // Recorded positions come from a scene file: a strand with a point that is not a finite
        // number keeps its input.
        if (!std::all_of(points.begin(), points.end(),
                         [](const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); })) {
            LogOnce(toldPlaybackRefused_, "the recorded data holds points that are not finite numbers; their strands are not played back");
            continue;
        }
        const int from = std::max(startSegment + 1, 1);
        for (int j = from; j < n; ++j) {
            const Point3& p = points[static_cast<size_t>(j)];
            out[static_cast<size_t>(j)] = Geometry::Vector3(p.x, p.y, p.z);
        }
        h->SetStrandPoints(i, from, n - from, out.data() + from, dmdd::CoordinateSpace::Object);
    }
    h->InvalidateStrandTransformsAndBoundingBox();
    return true;
}

void DynamicsModifier::Data::ApplyStrData(TimeValue t, int firstVertex, int recordedCount, Point3* points, int pointCount,
                                         Interval& validity)
{
    if (!modifier_ || !points || pointCount < 2 || recordedCount < 1)
        return;
    const int n = pointCount, c = recordedCount;
    for (int i = 1; i < n; ++i) {
        // Point i of n lies at the same fraction of the recorded strand, so that the first and the
        // last points are the recorded root and tip (a step of (c - 1) / n would end short of the tip).
        const float e = static_cast<float>(i) * static_cast<float>(c - 1) / static_cast<float>(n - 1);
        if (n == c) {
            points[i] = GetRecordedPoint(t, firstVertex, i);
        } else {
            const int k = static_cast<int>(std::floor(e));
            const float u = e - static_cast<float>(k);
            const Point3 a = GetRecordedPoint(t, firstVertex, k);
            const Point3 b = GetRecordedPoint(t, firstVertex, std::min(k + 1, c - 1));
            points[i] = a * (1.0f - u) + b * u;
        }
    }
    validity = Interval(t, t);
}

Point3 DynamicsModifier::Data::GetRecordedPoint(TimeValue t, int firstVertex, int local)
{
    const Point3 none(0.0f, 0.0f, 0.0f);
    IParamBlock2* block = Block();
    if (!block)
        return none;
    const int V = block->GetInt(Parameter_RecordedVertexCount, 0);
    const int tick = block->GetInt(Parameter_RecordedFrameTickCount, 0);
    const int vertex = firstVertex + local;
    // Older scenes kept one position controller per vertex; this host has no such controllers.
    if (block->Count(Parameter_NodeData) >= 2)
        return none;
    const int entries = block->Count(Parameter_RecordedVertexPositions);
    if (V <= 0 || tick <= 0 || entries < V || vertex < 0 || vertex >= V)
        return none;
    const int frames = entries / V;
    const int keyStep = dmdd::RecordedKeyStep(*block, t);
    // A first frame from a scene file may be any int: the frame is counted wide and held to the
    // recording (past its last frame a point stays where it was).
    const int f = static_cast<int>(
        std::min<int64_t>(std::max<int64_t>(int64_t(t / tick) - block->GetInt(Parameter_RecordedFirstFrame, 0), 0), frames));
    const auto at = [&](int frame) { return block->GetPoint3(Parameter_RecordedVertexPositions, 0, vertex + V * frame); };
    // Only every keyStep-th frame is stored: between two stored frames the point moves linearly,
    // after the last one it stays there.
    const int lastStored = ((frames - 1) / keyStep) * keyStep;
    const int lower = std::min((f / keyStep) * keyStep, lastStored);
    const int upper = lower + keyStep;
    if (lower == f || upper > lastStored)
        return at(lower);
    const float u = static_cast<float>(f - lower) / static_cast<float>(keyStep);
    return at(lower) * (1.0f - u) + at(upper) * u;
}

DynamicsModifier::MassFXCallbacksHandler& DynamicsModifier::MassFXCallbacksHandler::Instance()
{
    static MassFXCallbacksHandler handler;
    return handler;
}

DynamicsModifier::MassFXCallbacksHandler::~MassFXCallbacksHandler()
{
    // The integrator may have gone before the plug-in: only the one still published is told.
    if (integrator_ && core_ && FindPhysicsIntegratorCore() == core_)
        integrator_->UnregisterClient(this);
}

void DynamicsModifier::MassFXCallbacksHandler::Add(Data* data) { live_.push_back(data); }

void DynamicsModifier::MassFXCallbacksHandler::Remove(Data* data) { std::erase(live_, data); }

bool DynamicsModifier::MassFXCallbacksHandler::Register()
{
    if (lookedUp_)
        return integrator_ != nullptr;
    lookedUp_ = true;
    core_ = FindPhysicsIntegratorCore();
    ICCPhysxIntegratorExt* extension = core_ ? core_->GetIntegratorExtension(1) : nullptr;
    integrator_ = extension ? extension->GetIntegrator() : nullptr;
    if (!integrator_) {
        dmdd::PrintLine("Failure: Could not retrieve ICCPhysxIntegratorExt. Built against an SDK incompatible with the current "
                        "plugin. Did you maybe install the NVIDIA version?\n");
        return false;
    }
    integrator_->RegisterClient(kSimulationCallbacks, this);
    integrator_->RegisterClient(kRecordingCallbacks, this);
    return true;
}

void DynamicsModifier::MassFXCallbacksHandler::Each(void (Data::*callback)(ICCPhysxEvent&), ICCPhysxEvent& e)
{
    // A callback may make or end data (an evaluation, a deleted node): each one alive at the call
    // hears it once.
    const std::vector<Data*> snapshot = live_;
    for (Data* data : snapshot)
        if (std::find(live_.begin(), live_.end(), data) != live_.end())
            (data->*callback)(e);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
