#include <algorithm>
#include <map>

#include "brushes/guidesdelta.h"
#include "hair/hairbase.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesrollouts.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesundo.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/scenefile/chunkstreamsmax.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Tavrin::Plugins::Kavrilon::GuidesDelta;
using Tavrin::Plugins::Kavrilon::HairBase;
using Data = EditGuidesModifier::Data;

namespace editguidesdata_detail {

constexpr uint32_t AllChannelMask = 0x23FF;
constexpr USHORT ChunkReserved = 0x2740;
constexpr USHORT ChunkDelta = 0x4000;
constexpr USHORT ChunkNamedSets = 0x4001;

// Display level and flags of the output guides per sub-object level 0..3.
constexpr int32_t kDisplayLevel[] = {0, 1, 2, 2};
constexpr int32_t kDisplayFlags[] = {0, 10, 22, 10};


// The container an evaluation writes into: the guides of a guides object, the hair of a hair
// object; null for any other strands object.
Hair* OutputContainerOf(Object* object)
{
    if (object->ClassID() == GuidesObjectClassId || object->IsSubClassOf(GuidesObjectClassId))
        if (auto* guides = dynamic_cast<GuidesObject*>(object))
            return guides->GetGuides(0);
    if (object->ClassID() == HairObjectClassId || object->IsSubClassOf(HairObjectClassId))
        if (auto* hair = dynamic_cast<HairObject*>(object))
            return hair->GetHair(true);
    return nullptr;
}

std::unique_ptr<Hair> DeepCopyOf(const Hair& source)
{
    if (const Guides* guides = const_cast<Hair&>(source).GetGuidesInterface()) {
        auto copy = std::make_unique<Guides>();
        copy->DeepCopyGuides(*guides, AllChannelMask);
        return copy;
    }
    auto copy = std::make_unique<Hair>();
    copy->DeepCopy(source, AllChannelMask);
    return copy;
}

void CopyGuidesInto(Hair& target, const Hair& source)
{
    Guides* targetGuides = target.GetGuidesInterface();
    const Guides* sourceGuides = const_cast<Hair&>(source).GetGuidesInterface();
    if (targetGuides && sourceGuides)
        targetGuides->DeepCopyGuides(*sourceGuides, AllChannelMask);
    else
        target.DeepCopy(source, AllChannelMask);
}

}  // namespace editguidesdata_detail

using namespace editguidesdata_detail;

// ---- construction ----

Data::Data() = default;

Data::~Data()
{
    if (cachedGuides)
        cachedGuides->FreeChannels(AllChannelMask);
}

LocalModData* Data::Clone()
{
    auto* copy = new Data();
    copy->delta = delta;
    copy->inputCountsShrank = inputCountsShrank;
    // The input copy is not carried over, so the clone copies its input afresh at its first evaluation.
    copy->inputCopied = false;
    copy->inputRecorded = inputRecorded;
    copy->evaluating = evaluating;
    copy->visited = visited;
    copy->reserved = reserved;
    // The sets name strands of the same guides, so the clone keeps them.
    copy->namedSelectionSets = namedSelectionSets;
    return copy;
}

// ---- evaluation ----

void Data::Apply(TimeValue t, ObjectState* os, EditGuidesModifier* owner)
{
    if (!os || !os->obj || !os->obj->CanConvertToType(StrandsInputTypeClassId))
        return;
    modifier = owner;
    Object* object = os->obj;
    const Interval geometry = object->ChannelValidity(t, GEOM_CHAN_NUM);
    const Interval topology = object->ChannelValidity(t, TOPO_CHAN_NUM);
    Hair* output = OutputContainerOf(object);
    if (!output) {
        static bool warned = false;
        if (!warned) {
            warned = true;
            TAVRIN_LOG_WARNING("Edit Guides passes on strands that are neither guides nor hair unchanged");
        }
        return;
    }
    if (!inputCopied) {
        inputGuides.DeepCopy(*output, AllChannelMask);
        inputCopied = true;
    }
    IParamBlock2* block = owner ? owner->GetParamBlock() : nullptr;
    const Interval blockValidity = block ? block->GetValidity(t) : FOREVER;
    if (!evaluating) {
        if (!cacheValidity.Empty() && !(cacheValidity == blockValidity) &&
            (!blockValidity.InInterval(cacheValidity.Start()) || !blockValidity.InInterval(cacheValidity.End())))
            cacheValidity = NEVER;
        if (!IsCacheValid(t))
            evaluating = true;
    }
    if (!evaluating) {
        CopyGuidesInto(*output, *cachedGuides);
        output->ValidateStrandTransformations(false);
        RefreshSelectionSummary(*output);
    } else {
        if (block && block->GetInt(EditGuidesModifier::Parameter_UseGuideGroups, t) == 1)
            output->SetUsesStrandGroups(true);
        if (inputRecorded) {
            recordedStrandCount = output->GetStrandCount();
            recordedVertexCount = output->GetVertexCount();
            recordedStrandChannelCount = output->GetStrandChannelCount(IHair::StrandDataType::PerStrand);
            recordedVertexChannelCount = output->GetStrandChannelCount(IHair::StrandDataType::PerVertex);
            if (recordedStrandCount > delta.GetInputStrandCount())
                delta.SetInputStrandCount(recordedStrandCount);
            else if (recordedStrandCount < delta.GetInputStrandCount())
                inputCountsShrank = true;
            if (recordedVertexCount > delta.GetInputVertexCount())
                delta.SetInputVertexCount(recordedVertexCount);
            else if (recordedVertexCount < delta.GetInputVertexCount())
                inputCountsShrank = true;
            if (recordedStrandChannelCount != delta.GetInputStrandChannelCount())
                delta.SetInputStrandChannelCount(recordedStrandChannelCount);
            if (recordedVertexChannelCount != delta.GetInputVertexChannelCount())
                delta.SetInputVertexChannelCount(recordedVertexChannelCount);
            delta.SetAmount(block ? block->GetFloat(EditGuidesModifier::Parameter_ApplyAmount, t) : 1.0f);
            delta.Apply(*output);
            output->ValidateStrandTransformations(false);
            const bool soft = block && block->GetInt(EditGuidesModifier::Parameter_UseSoftSelection, t) == 1;
            const int neighbours = block ? block->GetInt(EditGuidesModifier::Parameter_SoftSelectionNeighborCount, t) : 0;
            const float distance = block ? block->GetFloat(EditGuidesModifier::Parameter_SoftSelectionDistance, t) : 0.0f;
            std::map<int32_t, int32_t> sources;
            if (soft)
                Tavrin::Plugins::Kavrilon::ComputeSoftSelection(*output, neighbours, distance, &sources);
            controlPoints.SetSoftSelection(soft, neighbours, distance, sources);
            ++fullEvaluationCount;
        }
        CacheOutput(t, *output, object);
        evaluating = false;
        // A selection change drops the cache, so its evaluation takes this path.
        RefreshSelectionSummary(*output);
    }
    if (delta.IsPositionCacheDirty())
        if (Hair* cached = GetOutputGuides(t))
            delta.CacheGuidePositions(*cached);
    if (Guides* guides = output->GetGuidesInterface()) {
        guides->displayFlags = 0;
        guides->SetShowStrandGroups(block && block->GetInt(EditGuidesModifier::Parameter_ColorGuideGroups, t) == 1 &&
                                    guides->HasStrandGroups());
        const int32_t level = owner ? std::clamp(owner->selectionLevel, 0, 3) : 0;
        const int32_t mode = owner ? owner->channelDisplayMode : 0;
        const bool paintBrush =
            owner && owner->brushParameters.GetBrushType() == Tavrin::Plugins::Kavrilon::KavrilonEditGuidesBrushTypePaint;
        if (mode == 0 && !paintBrush) {
            guides->SetDisplayFlags(kDisplayFlags[level]);
        } else {
            if (mode == 0 || mode == 1)
                guides->SetDisplayFlags(0x20);
            else if (mode == 3) {
                TAVRIN_CHECK(false, "3");
                guides->SetDisplayFlags(0x80);
            }
            guides->SetChannelDisplay(owner->currentChannelIsPerRoot ? 0 : 1, owner->currentChannelIndex,
                                      owner->brushParameters.paintChannelCount);
        }
        if (block && block->GetInt(EditGuidesModifier::Parameter_ShowVertexTicks, t) != 0)
            guides->SetDisplayFlags(1);
        guides->displayMode = kDisplayLevel[level];
    }
    if (owner && output->GetStrandCount() > 0) {
        int32_t count = -1;
        owner->firstStrandPointCount = output->GetStrandPointCounts(0, 1, &count) ? count : -1;
    }
    object->SetChannelValidity(GEOM_CHAN_NUM, geometry & topology);
    for (int channel : {TOPO_CHAN_NUM, SELECT_CHAN_NUM, DISP_ATTRIB_CHAN_NUM})
        object->SetChannelValidity(channel, topology);
    object->SetChannelValidity(SUBSEL_TYPE_CHAN_NUM, FOREVER);
}

void Data::RefreshSelectionSummary(const IHair& output)
{
    if (!selectionChanged)
        return;
    selectionChanged = false;
    // The summary shows the panel's first data; another node's output would overwrite it.
    if (modifier && modifier->IsOpenInPanel() && modifier->FirstDataOfAnyContext() == this)
        RefreshEditGuidesSelectionInfo(*modifier, &output);
}

void Data::FreeCache()
{
    if (cachedGuides)
        cachedGuides->FreeChannels(AllChannelMask);
    cachedGuides.reset();
}

void Data::CacheOutput(TimeValue t, Hair& output, Object* input)
{
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        StoreCache(t, output, input);
    }
    // The drawn squares, the hit test and the scripts read the control points: they follow the new
    // guides (an input change moves every tip).
    if (modifier && modifier->selectionLevel == 2)
        controlPoints.Initialize(*cachedGuides, *this);
}

void Data::StoreCache(TimeValue t, Hair& output, Object* input)
{
    FreeCache();
    cachedGuides = DeepCopyOf(output);
    editableHandedOut = false;
    geometryValidity = input->ChannelValidity(t, GEOM_CHAN_NUM);
    topologyValidity = input->ChannelValidity(t, TOPO_CHAN_NUM);
    cacheValidity = FOREVER & geometryValidity & topologyValidity & input->ChannelValidity(t, TEXMAP_CHAN_NUM) &
                    input->ChannelValidity(t, VERT_COLOR_CHAN_NUM);
    if (modifier && modifier->GetParamBlock())
        cacheValidity &= modifier->GetParamBlock()->GetValidity(t);
}

bool Data::IsCacheValid(TimeValue t) const { return cachedGuides && cacheValidity.InInterval(t); }

Hair* Data::GetOutputGuides(TimeValue t)
{
    if (IsCacheValid(t))
        return cachedGuides.get();
    if (!modifier)
        return nullptr;
    evaluating = true;
    suppressInvalidation = true;
    modifier->NotifyDependents(Interval(t, t), 0x73, REFMSG_MOD_EVAL);
    suppressInvalidation = false;
    if (!cacheValidity.InInterval(t))
        cacheValidity = Interval(t, t);
    if (!cachedGuides)
        cachedGuides = std::make_unique<Hair>();
    evaluating = false;
    InvalidateCache(2, true);
    return cachedGuides.get();
}

void Data::InvalidateCache(int32_t parts, bool keepCache)
{
    if (suppressInvalidation)
        return;
    std::lock_guard<std::mutex> lock(cacheMutex);
    if (!keepCache) {
        FreeCache();
        cacheValidity = NEVER;
    }
    if (parts & 1)
        topologyValidity = NEVER;
    if (parts & 2)
        geometryValidity = NEVER;
    inputCopied = false;
}

void Data::EnsureInputRecorded(TimeValue t)
{
    if (inputRecorded)
        return;
    if (Hair* output = GetOutputGuides(t))
        delta.SetInputHair(*output);
    inputRecorded = true;
}

TimeValue Data::GetEditTime() const
{
    const TimeValue now = GetCOREInterface()->GetTime();
    if (cacheValidity.Empty() || cacheValidity.InInterval(now))
        return now;
    return cacheValidity.Start();
}

void Data::MergeDelta(GuidesDelta& incoming, EditGuidesModifier* owner, TimeValue t)
{
    uint32_t mask = incoming.GetChangedChannels();
    if (inputCountsShrank)
        mask |= 0x97;
    EnsureInputRecorded(t);
    if (theHold.Holding())
        theHold.Put(new GuidesEditRestore(this, incoming));
    if (inputCountsShrank) {
        delta.SetInputStrandCount(recordedStrandCount);
        delta.SetInputVertexCount(recordedVertexCount);
        delta.SetInputStrandChannelCount(recordedStrandChannelCount);
        delta.SetInputVertexChannelCount(recordedVertexChannelCount);
        inputCountsShrank = false;
    }
    // A created root that takes another id in the merged record than in its own is replayed in full.
    const bool renamesRoots = incoming.GetCreatedRootIds() != delta.CreatedRootIdsAfterMerging(incoming);
    delta.Merge(incoming);
    // A brush Select stroke or a tracked selection edit: the summary follows at the next evaluation.
    if (mask & PART_SELECT)
        selectionChanged = true;
    // The cache takes an edit at its full amount: below the full amount it is replayed instead, or
    // it would show what a reloaded scene does not.
    IParamBlock2* block = owner ? owner->GetParamBlock() : nullptr;
    const bool partAmount = block && block->GetFloat(EditGuidesModifier::Parameter_ApplyAmount, t) < 1.0f;
    if (renamesRoots) {
        InvalidateCache(0x97, false);
    } else if (partAmount) {
        InvalidateCache(static_cast<int32_t>(mask), false);
    } else if (!editableHandedOut && IsCacheValid(t)) {
        incoming.Apply(*cachedGuides);
        editableHandedOut = false;
    }
    if (owner)
        owner->NotifyDependents(FOREVER, mask, REFMSG_CHANGE);
}

bool Data::IsRetargetChangesNeeded() const { return delta.IsGuidePositionCacheStale(inputGuides); }

void Data::RetargetChanges()
{
    delta.UpdateShapeChangesFromStrandObjectPositions(inputGuides);
    InvalidateCache(2, false);
    if (modifier)
        modifier->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
}

// ---- the guides editor ----

IHair* Data::GetInputGuides() { return &inputGuides; }

IHair* Data::GetCurrentGuides() { return GetOutputGuides(GetEditTime()); }

IHair* Data::GetEditableGuides()
{
    IHair* guides = GetCurrentGuides();
    editableHandedOut = true;
    return guides;
}

IHair* Data::GetOriginalGuides() { return &originalGuides; }

Matrix34 Data::GetObjectTransform()
{
    if (!modifier)
        return Matrix34::Identity();
    DependentIterator stacks(modifier);
    while (ReferenceMaker* maker = stacks.Next()) {
        auto* stack = dynamic_cast<IDerivedObject*>(maker);
        if (!stack)
            continue;
        bool holds = false;
        for (int i = 0; i < stack->NumModifiers() && !holds; ++i)
            holds = stack->GetModifier(i) == modifier && stack->GetModContext(i)->localData == this;
        if (!holds)
            continue;
        DependentIterator nodes(stack);
        while (ReferenceMaker* dependent = nodes.Next())
            if (auto* node = dynamic_cast<INode*>(dependent))
                return ToMatrix34(node->GetObjectTM(GetCOREInterface()->GetTime()));
    }
    return Matrix34::Identity();
}

bool Data::BeginEdit(const EditContext& context)
{
    Hair* current = dynamic_cast<Hair*>(GetCurrentGuides());
    if (!current)
        return false;
    editDelta.SetInputHair(*current);
    CopyGuidesInto(originalGuides, *current);
    // The whole state of the beginning: a cancelled edit comes back to it whatever it touched.
    auto snapshot = std::make_unique<EditSnapshot>();
    snapshot->guides = DeepCopyOf(*current);
    snapshot->editContext = context;
    editSnapshot = std::move(snapshot);
    return GuidesEditor::BeginEdit(context);
}

void Data::EndEdit()
{
    if (editSnapshot && editSnapshot->guides)
        if (auto* current = dynamic_cast<Hair*>(GetCurrentGuides()))
            CopyGuidesInto(*current, static_cast<const Hair&>(*editSnapshot->guides));
    editableHandedOut = false;
}

void Data::ApplyDelta(GuidesDelta& incoming)
{
    editDelta = incoming;
    // Outside a live edit the merge happens at the edit time of the data.
    MergeDelta(editDelta, modifier, GetEditTime());
    editSnapshot.reset();
    editDelta.Clear();
    GuidesEditor::ApplyDelta(incoming);
}

void Data::NotifyChanged()
{
    if (modifier)
        modifier->NotifyDisplayChanged(GetCOREInterface()->GetTime());
}

bool Data::IsCurrentChannelPerStrand() { return modifier && modifier->currentChannelIsPerRoot; }

int Data::GetCurrentChannelIndex() { return modifier ? modifier->currentChannelIndex : 0; }

bool Data::IsChannelDisplayModeThree() { return modifier && modifier->channelDisplayMode == 3; }

// ---- persistence ----

IOResult Data::Save(ISave* save)
{
    ULONG written = 0;
    save->BeginChunk(ChunkReserved);
    const IOResult result = save->Write(&reserved, sizeof(reserved), &written);
    save->EndChunk();
    if (result != IO_OK)
        return result;
    save->BeginChunk(ChunkDelta);
    ChunkOutputStreamMax stream(save);
    const bool saved = delta.Save(stream) && !stream.HasError();
    save->EndChunk();
    if (!saved)
        return IO_ERROR;
    save->BeginChunk(ChunkNamedSets);
    const IOResult sets = namedSelectionSets.Save(save);
    save->EndChunk();
    return sets;
}

IOResult Data::Load(ILoad* load)
{
    IOResult result = IO_OK;
    while ((result = load->OpenChunk()) == IO_OK) {
        switch (load->CurChunkID()) {
        case ChunkReserved: {
            ULONG read = 0;
            if (load->Read(&reserved, sizeof(reserved), &read) != IO_OK || read != sizeof(reserved)) {
                load->CloseChunk();
                return IO_ERROR;
            }
            break;
        }
        case ChunkDelta: {
            ChunkInputStreamMax stream(load);
            GuidesDelta loaded;
            if (!loaded.Load(stream) || stream.HasError()) {
                TAVRIN_LOG_ERROR("The guide delta of an Edit Guides modifier could not be read");
                load->CloseChunk();
                return IO_ERROR;
            }
            delta = loaded;
            inputRecorded = true;
            break;
        }
        case ChunkNamedSets:
            if (namedSelectionSets.Load(load) != IO_OK) {
                TAVRIN_LOG_ERROR("The named selection sets of an Edit Guides modifier could not be read");
                load->CloseChunk();
                return IO_ERROR;
            }
            break;
        default:
            break;
        }
        load->CloseChunk();
    }
    return result == IO_END ? IO_OK : result;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
