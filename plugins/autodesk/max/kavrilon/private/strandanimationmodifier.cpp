#include "plugins/autodesk/max/kavrilon/private/strandanimationmodifier.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "alembic/alembicloader.h"
#include "geometry/native/matrix.h"
#include "hair/ihair.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pblock/validator.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/progressguard.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace strandanimation_detail {

using Cache = Tavrin::Plugins::Kavrilon::HairAnimationCache;
using Space = Tavrin::Kavrilon::IHair::CoordinateSpace;

StrandAnimationModifier::MainDlgProc& Procedure()
{
    static StrandAnimationModifier::MainDlgProc procedure;
    return procedure;
}

StrandAnimationModifier::FileAccessor& Accessor()
{
    static StrandAnimationModifier::FileAccessor accessor;
    return accessor;
}

constexpr Class_ID kLegacyGuidesObjectClassId(0x2737EA1D, 0x3FE4AEA7);

// The mapped time of the first and last sample, as the cache plays them.
std::pair<float, float> PlayedRange(Cache& cache)
{
    float offset = 0.0f;
    float scale = 1.0f;
    cache.GetValue(Cache::TimeOffset, offset);
    cache.GetValue(Cache::TimeScale, scale);
    const std::vector<float>& times = cache.sampleTimes;
    const auto mapped = [&](float s) { return (s - times.front()) * scale + times.front() + offset; };
    return {mapped(times.front()), mapped(times.back())};
}

}  // namespace strandanimation_detail

namespace sad = strandanimation_detail;

bool IsNativeHairFile(const std::wstring& path)
{
    std::ifstream stream(ToFileSystemPath(path), std::ios::binary);
    char magic[4] = {};
    return stream.read(magic, 4) && std::memcmp(magic, "KVHF", 4) == 0;
}

ParamBlockDesc2& StrandAnimationModifier::BlockDescription()
{
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0);
        d->AddMap({0, IDD_ANIMATION, 366, 4000, &sad::Procedure()});
        d->AddMap({1, IDD_LEGACY, 959, 4000, nullptr});
        d->AddParam(Parameter_StrandGroup, "strandGroup", TYPE_INT, P_ANIMATABLE, 541).Default(0).Range(0, 999);
        d->AddParam(Parameter_StrandGroupPattern, "strandGroupPattern", TYPE_STRING, P_ANIMATABLE, 541)
            .Default("")
            .Control(TYPE_EDITBOX, {1493});
        d->AddParam(Parameter_ApplyAmount, "applyAmount", TYPE_PCNT_FRAC, P_ANIMATABLE, 628)
            .Default(1.0f)
            .Range(0.0f, 1.0f)
            .Spinner(EDITTYPE_POS_FLOAT, 1507, 1508, SPIN_AUTOSCALE);
        d->AddParam(Parameter_OverwriteInput, "overwriteInput", TYPE_BOOL, P_ANIMATABLE, 1087)
            .Default(0)
            .Control(TYPE_SINGLECHECKBOX, {1683});
        d->AddParam(Parameter_AnimFilename, "animFilename", TYPE_FILENAME, P_RESET_DEFAULT, 367)
            .Default("")
            .Control(TYPE_EDITBOX, {IDC_FILENAME})
            .Accessor(&sad::Accessor());
        d->AddParam(Parameter_TimeOffset, "timeOffset", TYPE_INT, P_ANIMATABLE, 371)
            .Default(0)
            .Range(-9999999, 99999999)
            .Spinner(EDITTYPE_INT, 1357, 1358, SPIN_AUTOSCALE);
        d->AddParam(Parameter_TimeScale, "timeScale", TYPE_PCNT_FRAC, P_ANIMATABLE, 668)
            .Default(1.0f)
            .Range(0.0f, 1000.0f)
            .Spinner(EDITTYPE_POS_FLOAT, 1361, 1362, SPIN_AUTOSCALE);
        d->AddParam(Parameter_NodeData, "nodeData", TYPE_REFTARG_TAB, P_NO_INIT, 68).TabSize(1);
        d->AddParam(Parameter_NodeSID, "nodeSID", TYPE_INT_TAB, P_NO_INIT, 68).TabSize(0);
        d->AddParam(Parameter_TimeStep, "timeStep", TYPE_INT, P_ANIMATABLE, 370)
            .Default(1)
            .Range(1, 99999999)
            .Map(1)
            .Spinner(EDITTYPE_INT, 1182, 1183, SPIN_AUTOSCALE);
        d->AddParam(Parameter_EndFrame, "endFrame", TYPE_INT, P_ANIMATABLE, 372)
            .Default(100)
            .Range(-9999999, 99999999)
            .Map(1)
            .Spinner(EDITTYPE_INT, 1359, 1360, SPIN_AUTOSCALE);
        return d;
    }();
    return *desc;
}

StrandAnimationModifier::StrandAnimationModifier()
    : CurveStrandModifier(ClassRow, 0, CloneAs::New), cache_(std::make_unique<Tavrin::Plugins::Kavrilon::HairAnimationCache>())
{
    BlockDescription();
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
}

StrandAnimationModifier::~StrandAnimationModifier() = default;

const std::map<std::string, int32_t>& StrandAnimationModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"applyAmount", Parameter_ApplyAmount},
        {"strandGroup", Parameter_StrandGroup},
        {"filePath", Parameter_AnimFilename},
        {"timeOffset", Parameter_TimeOffset},
        {"timeScale", Parameter_TimeScale},
        {"strandGroupPattern", Parameter_StrandGroupPattern},
        {"overwriteInput", Parameter_OverwriteInput},
    });
    return names;
}

std::wstring StrandAnimationModifier::AnimFilename() const
{
    const MCHAR* text = parameterBlock ? parameterBlock->GetStr(Parameter_AnimFilename, 0) : nullptr;
    return text ? Utf8ToUtf16(text) : std::wstring();
}

float StrandAnimationModifier::OffsetSeconds(int32_t frames)
{
    return static_cast<float>(static_cast<double>(frames) * GetTicksPerFrame() / TIME_TICKSPERSEC);
}

int StrandAnimationModifier::RecordProgress(int32_t frame, int32_t startFrame, int32_t endFrame)
{
    // A range of one frame is done with its frame.
    if (endFrame == startFrame)
        return 100;
    return static_cast<int>(static_cast<double>(frame - startFrame) * 100.0 / static_cast<double>(endFrame - startFrame));
}

bool StrandAnimationModifier::MayOverwriteInput() const
{
    return parameterBlock &&
           (parameterBlock->GetInt(Parameter_OverwriteInput, 0) != 0 || parameterBlock->IsAnimated(Parameter_OverwriteInput));
}

ChannelMask StrandAnimationModifier::ChannelsChanged()
{
    return MayOverwriteInput() ? ChannelMask(AllChannels) : Row().changed;
}

BOOL StrandAnimationModifier::ChangeTopology() { return MayOverwriteInput() ? TRUE : CurveStrandModifier::ChangeTopology(); }

// ---- the block's operations ----

void StrandAnimationModifier::SetCacheFilePath(const std::wstring* name)
{
    const std::wstring path = name ? *name : AnimFilename();
    cache_->SetValue(sad::Cache::FilePath, path.c_str());
}

void StrandAnimationModifier::UpdateFileNameText(HWND window, const std::wstring* name)
{
    if (!window) {
        IParamMap2* map = parameterBlock ? parameterBlock->GetMap(0) : nullptr;
        window = map ? map->GetHWnd() : nullptr;
    }
    if (HWND edit = window ? GetDlgItem(window, IDC_FILENAME) : nullptr)
        SetWindowTextW(edit, (name ? *name : AnimFilename()).c_str());
}

void StrandAnimationModifier::UpdateLoadedDataInfo(HWND window)
{
    if (!window) {
        IParamMap2* map = parameterBlock ? parameterBlock->GetMap(0) : nullptr;
        window = map ? map->GetHWnd() : nullptr;
    }
    if (!window)
        return;
    const auto label = [&](int id, const std::wstring& text) {
        if (HWND control = GetDlgItem(window, id))
            SetWindowTextW(control, text.c_str());
    };
    const bool samples = !cache_->sampleTimes.empty();
    label(IDC_SAMPLES, std::to_wstring(samples ? cache_->sampleTimes.size() : 0));
    if (samples) {
        const auto ticks = static_cast<int64_t>(cache_->sampleTimes.front() * static_cast<float>(TIME_TICKSPERSEC));
        label(IDC_START_FRAME, std::to_wstring(ticks / GetTicksPerFrame()));
    } else {
        label(IDC_START_FRAME, L"N/A ");
    }
    label(IDC_STRANDS, std::to_wstring(cache_->GetStrandInformation().size()));
}

void StrandAnimationModifier::UpdateLegacyButtons()
{
    IParamMap2* map = parameterBlock ? parameterBlock->GetMap(1) : nullptr;
    HWND window = map ? map->GetHWnd() : nullptr;
    if (!window)
        return;
    const std::vector<LocalModData*> contexts = GetLocalModDataList();
    auto* data = contexts.empty() ? nullptr : dynamic_cast<Data*>(contexts.front());
    const bool legacyHair = data && data->HasLegacyHair();
    EnableWindow(GetDlgItem(window, IDC_CLEAR), legacyHair);
    EnableWindow(GetDlgItem(window, IDC_PUT_TO_MEMORY), legacyHair);
    EnableWindow(GetDlgItem(window, IDC_FREE), HasLegacyNodeData());
}

void StrandAnimationModifier::ReloadAnimationData(const std::wstring* name)
{
    const std::wstring file = name ? *name : AnimFilename();
    for (LocalModData* local : GetLocalModDataList())
        if (auto* data = dynamic_cast<Data*>(local))
            data->UpdateAnimData(file);
}

bool StrandAnimationModifier::HasLegacyNodeData() const
{
    return parameterBlock && parameterBlock->Count(Parameter_NodeData) > 0 && parameterBlock->Count(Parameter_NodeSID) > 0;
}

bool StrandAnimationModifier::LegacyNodeDataIsConsistent() const
{
    const int entries = parameterBlock->Count(Parameter_NodeData);
    int previous = 0;
    for (int i = 0; i < parameterBlock->Count(Parameter_NodeSID); ++i) {
        const int first = parameterBlock->GetInt(Parameter_NodeSID, 0, i);
        if (first < previous || first >= entries)
            return false;
        previous = first;
    }
    return true;
}

void StrandAnimationModifier::FileAccessor::Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue t)
{
    auto* modifier = dynamic_cast<StrandAnimationModifier*>(owner);
    if (!modifier || id != Parameter_AnimFilename)
        return;
    RunHostEntry("Animation file", [&] {
        const std::wstring name = Utf8ToUtf16(v.s.data());
        modifier->SetCacheFilePath(&name);
        modifier->UpdateFileNameText(nullptr, &name);
        modifier->ReloadAnimationData(&name);
        modifier->UpdateLegacyButtons();
        if (Interface* core = GetCOREInterface())
            core->RedrawViews(t, REDRAW_NORMAL);
    });
}

// ---- recording ----

void StrandAnimationModifier::Record(int32_t startFrame, int32_t endFrame)
{
    const std::wstring name = AnimFilename();
    if (name.empty()) {
        TAVRIN_LOG_WARNING("File name must be specified before recording");
        return;
    }
    Interface* core = GetCOREInterface();
    if (!core)
        return;
    SetCacheFilePath(&name);
    const int f = GetTicksPerFrame();
    TimeValue t = startFrame * f;
    if (t == core->GetTime())
        core->SetTime(core->GetTime() + f, TRUE);
    INode* recorded = FindDependentNode(this);
    ProgressGuard progress("Recording active time range", [&](ProgressGuard& guard) {
        recording_ = true;
        firstFrame_ = true;
        recordingData_ = nullptr;
        warnedSharedRecording_ = false;
        struct Idle {
            StrandAnimationModifier& self;
            ~Idle()
            {
                self.recording_ = false;
                self.firstFrame_ = false;
                self.recordingData_ = nullptr;
            }
        } idle{*this};
        for (int32_t k = startFrame; k <= endFrame; ++k) {
            if (guard.IsCancelled())
                break;
            NotifyDependents(FOREVER, PART_TOPO | PART_GEOM | PART_DISPLAY, REFMSG_CHANGE);
            core->SetTime(t, TRUE);
            // The node is evaluated at the frame whether or not the views draw it.
            if (recorded)
                recorded->EvalWorldState(t);
            firstFrame_ = false;
            guard.Update(RecordProgress(k, startFrame, endFrame));
            t += f;
        }
        return true;
    });
    if (cache_->HasSamples()) {
        Hair scratch;
        cache_->Save(scratch);
    } else {
        TAVRIN_LOG_WARNING("Nothing was recorded into \"{}\"", Utf16ToUtf8(name));
    }
    UpdateLoadedDataInfo();
}

// ---- per node ----

LocalModData* StrandAnimationModifier::Data::Clone()
{
    auto* clone = new Data();
    clone->modifier = modifier;
    clone->mappings = mappings;
    clone->lastTopologyHash = lastTopologyHash;
    if (legacyHair) {
        clone->legacyHair = std::make_unique<Hair>();
        *clone->legacyHair = *legacyHair;
    }
    return clone;
}

bool StrandAnimationModifier::Data::HasLegacyHair() const
{
    return legacyHair && legacyHair->GetStrandCount() > 0 && legacyHair->GetVertexCount() > 0 && legacyHair->GetFrameCount() > 0;
}

bool StrandAnimationModifier::Data::LoadFromFile()
{
    sad::Cache& cache = modifier->Cache();
    const std::wstring path = modifier->AnimFilename();
    const wchar_t* held = nullptr;
    cache.GetValue(sad::Cache::FilePath, held);
    if (cache.HasSamples() && held && path == held)
        return true;
    cache.SetValue(sad::Cache::FilePath, path.c_str());
    if (path.empty())
        return true;
    // A FIFO or a device named by a scene would block every reader below.
    if (!IsRegularFile(path)) {
        TAVRIN_LOG_WIDE(::Tavrin::Log::Warning, L"Cannot load file \"{}\": not a regular file", path);
        return false;
    }
    if (!sad::Cache::CanLoadFromFile(path)) {
        // A native hair file plays as legacy hair; anything else is refused.
        UpdateAnimData(path);
        return false;
    }
    if (!cache.Load()) {
        TAVRIN_LOG_WIDE(::Tavrin::Log::Warning, L"Cannot load file \"{}\"", path);
        return false;
    }
    return true;
}

void StrandAnimationModifier::Data::UpdateAnimData(const std::wstring& name)
{
    if (name.empty())
        return;
    std::error_code error;
    if (!std::filesystem::exists(ToFileSystemPath(name), error)) {
        TAVRIN_LOG_WARNING("Cannot access animation cache file");
        return;
    }
    if (!IsRegularFile(name)) {
        TAVRIN_LOG_WIDE(::Tavrin::Log::Warning, L"Cannot load file \"{}\": not a regular file", name);
        return;
    }
    if (sad::Cache::CanLoadFromFile(name)) {
        modifier->Cache().Load();
        modifier->UpdateLoadedDataInfo();
        return;
    }
    if (!IsNativeHairFile(name)) {
        TAVRIN_LOG_WIDE(::Tavrin::Log::Warning, L"Cannot load file \"{}\": it is neither an Alembic archive nor a native hair file",
                        name);
        return;
    }
    auto hair = std::make_unique<Hair>();
    if (hair->LoadFromFile(name, nullptr))
        legacyHair = std::move(hair);
}

void StrandAnimationModifier::Data::Apply(TimeValue t, ObjectState* os, StrandAnimationModifier* owner)
{
    modifier = owner;
    if (owner->HasLegacyNodeData() || HasLegacyHair()) {
        ApplyDeprecated(t, os);
        return;
    }
    sad::Cache& cache = owner->Cache();
    if (!owner->recording_) {
        if (!LoadFromFile()) {
            if (HasLegacyHair())
                ApplyDeprecated(t, os);
            return;
        }
        if (!cache.HasSamples())
            return;
    }
    // The cache's values at the evaluated time, not the slider's.
    Interval read = FOREVER;
    {
        StrandModifierContainer::EvaluationScope scope(*owner, t, read);
        const std::set<int32_t> exclude = {sad::Cache::FilePath, sad::Cache::TimeOffset};
        Tavrin::Core::CopyParameters(*owner, cache, Tavrin::Plugins::Kavrilon::GetHairAnimationCacheDefinition(), nullptr, &exclude);
        // The block holds whole frames; the cache adds seconds to its sample times.
        int offset = 0;
        owner->parameterBlock->GetValue(Parameter_TimeOffset, t, offset, read);
        cache.SetValue(sad::Cache::TimeOffset, OffsetSeconds(offset));
    }
    const float s = static_cast<float>(t) / static_cast<float>(TIME_TICKSPERSEC);
    Tavrin::Kavrilon::IHair* hair = GetStrandHair(os);
    if (!hair)
        return;
    if (owner->recording_) {
        // Interleaved samples of several nodes would corrupt the one cache: the first records.
        if (!owner->recordingData_)
            owner->recordingData_ = this;
        if (owner->recordingData_ != this) {
            if (!owner->warnedSharedRecording_)
                TAVRIN_LOG_WARNING("Strand Animation: the modifier is shared by several nodes; only the first one is recorded");
            owner->warnedSharedRecording_ = true;
            return;
        }
        if (owner->firstFrame_)
            cache.Clear();
        cache.AddSample(s, *hair);
        return;
    }
    const uint64_t hash = hair->GetTopologyHash();
    if (hash != lastTopologyHash) {
        mappings = sad::Cache::TargetHairSampleMappings();
        lastTopologyHash = hash;
    }
    cache.Evaluate(s, *hair, mappings, 1.0f);
    Interval validity = FOREVER;
    if (!cache.sampleTimes.empty()) {
        const auto [first, last] = sad::PlayedRange(cache);
        const auto a = static_cast<TimeValue>(first * static_cast<float>(TIME_TICKSPERSEC));
        const auto b = static_cast<TimeValue>(last * static_cast<float>(TIME_TICKSPERSEC));
        if (t < a)
            validity = Interval(TIME_NegInfinity, a);
        else if (t > b)
            validity = Interval(b, TIME_PosInfinity);
        else
            validity = Interval(t, t);
    }
    validity &= read;
    os->obj->UpdateValidity(GEOM_CHAN_NUM, validity);
}

void StrandAnimationModifier::Data::ApplyDeprecated(TimeValue t, ObjectState* os)
{
    IParamBlock2* block = modifier->parameterBlock;
    const int f = GetTicksPerFrame();
    // The offset is in frames on its way here as everywhere.
    const TimeValue a = block->GetInt(Parameter_TimeOffset, t) * f;
    const TimeValue b = block->GetInt(Parameter_EndFrame, t) * f;
    if (a >= b)
        return;
    if (t < a) {
        os->obj->UpdateValidity(GEOM_CHAN_NUM, Interval(TIME_NegInfinity, a));
        return;
    }
    if (t >= b) {
        os->obj->UpdateValidity(GEOM_CHAN_NUM, Interval(b, TIME_PosInfinity));
        return;
    }
    const float x = static_cast<float>(t - a) / static_cast<float>(b - a);
    Hair* hair = nullptr;
    if (os->obj->ClassID() == sad::kLegacyGuidesObjectClassId || os->obj->ClassID() == GuidesObjectClassId)
        hair = static_cast<GuidesObject*>(os->obj)->GetGuides(0);
    else if (os->obj->ClassID() == StrandModifierHairObjectClassId)
        hair = static_cast<HairObject*>(os->obj)->GetHair(true);
    if (!hair) {
        TAVRIN_LOG_ERROR("StrandAnimationModifier::Data::Apply() Can't retreive hair.");
        return;
    }
    if (modifier->HasLegacyNodeData()) {
        if (!modifier->LegacyNodeDataIsConsistent()) {
            TAVRIN_LOG_WARNING("Strand Animation: the legacy node data is inconsistent and is not played");
            return;
        }
        // The recorded nodes are animation controllers, which this host does not have: the strands
        // stay as they come inside the range, as for entries without a controller.
    } else if (HasLegacyHair()) {
        legacyHair->ApplyAnimationFrame(*hair, static_cast<float>(legacyHair->GetFrameCount() - 1) * x);
    }
    os->obj->UpdateValidity(GEOM_CHAN_NUM, Interval(t, t));
}

void StrandAnimationModifier::Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode*)
{
    auto* data = dynamic_cast<Data*>(mc.localData);
    if (!data) {
        data = new Data();
        mc.localData = data;
    }
    data->modifier = this;
    if (!parameterBlock)
        return;
    data->Apply(t, os, this);
}

// ---- host slots ----

void StrandAnimationModifier::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    CurveStrandModifier::BeginEditParams(ip, flags, prev);
    RunHostEntry("Strand animation editing", [&] {
        // The legacy settings start collapsed.
        if (IParamMap2* legacy = parameterBlock ? parameterBlock->GetMap(1) : nullptr)
            legacy->SetRolloutOpen(false);
    });
}

void StrandAnimationModifier::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    CurveStrandModifier::EndEditParams(ip, flags, next);
}

void StrandAnimationModifier::OnCurveDiagramsLoaded()
{
    CurveStrandModifier::OnCurveDiagramsLoaded();
    ReloadAnimationData();
}

FPInterfaceDesc* StrandAnimationModifierFPInterface::GetDescByID(Interface_ID id)
{
    return PublishedDescriptionOf(TableDescriptor(StrandAnimationModifier::ClassRow), id);
}

FPStatus StrandAnimationModifierFPInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue&, FPParams* params)
{
    if (fid != 0)
        return FPS_NO_SUCH_FUNCTION;
    if (!params || params->Count() < 2)
        return FPS_FAIL;
    const int start = params->params[0].i;
    const int end = params->params[1].i;
    const bool ran = RunHostEntry("Strand animation script", [&] { Record(start, end); });
    return ran ? FPS_OK : FPS_FAIL;
}

BaseInterface* StrandAnimationModifier::GetInterface(Interface_ID id)
{
    if (id == StrandAnimationModifierInterfaceId)
        return reinterpret_cast<BaseInterface*>(
            static_cast<FPMixinInterface*>(static_cast<StrandAnimationModifierFPInterface*>(this)));
    return CurveStrandModifier::GetInterface(id);
}

INT_PTR StrandAnimationModifier::MainDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam,
                                                      INT_PTR)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    auto* modifier = block ? dynamic_cast<StrandAnimationModifier*>(block->GetOwner()) : nullptr;
    if (!modifier)
        return 0;
    RunHostEntry("Strand Animation rollout", [&] {
        if (message == WM_INITDIALOG) {
            modifier->UpdateFileNameText(dialog);
            modifier->UpdateLoadedDataInfo(dialog);
            SetButtonTooltip(dialog, IDC_OPEN, "Open an existing file from which to load hair animation data");
            SetButtonTooltip(dialog, IDC_SAVE, "Select a new or existing file name to which to record strand animation data");
            SetButtonTooltip(dialog, IDC_RECORD, "Records strand animation within the current animation time range");
            return;
        }
        if (message != WM_COMMAND)
            return;
        const int control = LOWORD(wParam);
        if (control == IDC_OPEN || control == IDC_SAVE) {
            BrowseFileParameter(control == IDC_OPEN, block, Parameter_AnimFilename, GetAlembicFileFilters(), "Open a Hair Asset File");
        } else if (control == IDC_RECORD) {
            if (Interface* core = GetCOREInterface()) {
                const Interval range = core->GetAnimRange();
                modifier->Record(range.Start() / GetTicksPerFrame(), range.End() / GetTicksPerFrame());
            }
        }
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
