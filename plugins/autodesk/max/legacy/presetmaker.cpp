#include "plugins/autodesk/max/legacy/presetmaker.h"

#include <algorithm>

#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/modifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon::Presets {

std::optional<int> FindPresetGuidesModifier(int modifierCount, const std::function<bool(int)>& yieldsGuides)
{
    std::optional<int> found;
    for (int i = modifierCount - 1; i >= 0; --i) {
        if (yieldsGuides(i))
            found = i;
        else if (found)
            break;
    }
    return found;
}

PresetModifier DescribePresetModifier(Modifier& modifier, TimeValue t)
{
    PresetModifier described;
    // The script class name, not the stack name a user may have changed or a translation gives.
    MSTR className;
    modifier.GetClassName(className, false);
    described.className = MakeScriptIdentifier(std::string(className.data()));
    for (int b = 0; b < modifier.NumParamBlocks(); ++b) {
        IParamBlock2* block = modifier.GetParamBlock(b);
        if (!block || block->NumParams() == 0 || !block->GetDesc())
            continue;
        std::vector<PresetParameter> parameters;
        for (int j = 0; j < block->NumParams(); ++j) {
            const ParamID id = block->IndextoID(j);
            const ParamDef* definition = block->GetDesc()->GetParamDefByID(id);
            if (!definition)
                continue;
            PresetParameter parameter;
            parameter.name = MakeScriptIdentifier(std::string(definition->int_name.data()));
            parameter.id = static_cast<int16_t>(id);
            parameter.animatable = definition->IsAnimatable();
            const ParamType2 type = block->GetParameterType(id);
            // World-unit floats too: left out, a preset lost its groom's lengths and amounts.
            if (type == TYPE_FLOAT || type == TYPE_ANGLE || type == TYPE_PCNT_FRAC || type == TYPE_WORLD) {
                parameter.type = PresetParameterType::Float;
                const float value = block->GetFloat(id, t);
                parameter.floatValue = value;
                parameter.isDefault = value == definition->def.f;
            } else if (type == TYPE_INT || type == TYPE_BOOL) {
                parameter.type = type == TYPE_INT ? PresetParameterType::Int : PresetParameterType::Bool;
                parameter.intValue = block->GetInt(id, t);
                parameter.isDefault = parameter.intValue == definition->def.i;
            } else {
                continue;
            }
            parameters.push_back(parameter);
        }
        described.blocks.push_back(std::move(parameters));
    }
    return described;
}

std::vector<PresetModifier> CollectPresetModifiers(IDerivedObject& derived, int firstIndex, TimeValue t)
{
    std::vector<PresetModifier> modifiers;
    for (int i = std::min(firstIndex, derived.NumModifiers() - 1); i >= 0; --i) {
        if (Modifier* modifier = derived.GetModifier(i))
            modifiers.push_back(DescribePresetModifier(*modifier, t));
    }
    return modifiers;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon::Presets
