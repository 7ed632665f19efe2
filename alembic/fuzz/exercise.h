#pragma once
// One archive file through everything that reads it: the loader, the cache's Load and one Evaluate
// onto a small hair. Shared by the fuzz target and the test that replays its corpus.

#include <string>

#include "alembic/alembicloader.h"
#include "alembic/hairanimationcache.h"
#include "hair/hair.h"

namespace Tavrin::Plugins::Kavrilon::Fuzz {

inline void ExerciseArchive(const std::wstring& path)
{
    AlembicLoader::LoadedHair data;
    AlembicLoader::LoadFromFile(data, path, {}, false);
    HairAnimationCache cache;
    for (int32_t p : {HairAnimationCache::ImportWidths, HairAnimationCache::ImportTextureCoordinates,
                      HairAnimationCache::ImportStrandGroups})
        cache.SetValue(p, true);
    cache.SetValue(HairAnimationCache::FilePath, path.c_str());
    if (!cache.Load())
        return;
    Hair target;
    target.SetUsesPerStrandTransformations(false);
    target.SetUsesStrandTopology(false);
    target.SetStrandCount(3);
    target.SetGlobalStrandPointCount(4);
    target.SetVertexCount(12);
    HairAnimationCache::TargetHairSampleMappings mappings;
    cache.Evaluate(cache.sampleTimes.empty() ? 0.0f : cache.sampleTimes.back() * 0.5f, target, mappings, 1.0f);
}

}  // namespace Tavrin::Plugins::Kavrilon::Fuzz
