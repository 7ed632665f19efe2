// The simulator's world-space bulk point calls as scripts make them, over 100k strands of 10 points
// (12 MB of points): one bulk read of every strand, one write per strand, and the same read and write
// in C++ (points read per strand, mapped, written back) to show what the Python objects cost. Each
// beside same-run copy and read+write passes over the 12 MB.

#include <benchmark/benchmark.h>

#include <pybind11/embed.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "hair/hair.h"
#include "python/kavrilon/tavrinkavrilon.h"
#include "python/simulation/zelkhairsimulator.h"

namespace bulkpointsbench_detail {

namespace py = pybind11;
using namespace Tavrin::Plugins::Kavrilon;
using Tavrin::Bench::RunBeside;
using Tavrin::Geometry::Matrix34;
using Tavrin::Geometry::Vector3;

constexpr int32_t kStrands = 100000;
constexpr int32_t kPoints = 10;
// The leading size_t makes the whole product size_t. With three floats per vector it comes to
// 12,000,000 bytes.
constexpr size_t kPointBytes = size_t(kStrands) * kPoints * sizeof(Vector3);

// The script expects sim, count and points in its scope. Strand 2 becomes gathered[20:30]. These
// slices are cut once here, so write_all pays for the calls and not for slicing. It sends back the
// positions that were read, so repeated writes leave the strands in place apart from rounding.
const char* const kScript = R"(
strands = list(range(count))

def read_all():
    return sim.GetStrandsPointsInWorldCoordinates(strands, 0, points)

gathered = read_all()
per_strand = [gathered[s * points:(s + 1) * points] for s in range(count)]

def write_all():
    for s in strands:
        sim.SetStrandPointsInWorldCoordinates(s, 0, points, per_strand[s])
)";

// The simulator is given a pointer to the hair, and the script's scope refers to the simulator, so
// all three live together. The py::dict member needs a running interpreter even to be constructed.
struct Fixture {
    Hair hair;
    ZelkHairSimulator simulator;
    py::dict scope;

    Fixture()
    {
        hair.SetUsesStrandTopology(true);
        hair.SetStrandCount(kStrands);
        hair.SetVertexCount(kStrands * kPoints);
        std::vector<Tavrin::Kavrilon::StrandTopology> topologies(kStrands);
        std::vector<Vector3> points(size_t(kStrands) * kPoints);
        // Strands are laid out in rows of 317, one unit apart, and strand 3 starts at point 30.
        for (int32_t s = 0; s < kStrands; ++s) {
            topologies[size_t(s)] = {s * kPoints, kPoints};
            for (int32_t p = 0; p < kPoints; ++p)
                points[size_t(s) * kPoints + p] = Vector3(float(s % 317), float(s / 317), 0.1f * float(p));
        }
        hair.SetStrandTopologies(0, kStrands, topologies.data());
        hair.SetVertices(0, kStrands * kPoints, points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
        simulator.SetHair(&hair);
        Matrix34 toWorld = Matrix34::Identity();
        // Column 3 holds the translation, so an object-space point (0, 0, 0.1) becomes (1, 2, 3.1)
        // in world space.
        toWorld.Column(3) = Vector3(1.0f, 2.0f, 3.0f);
        simulator.SetObjectToWorldTransform(toWorld, true);

        // The import has to come before the cast, because pybind11 can only wrap a C++ type whose
        // binding has been registered.
        py::module_::import("tavrin_kavrilon");
        scope = py::module_::import("__main__").attr("__dict__");
        // The reference policy leaves ownership with the fixture, so Python won't delete the
        // simulator when the name goes away.
        scope["sim"] = py::cast(&simulator, py::return_value_policy::reference);
        scope["count"] = kStrands;
        scope["points"] = kPoints;
        py::exec(kScript, scope);
    }
};

Fixture& Shared()
{
    // The built-in module must be added to the table before the interpreter starts, and the
    // interpreter must run before the fixture is constructed below. A static initialiser makes
    // this happen once. The false argument keeps Python from installing its signal handlers.
    static const bool started = [] {
        PyImport_AppendInittab("tavrin_kavrilon", &PyInit_tavrin_kavrilon);
        py::initialize_interpreter(false);
        return true;
    }();
    (void)started;
    static Fixture fixture;
    return fixture;
}

void BM_BulkGetFromPython(benchmark::State& state)
{
    Fixture& fixture = Shared();
    py::object readAll = fixture.scope["read_all"];
    py::object result;
    // The first callback drops the previous result, so freeing those Python objects is kept apart
    // from the read in the second.
    RunBeside(
        state, kPointBytes, [&] { result = py::object(); }, [&] { result = readAll(); });
    state.counters["points"] = double(kStrands) * kPoints;
}

void BM_BulkSetFromPython(benchmark::State& state)
{
    Fixture& fixture = Shared();
    py::object writeAll = fixture.scope["write_all"];
    // No setup step is needed, since each pass writes the same prepared slices.
    RunBeside(state, kPointBytes, [&] { writeAll(); });
}

// The same work without Python: every strand read into one array and mapped, then written back
// strand by strand through the inverse.
void BM_BulkGetAndSetInCpp(benchmark::State& state)
{
    Fixture& fixture = Shared();
    IHair& hair = fixture.hair;
    const Matrix34 toWorld = fixture.simulator.GetObjectToWorldTransform();
    const Matrix34 toObject = fixture.simulator.GetWorldToObjectTransform();
    RunBeside(state, kPointBytes, [&] {
        // The array is allocated inside the measured work, as the Python read also has to create
        // its result on each call.
        std::vector<Vector3> points(size_t(kStrands) * kPoints);
        for (int32_t s = 0; s < kStrands; ++s)
            hair.GetStrandPoints(s, 0, kPoints, points.data() + size_t(s) * kPoints,
                                 Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
        for (Vector3& p : points)
            p = Tavrin::Geometry::TransformPoint(toWorld, p);
        // Mapping back with the inverse returns (1, 2, 3) to the origin, so the hair keeps its
        // positions, apart from rounding, however many passes run.
        for (Vector3& p : points)
            p = Tavrin::Geometry::TransformPoint(toObject, p);
        for (int32_t s = 0; s < kStrands; ++s)
            hair.SetStrandPoints(s, 0, kPoints, points.data() + size_t(s) * kPoints,
                                 Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
        benchmark::DoNotOptimize(points.data());
    });
}

BENCHMARK(BM_BulkGetFromPython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkSetFromPython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkGetAndSetInCpp)->Unit(benchmark::kMillisecond);

}  // namespace bulkpointsbench_detail
