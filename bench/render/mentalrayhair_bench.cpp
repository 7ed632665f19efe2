// The mental ray geometry shader's translation: 1M strands of 10 points filled into the hair data
// block's arrays (world positions, width factors, point counts, root coordinates). Beside it, a copy
// and a read+write pass over as many bytes as the arrays hold.

#include <benchmark/benchmark.h>

#include "bench/kavrilon_max/benchstrands.h"
#include "bench/operators/referencepasses.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/legacy/mentalrayhair.h"
#include "plugins/autodesk/max/services/classtable.h"

namespace mentalrayhair_bench {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;

void MentalRayBlockFilling(benchmark::State& state)
{
    const int strands = static_cast<int>(state.range(0));
    constexpr int kPoints = 10;
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* hair = new Kv::HairObject();
    Tavrin::Bench::FillBenchStrands(*hair->GetHair(false), strands, kPoints, [](int s, int p) {
        return Tavrin::Geometry::Vector3(static_cast<float>(s % 1000), static_cast<float>(s / 1000), static_cast<float>(p));
    });
    INode* node = core->CreateObjectNode(hair, "Hair");
    node->SetNodeTM(0, TransMatrix(Point3(1.0f, 2.0f, 3.0f)));
    // Without the loaded plug-in the host cannot make the shader by id: the object is made for
    // loading and given its block and shader here.
    auto* object = new MentalRay::MentalRayObject(true);
    Tavrin::Plugins::Autodesk::Max::TableDescriptor(42)->MakeAutoParamBlocks(object);
    auto* map = new MentalRay::MentalRayShader();
    object->pblock->SetValue(MentalRay::MentalRayObject::Shader, 0, static_cast<ReferenceTarget*>(map));
    object->pblock->SetValue(MentalRay::MentalRayObject::Hair, 0, static_cast<ReferenceTarget*>(node));
    core->CreateObjectNode(object, "MRHair");
    object->GetGeomShader();
    MentalRayShaderCreation creation;
    creation.Declare("kv_geo_hair", {{"dataPointer1", imrParamType::Integer}, {"dataPointer2", imrParamType::Integer}});
    imrShader* shader = map->GetMRShader(creation);
    const size_t vertices = static_cast<size_t>(strands) * kPoints;
    const size_t bytes = vertices * (sizeof(Point3) + sizeof(float)) + static_cast<size_t>(strands) * (sizeof(int32_t) + sizeof(Point3));
    imrTranslation translation;
    Tavrin::Bench::RunBeside(state, bytes, [&] {
        Interval valid = FOREVER;
        map->TranslateParameters(translation, shader, 0, valid);
        benchmark::DoNotOptimize(map->DataBlock().positions);
    });
    state.counters["vertices"] = static_cast<double>(map->DataBlock().vertexCount);
    core->ResetScene();
}
BENCHMARK(MentalRayBlockFilling)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace mentalrayhair_bench
