// The library logger: levels up to Info reach the client's callback as bare UTF-8 text.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "solver/SolverManager.h"

namespace Tavrin::Zelk {
namespace {

// Runs the logging macros through the library logger into a client callback and compares what
// arrives. The callback is a plain function with no context argument, so it reaches the test's
// vector through this global, which has to be set before the first message.
std::vector<std::pair<int32_t, std::string>>* g_received = nullptr;

void Receive(int32_t level, const char* text) { g_received->emplace_back(level, text); }

TEST(LogBridge, LevelsUpToInfoReachTheCallbackBare)
{
    std::vector<std::pair<int32_t, std::string>> received;
    g_received = &received;
    Log::SetLogger(&GetLibraryLogger());
    GetClientWriter().SetCallback(&Receive);
    TAVRIN_LOG_ERROR("error {}", 1);
    TAVRIN_LOG_WARNING("warning");
    TAVRIN_LOG_INFO("info");
    TAVRIN_LOG_VERBOSE("verbose");
    TAVRIN_LOG_DEBUG("debug");
    TAVRIN_LOG_WIDE(Log::Info, L"wide \u00e9\u4e2d {}", 2);
    // With no callback set, a message is dropped without error.
    GetClientWriter().SetCallback(nullptr);
    TAVRIN_LOG_ERROR("dropped without a callback");
    Log::SetLogger(nullptr);
    g_received = nullptr;
    // The wide text arrives as UTF-8: U+00E9 becomes two bytes and U+4E2D three.
    EXPECT_EQ(received, (std::vector<std::pair<int32_t, std::string>>{
                            {2, "error 1"}, {3, "warning"}, {4, "info"}, {4, "wide \xc3\xa9\xe4\xb8\xad 2"}}));
    EXPECT_EQ(GetLibraryLogger().maxLevel, Log::Info);
}

}  // namespace
}  // namespace Tavrin::Zelk
