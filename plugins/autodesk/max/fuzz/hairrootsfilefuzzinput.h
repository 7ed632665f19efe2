#pragma once
// A hair-roots file as a Hair from Guides modifier remembers its roots in, read through the
// modifier's own load path: the modifier is told the file was made for its guides, so that it is
// read rather than ignored, then evaluated with the guide count changed and back, at both
// densities. The fuzz target and the corpus replay of the test run share it.

#include <string>

#include "platform/max/core/inode.h"
#include "platform/max/pblock/iparamblock2.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"

namespace hairrootsfilefuzz {

using Hfg = Tavrin::Plugins::Autodesk::Max::Kavrilon::HairFromGuidesModifier;
using Gfm = Tavrin::Plugins::Autodesk::Max::Kavrilon::GuidesFromMeshModifier;

// The counts the scene is set up with before the file is named.
inline void SetCounts(Gfm* guides, Hfg* hair)
{
    guides->pblock->SetValue(Gfm::Parameter_Count, 0, 20);
    hair->pblock->SetValue(Hfg::Parameter_DenseCount, 0, 100);
    hair->pblock->SetValue(Hfg::Parameter_Count, 0, 30);
}

inline void ReadRootsFile(INode* node, Gfm* guides, Hfg* hair, const std::string& path)
{
    node->EvalWorldState(0);
    hair->pblock->SetValue(Hfg::Parameter_CacheFilePath, 0, path.c_str());
    hair->pblock->SetValue(Hfg::Parameter_CachedInputGuideCount, 0, 20);
    for (int count : {20, 21, 20}) {
        guides->pblock->SetValue(Gfm::Parameter_Count, 0, count);
        hair->pblock->SetValue(Hfg::Parameter_RememberPositions, 0, 1);
        node->EvalWorldState(0);
        hair->SetCacheRenderHairPositions(true);
    }
}

}  // namespace hairrootsfilefuzz
