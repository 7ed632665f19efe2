#pragma once
// "Kv Guides From Particles": replaces a particle system in the stack by guides that follow the
// paths of its particles. Every evaluation samples the system from time 0 (the user's time is put
// back afterwards) and turns a percentage of the paths into guides over a range of particle age.

#include "operators/generators/strandsfromparticles.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"

class ParamBlockDesc2;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID GuidesFromParticlesModifierClassId(0x5F41E553, 0x5469622D);

class GuidesFromParticlesModifier : public GenerationModifier,
                                    public MaxParameterContainer,
                                    public Tavrin::Plugins::Kavrilon::IGroomOperator {
public:
    enum ParameterId : ParamID {
        Parameter_HairsCount = 0,
        Parameter_PointsPerStrand = 1,
        Parameter_StartTime = 2,
        Parameter_EndTime = 3,
    };
    static constexpr int ClassRow = 4;

    explicit GuidesFromParticlesModifier(bool loading = false);
    ~GuidesFromParticlesModifier() override;

    ChannelMask ChannelsUsed() override { return 0x23FF; }
    ChannelMask ChannelsChanged() override { return 0x23FF; }
    Class_ID InputType() override { return defObjectClassID; }
    int HasUVW() override { return 1; }

    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    IParamBlock2* GetParamBlock() const override { return pblock; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    using GenerationModifier::GetParamBlock;

    static ParamBlockDesc2& BlockDescription();

    Tavrin::Plugins::Kavrilon::ParticleStrandsGenerator builder;
    bool busy = false;

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
