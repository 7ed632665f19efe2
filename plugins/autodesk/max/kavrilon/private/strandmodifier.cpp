#include "plugins/autodesk/max/kavrilon/private/strandmodifier.h"

#include <stdexcept>
#include <string>

#include "hair/ihair.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/pipeline/object.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "standalone/host/paramstructmapper.h"
#include "standalone/operators/paramtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace strandmodifier_detail {

constexpr ChannelMask kAll = 0x23FF;
constexpr auto S = StrandModifierRow::Input::Strands;
constexpr auto H = StrandModifierRow::Input::HairObject;
constexpr auto A = StrandModifierRow::Input::AnyObject;

// Row, ChannelsUsed, ChannelsChanged, ChangeTopology, HasUVW, input class. The changed masks of
// the clump, the frizz and the strand animation follow parameters of their blocks; the row is the
// answer with those options off.
constexpr StrandModifierRow kRows[] = {
    {9, 0x93, 0x02, false, false, S},    // surface comb
    {11, 0x03, 0x86, false, false, S},   // strand animation
    {12, kAll, kAll, true, true, S},     // detail
    {13, 0x93, 0x02, false, false, S},   // gravity
    {14, 0x93, kAll, false, true, S},    // symmetry
    {15, 0x93, 0x02, false, false, S},   // render settings
    {18, 0x83, 0x03, false, true, S},    // length
    {19, 0x87, 0x02, false, true, H},    // hair clustering
    {20, 0x93, 0x02, false, false, H},    // guide clustering
    {21, 0x97, 0x02, false, false, S},   // curling
    {46, 0x93, 0x02, false, false, S},   // frizz
    {49, 0x93, 0x03, true, true, S},     // rotate
    {50, 0x93, kAll, false, true, S},    // multiplier
    {51, 0x13, 0x02, false, false, S},   // push away from surface
    {53, kAll, kAll, false, true, S},    // cache
    {54, 0x93, 0x80, false, false, S},   // generate guide data
    {57, 0x86, 0x02, false, false, S},   // change width
    {59, 0x93, 0x02, false, false, S},   // resolve collisions
    {60, 0x93, 0x02, false, false, S},   // normalize strands
    {61, 0x93, 0x02, false, false, S},   // adopt external guides
    {62, 0x93, 0x03, true, false, S},    // clump
    {66, kAll, 0x02, false, false, A},   // force render
    {67, kAll, kAll, true, false, S},    // renderer hand-off
    {68, 0x93, kAll, false, false, S},   // scatter
};

}  // namespace strandmodifier_detail

namespace smd = strandmodifier_detail;

std::span<const StrandModifierRow> StrandModifierRows() { return smd::kRows; }

const StrandModifierRow& StrandModifierRowOf(int classRow)
{
    for (const StrandModifierRow& row : smd::kRows)
        if (row.classRow == classRow)
            return row;
    throw std::logic_error("class row " + std::to_string(classRow) + " is no strand modifier");
}

MSTR StrandModifierClassName(int classRow)
{
    ClassDescriptor* desc = TableDescriptor(classRow);
    return desc ? MSTR(desc->ClassName()) : MSTR();
}

Tavrin::Kavrilon::IHair* GetStrandHair(ObjectState* os)
{
    Object* object = os ? os->obj : nullptr;
    if (!object)
        return nullptr;
    return static_cast<Tavrin::Kavrilon::IHair*>(object->GetInterface(static_cast<ULONG>(HairInterfaceId)));
}

StrandModifierContainer::EvaluationScope::EvaluationScope(StrandModifierContainer& container, TimeValue t,
                                                          Interval& validity)
    : container_(container), time_(container.evaluationTime_), validity_(container.evaluationValidity_)
{
    container_.evaluationTime_ = t;
    container_.evaluationValidity_ = &validity;
}

StrandModifierContainer::EvaluationScope::~EvaluationScope()
{
    container_.evaluationTime_ = time_;
    container_.evaluationValidity_ = validity_;
}

TimeValue StrandModifierContainer::GetContainerTime() const
{
    return evaluationTime_ ? *evaluationTime_ : MaxParameterContainer::GetContainerTime();
}

void MapStrandModifierGroupPattern(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper, std::string& out,
                                   int32_t patternId, int32_t legacyGroupId)
{
    mapper.MapStrandGroupPattern(out, patternId, legacyGroupId);
    if (!out.empty())
        return;
    int32_t legacy = 0;
    mapper.MapInt(legacy, legacyGroupId);
    if (legacy != 0)
        out = std::to_string(legacy);
}

Texmap* ReadTexmap(IParamBlock2* block, ParamID id, TimeValue t, Interval& valid)
{
    ReferenceTarget* value = nullptr;
    if (!block || !block->GetValue(id, t, value, valid))
        return nullptr;
    return dynamic_cast<Texmap*>(value);
}

Tavrin::Plugins::Kavrilon::TextureMapWithChannel StrandModifierMap(std::shared_ptr<HostTextureMap>& holder, Texmap* map,
                                                                   bool inverted)
{
    // Host channels count from 1, the strands' texture channels from 0; a record keeps the host's.
    holder = map ? std::make_shared<HostTextureMap>(map, -1) : nullptr;
    const int channel = map ? Tavrin::Plugins::Kavrilon::Standalone::Operators::StrandTextureChannel(map->GetMapChannel()) : 0;
    return Tavrin::Plugins::Kavrilon::TextureMapWithChannel(Tavrin::Plugins::Kavrilon::TextureMapInput(holder.get(), inverted),
                                                            channel);
}

StrandModifier::StrandModifier(int row, ParamBlockDesc2& block) : GenerationModifier(row, block)
{
    StrandModifierRowOf(row);
}

Class_ID StrandModifierInputType(const StrandModifierRow& row)
{
    switch (row.input) {
    case StrandModifierRow::Input::HairObject:
        return StrandModifierHairObjectClassId;
    case StrandModifierRow::Input::AnyObject:
        return defObjectClassID;
    default:
        return StrandsInputTypeClassId;
    }
}

Class_ID StrandModifier::InputType() { return StrandModifierInputType(Row()); }

BOOL StrandModifier::ChangeTopology() { return Row().changeTopology ? TRUE : FALSE; }

int StrandModifier::HasUVW() { return Row().hasUVW ? 1 : 0; }

ChannelMask StrandModifier::ChannelsUsed() { return Row().used; }

ChannelMask StrandModifier::ChannelsChanged() { return Row().changed; }

ReferenceTarget* StrandModifier::Clone(RemapDir& remap)
{
    ReferenceTarget* clone = nullptr;
    RunHostEntry("Clone", [&] { clone = GenerationModifier::Clone(remap); });
    return clone;
}

void StrandModifier::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    RunHostEntry("Begin editing", [&] { GenerationModifier::BeginEditParams(ip, flags, prev); });
}

void StrandModifier::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    RunHostEntry("End editing", [&] { GenerationModifier::EndEditParams(ip, flags, next); });
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
