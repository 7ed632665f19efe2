// Every text id the loaded plug-in hands the host (class names, parameter and rollout names, the
// descriptions of its published interfaces) has a text in the module the host reads it from.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "generationtesting.h"
#include "platform/max/classes/classdesc.h"
#include "platform/max/fp/interface.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/win32/resources.h"
#include "plugins/autodesk/max/services/classtable.h"

namespace {

using generation_testing::GenerationSession;

bool HasText(ClassDesc* desc, int id)
{
    wchar_t* text = nullptr;
    return LoadStringW(desc->HInstance(), static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0) > 0 && text &&
           text[0] != 0;
}

// The classes that make their objects (blocks are described when the first object is made).
bool MakesSceneObjects(SClass_ID superClass)
{
    return superClass == GEOMOBJECT_CLASS_ID || superClass == OSM_CLASS_ID || superClass == WSM_OBJECT_CLASS_ID ||
           superClass == SHAPE_CLASS_ID;
}

// Shown parameters their classes leave unnamed: the rollout labels them, the block does not.
const std::set<std::pair<std::string, ParamID>> kUnnamedShown = {
    {"WeaverObject", 8},     {"WeaverObject", 11},           {"WeaverObject", 12},          {"WeaverObject", 13},
    {"WeaverObject", 22},    {"HairShellsModifier", 0},      {"HairFromMeshStripsObject", 10},
    {"HairFromMeshStripsObject", 11}, {"OscillatorModifier", 16},
    {"EditGuidesModifier", 4},       {"EditGuidesModifier", 5},      {"EditGuidesModifier", 6},
    {"PushAwayFromSurfaceModifier", 3},
    {"ResolveCollisionsModifier", 10}, {"AdoptExternalGuidesModifier", 2}, {"HairClusteringModifier", 6},
};

TEST(StringTable, EveryIdThePluginNamesHasAText)
{
    GenerationSession session;
    ASSERT_TRUE(session.loaded);
    std::ostringstream missing;
    std::set<const ParamBlockDesc2*> blocks;
    for (int index = 0; index < Tavrin::Plugins::Autodesk::Max::kClassCount; ++index) {
        ClassDesc* desc = session.LibClassDesc(index);
        if (!desc)
            continue;  // a test-only class, gated off
        const std::string internalName = desc->InternalName() ? desc->InternalName() : "";
        if (desc->ClassName() == nullptr || desc->ClassName()[0] == 0)
            missing << internalName << ": class name\n";
        if (MakesSceneObjects(desc->SuperClassID()))
            if (void* made = desc->Create(FALSE))
                static_cast<Animatable*>(made)->DeleteThis();
        for (int i = 0; i < desc->NumInterfaces(); ++i) {
            const int id = desc->GetInterfaceAt(i)->GetDesc()->description;
            if (id != 0 && !HasText(desc, id))
                missing << internalName << ": interface description " << id << "\n";
        }
        auto* desc2 = dynamic_cast<ClassDesc2*>(desc);
        if (!desc2)
            continue;
        for (int b = 0; b < desc2->NumParamBlockDescs(); ++b) {
            const ParamBlockDesc2* block = desc2->GetParamBlockDesc(b);
            blocks.insert(block);
            if (block->local_name != 0 && !HasText(desc, block->local_name))
                missing << internalName << ": block " << block->ID << " name " << block->local_name << "\n";
            for (const ParamMapSpec& map : block->maps)  // a rollout always shows its title
                if (!HasText(desc, map.titleStringId))
                    missing << internalName << ": block " << block->ID << " rollout " << map.id << " title "
                            << map.titleStringId << "\n";
            for (const ParamDef& def : block->paramdefs) {
                // Tables the rollouts never show may go unnamed; whatever a rollout shows has a name.
                const bool shown = def.ctrl_type != TYPE_NONE && !kUnnamedShown.count({internalName, def.ID});
                // 0x1000 is the id of no string that the hidden clump tables name.
                const bool unnamed = def.local_name == 0 || (def.local_name == 0x1000 && !shown);
                if ((!unnamed || shown) && !HasText(desc, def.local_name))
                    missing << internalName << ": block " << block->ID << " parameter " << def.ID << " \""
                            << def.int_name.str() << "\" name " << def.local_name << "\n";
            }
        }
    }
    EXPECT_GE(blocks.size(), 20u) << "the walk reached the classes' blocks";
    EXPECT_EQ(missing.str(), "");
}

}  // namespace
