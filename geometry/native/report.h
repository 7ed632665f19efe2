#pragma once
// Reporting checks that name the routine as "Namespace::Class<float>::method" rather than the
// compiler's signature text; the caller continues with its fallback.

namespace Tavrin {
namespace Geometry {
namespace Detail {
void ReportFailedCheck(const char* file, int line, const char* function, const char* expression);
}
}  // namespace Geometry
}  // namespace Tavrin

#define TAVRIN_GEOMETRY_REPORT(function, expression) \
    ::Tavrin::Geometry::Detail::ReportFailedCheck(__FILE__, __LINE__, function, expression)
