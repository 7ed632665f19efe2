// The accurate ray-trace effect's frame at 800 x 600: 20,000 strands of 10 points over a ground
// square, one spot light casting the ray-traced hair shadow on the ground and on the hair itself,
// rendered by the host's renderer on 1, 2, 4 and 8 threads of the parallel loop. Beside each run,
// a copy and a read+write pass over the image's bytes.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "bench/render/squarestrands.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/bitmap.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/render/atmospheric.h"
#include "platform/max/render/lights.h"
#include "platform/max/render/renderer.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/legacy/kavrraytraceex.h"
#include "plugins/autodesk/max/legacy/kavrshadow.h"

namespace accurateraytrace_bench {

using Tavrin::Geometry::Vector3;

constexpr int kWidth = 800, kHeight = 600, kStrands = 20000;

void AccurateRayTraceFrame(benchmark::State& state)
{
    const render_bench::ThreadLimit limit(state, state.range(0));
    Interface* core = GetCOREInterface();
    core->ResetScene();
    const std::vector<Vector3> points = render_bench::SquareStrandPoints(kStrands);
    INode* node = render_bench::SquareHairNode(*core, points, kStrands);
    // The ground the strands stand on, a little wider than the square.
    TriObject* ground = CreateNewTriObject();
    ground->mesh.setNumVerts(4);
    ground->mesh.setVert(0, -100.0f, -60.0f, 0.0f);
    ground->mesh.setVert(1, 100.0f, -60.0f, 0.0f);
    ground->mesh.setVert(2, 100.0f, 60.0f, 0.0f);
    ground->mesh.setVert(3, -100.0f, 60.0f, 0.0f);
    ground->mesh.setNumFaces(2);
    ground->mesh.faces[0].setVerts(0, 1, 2);
    ground->mesh.faces[1].setVerts(0, 2, 3);
    core->CreateObjectNode(ground, "Ground")->SetWireColor(0xFFFFFF);
    // The spot casts the ray-traced hair shadow.
    GenLight* spot = render_bench::AddSquareSpot(*core);
    spot->SetShadow(TRUE);
    spot->SetShadowGenerator(new KavrRTShadow());
    auto* effect = new KavrRayTraceEx();
    effect->pblock->SetValue(KavrRayTraceEx::Radius, 0, 0.05f);
    effect->AddHair(node);
    AtmosphereList atmospheres;
    atmospheres.Append(effect);

    const RenderCamera camera = render_bench::SquareCamera(kWidth, kHeight);
    Bitmap bitmap(kWidth, kHeight);
    std::string error;
    Tavrin::Bench::RunBeside(state, static_cast<size_t>(kWidth) * kHeight * sizeof(BMM_Color_fl), [&] {
        benchmark::DoNotOptimize(RenderSceneFrame(*core, 0, camera, nullptr, &atmospheres, bitmap, error));
    });
    if (!error.empty())
        state.SkipWithError(error.c_str());
    effect->DeleteThis();
    core->ResetScene();
}
BENCHMARK(AccurateRayTraceFrame)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace accurateraytrace_bench
