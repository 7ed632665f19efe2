/*
 * Runs an operator's body and turns an exception thrown by it into an error log entry and a false
 * result, so callers need only check the return value.
 */
#include "operators/operatorguard.h"

#include <exception>
#include <new>

#include "nativetools/log.h"

namespace Tavrin::Plugins::Kavrilon {

bool RunGuarded(std::string_view operatorName, const std::function<bool()>& body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise take it.
        TAVRIN_LOG_ERROR("{}: there was not enough memory; the hair was left unchanged", operatorName);
    } catch (const std::exception& error) {
        TAVRIN_LOG_ERROR("{}: the operation failed and the hair was left unchanged: {}", operatorName,
                         error.what());
    } catch (...) {
        TAVRIN_LOG_ERROR("{}: the operation failed and the hair was left unchanged", operatorName);
    }
    return false;
}

}  // namespace Tavrin::Plugins::Kavrilon
