// Multiplier (four copies of each strand), symmetry and scatter (whole references and separated
// root groups) over 100k strands of ten points; the multiplier with the parallel loop on (argument 1)
// and off (argument 0).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "hair/hair.h"
#include "nativetools/parallel.h"
#include "operators/shaping/multiplier.h"
#include "operators/shaping/scatter.h"
#include "operators/shaping/symmetry.h"

namespace {

using namespace Tavrin::Plugins::Kavrilon;
using Tavrin::Geometry::Vector3;
using CoordinateSpace = Tavrin::Kavrilon::IHair::CoordinateSpace;

// Times operators that produce a new hair from an existing one: multiplying, mirroring and
// scattering strands. Each benchmark builds its own input before the loop and creates an empty
// output inside it, so no result carries over between iterations and the cost of allocating and
// freeing the output is part of the time. The benchmark argument means something different in
// each: the parallel loop, the ignore distance, or separation.
constexpr int32_t kStrands = 100000;
constexpr int32_t kPoints = 10;

// A curve that returns 1 for any input, so the spread, fluff and shift curves have the same value
// wherever they are evaluated.
class One : public Tavrin::Kavrilon::IFunction<float, float> {
public:
    float Evaluate(float) const override { return 1.0f; }
};

// Slightly bent strands with ids, groups, widths and a per-strand channel.
std::unique_ptr<Hair> MakeHair(int32_t strands, int32_t points)
{
    auto hair = std::make_unique<Hair>();
    hair->SetUsesStrandTopology(true);
    hair->SetUsesStrandIds(true);
    hair->SetUsesStrandGroups(true);
    hair->SetUsesWidths(true);
    hair->SetStrandCount(strands);
    hair->SetVertexCount(strands * points);
    std::vector<Tavrin::Kavrilon::StrandTopology> records(static_cast<size_t>(strands));
    std::vector<int32_t> ids(static_cast<size_t>(strands)), groups(static_cast<size_t>(strands));
    std::vector<Vector3> vertices;
    vertices.reserve(static_cast<size_t>(strands * points));
    for (int32_t s = 0; s < strands; ++s) {
        // First point and point count, so with ten points strand 2 gets {20, 10}. The point array
        // below is filled in the same order, which keeps these offsets valid.
        records[static_cast<size_t>(s)] = {s * points, points};
        ids[static_cast<size_t>(s)] = s * 3 + 1;
        // Cycles through groups 0, 1 and 2; a reference of five strands gets 0, 1, 2, 0, 1.
        groups[static_cast<size_t>(s)] = s % 3;
        // Roots lie on a lattice 317 strands wide at z = 1. By the tenth point a strand has moved
        // 0.81 in x and 0.18 in y and reached z = 10.
        for (int32_t j = 0; j < points; ++j)
            vertices.emplace_back(static_cast<float>(s % 317) + 0.01f * static_cast<float>(j * j),
                                  static_cast<float>(s / 317) + 0.02f * static_cast<float>(j), static_cast<float>(j) + 1.0f);
    }
    hair->SetStrandTopologies(0, strands, records.data());
    hair->SetStrandIds(0, strands, ids.data());
    hair->SetStrandGroups(0, strands, groups.data());
    hair->SetVertices(0, strands * points, vertices.data(), CoordinateSpace::Strand);
    const std::vector<float> widths(static_cast<size_t>(strands * points), 0.1f);
    hair->SetWidths(0, strands * points, widths.data());
    // The channel has to exist before its data is set. Its values repeat every ten strands from
    // 0.0 to 0.9, so strand 27 gets 0.7.
    hair->SetStrandChannelCount(Tavrin::Kavrilon::IHair::StrandDataType::PerStrand, 1);
    std::vector<float> values(static_cast<size_t>(strands));
    for (int32_t s = 0; s < strands; ++s)
        values[static_cast<size_t>(s)] = static_cast<float>(s % 10) / 10.0f;
    hair->SetStrandChannelData(Tavrin::Kavrilon::IHair::StrandDataType::PerStrand, 0, 0, strands, values.data());
    return hair;
}

void BM_MultiplierFourCopies(benchmark::State& state)
{
    // The flag is global, so the old value is saved here and restored on the last line; a new
    // early return would have to restore it as well.
    const bool previous = Tavrin::ParallelForEnabled;
    Tavrin::ParallelForEnabled = state.range(0) != 0;
    auto input = MakeHair(kStrands, kPoints);
    // The parameters keep only the address of this object, so it has to outlive the loop.
    One one;
    MultiplierParameters parameters;
    parameters.copies = 4;
    parameters.spreadCurve = &one;
    parameters.fluffCurve = &one;
    parameters.shiftCurve = &one;
    parameters.twist = 0.5f;
    for (auto _ : state) {
        Hair output;
        MultiplyStrands(parameters, *input, output);
        benchmark::DoNotOptimize(output.GetVertexCount());
    }
    // Counts input strands, not the four copies made of each, so the rate does not rise with the
    // copy count.
    state.SetItemsProcessed(state.iterations() * kStrands);
    Tavrin::ParallelForEnabled = previous;
}
BENCHMARK(BM_MultiplierFourCopies)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_SymmetryAllStrands(benchmark::State& state)
{
    auto source = MakeHair(kStrands, kPoints);
    Symmetry symmetry;
    // Argument 0 turns the ignore distance off and 1 turns it on; the distance itself is set in
    // both cases but only meant to matter in the second.
    symmetry.useIgnoreDistance = state.range(0) != 0;
    symmetry.ignoreDistance = 0.5f;
    for (auto _ : state) {
        Hair target;
        target.SetUsesStrandTopology(true);
        symmetry.Apply(*source, target);
        benchmark::DoNotOptimize(target.GetVertexCount());
    }
    state.SetItemsProcessed(state.iterations() * kStrands);
}
BENCHMARK(BM_SymmetryAllStrands)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Three references of five strands; with separation each holds one root and four propagated strands.
std::vector<std::unique_ptr<Hair>> MakeReferences(bool propagated)
{
    std::vector<std::unique_ptr<Hair>> references;
    // Small hairs of five strands with six points each, all made by MakeHair and therefore
    // identical except for their surface positions.
    for (int32_t k = 0; k < 3; ++k) {
        auto reference = MakeHair(5, 6);
        reference->SetUsesSurfaceDependency(true);
        std::vector<Tavrin::Kavrilon::MeshSurfacePosition> positions(5);
        // Without propagation all five strands get the same root position. With it only strand 0
        // does, and the others carry -1 in the third component and a growing first one: strand 3
        // gets (0.6, 0, -1).
        for (int32_t s = 0; s < 5; ++s)
            positions[static_cast<size_t>(s)] = propagated && s > 0
                                                    ? Tavrin::Kavrilon::MeshSurfacePosition{0, Vector3(0.2f * s, 0.0f, -1.0f)}
                                                    : Tavrin::Kavrilon::MeshSurfacePosition{0, Vector3(1.0f, 0.0f, 0.0f)};
        reference->SetSurfaceDependencies(0, 5, positions.data());
        references.push_back(std::move(reference));
    }
    return references;
}

void BM_Scatter(benchmark::State& state)
{
    // One argument drives both the layout of the references and the scatter setting below, so the
    // two always change together.
    const bool separation = state.range(0) != 0;
    auto input = MakeHair(kStrands, kPoints);
    input->SetUsesSurfaceDependency(true);
    const auto references = MakeReferences(separation);
    // Borrowed pointers: the references vector keeps ownership and has to stay alive and unchanged
    // while the loop runs.
    std::vector<IHair*> pointers;
    for (const auto& r : references)
        pointers.push_back(r.get());
    Scatter scatter;
    scatter.SetValue(Scatter::UseBaseStrandShape, separation);
    scatter.SetValue(Scatter::StrandGroupPattern, L"1:2");
    for (auto _ : state) {
        Hair output;
        benchmark::DoNotOptimize(scatter.Apply(*input, pointers, output));
    }
    state.SetItemsProcessed(state.iterations() * kStrands);
}
BENCHMARK(BM_Scatter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
