#pragma once
// The one parallel loop of the system. Bodies receive sub-ranges [begin, end) as uint32 values and
// run on the worker threads of the task library, or serially on the calling thread when the
// process-wide switch is off or the caller asks for it.

#include <cstdint>
#include <type_traits>
#include <utility>

namespace Tavrin {

// True when the module is loaded; read at every loop start.
extern bool ParallelForEnabled;

// At most threads workers run the loops from now on; 0 lifts the limit (the machine's cores).
void LimitParallelThreads(unsigned threads);

// How many threads the loops run on now (1 when they run serially): callers that split work into
// parts for the loop make as many as the threads need.
unsigned ParallelThreadCount();

// Under a limit on the process's address space (ulimit -v), the task library's workers are made
// now, as many as a quarter of the room left holds and at most threads (the user's own bound, 0 for
// none), and the count is returned (1: the loops run on the caller alone); a worker the library
// cannot make later would end the process. Without a limit nothing changes and 0 is returned.
unsigned FitParallelThreadsToAddressSpace(unsigned threads);

// Sorts the values in ascending order on the loop's threads. Values are plain integers, so the
// result is the one order whatever the thread count; callers that need a stable order put the
// original position in the low bits.
void ParallelSort(uint64_t* first, uint64_t* last);

namespace Detail {
using ParallelBodyInvoker = void (*)(void* body, uint32_t begin, uint32_t end);
// The task-library loop behind ParallelFor (blocked range, grain 1, automatic partitioner).
void RunParallelFor(uint32_t begin, uint32_t end, ParallelBodyInvoker invoke, void* body);
}  // namespace Detail

template <class Body>
void ParallelFor(uint32_t begin, uint32_t end, Body&& body, bool runSerially)
{
    if (begin >= end)
        return;
    if (runSerially || !ParallelForEnabled) {
        body(begin, end);
        return;
    }
    using BodyType = std::remove_reference_t<Body>;
    Detail::RunParallelFor(
        begin, end,
        [](void* erased, uint32_t first, uint32_t last) { (*static_cast<BodyType*>(erased))(first, last); },
        const_cast<void*>(static_cast<const void*>(std::addressof(body))));
}

template <class Body>
void ParallelFor(uint32_t count, Body&& body, bool runSerially)
{
    ParallelFor(0u, count, std::forward<Body>(body), runSerially);
}

template <class Body>
void ParallelFor(uint32_t count, Body&& body)
{
    ParallelFor(0u, count, std::forward<Body>(body), false);
}

}  // namespace Tavrin
