// The per-node part of the clump modifier: its create and delete requests and its pass.

#include <exception>
#include <stdexcept>
#include <vector>

#include "hair/hairbase.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/pipeline/object.h"
#include "plugins/autodesk/max/kavrilon/private/clumpmodifier.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/modifiers/undohold.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace clumpmodifierdata_detail {

Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle DistributionMeshOf(const Tavrin::Kavrilon::IHair& hair)
{
    const auto* base = dynamic_cast<const Tavrin::Plugins::Kavrilon::HairBase*>(&hair);
    return base ? base->GetDistributionMesh() : Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle();
}

// The hair object's own guides, or null.
const Tavrin::Kavrilon::IHair* GuidesOf(const Tavrin::Kavrilon::IHair& hair)
{
    const auto* maxHair = dynamic_cast<const Hair*>(&hair);
    return maxHair && maxHair->GetGuides() ? maxHair->GetGuides().get() : nullptr;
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

bool ClumpModifier::Data::CreateClumps(Tavrin::Kavrilon::IHair& hair)
{
    if (!createRequest || !modifier)
        return false;
    IParamBlock2* block = modifier->parameterBlock;
    const Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle mesh = cmdd::DistributionMeshOf(hair);
    const int method = block->GetInt(Parameter_ClumpCreateMethod, 0);
    const int count = block->GetInt(Parameter_ClumpCount, 0);
    const int seed = block->GetInt(Parameter_RandomSeed, 0);
    modifier->LoadSelectionsFromParamBlock();
    const std::vector<int32_t> selected(modifier->clumpHairSelection_.begin(), modifier->clumpHairSelection_.end());
    const std::vector<int32_t>* selection = selected.empty() ? nullptr : &selected;
    Cl& clumper = modifier->clumper_;
    switch (method) {
    case Cl::CreateRandomly:
        clumper.GenerateClumpsRandomly(hair, count, seed, selection, mesh);
        break;
    case Cl::CreateFromStrandGroups:
        clumper.GenerateClumpsFromStrandGroups(hair, selection, mesh);
        break;
    case Cl::CreateFromGuides: {
        const Tavrin::Kavrilon::IHair* guides = cmdd::GuidesOf(hair);
        if (!guides) {
            // Hair made without guides cannot say which guide each strand follows.
            TAVRIN_LOG_WARNING("Hair does not keep guide dependencies, cannot clump it to guides");
            createRequest = false;
            return false;
        }
        clumper.GenerateClumpsFromGuides(hair, *guides, selection, mesh);
        break;
    }
    case Cl::CreateFromExternalStrands: {
        Tavrin::Kavrilon::IHair* external = GetExternalClumpStrands();
        if (!external) {
            TAVRIN_LOG_WARNING("Cannot generate clumps because clump strands were not assigned");
            createRequest = false;
            return false;
        }
        clumper.GenerateClumpsFromExternalStrands(hair, *external, selection, mesh);
        break;
    }
    default:
        createRequest = false;
        TAVRIN_FAIL("clump create method {}", method);
    }
    targetHairContext.Clear();
    createRequest = false;
    return true;
}

void ClumpModifier::Data::StoreCreatedClumps()
{
    UndoHold hold;
    // After the pass: the roots go, as they would once it returns. The stack being evaluated used
    // these clumps and need not evaluate again for them; the other applications of an instanced
    // modifier did not, and hear of the change.
    if (CountApplications(modifier) <= 1)
        modifier->StoreFromEvaluation([&] { modifier->StoreClumpState(true); });
    else
        modifier->StoreClumpState(true);
    hold.Accept("Created clumps");
}

void ClumpModifier::Data::DeleteClumps(Tavrin::Kavrilon::IHair& hair)
{
    if (!deleteRequest || !modifier)
        return;
    deleteRequest = false;
    Cl& clumper = modifier->clumper_;
    modifier->LoadSelectionsFromParamBlock();
    switch (modifier->subObjectLevel_) {
    case 0:
        clumper.DeleteAllClumps();
        break;
    case 1: {
        const std::vector<int32_t> clumps(modifier->clumpSelection_.begin(), modifier->clumpSelection_.end());
        if (clumps.empty())
            clumper.DeleteAllClumps();
        else
            clumper.DeleteClumps(clumps);
        modifier->clumpSelection_.clear();
        break;
    }
    case 2: {
        const std::vector<int32_t> strands(modifier->clumpHairSelection_.begin(), modifier->clumpHairSelection_.end());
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
    // New clumps go into the block once the pass is done, so that the block's copy of their roots
    // and the pass's own tables are never held together; a pass that fails stores them all the same.
    bool created = CreateClumps(hair);
    if (created && deleteRequest) {
        StoreCreatedClumps();
        created = false;
    }
    struct StoreOnFailure {
        Data& data;
        bool& created;
        ~StoreOnFailure()
        {
            if (created && std::uncaught_exceptions() > 0) {
                created = false;
                try {
                    data.StoreCreatedClumps();
                } catch (...) {
                    TAVRIN_LOG_ERROR("The new clumps could not be stored");
                }
            }
        }
    } storeOnFailure{*this, created};
    DeleteClumps(hair);
    IParamBlock2* block = modifier->parameterBlock;
    // The pattern nodes' strands, as they stand at t, kept alive until the pass is done.
    std::vector<std::shared_ptr<void>> holders;
    std::vector<Tavrin::Kavrilon::IHair*> patterns;
    modifier->GetPatternsInfo(t, holders, patterns, nullptr);
    bool changed = false;
    modifier->clumper_.SetClumpPatterns(Span<Tavrin::Kavrilon::IHair* const>(patterns.data(), static_cast<int32_t>(patterns.size())), changed);
    if (changed)
        targetHairContext.Clear();
    const int method = block->GetInt(Parameter_ClumpCreateMethod, 0);
    const Tavrin::Kavrilon::IHair* external = method == Cl::CreateFromExternalStrands ? GetExternalClumpStrands()
                                              : method == Cl::CreateFromGuides           ? cmdd::GuidesOf(hair)
                                                                                         : nullptr;
    targetHairContext.Widen();
    modifier->clumper_.Apply(hair, external, targetHairContext);
    // Kept for the next pass: a few bytes a strand rather than eight.
    targetHairContext.Narrow();
    if (created) {
        created = false;
        StoreCreatedClumps();
    }
    // Drawn and picked at the sub-object levels.
    if (modifier->subObjectLevel_ != 0)
        hairCopy.CopyFrom(hair, true, true, false, false, false);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
