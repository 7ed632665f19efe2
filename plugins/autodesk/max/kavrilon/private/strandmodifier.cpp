#include "plugins/autodesk/max/kavrilon/private/strandmodifier.h"

#include <stdexcept>
#include <string>

#include "hair/ihair.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/pipeline/object.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace strandmodifier_detail {

constexpr ChannelMask kAll = 0x23FF;

// Row, ChannelsUsed, ChannelsChanged, ChangeTopology, HasUVW, hair object input. The clump's
// changed mask follows a parameter of its block; 0x03 is its answer without the vertex colours.
constexpr StrandModifierRow kRows[] = {
    {9, 0x93, 0x02, false, false, false},    // surface comb
    {11, 0x03, 0x02, false, false, false},   // strand animation
    {12, kAll, kAll, true, true, false},     // detail
    {13, 0x93, 0x02, false, false, false},   // gravity
    {14, 0x93, kAll, false, true, false},    // symmetry
    {15, 0x93, 0x02, false, false, false},   // render settings
    {18, 0x83, 0x03, false, true, false},    // length
    {19, 0x87, 0x02, false, true, true},     // hair clustering
    {20, 0x93, 0x02, false, false, true},    // guide clustering
    {21, 0x97, 0x02, false, false, false},   // curling
    {46, 0x93, 0x02, false, false, false},   // frizz
    {49, 0x93, 0x03, true, true, false},     // rotate
    {50, 0x93, kAll, false, true, false},    // multiplier
    {51, 0x13, 0x02, false, false, false},   // push away from surface
    {53, kAll, kAll, false, true, false},    // cache
    {54, 0x93, 0x80, false, false, false},   // generate guide data
    {57, 0x86, 0x02, false, false, false},   // change width
    {59, 0x93, 0x02, false, false, false},   // resolve collisions
    {60, 0x93, 0x02, false, false, false},   // normalize strands
    {61, 0x93, 0x02, false, false, false},   // adopt external guides
    {62, 0x93, 0x03, true, false, false},    // clump
    {66, kAll, 0x02, false, false, false},   // force render
    {67, kAll, kAll, true, false, false},    // renderer hand-off
    {68, 0x93, kAll, false, false, false},   // scatter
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
    // Host channels count from 1, the strands' texture channels from 0.
    holder = map ? std::make_shared<HostTextureMap>(map, -1) : nullptr;
    const int channel = map ? map->GetMapChannel() - 1 : 0;
    return Tavrin::Plugins::Kavrilon::TextureMapWithChannel(Tavrin::Plugins::Kavrilon::TextureMapInput(holder.get(), inverted),
                                                            channel);
}

StrandModifier::StrandModifier(int row, ParamBlockDesc2& block) : GenerationModifier(row, block)
{
    StrandModifierRowOf(row);
}

Class_ID StrandModifier::InputType() { return Row().hairInput ? StrandModifierHairObjectClassId : StrandsInputTypeClassId; }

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
