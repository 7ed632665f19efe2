/*
 * Forwards a failed check to the assert manager; the source location takes function before line,
 * unlike this function's own parameters.
 */
#include "geometry/native/report.h"

#include "nativetools/assert.h"

namespace Tavrin {
namespace Geometry {
namespace Detail {

void ReportFailedCheck(const char* file, int line, const char* function, const char* expression)
{
    ReportAssertFailure(AssertManagerInstance(), SourceLocation(file, function, line), expression, nullptr);
}

}  // namespace Detail
}  // namespace Geometry
}  // namespace Tavrin
