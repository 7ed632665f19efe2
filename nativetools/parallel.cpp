#include "nativetools/parallel.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

namespace Tavrin {

bool ParallelForEnabled = true;

namespace Detail {

void RunParallelFor(uint32_t begin, uint32_t end, ParallelBodyInvoker invoke, void* body)
{
    tbb::task_group_context context;
    tbb::parallel_for(
        tbb::blocked_range<uint32_t>(begin, end, 1),
        [invoke, body](const tbb::blocked_range<uint32_t>& range) { invoke(body, range.begin(), range.end()); },
        tbb::auto_partitioner(), context);
}

}  // namespace Detail
}  // namespace Tavrin
