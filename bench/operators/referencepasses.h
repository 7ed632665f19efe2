#pragma once
// Same-run reference passes for the operator benchmarks: a copy into fresh memory and a read+write
// pass over the same number of bytes the operator moves, run on the same parallel loop (so with the
// same thread count), timed between the operator's own iterations. Each figure then reads as a ratio
// that holds on any machine and under any load. Also the peak resident memory of a run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <malloc.h>
#include <sys/mman.h>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "nativetools/parallel.h"

namespace Tavrin::Bench {

// Chunks small enough to spread over every worker, large enough to stream.
constexpr size_t kReferenceChunk = size_t(1) << 16;

template <class F>
double SecondsOf(F&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Memory never touched by this process before, returned to the system when it goes.
struct FreshMemory {
    explicit FreshMemory(size_t bytes) : bytes(bytes)
    {
        void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        data = mapped;
    }
    ~FreshMemory() { munmap(data, bytes); }
    FreshMemory(const FreshMemory&) = delete;
    FreshMemory& operator=(const FreshMemory&) = delete;

    size_t bytes;
    void* data = nullptr;
};

// Times of repeated runs: the mean, and the best, which noise from other work on the machine (other
// guests of a virtual machine, say) can only lengthen. Speed-ups read best against best.
struct RunTimes {
    void Add(double seconds)
    {
        total += seconds;
        best = std::min(best, seconds);
        ++runs;
    }
    double Mean() const { return runs > 0 ? total / static_cast<double>(runs) : 0.0; }

    double total = 0.0;
    double best = std::numeric_limits<double>::infinity();
    int64_t runs = 0;
};

class ReferencePasses {
public:
    explicit ReferencePasses(size_t bytes)
        : floats_(std::max<size_t>(bytes / sizeof(float), 1)), data_(new float[floats_])
    {
        ForChunks([&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                data_[i] = static_cast<float>(i & 1023);
        });
    }

    size_t Bytes() const { return floats_ * sizeof(float); }

    // One copy into memory mapped (and not touched) just before, then one read+write pass. The
    // copy's memory comes straight from the system: the heap would hand back pages an earlier
    // iteration freed (already faulted in) for arrays below its mapping threshold, so the copy
    // would be fresh at some sizes and warm at others.
    void Run()
    {
        lastCopySeconds_ = SecondsOf([&] {
            FreshMemory fresh(floats_ * sizeof(float));
            float* target = static_cast<float*>(fresh.data);
            ForChunks([&](size_t begin, size_t end) { std::memcpy(target + begin, data_.get() + begin, (end - begin) * sizeof(float)); });
            benchmark::DoNotOptimize(target);
            benchmark::ClobberMemory();
        });
        // Over memory faulted in when the passes were made: bandwidth alone, so where page faults
        // are dear (virtual machines) it runs many times faster than the fresh copy.
        lastReadWriteSeconds_ = SecondsOf([&] {
            ForChunks([&](size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i)
                    data_[i] = data_[i] * 0.5f + 1.0f;
            });
            benchmark::ClobberMemory();
        });
        copySeconds_ += lastCopySeconds_;
        readWriteSeconds_ += lastReadWriteSeconds_;
        ++runs_;
    }

    double LastCopySeconds() const { return lastCopySeconds_; }
    double LastReadWriteSeconds() const { return lastReadWriteSeconds_; }
    double CopySeconds() const { return runs_ > 0 ? copySeconds_ / runs_ : 0.0; }
    double ReadWriteSeconds() const { return runs_ > 0 ? readWriteSeconds_ / runs_ : 0.0; }

    // Counters: the references in milliseconds and the operator's mean time as multiples of each.
    void Report(benchmark::State& state, double operatorSeconds, int64_t operatorRuns) const
    {
        if (runs_ == 0 || operatorRuns <= 0)
            return;
        const double mean = operatorSeconds / static_cast<double>(operatorRuns);
        state.counters["op_ms"] = mean * 1e3;
        state.counters["copy_ms"] = CopySeconds() * 1e3;
        state.counters["rw_ms"] = ReadWriteSeconds() * 1e3;
        state.counters["x_copy"] = mean / CopySeconds();
        state.counters["x_rw"] = mean / ReadWriteSeconds();
        state.counters["MB"] = static_cast<double>(Bytes()) / 1e6;
    }

private:
    template <class Body>
    void ForChunks(Body&& body)
    {
        const size_t perChunk = kReferenceChunk / sizeof(float);
        const uint32_t chunks = static_cast<uint32_t>((floats_ + perChunk - 1) / perChunk);
        ParallelFor(chunks, [&](uint32_t first, uint32_t last) {
            body(static_cast<size_t>(first) * perChunk, std::min(floats_, static_cast<size_t>(last) * perChunk));
        });
    }

    size_t floats_;
    std::unique_ptr<float[]> data_;
    double lastCopySeconds_ = 0.0;
    double lastReadWriteSeconds_ = 0.0;
    double copySeconds_ = 0.0;
    double readWriteSeconds_ = 0.0;
    int64_t runs_ = 0;
};

// The benchmark loop with the reference passes beside it: prepare (untimed, may be empty) then the
// timed operation in each iteration, the references between iterations over bytes.
template <class Prepare, class Operation>
void RunBeside(benchmark::State& state, size_t bytes, Prepare&& prepare, Operation&& operation)
{
    ReferencePasses reference(bytes);
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        reference.Run();
        state.ResumeTiming();
        seconds += SecondsOf(operation);
    }
    reference.Report(state, seconds, state.iterations());
}

template <class Operation>
void RunBeside(benchmark::State& state, size_t bytes, Operation&& operation)
{
    RunBeside(state, bytes, [] {}, std::forward<Operation>(operation));
}

// Resident-memory figures of this process from /proc (Linux), in bytes; 0 when unreadable.
inline int64_t ReadProcessStatus(const char* key)
{
    FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr)
        return 0;
    char line[256];
    int64_t kib = 0;
    const size_t length = std::strlen(key);
    while (std::fgets(line, sizeof(line), file) != nullptr)
        if (std::strncmp(line, key, length) == 0 && line[length] == ':') {
            kib = std::strtoll(line + length + 1, nullptr, 10);
            break;
        }
    std::fclose(file);
    return kib * 1024;
}

// The rise of the resident peak over the resident size at the start, across work.
template <class F>
int64_t PeakMemoryRise(F&& work)
{
    if (FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", file);  // resets the peak to the current size
        std::fclose(file);
    }
    malloc_trim(0);  // freed heap pages would otherwise be reused unseen
    const int64_t before = ReadProcessStatus("VmRSS");
    work();
    return std::max<int64_t>(ReadProcessStatus("VmHWM") - before, 0);
}

}  // namespace Tavrin::Bench
