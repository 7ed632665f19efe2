// The per-node part of the clump modifier: its create and delete requests and its pass.

#include <stdexcept>
#include <vector>

#include "hair/hairbase.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/pipeline/object.h"
#include "plugins/autodesk/max/kavrilon/private/clumpmodifier.h"
#include "plugins/autodesk/max/modifiers/undohold.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace clumpmodifierdata_detail {

Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle DistributionMeshOf(const Tavrin::Kavrilon::IHair& hair)
{
    const auto* base = dynamic_cast<const Tavrin::Plugins::Kavrilon::HairBase*>(&hair);
    return base ? base->GetDistributionMesh() : Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle();
}

// The strand indices of a block's int table; empty means every strand.
std::vector<int32_t> TableIndices(IParamBlock2* block, ParamID id)
{
    std::vector<int32_t> indices;
    const int count = block ? block->Count(id) : 0;
    for (int i = 0; i < count; ++i)
        indices.push_back(block->GetInt(id, 0, i));
    return indices;
}

}  // namespace clumpmodifierdata_detail

namespace cmdd = clumpmodifierdata_detail;

Tavrin::Kavrilon::IHair* ClumpModifier::Data::GetExternalClumpStrands()
{
    IParamBlock2* block = modifier ? modifier->parameterBlock : nullptr;
    INode* node = block ? block->GetINode(Parameter_ExternalClumpStrands, 0) : nullptr;
    if (!node)
        return nullptr;
    ObjectState os = node->EvalWorldState(0);
    return GetStrandHair(&os);
}

void ClumpModifier::Data::CreateClumps(Tavrin::Kavrilon::IHair& hair)
{
    if (!createRequest || !modifier)
        return;
    IParamBlock2* block = modifier->parameterBlock;
    const Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle mesh = cmdd::DistributionMeshOf(hair);
    const int method = block->GetInt(Parameter_ClumpCreateMethod, 0);
    const int count = block->GetInt(Parameter_ClumpCount, 0);
    const int seed = block->GetInt(Parameter_RandomSeed, 0);
    const std::vector<int32_t> selected = cmdd::TableIndices(block, Parameter_ClumpHairSelection);
    const std::vector<int32_t>* selection = selected.empty() ? nullptr : &selected;
    Cl& clumper = modifier->clumper_;
    switch (method) {
    case Cl::CreateRandomly:
        clumper.GenerateClumpsRandomly(hair, count, seed, selection, mesh);
        break;
    case Cl::CreateFromStrandGroups:
        clumper.GenerateClumpsFromStrandGroups(hair, selection, mesh);
        break;
    case Cl::CreateFromGuides:
        // The hair hands over no guides of its own here: the same answer as hair without guide dependencies.
        TAVRIN_LOG_WARNING("Hair does not keep guide dependencies, cannot clump it to guides");
        createRequest = false;
        return;
    case Cl::CreateFromExternalStrands: {
        Tavrin::Kavrilon::IHair* external = GetExternalClumpStrands();
        if (!external) {
            TAVRIN_LOG_WARNING("Cannot generate clumps because clump strands were not assigned");
            createRequest = false;
            return;
        }
        clumper.GenerateClumpsFromExternalStrands(hair, *external, selection, mesh);
        break;
    }
    default:
        createRequest = false;
        TAVRIN_FAIL("clump create method {}", method);
    }
    targetHairContext.Clear();
    UndoHold hold;
    modifier->StoreClumpState();
    hold.Accept("Created clumps");
    createRequest = false;
}

void ClumpModifier::Data::DeleteClumps(Tavrin::Kavrilon::IHair& hair)
{
    if (!deleteRequest || !modifier)
        return;
    deleteRequest = false;
    IParamBlock2* block = modifier->parameterBlock;
    Cl& clumper = modifier->clumper_;
    switch (modifier->subObjectLevel_) {
    case 0:
        clumper.DeleteAllClumps();
        break;
    case 1: {
        const std::vector<int32_t> clumps = cmdd::TableIndices(block, Parameter_ClumpSelection);
        if (clumps.empty())
            clumper.DeleteAllClumps();
        else
            clumper.DeleteClumps(clumps);
        break;
    }
    case 2: {
        const std::vector<int32_t> strands = cmdd::TableIndices(block, Parameter_ClumpHairSelection);
        clumper.RemoveStrandRoots(hair, strands.empty() ? nullptr : &strands, true);
        break;
    }
    default:
        TAVRIN_FAIL("sub-object level {}", modifier->subObjectLevel_);
    }
    targetHairContext.Clear();
    UndoHold hold;
    modifier->StoreClumpState();
    hold.Accept("Deleted clumps");
    modifier->NotifyDependents(FOREVER, PART_GEOM | PART_DISPLAY, REFMSG_CHANGE);
}

void ClumpModifier::Data::Apply(Tavrin::Kavrilon::IHair& hair, TimeValue t)
{
    if (!modifier)
        return;
    CreateClumps(hair);
    DeleteClumps(hair);
    IParamBlock2* block = modifier->parameterBlock;
    // The pattern nodes' strands, as they stand at t.
    std::vector<ObjectState> states;
    std::vector<Tavrin::Kavrilon::IHair*> patterns;
    for (int i = 0; i < block->Count(Parameter_Patterns); ++i) {
        INode* node = block->GetINode(Parameter_Patterns, t, i);
        if (!node)
            continue;
        states.push_back(node->EvalWorldState(t));
        Tavrin::Kavrilon::IHair* patternHair = GetStrandHair(&states.back());
        if (TAVRIN_CHECK(patternHair != nullptr, "patternHair != nullptr"))
            patterns.push_back(patternHair);
    }
    bool changed = false;
    modifier->clumper_.SetClumpPatterns(Span<Tavrin::Kavrilon::IHair* const>(patterns.data(), static_cast<int32_t>(patterns.size())), changed);
    if (changed)
        targetHairContext.Clear();
    Tavrin::Kavrilon::IHair* external =
        block->GetInt(Parameter_ClumpCreateMethod, 0) == Cl::CreateFromExternalStrands ? GetExternalClumpStrands() : nullptr;
    modifier->clumper_.Apply(hair, external, targetHairContext);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
