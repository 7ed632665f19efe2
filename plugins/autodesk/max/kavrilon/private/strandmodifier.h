#pragma once
// What every strand modifier shares with the host: the fixed answers of each class (channel masks,
// topology, UVW, input type) as one table, the host slots of a modifier with one parameter block,
// a parameter container that reads at the evaluation's time and narrows its validity while the
// modifier evaluates, and the one way an evaluation stores a value it computed.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "hair/mapaccess.h"
#include "platform/max/core/animate.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"

class Texmap;

namespace Tavrin::Kavrilon {
class IHair;
}

namespace Tavrin::Plugins::Kavrilon::Standalone::Host {
class ParamStructMapper;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID StrandModifierHairObjectClassId(0x65C071FC, 0x27DC3EB0);

// The answers a strand modifier class gives whatever its state.
struct StrandModifierRow {
    int classRow;
    ChannelMask used;
    ChannelMask changed;
    bool changeTopology;
    bool hasUVW;
    enum class Input { Strands, HairObject, AnyObject } input;
};

// The class id a row's InputType answers.
Class_ID StrandModifierInputType(const StrandModifierRow& row);

// Every strand modifier of the class table, in row order.
std::span<const StrandModifierRow> StrandModifierRows();
// The row of a class of the table; a row that is no strand modifier throws.
const StrandModifierRow& StrandModifierRowOf(int classRow);

// The display name of a row's class, from its descriptor.
MSTR StrandModifierClassName(int classRow);

// A new instance of a class without a block, constructed as a fresh one, then the base clone;
// guarded, so a failure answers null.
template <class T>
ReferenceTarget* CloneAsNew(T* self, RemapDir& remap)
{
    ReferenceTarget* clone = nullptr;
    RunHostEntry("Clone", [&] {
        auto* made = new T();
        remap.AddEntry(self, made);
        self->BaseClone(self, made, remap);
        clone = made;
    });
    return clone;
}

// The hair data interface of the object flowing up the stack, or null.
Tavrin::Kavrilon::IHair* GetStrandHair(ObjectState* os);

// A modifier's parameter container: outside an evaluation it reads at the host's time (grooms and
// scripts see what the user sees); inside one, at the evaluation's time, and every single value it
// reads narrows the evaluation's validity, so a render of another frame gets that frame's values.
class StrandModifierContainer : public MaxParameterContainer {
public:
    class EvaluationScope {
    public:
        EvaluationScope(StrandModifierContainer& container, TimeValue t, Interval& validity);
        ~EvaluationScope();
        EvaluationScope(const EvaluationScope&) = delete;
        EvaluationScope& operator=(const EvaluationScope&) = delete;

    private:
        StrandModifierContainer& container_;
        std::optional<TimeValue> time_;
        Interval* validity_;
    };

protected:
    TimeValue GetContainerTime() const override;
    Interval* GetContainerValidity() const override { return evaluationValidity_; }

private:
    std::optional<TimeValue> evaluationTime_;
    Interval* evaluationValidity_ = nullptr;
};

// Stores a value an evaluation computed (a version stamp, a grid size) at time 0 with Auto Key
// and the undo hold suspended, and only when it differs: no key, no undo record, and no change
// notification that would start the evaluation again. True when it wrote.
template <class T>
bool WriteEvaluationValue(IParamBlock2* block, ParamID id, T value)
{
    if (!block)
        return false;
    T stored{};
    Interval ignored = FOREVER;
    block->GetValue(id, 0, stored, ignored);
    if (stored == value)
        return false;
    struct Suspended {
        Suspended()
        {
            SuspendAnimate();
            theHold.Suspend();
        }
        ~Suspended()
        {
            theHold.Resume();
            ResumeAnimate();
        }
    } suspended;
    block->SetValue(id, 0, value);
    return true;
}

// The texture map of a block parameter at t, narrowing valid; null when none is set.
Texmap* ReadTexmap(IParamBlock2* block, ParamID id, TimeValue t, Interval& valid);

// A record's strand-group pattern by the rule the evaluation applies: the pattern, or when it is
// empty the decimal text of a non-zero legacy group (the mapper alone drops the legacy group, and
// the record would then apply to every strand).
void MapStrandModifierGroupPattern(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper, std::string& out,
                                   int32_t patternId, int32_t legacyGroupId);

// A block's texture map as an operator samples it: on the map's own mapping channel (0 without a
// map), inverted when asked. The holder keeps the host map adapter alive as long as the sampler.
Tavrin::Plugins::Kavrilon::TextureMapWithChannel StrandModifierMap(std::shared_ptr<HostTextureMap>& holder, Texmap* map,
                                                                   bool inverted);

// The frame of the strand modifiers over one parameter block: identity and masks from the class
// table, guarded host entries.
class StrandModifier : public GenerationModifier {
public:
    StrandModifier(int classRow, ParamBlockDesc2& block);

    Class_ID InputType() override;
    BOOL ChangeTopology() override;
    int HasUVW() override;
    ChannelMask ChannelsUsed() override;
    ChannelMask ChannelsChanged() override;

    // Guarded: a failure is logged and the host goes on.
    ReferenceTarget* Clone(RemapDir& remap) override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;

    const StrandModifierRow& Row() const { return StrandModifierRowOf(classRow); }
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
