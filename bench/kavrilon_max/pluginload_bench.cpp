// Loading the plug-in and running its start-up, as the host does at launch. Each iteration forks
// so the library is loaded afresh; the reference pass forks and exits without loading, so the
// figure reads as a ratio over the process cost.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/max/classes/dlldir.h"

namespace {

void Fork(benchmark::State& state, bool load)
{
    for (auto _ : state) {
        const pid_t child = fork();
        if (child == 0) {
            int ok = 1;
            if (load) {
                DllDir directory;
                ok = directory.LoadLibrary(KAVRILON_MAX_PLUGIN_FILE) && directory.Classes().size() > 60;
            }
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the plug-in did not load");
            return;
        }
    }
}

void PluginLoadAndInitialize(benchmark::State& state) { Fork(state, true); }
void ReferenceForkOnly(benchmark::State& state) { Fork(state, false); }

}  // namespace

BENCHMARK(PluginLoadAndInitialize)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceForkOnly)->Unit(benchmark::kMillisecond);
