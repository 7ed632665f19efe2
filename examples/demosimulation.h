#pragma once
// The demo's simulation stage: the head moves and turns over two seconds; its guides are simulated in
// the solver through the simulator as a script drives it, hair is grown from them every frame, and
// the oscillator takes the groomed hair through the same motion. Each take is one animated archive.

#include <string>
#include <utility>
#include <vector>

#include "examples/demogroom.h"

namespace KavrilonDemo {

struct SimulationTake {
    std::string name;
    bool ok = false;
    int32_t frames = 0;
    int32_t strands = 0;
    double framesPerSecond = 0.0;
    // Seconds spent in each stage over the take, where the take times them, and the frames a second
    // of the solver's part (its steps, the collision search within) alone.
    std::vector<std::pair<std::string, double>> stages;
    double solverFramesPerSecond = 0.0;
    std::string error;
};

// The solver take needs the solver library in solverDirectory.
SimulationTake RunSolverTake(const GroomResult& groom, int32_t hairCount, const std::string& solverDirectory,
                             const std::wstring& archivePath);
// The same guides through the reference simulation script in a script context.
SimulationTake RunScriptTake(const GroomResult& groom, int32_t hairCount, const std::string& solverDirectory,
                             const std::string& scriptPath, const std::wstring& archivePath);
SimulationTake RunOscillatorTake(const GroomResult& groom, const std::wstring& archivePath);

}  // namespace KavrilonDemo
