// "Create Preset"'s reading of a groom: the guides modifier found in the stack, and the plug-in's
// own modifiers described by their changed values, through the loaded plug-in.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/modifier.h"
#include "plugins/autodesk/max/kavrilon/private/frizzmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/legacy/presetmaker.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace presetmaker_test {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
namespace Presets = Kv::Presets;

TEST(PresetMaker, GuidesModifierIsTheTopOfTheLowestGuidesRun)
{
    // Index 0 is the top of the stack; 'g' marks a modifier whose result is guides.
    const std::pair<const char*, std::optional<int>> rows[] = {
        {"", std::nullopt},  {"hhh", std::nullopt}, {"hgg", 1}, {"ghg", 2},
        {"ggh", 0},          {"g", 0},              {"hgghg", 4}, {"hgghh", 1}, {"gggg", 0},
    };
    for (const auto& [stack, expected] : rows) {
        const std::string s = stack;
        std::vector<int> asked;
        const auto found = Presets::FindPresetGuidesModifier(static_cast<int>(s.size()), [&](int i) {
            asked.push_back(i);
            return s[static_cast<size_t>(i)] == 'g';
        });
        EXPECT_EQ(found, expected) << s;
        // Bottom up, never past the run.
        EXPECT_TRUE(std::is_sorted(asked.rbegin(), asked.rend())) << s;
    }
}

// The first parameter of the modifier's first block with the given type and animatability.
const ParamDef* PresetTestFindParam(Modifier& modifier, ParamType2 type, bool animatable)
{
    IParamBlock2* block = modifier.NumParamBlocks() > 0 ? modifier.GetParamBlock(0) : nullptr;
    if (!block)
        return nullptr;
    for (int j = 0; j < block->NumParams(); ++j) {
        const ParamDef* def = block->GetDesc()->GetParamDefByID(block->IndextoID(j));
        if (def && block->GetParameterType(def->ID) == type && def->IsAnimatable() == animatable)
            return def;
    }
    return nullptr;
}

TEST(PresetMaker, ModifiersAreDescribedByTheirChangedValuesInStackOrder)
{
    strandobjects_testing::PluginSession session;
    auto* frizz = static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::FrizzModifierClassId));
    auto* hair = static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::HairFromGuidesModifierClassId));
    ASSERT_NE(frizz, nullptr);
    ASSERT_NE(hair, nullptr);

    // Untouched: every block is listed, and no value differs from its default.
    const Presets::PresetModifier plain = Presets::DescribePresetModifier(*frizz, 0);
    ASSERT_FALSE(plain.blocks.empty());
    for (const auto& block : plain.blocks) {
        for (const auto& parameter : block) {
            EXPECT_TRUE(parameter.isDefault) << parameter.name;
        }
    }

    const ParamDef* amount = PresetTestFindParam(*frizz, TYPE_FLOAT, true);
    ASSERT_NE(amount, nullptr);
    IParamBlock2* block = frizz->GetParamBlock(0);
    const float changed = amount->def.f + 0.25f;
    block->SetValue(amount->ID, 0, changed);

    auto* stack = new IDerivedObject();  // the stack owns its modifiers from here
    IDerivedObject& derived = *stack;
    derived.AddModifier(frizz, nullptr, 0);
    derived.AddModifier(hair, nullptr, 0);  // on top
    const std::vector<Presets::PresetModifier> modifiers = Presets::CollectPresetModifiers(derived, 1, 0);
    ASSERT_EQ(modifiers.size(), 2u);
    MSTR frizzName;
    frizz->GetClassName(frizzName, false);
    EXPECT_EQ(modifiers[0].className, Presets::MakeScriptIdentifier(frizzName.str()));
    std::vector<std::string> changedNames;
    for (const auto& parameters : modifiers[0].blocks) {
        for (const auto& parameter : parameters) {
            if (!parameter.isDefault)
                changedNames.push_back(parameter.name);
        }
    }
    EXPECT_EQ(changedNames, std::vector<std::string>{Presets::MakeScriptIdentifier(amount->int_name.str())});

    Presets::PresetScriptSource source;
    source.presetName = "Frizzy";
    source.modifiers = modifiers;
    const std::string script = Presets::WritePresetScript(source);
    const std::string line = "\t\tkvp[4][1][\"" + Presets::MakeScriptIdentifier(amount->int_name.str()) +
                             "\"].value=" + Presets::FormatScriptNumber(changed) + "\n";
    EXPECT_NE(script.find(line), std::string::npos) << script;
    // Bottom first: the frizz block comes before the hair block.
    EXPECT_LT(script.find("addModifier kvp (" + modifiers[0].className + "())"),
              script.find("addModifier kvp (" + modifiers[1].className + "())"));
    // Nothing asked beyond the stack.
    EXPECT_EQ(Presets::CollectPresetModifiers(derived, 5, 0).size(), 2u);
    EXPECT_TRUE(Presets::CollectPresetModifiers(derived, -1, 0).empty());
}

}  // namespace presetmaker_test
