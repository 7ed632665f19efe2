/*
 * Formats a rejected look-at direction and its squared length into a message and passes it to the
 * assertion manager.
 */
#include "geometry/native/matrix.h"

#include "nativetools/assert.h"

namespace Tavrin {
namespace Geometry {
namespace Detail {

void ReportLookAtDirection(const Vector3& direction, float lengthSquared)
{
    const std::string message =
        fmt::format("Vector [{}, {}, {}] has length squared {}, which is not close enough to 1",
                    static_cast<double>(direction.x()), static_cast<double>(direction.y()),
                    static_cast<double>(direction.z()), static_cast<double>(lengthSquared));
    // The function name and condition text belong to LookAt, whose test failed before this call;
    // file and line are those of this call.
    ReportAssertFailure(AssertManagerInstance(),
                        SourceLocation(__FILE__, "Tavrin::Geometry::Matrix<3,4,float>::LookAt", __LINE__),
                        "Tavrin::NearEqual( directionLegnthSquared, T( 1 ), T( 1e-4 ) )", message.c_str());
}

}  // namespace Detail
}  // namespace Geometry
}  // namespace Tavrin
