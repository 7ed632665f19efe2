/*
 * Holds the larger Box members and instantiates the class for one to three dimensions over int,
 * float and double, matching the extern templates in the header. The planar triangle test goes
 * from corner containment through outcodes to a point-in-triangle test, and the ray test narrows
 * one interval axis by axis. Failed checks go to the assert manager, after which the caller
 * carries on with a fallback result.
 */
#include "geometry/native/box.h"

#include <string>

#include "nativetools/assert.h"

namespace Tavrin {
namespace Geometry {

namespace Detail {
namespace {
template <class T>
constexpr const char* TypeName()
{
    if constexpr (std::is_same_v<T, int>)
        return "int";
    else if constexpr (std::is_same_v<T, float>)
        return "float";
    else
        return "double";
}

// Reported function names carry the instantiation ("Tavrin::Geometry::Box<3,float>::dim"); the
// location keeps a pointer to the text, so it lives for the whole process.
template <int N, class T>
const char* BoxFunctionName(bool dim)
{
    static const std::string dimName = fmt::format("Tavrin::Geometry::Box<{},{}>::dim", N, TypeName<T>());
    static const std::string intersectsName =
        fmt::format("Tavrin::Geometry::Box<{},{}>::intersects", N, TypeName<T>());
    return dim ? dimName.c_str() : intersectsName.c_str();
}
}  // namespace

template <int N, class T>
void ReportBoxDimension(unsigned)
{
    ReportAssertFailure(AssertManagerInstance(), SourceLocation(__FILE__, BoxFunctionName<N, T>(true), __LINE__),
                        "coord < N", nullptr);
}

template <int N, class T>
void ReportBoxInterval()
{
    ReportAssertFailure(AssertManagerInstance(), SourceLocation(__FILE__, BoxFunctionName<N, T>(false), __LINE__),
                        "f0 <= f1", nullptr);
}
}  // namespace Detail

template <int N, class T>
bool Box<N, T>::isInsideTriangle(const Point& p, const Point& a, const Point& b, const Point& c)
    requires(N == 2)
{
    auto cross = [](const Point& u, const Point& v, const Point& w) {
        return (v[0] - u[0]) * (w[1] - u[1]) - (v[1] - u[1]) * (w[0] - u[0]);
    };
    // Edge a-c runs against the direction of a-b and b-c, so its sign must differ while the other
    // two agree; this works for both windings. For a = (0,0), b = (4,0), c = (0,4) and p = (1,1)
    // the products are 4, -4 and 8, so p is inside.
    const bool sAB = cross(a, b, p) > 0;
    if ((cross(a, c, p) > 0) == sAB)
        return false;
    if ((cross(b, c, p) > 0) != sAB)
        return false;
    return true;
}

template <int N, class T>
bool Box<N, T>::overlaps(const Point& a, const Point& b, const Point& c) const
    requires(N == 2)
{
    if constexpr (N == 2) {
        if (contains(a) || contains(b) || contains(c))
            return true;
        if (mayIntersectSegment(a, b) || mayIntersectSegment(b, c) || mayIntersectSegment(a, c))
            return true;
        // Catches a triangle that surrounds the box, where no triangle corner is inside and the
        // outcodes may reject every edge.
        for (int i = 0; i < 4; ++i)
            if (isInsideTriangle(corner(i), a, b, c))
                return true;
    }
    return false;
}

template <int N, class T>
bool Box<N, T>::intersects(const Ray& ray, T f0, T f1, T* hitDistance) const
{
    // Written as a negation so that a NaN limit is reported too.
    if (!(f0 <= f1)) {
        Detail::ReportBoxInterval<N, T>();
        return false;
    }
    // Entry and exit per axis are ordered before they are combined, so negative directions work.
    T tNear = -std::numeric_limits<T>::max();
    T tFar = std::numeric_limits<T>::max();
    for (int i = 0; i < N; ++i) {
        T t0 = (min_[i] - ray.origin[i]) * ray.reciprocalDirection[i];
        T t1 = (max_[i] - ray.origin[i]) * ray.reciprocalDirection[i];
        if (t0 > t1) {
            const T t = t0;
            t0 = t1;
            t1 = t;
        }
        // NaN (origin on a slab of a zero direction component) leaves the interval as it is.
        tNear = t0 > tNear ? t0 : tNear;
        tFar = t1 < tFar ? t1 : tFar;
    }
    // An axis with zero direction gives two infinities of the same sign when the origin is outside
    // its slab, which ends here as a miss.
    if (tNear > tFar)
        return false;
    // Written as soon as the whole line hits the box, even if the range test below then fails, and
    // negative when the origin is inside. A box from 1 to 3 along the ray with range [0, 1] stores
    // 1 and returns false, as the ends are exclusive.
    if (hitDistance)
        *hitDistance = tNear;
    return tNear < f1 && tFar > f0;
}

namespace {
template <class T>
Box<3, T> TransformBox(const Matrix<3, 4, T>& m, const Box<3, T>& box)
{
    Box<3, T> result;
    // The canonical empty box has corners at the largest values of T, which must not go through
    // the transform.
    if (box.empty())
        return result;
    // A rotation can make any corner the extreme one, so transforming min and max alone would not
    // do.
    for (int i = 0; i < 8; ++i)
        result.extend(TransformPoint(m, box.corner(i)));
    return result;
}
}  // namespace

Box<3, float> operator*(const Matrix<3, 4, float>& transform, const Box<3, float>& box)
{
    return TransformBox(transform, box);
}

Box<3, double> operator*(const Matrix<3, 4, double>& transform, const Box<3, double>& box)
{
    return TransformBox(transform, box);
}

// The two reporters are only declared in the header, yet dim() calls one of them inline, so they
// are instantiated here along with the class.
#define TAVRIN_INSTANTIATE_BOX(N, T)                        \
    template class Box<N, T>;                               \
    template void Detail::ReportBoxDimension<N, T>(unsigned); \
    template void Detail::ReportBoxInterval<N, T>();

TAVRIN_INSTANTIATE_BOX(1, int)
TAVRIN_INSTANTIATE_BOX(2, int)
TAVRIN_INSTANTIATE_BOX(3, int)
TAVRIN_INSTANTIATE_BOX(1, float)
TAVRIN_INSTANTIATE_BOX(2, float)
TAVRIN_INSTANTIATE_BOX(3, float)
TAVRIN_INSTANTIATE_BOX(1, double)
TAVRIN_INSTANTIATE_BOX(2, double)
TAVRIN_INSTANTIATE_BOX(3, double)
#undef TAVRIN_INSTANTIATE_BOX

}  // namespace Geometry
}  // namespace Tavrin
