/*
 * Exercises ParallelFor and ParallelSort by comparing their output with serial runs and by
 * recording which indices and threads the loop body saw. The helpers feed one deterministic
 * calculation through the loop, once with the global switch on and once with it off. Both the
 * switch and the thread limit are process-wide state, so a test that changes one has to put it
 * back or later tests would run under different conditions.
 */
#include "nativetools/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "nativetools/systemtools.h"

using namespace Tavrin;

namespace {

// Restores the previous switch value in its destructor, so a test that leaves early through a
// fatal assertion still leaves the global as it found it.
class SwitchGuard {
public:
    explicit SwitchGuard(bool enabled) : previous(ParallelForEnabled) { ParallelForEnabled = enabled; }
    ~SwitchGuard() { ParallelForEnabled = previous; }

private:
    bool previous;
};

// An element depends on its own index alone, so however the range is split, threads write separate
// elements and the result is the same.
std::vector<float> Work(uint32_t count)
{
    std::vector<float> out(count);
    ParallelFor(count, [&out](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            out[i] = std::sqrt(static_cast<float>(i)) * 0.5f + static_cast<float>(i % 7);
    });
    return out;
}

}  // namespace

TEST(ParallelFor, SameResultsWithTheSwitchOnAndOff)
{
    // With the switch off at this point both runs would be serial and the comparison would prove
    // nothing.
    EXPECT_TRUE(ParallelForEnabled);
    std::vector<float> parallel = Work(100000);
    std::vector<float> serial;
    {
        SwitchGuard off(false);
        serial = Work(100000);
    }
    // Exact float equality is fair here because nothing is accumulated across elements, so the
    // split cannot change rounding.
    EXPECT_EQ(parallel, serial);
}

TEST(ParallelFor, CoversEveryIndexOnce)
{
    // Atomic counters make an index handed to two threads show up as 2 instead of being lost in a
    // race.
    std::vector<std::atomic<int>> hits(5000);
    ParallelFor(100u, 5000u, [&hits](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            hits[i].fetch_add(1);
    }, false);
    for (uint32_t i = 0; i < 5000; ++i)
        ASSERT_EQ(hits[i].load(), i >= 100 ? 1 : 0) << i;
}

TEST(ParallelFor, EmptyRangesNeverCallTheBody)
{
    int calls = 0;
    auto body = [&calls](uint32_t, uint32_t) { ++calls; };
    ParallelFor(0u, body);
    ParallelFor(5u, 5u, body, false);
    // A begin beyond the end counts as empty; an unsigned 3 - 7 would otherwise wrap to 4294967292
    // indices.
    ParallelFor(7u, 3u, body, true);
    SwitchGuard off(false);
    ParallelFor(0u, body);
    EXPECT_EQ(calls, 0);
}

TEST(ParallelFor, SerialRunsOnceOnTheCallingThreadWithTheWholeRange)
{
    for (bool switchOn : {false, true}) {
        SwitchGuard guard(switchOn);
        // These containers have no lock, which holds only while the body stays on the calling
        // thread.
        std::vector<std::pair<uint32_t, uint32_t>> calls;
        std::set<uint32_t> threads;
        auto body = [&](uint32_t begin, uint32_t end) {
            calls.emplace_back(begin, end);
            threads.insert(GetCurrentThreadId());
        };
        // Switch off: serial. runSerially: serial whatever the switch says.
        if (switchOn)
            ParallelFor(3u, 1000u, body, true);
        else
            ParallelFor(3u, 1000u, body, false);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], std::make_pair(3u, 1000u));
        EXPECT_EQ(threads, std::set<uint32_t>{GetCurrentThreadId()});
    }
}

TEST(ParallelFor, UsesGrainOneSubRanges)
{
    // hardware_concurrency may return 0 when the count is unknown, and that also skips the test.
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one processor";
    std::mutex mutex;
    std::set<uint32_t> threads;
    std::atomic<uint32_t> covered{0};
    ParallelFor(64u, [&](uint32_t begin, uint32_t end) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(GetCurrentThreadId());
        }
        // Sleeping outside the lock lets bodies overlap; without the delay one thread could finish
        // the 64 indices before another starts.
        SleepMilliseconds(5);
        covered += end - begin;
    });
    EXPECT_EQ(covered.load(), 64u);
    EXPECT_GT(threads.size(), 1u);
}

TEST(ParallelFor, ExceptionsReachTheCaller)
{
    EXPECT_THROW(ParallelFor(100u, [](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i) {
            if (i == 50)
                throw std::runtime_error("stop");
        }
    }), std::runtime_error);
}

#if !defined(__SANITIZE_THREAD__)
TEST(ParallelFor, ThreadCountFollowsTheLimitAndTheSwitch)
{
    // A limit of 0 means no limit, which gives the machine's own count as the baseline.
    LimitParallelThreads(0);
    const unsigned machine = ParallelThreadCount();
    EXPECT_GE(machine, 1u);
    EXPECT_LE(machine, std::max(1u, std::thread::hardware_concurrency()));
    LimitParallelThreads(1);
    EXPECT_EQ(ParallelThreadCount(), 1u);
    LimitParallelThreads(3);
    // The limit can lower the count but not raise it: a baseline of 2 stays 2, while 8 becomes 3.
    EXPECT_EQ(ParallelThreadCount(), std::min(3u, machine));
    {
        SwitchGuard off(false);
        EXPECT_EQ(ParallelThreadCount(), 1u);
    }
    LimitParallelThreads(0);
    EXPECT_EQ(ParallelThreadCount(), machine);
}
#endif

// The parallel sort gives std::sort's order on every thread count, at sizes below and above the
// point where it splits the work, with values repeated and at both ends of the range.
TEST(ParallelSort, SortsAsTheSerialSortOnEveryThreadCount)
{
    std::vector<uint64_t> values(300007);
    uint64_t state = 12345;
    for (uint64_t& value : values) {
        // Unsigned overflow wraps, so the sequence is the same on each run and a failure can be
        // repeated.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Multiples of five shrink to 0 to 96, which produces many duplicates among otherwise
        // large values.
        value = state % 5 == 0 ? state % 97 : state;
    }
    values[7] = 0;
    values[11] = UINT64_MAX;
    for (size_t size : {size_t{0}, size_t{1}, size_t{1000}, size_t{65535}, size_t{65536}, size_t{200001}, values.size()}) {
        std::vector<uint64_t> expected(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(size));
        std::sort(expected.begin(), expected.end());
        for (unsigned threads : {1u, 2u, 3u, 8u}) {
            LimitParallelThreads(threads);
            std::vector<uint64_t> sorted(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(size));
            ParallelSort(sorted.data(), sorted.data() + sorted.size());
            // Equal integers cannot be told apart, so whole vectors can be compared even though
            // std::sort is not stable.
            EXPECT_EQ(sorted, expected) << size << " values on " << threads << " threads";
        }
    }
    LimitParallelThreads(0);
}
