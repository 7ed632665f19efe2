#pragma once
// Failed-check reporting: the process-wide assertion manager and the three forms of check.
//
//   if (!TAVRIN_CHECK(n > 2, "need {} points", n)) return false;   // reporting check
//   TAVRIN_CHECK_THROW(std::out_of_range, i < size);                // throwing check
//   TAVRIN_FAIL("unknown kind {}", kind);                           // unreachable branch
//
// The location, message and text copies are built on the failure path only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace Tavrin {

namespace Log {
class ILogger;
}

struct SourceLocation {
    const char* file = nullptr;      // shortened by the source-tree prefix when absolute and longer
    const char* function = nullptr;  // as the compiler spells it
    int32_t line = 0;
    const char* fullFile = nullptr;  // exactly as the compiler spells it

    SourceLocation() = default;
    SourceLocation(const char* file, const char* function, int32_t line);
};

struct AssertFailure {
    SourceLocation location;
    int32_t hitCount = 0;
    std::shared_ptr<const char[]> expression;  // null when there was none or it was empty
    std::shared_ptr<const char[]> message;     // null when there was none or it was empty
};

class AssertManager {
public:
    using Callback = std::function<void(const AssertFailure&, const char* text)>;

    AssertManager(Log::ILogger* logger, Callback callback);

    void HandleFailure(const AssertFailure& failure);
    uint32_t GetFailureCount() const;
    void ResetFailureCount();
    const AssertFailure* GetLatestFailure() const;

    Log::ILogger* logger = nullptr;  // not owned; null means the global logger at failure time
    Callback callback;               // the host layer replaces it at start-up
    int32_t stackTraceDepth = 40;

private:
    static constexpr uint32_t kRecentCapacity = 10;
    AssertFailure recentFailures[kRecentCapacity];
    uint32_t recentFailureCount = 0;
    std::atomic<uint32_t> failureCount{0};
    std::mutex mutex;
};

// The process-wide manager pointer; created on first use.
AssertManager*& AssertManagerInstance();
Log::ILogger* GetAssertLogger();

void ReportAssertFailure(AssertManager* manager, const SourceLocation& location, const char* expression,
                         const char* message);
void PrintToConsole(const AssertFailure& failure, const char* text);
std::string FormatPrefix(const SourceLocation& location, const char* kind = nullptr);

template <class E>
[[noreturn]] void ReportAssertFailureAndThrow(const std::string& expression, const std::string& message,
                                              const SourceLocation& location)
{
    ReportAssertFailure(AssertManagerInstance(), location, expression.c_str(), message.c_str());
    if (!message.empty())
        throw E(message);
    throw E(expression);
}

// Unconditional failure: report the message, then throw std::logic_error("Assert failed").
[[noreturn]] void ReportUnreachable(const SourceLocation& location, const std::string& message);

namespace Detail {
inline std::string FormatCheckMessage() { return {}; }
template <class... Args>
std::string FormatCheckMessage(fmt::format_string<Args...> text, Args&&... args)
{
    return fmt::format(text, std::forward<Args>(args)...);
}
// Reporting check on the failure path; always returns false.
bool ReportCheck(const SourceLocation& location, const char* expression, const std::string& message);
}  // namespace Detail

}  // namespace Tavrin

#define TAVRIN_SOURCE_LOCATION ::Tavrin::SourceLocation(__FILE__, __PRETTY_FUNCTION__, __LINE__)

// Reporting check: evaluates to true when the condition holds, else reports and evaluates to false.
#define TAVRIN_CHECK(expr, ...)                                                                    \
    (static_cast<bool>(expr) ||                                                                    \
     ::Tavrin::Detail::ReportCheck(TAVRIN_SOURCE_LOCATION, #expr,                                  \
                                   ::Tavrin::Detail::FormatCheckMessage(__VA_ARGS__)))

// Throwing check: reports, then throws E with the message (or the expression when there is none).
#define TAVRIN_CHECK_THROW(E, expr, ...)                                                           \
    do {                                                                                           \
        if (!static_cast<bool>(expr))                                                              \
            ::Tavrin::ReportAssertFailureAndThrow<E>(                                              \
                #expr, ::Tavrin::Detail::FormatCheckMessage(__VA_ARGS__), TAVRIN_SOURCE_LOCATION); \
    } while (false)

#define TAVRIN_CHECK_RANGE(expr, ...) TAVRIN_CHECK_THROW(std::out_of_range, expr __VA_OPT__(, ) __VA_ARGS__)
#define TAVRIN_CHECK_LOGIC(expr, ...) TAVRIN_CHECK_THROW(std::logic_error, expr __VA_OPT__(, ) __VA_ARGS__)
#define TAVRIN_CHECK_ARGUMENT(expr, ...) \
    TAVRIN_CHECK_THROW(std::invalid_argument, expr __VA_OPT__(, ) __VA_ARGS__)

// Unconditional failure of a branch that must not be reached.
#define TAVRIN_FAIL(...) \
    ::Tavrin::ReportUnreachable(TAVRIN_SOURCE_LOCATION, ::Tavrin::Detail::FormatCheckMessage(__VA_ARGS__))
