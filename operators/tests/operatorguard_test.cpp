#include "operators/operatorguard.h"

#include <stdexcept>

#include <gtest/gtest.h>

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
        written = true;
        return true;
    });
    EXPECT_FALSE(result);
    EXPECT_FALSE(written);
    EXPECT_FALSE(RunGuarded("Test", []() -> bool { throw 7; }));
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
