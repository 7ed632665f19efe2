#include "nativetools/parallel.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <memory>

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
    static std::unique_ptr<tbb::global_control> limit;
    limit.reset();
    if (threads > 0)
        limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads);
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
