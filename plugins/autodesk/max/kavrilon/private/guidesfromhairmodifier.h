#pragma once
// "Kv Guides from Hair": the hair that reaches it goes on as guides holding the same strands, so
// that modifiers that take guides can follow a hair stack. It has no parameters.

#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"

class ParamBlockDesc2;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID GuidesFromHairModifierClassId(0x5F41E553, 0x5469622C);

class GuidesFromHairModifier : public GenerationModifier,
                               public MaxParameterContainer,
                               public Tavrin::Plugins::Kavrilon::IGroomOperator {
public:
    static constexpr int ClassRow = 3;

    explicit GuidesFromHairModifier(bool loading = false);
    ~GuidesFromHairModifier() override;

    Class_ID InputType() override;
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
