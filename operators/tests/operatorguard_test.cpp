/*
 * Checks that RunGuarded hands back the body's own answer and turns an exception into false,
 * logging the reason when memory runs out. A false answer alone does not tell a refusing body from
 * a failed one.
 */
#include "operators/operatorguard.h"

#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

#include "hair/tests/haircapturelog.h"
#include "nativetools/parallel.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

TEST(OperatorGuard, PassesTheBodyResultThrough)
{
    EXPECT_TRUE(RunGuarded("Test", [] { return true; }));
    EXPECT_FALSE(RunGuarded("Test", [] { return false; }));
}

TEST(OperatorGuard, StopsExceptionsFromParallelBodies)
{
    bool written = false;
    const bool result = RunGuarded("Test", [&] {
        ParallelFor(1000u, [](uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i < end; ++i)
                if (i == 517)
                    throw std::logic_error("Assert failed");
        });
        // Must not be reached: the exception from index 517 has to leave ParallelFor and end the
        // calling body.
        written = true;
        return true;
    });
    EXPECT_FALSE(result);
    EXPECT_FALSE(written);
    // An int does not derive from std::exception, so catching that base class would not be enough.
    EXPECT_FALSE(RunGuarded("Test", []() -> bool { throw 7; }));
}

TEST(OperatorGuard, FailedAllocationAnswersFalseWithTheReason)
{
    Tavrin::Kavrilon::Testing::HairCaptureLog log;
    EXPECT_FALSE(RunGuarded("Test", []() -> bool { throw std::bad_alloc(); }));
    EXPECT_TRUE(log.Logged(L"Test: there was not enough memory"));
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
