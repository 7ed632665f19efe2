#include "nativetools/parallel.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>
#endif

namespace Tavrin {

bool ParallelForEnabled = true;

void LimitParallelThreads(unsigned threads)
{
    // Kept through the exit: a limit lifted by a static destructor lets the library make workers
    // while the process ends, which under an address-space limit can fail and abort the exit.
    static tbb::global_control* limit = nullptr;
    delete limit;
    limit = threads > 0 ? new tbb::global_control(tbb::global_control::max_allowed_parallelism, threads) : nullptr;
}

unsigned ParallelThreadCount()
{
    if (!ParallelForEnabled)
        return 1;
#if defined(__SANITIZE_THREAD__)
    return std::max(2u, std::thread::hardware_concurrency());
#else
    const size_t allowed = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(allowed, static_cast<size_t>(tbb::this_task_arena::max_concurrency()))));
#endif
}

unsigned FitParallelThreadsToAddressSpace(unsigned threads)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    // The address space in use now: the first field of statm, in pages.
    unsigned long long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const unsigned long long used = pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
    const unsigned long long room = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
    // A worker's stack and what the allocator reserves for it.
    constexpr unsigned long long perWorker = 16ull << 20;
    const unsigned machine = std::max(1u, std::thread::hardware_concurrency());
    unsigned fits = static_cast<unsigned>(std::clamp<unsigned long long>(room / 4 / perWorker, 1, machine));
    if (threads > 0)
        fits = std::min(fits, threads);
    LimitParallelThreads(fits);
    if (fits > 1) {
        // Every worker made while there is room: each task waits until all have started one.
        std::atomic<unsigned> started{0};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        tbb::parallel_for(tbb::blocked_range<unsigned>(0, fits, 1), [&](const tbb::blocked_range<unsigned>&) {
            started.fetch_add(1);
            while (started.load() < fits && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        }, tbb::simple_partitioner());
    }
    return fits;
}

void ParallelSort(uint64_t* first, uint64_t* last)
{
    const size_t n = last > first ? static_cast<size_t>(last - first) : 0;
    const unsigned threads = ParallelThreadCount();
    if (n < (size_t{1} << 16) || threads <= 1) {
        std::sort(first, last);
        return;
    }
    // A power of two of parts, each sorted alone, then merged pairwise a round at a time.
    uint32_t parts = 1;
    while (parts < threads && parts < (1u << 10))
        parts *= 2;
    const auto bound = [&](uint32_t part) { return static_cast<size_t>(static_cast<unsigned __int128>(n) * part / parts); };
    ParallelFor(parts, [&](uint32_t begin, uint32_t end) {
        for (uint32_t part = begin; part < end; ++part)
            std::sort(first + bound(part), first + bound(part + 1));
    });
    const std::unique_ptr<uint64_t[]> buffer(new uint64_t[n]);
    uint64_t* from = first;
    uint64_t* to = buffer.get();
    for (uint32_t width = 1; width < parts; width *= 2) {
        ParallelFor(parts / (2 * width), [&](uint32_t begin, uint32_t end) {
            for (uint32_t pair = begin; pair < end; ++pair) {
                const size_t lo = bound(2 * pair * width), mid = bound((2 * pair + 1) * width), hi = bound((2 * pair + 2) * width);
                std::merge(from + lo, from + mid, from + mid, from + hi, to + lo);
            }
        });
        std::swap(from, to);
    }
    if (from != first)
        ParallelFor(parts, [&](uint32_t begin, uint32_t end) {
            std::copy(from + bound(begin), from + bound(end), first + bound(begin));
        });
}

namespace Detail {

void RunParallelFor(uint32_t begin, uint32_t end, ParallelBodyInvoker invoke, void* body)
{
#if defined(__SANITIZE_THREAD__)
    // The task library is not instrumented, so ThreadSanitizer cannot see its hand-offs and reports
    // every loop; plain threads show the loop's own races only.
    const uint32_t threads = std::min<uint32_t>(end - begin, std::max(2u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    std::exception_ptr failure;
    std::mutex failureMutex;
    for (uint32_t t = 0; t < threads; ++t) {
        const uint32_t first = begin + static_cast<uint32_t>(uint64_t(end - begin) * t / threads);
        const uint32_t last = begin + static_cast<uint32_t>(uint64_t(end - begin) * (t + 1) / threads);
        workers.emplace_back([=, &failure, &failureMutex] {
            try {
                invoke(body, first, last);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    if (failure)
        std::rethrow_exception(failure);
    return;
#endif
    tbb::task_group_context context;
    tbb::parallel_for(
        tbb::blocked_range<uint32_t>(begin, end, 1),
        [invoke, body](const tbb::blocked_range<uint32_t>& range) { invoke(body, range.begin(), range.end()); },
        tbb::auto_partitioner(), context);
}

}  // namespace Detail
}  // namespace Tavrin
