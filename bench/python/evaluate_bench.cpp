// The script context per frame: Evaluate of the reference script against the solver's steps alone, and
// an Evaluate that does nothing with 20 parameters to refill, each beside a reference pass over the
// same bytes (a copy into fresh memory and a read+write pass) in the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hair/hair.h"
#include "nativetools/log.h"
#include "python/context/zelkpythoncontext.h"
#include "python/zelklibrary.h"

namespace {

using namespace Tavrin::Plugins::Kavrilon;
using Tavrin::Geometry::Vector3;
using HairSpace = IHair::CoordinateSpace;
using Clock = std::chrono::steady_clock;

// GridStrands lays out this many points per strand, so 10,000 strands give 100,000 vertices.
constexpr int32_t kEvaluatePoints = 10;
// The solver-only loop cuts a 1/24 s frame into this many steps, so each is 1/96 s and together
// they cover the time one Evaluate advances.
constexpr int32_t kEvaluateSubsteps = 4;

double Milliseconds(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The work sits in the initialiser of a local static, so it runs on the first call and both
// benchmarks share the result. A failure is remembered too: later calls return false without
// trying again. The library is installed before Python is started.
bool StartEvaluateBench()
{
    static const bool started = [] {
        Tavrin::Zelk::InstallLibraryOnce(ZELK_SOLVER_DIRECTORY);
        return InitializePython();
    }();
    return started;
}

// The strand and vertex counts are set before the positions are written in one call. Strands lie
// one after another in the array, so point i of strand s is at s * 10 + i.
std::unique_ptr<Hair> GridStrands(int32_t count)
{
    auto hair = std::make_unique<Hair>();
    hair->SetGlobalStrandPointCount(kEvaluatePoints);
    hair->SetStrandCount(count);
    hair->SetVertexCount(count * kEvaluatePoints);
    std::vector<Vector3> points(static_cast<size_t>(count) * kEvaluatePoints);
    // Rounding down and adding one gives a grid wide enough for the strands and a divisor that is
    // never zero. For 10,000 strands side is 101, so strand 9,999 lands in column 0 of row 99, at
    // x = 0 and y = 9.9.
    const int32_t side = static_cast<int32_t>(std::sqrt(static_cast<double>(count))) + 1;
    for (int32_t s = 0; s < count; ++s)
        for (int32_t i = 0; i < kEvaluatePoints; ++i)
            points[static_cast<size_t>(s * kEvaluatePoints + i)] = Vector3(
                0.1f * static_cast<float>(s % side), 0.1f * static_cast<float>(s / side), 3.0f + 0.1f * static_cast<float>(i));
    hair->SetVertices(0, count * kEvaluatePoints, points.data(), HairSpace::Object);
    return hair;
}

struct EvaluateReference {
    double copyMs = 0.0, readWriteMs = 0.0;
};

EvaluateReference MeasureEvaluateReference(size_t bytes)
{
    std::vector<unsigned char> source(bytes, 1);
    EvaluateReference result;
    auto start = Clock::now();
    // The allocation is inside the timed span and leaves the bytes uninitialised, so the copy's
    // time includes getting the memory and writing to it for the first time.
    std::unique_ptr<unsigned char[]> fresh(new unsigned char[bytes]);
    std::memcpy(fresh.get(), source.data(), bytes);
    benchmark::DoNotOptimize(fresh.get());
    result.copyMs = Milliseconds(start);
    start = Clock::now();
    for (unsigned char& b : source)
        b = static_cast<unsigned char>(b + 1);
    benchmark::ClobberMemory();
    result.readWriteMs = Milliseconds(start);
    return result;
}

std::string ReferenceScript()
{
    std::ifstream file(std::string(KAVRILON_SOURCE_DIR) + "/python/scripts/hairdynamics.py", std::ios::binary);
    std::ostringstream text;
    // If the file cannot be opened nothing is inserted and the result is an empty string; no error
    // is raised here.
    text << file.rdbuf();
    return text.str();
}

void BM_EvaluateReferenceScript(benchmark::State& state)
{
    if (!StartEvaluateBench()) {
        state.SkipWithError("Python or the solver library did not start");
        return;
    }
    const int32_t strands = static_cast<int32_t>(state.range(0));
    // Ownership stays here, and the simulator is handed a raw pointer. Declaring the hair before
    // the context makes it outlive the context, since locals are destroyed in reverse order.
    auto hair = GridStrands(strands);
    ZelkPythonContext context;
    const std::string script = ReferenceScript();
    if (!context.InitFromPythonScript(script.c_str(), nullptr, nullptr)) {
        state.SkipWithError("the reference script did not load");
        return;
    }
    context.CreateParametersFromPythonTuple();
    context.GetSimulator().SetHair(hair.get());
    context.GetSimulator().InitializeCollisionMeshes();
    double time = 0.0;
    // The reset frame at time 0 runs before the loop, so its cost stays out of the averages and
    // the first timed frame is an ordinary one at 1/24 s.
    if (!context.Evaluate(time, true, true)) {
        state.SkipWithError("the reset frame failed");
        return;
    }
    const EvaluateReference reference = MeasureEvaluateReference(static_cast<size_t>(hair->GetVertexCount()) * sizeof(Vector3));
    double evaluateMs = 0.0, stepMs = 0.0;
    for (auto _ : state) {
        time += 1.0 / 24.0;
        auto start = Clock::now();
        if (!context.Evaluate(time, false, false)) {
            state.SkipWithError("a frame failed");
            return;
        }
        // Each iteration holds two separate measurements, so they are summed by hand. The time the
        // benchmark library reports covers both together; the counters tell them apart.
        evaluateMs += Milliseconds(start);
        // The solver's share of such a frame: its steps alone.
        start = Clock::now();
        // These steps act on the context's own solver, so the next Evaluate starts from the state
        // they leave behind.
        for (int32_t k = 0; k < kEvaluateSubsteps; ++k)
            context.GetSolver()->Step(static_cast<float>(1.0 / 24.0 / kEvaluateSubsteps));
        stepMs += Milliseconds(start);
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["evaluateMs"] = evaluateMs / frames;
    state.counters["stepMs"] = stepMs / frames;
    // Both sums cover the same frames, so the frame count cancels out. The two ratios below
    // instead set the mean frame against a single reference pass.
    state.counters["evaluateOverStep"] = evaluateMs / stepMs;
    state.counters["xCopy"] = evaluateMs / frames / reference.copyMs;
    state.counters["xReadWrite"] = evaluateMs / frames / reference.readWriteMs;
}
BENCHMARK(BM_EvaluateReferenceScript)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// What a frame costs the context itself: the dictionary refilled with 20 values and one call.
void BM_EmptyEvaluateWith20Parameters(benchmark::State& state)
{
    if (!StartEvaluateBench()) {
        state.SkipWithError("Python or the solver library did not start");
        return;
    }
    std::string script = "ZelkDefaultParameters = [";
    // The four types take turns, five of each, and the index keeps the names distinct: i0, f1, b2,
    // e3, i4 and so on. Python accepts the comma left after the last tuple.
    for (int k = 0; k < 20; ++k)
        script += k % 4 == 0   ? "('i" + std::to_string(k) + "', 'int', 1), "
                  : k % 4 == 1 ? "('f" + std::to_string(k) + "', 'float', 0.5), "
                  : k % 4 == 2 ? "('b" + std::to_string(k) + "', 'bool', True), "
                               : "('e" + std::to_string(k) + "', 'enum', 1, 'a', 'b'), ";
    script += "]\ndef Evaluate(simulator, time, reset, changed, parameters, capture):\n    return True\n";
    ZelkPythonContext context;
    if (!context.InitFromPythonScript(script.c_str(), nullptr, nullptr)) {
        state.SkipWithError("the script did not load");
        return;
    }
    context.CreateParametersFromPythonTuple();
    // Bytes of the records the context reads for a frame.
    const EvaluateReference reference =
        MeasureEvaluateReference(context.GetParameters().size() * sizeof(ZelkPythonContext::InputParameter));
    double ms = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(context.Evaluate(0.0, false, false));
        ms += Milliseconds(start);
    }
    const double calls = static_cast<double>(state.iterations());
    // The sum is in milliseconds, hence the factor: 50 ms over 1,000 calls is 50 microseconds per
    // call.
    state.counters["usPerEvaluate"] = 1000.0 * ms / calls;
    state.counters["xCopy"] = ms / calls / reference.copyMs;
    state.counters["xReadWrite"] = ms / calls / reference.readWriteMs;
}
// No iteration count is fixed, so the library picks one and may run the function several times,
// building a new context each time.
BENCHMARK(BM_EmptyEvaluateWith20Parameters)->Unit(benchmark::kMicrosecond);

}  // namespace
