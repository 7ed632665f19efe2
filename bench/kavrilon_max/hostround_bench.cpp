// One full host round, as a session of the host goes: load the plug-in (its start-up runs), make
// an instance from its class descriptor, set its parameters, put it on a node, save the scene to
// a file and load it back. Each iteration forks so the plug-in loads afresh. The reference pass
// forks too and copies the scene file's bytes into fresh memory, then reads and writes them once,
// so the figure reads as a ratio on any machine.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/testing/testobject.h"

namespace {

std::string ScenePath() { return (std::filesystem::temp_directory_path() / "kv_hostround_bench.kvmx").string(); }

int RunRound()
{
    Interface* core = GetCOREInterface();
    if (!core->GetDllDir().LoadLibrary(KAVRILON_MAX_PLUGIN_FILE))
        return 1;
    core->GetDllDir().AddBuiltInClass(testing_host::GetTestObjectDesc());
    auto* object = static_cast<testing_host::TestObject*>(
        core->CreateInstance(GEOMOBJECT_CLASS_ID, testing_host::kTestObjectClassID));
    if (!object)
        return 2;
    IParamBlock2* block = object->pblock;
    block->SetValue(testing_host::Param_Int, 0, 42);
    block->SetValue(testing_host::Param_Float, 0, 12.5f);
    block->SetValue(testing_host::Param_Point3, 0, Point3(1, 2, 3));
    block->SetValue(testing_host::Param_String, 0, "strands");
    block->SetCount(testing_host::Param_FloatTab, 4096);
    for (int i = 0; i < 4096; ++i)
        block->SetValue(testing_host::Param_FloatTab, 0, static_cast<float>(i), i);
    core->CreateObjectNode(object, "Hair001");
    const std::string path = ScenePath();
    if (SaveScene(*core, path) != IO_OK)
        return 3;
    core->ResetScene();
    std::string error;
    if (LoadScene(*core, path, error) != IO_OK || !core->GetINodeByName("Hair001"))
        return 4;
    core->GetDllDir().UnloadAll();
    return 0;
}

int RunReference(size_t bytes)
{
    std::unique_ptr<char[]> source(new char[bytes]);
    std::memset(source.get(), 1, bytes);
    std::unique_ptr<char[]> copy(new char[bytes]);
    std::memcpy(copy.get(), source.get(), bytes);
    for (size_t i = 0; i < bytes; ++i)
        copy[i] = static_cast<char>(copy[i] + 1);
    benchmark::DoNotOptimize(copy.get());
    return 0;
}

bool InChild(const std::function<int()>& work)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(work());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

size_t SceneBytes()
{
    static const size_t bytes = [] {
        if (!InChild(RunRound))
            return size_t{0};
        std::error_code error;
        return static_cast<size_t>(std::filesystem::file_size(ScenePath(), error));
    }();
    return bytes;
}

void HostRound(benchmark::State& state)
{
    for (auto _ : state)
        if (!InChild(RunRound)) {
            state.SkipWithError("the host round failed");
            return;
        }
    state.counters["scene_bytes"] = static_cast<double>(SceneBytes());
}

void ReferenceForkCopyReadWrite(benchmark::State& state)
{
    const size_t bytes = SceneBytes();
    if (bytes == 0) {
        state.SkipWithError("no scene was saved");
        return;
    }
    for (auto _ : state)
        InChild([bytes] { return RunReference(bytes); });
    state.counters["scene_bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(HostRound)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceForkCopyReadWrite)->Unit(benchmark::kMillisecond);
