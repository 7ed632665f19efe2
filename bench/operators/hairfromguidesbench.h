#pragma once
// The groom of the hair-from-guides benchmarks: an 80k-triangle grid of 200 x 200 units, guides of
// 10 points spread over it and bent a little per guide, and a generator set up for one root count.

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "hair/hair.h"
#include "hair/iguides.h"
#include "nativetools/parallel.h"
#include "operators/generators/hairfromguides.h"
#include "operators/tests/generators/generatortestmeshes.h"
#include "operators/tests/generators/hairfromguidestestdata.h"

namespace Tavrin::Bench {

using namespace Tavrin::Plugins::Kavrilon;
using Tavrin::Geometry::Vector3;
using GuideArea = HairFromGuidesGenerator::GuideArea;
using Method = HairFromGuidesGenerator::InterpolationMethod;

constexpr int32_t PointCount = 10;

struct ParallelSwitch {
    explicit ParallelSwitch(bool on) : previous(Tavrin::ParallelForEnabled) { Tavrin::ParallelForEnabled = on; }
    ~ParallelSwitch() { Tavrin::ParallelForEnabled = previous; }
    bool previous;
};

inline const std::shared_ptr<DistributionTriangleMesh>& Mesh()
{
    static const std::shared_ptr<DistributionTriangleMesh> mesh = Testing::MakeGrid(200, 200.0f);
    return mesh;
}

// Guides spread over the grid, bent a little per guide.
inline Hair& Guides(int32_t count)
{
    static std::map<int32_t, std::unique_ptr<Hair>> cache;
    std::unique_ptr<Hair>& guides = cache[count];
    if (!guides) {
        const int32_t faces = Mesh()->GetFaceCount();
        std::vector<MeshSurfacePosition> positions;
        for (int32_t g = 0; g < count; ++g)
            positions.push_back(Testing::At(static_cast<int32_t>(static_cast<int64_t>(g) * faces / count), 0.3f, 0.3f));
        guides = Testing::MakeGuides(TriangleMeshAccessHandle(Mesh()), positions, PointCount, [](int32_t g, int32_t k) {
            const float bend = 0.05f * static_cast<float>(g % 7);
            return Vector3(bend * static_cast<float>(k * k), 0.0f, 0.5f * static_cast<float>(k));
        });
    }
    return *guides;
}

struct Setup {
    Setup(int32_t hairs, int32_t guideCount, GuideArea area)
        : guides(Guides(guideCount)), view(guides)
    {
        Prepare(output);
        roots.SetDistributionMesh(TriangleMeshAccessHandle(Mesh()));
        generator.SetInputs(&view, &output, &roots);
        generator.SetDistributionMesh(TriangleMeshAccessHandle(Mesh()));
        generator.distributionMethod = static_cast<int32_t>(RootDistribution::RandomArea);
        generator.count = static_cast<uint32_t>(hairs);
        generator.guideArea = area;
        generator.autoParting = false;
        generator.SetValue(HairFromGuidesGenerator::ParameterTextureGenerationMethod, 0);
    }
    // The data an output of the main road holds besides its points.
    static void Prepare(Hair& hair)
    {
        hair.SetUsesGuideDependency(true);
        hair.SetUsesPerStrandTransformations(true);
        hair.SetUsesSurfaceDependency(true);
        hair.SetUsesStrandTopology(true);
    }
    // The next run writes into a hair of its own.
    void Retarget(Hair& hair) { generator.SetInputs(&view, &hair, &roots); }

    Hair& guides;
    HairGuides view;
    Hair roots, output;
    HairFromGuidesGenerator generator;
};

}  // namespace Tavrin::Bench
