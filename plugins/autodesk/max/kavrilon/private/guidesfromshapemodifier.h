#pragma once
// "Kv Guides from Shape": the shape below in the stack becomes guides, one per spline or NURBS
// curve, in the shape's own space; a new guides object takes the shape's place.

#include <map>
#include <string>

#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"

class ParamBlockDesc2;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID GuidesFromShapeModifierClassId(0x5F41E553, 0x5469622B);

class GuidesFromShapeModifier : public GenerationModifier,
                                public MaxParameterContainer,
                                public Tavrin::Plugins::Kavrilon::IGroomOperator {
public:
    enum ParameterId : ParamID {
        Parameter_NumSegs = 0,
        Parameter_NormalizedCoordinates = 1,
    };
    static constexpr int ClassRow = 2;

    GuidesFromShapeModifier();
    ~GuidesFromShapeModifier() override;

    Class_ID InputType() override { return defObjectClassID; }
    ChannelMask ChannelsUsed() override { return TOPO_CHANNEL; }
    ChannelMask ChannelsChanged() override { return 0x23FF; }
    int HasUVW() override { return 1; }

    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    IParamBlock2* GetParamBlock() const override { return pblock; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    using GenerationModifier::GetParamBlock;

    static ParamBlockDesc2& BlockDescription();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
