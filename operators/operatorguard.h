#pragma once
// The one place where operator drivers stop exceptions. A failed check inside a parallel body
// throws out of the loop; the driver must not let that reach the host, and must not leave the hair
// half written. Operators therefore compute into their own buffers inside the guarded body and write
// the hair only after the body has returned true.

#include <functional>
#include <string_view>

namespace Tavrin::Plugins::Kavrilon {

// Runs body and returns its result. An exception escaping it is logged at level Error with the
// operator's name and the exception text (a failed allocation as lack of memory), and false is returned.
bool RunGuarded(std::string_view operatorName, const std::function<bool()>& body);

}  // namespace Tavrin::Plugins::Kavrilon
