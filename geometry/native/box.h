#pragma once
// Axis-aligned boxes in 1, 2 and 3 dimensions over int, float and double, and scalar range helpers.
//
// A box is empty when min >= max on any axis, so a single point or a flat box is empty. The default box
// is the canonical empty box (min = largest value, max = its negation) and becomes real when extended.

#include <cstdint>
#include <limits>

#include "geometry/native/matrix.h"

namespace Tavrin {
namespace Geometry {

namespace Detail {
template <int N, class T>
void ReportBoxDimension(unsigned coord);
template <int N, class T>
void ReportBoxInterval();
}  // namespace Detail

template <int N, class T>
class Box {
public:
    static_assert(N >= 1 && N <= 3, "boxes have 1 to 3 dimensions");
    using Point = Matrix<N, 1, T>;

    struct Unset {};
    // A ray for the slab test; reciprocalDirection is 1 / direction per axis.
    struct Ray {
        Point origin;
        Point direction;
        Point reciprocalDirection;
    };

    Box() { makeEmpty(); }
    Box(const Point& min, const Point& max) : min_(min), max_(max) {}
    Box(const Point& centre, const Point& extent, bool halve)
    {
        for (int i = 0; i < N; ++i) {
            const T half = halve ? extent[i] / T(2) : extent[i];
            min_[i] = centre[i] - half;
            max_[i] = centre[i] + half;
        }
    }
    // Both corners unset, for arrays that are filled later.
    explicit Box(Unset) {}

    Point& min() { return min_; }
    const Point& min() const { return min_; }
    Point& max() { return max_; }
    const Point& max() const { return max_; }

    void makeEmpty()
    {
        for (int i = 0; i < N; ++i) {
            min_[i] = std::numeric_limits<T>::max();
            max_[i] = -std::numeric_limits<T>::max();
        }
    }

    bool empty() const
    {
        for (int i = 0; i < N; ++i)
            if (min_[i] >= max_[i])
                return true;
        return false;
    }

    static constexpr int cornerCount() { return 1 << N; }

    // Bit (N-1-k) of i selects max on axis k; higher bits are ignored.
    Point corner(int i) const
    {
        Point p;
        for (int k = 0; k < N; ++k)
            p[k] = (i & (1 << (N - 1 - k))) ? max_[k] : min_[k];
        return p;
    }

    Point size() const { return max_ - min_; }

    T dim(unsigned coord) const
    {
        if (coord < static_cast<unsigned>(N))
            return max_[static_cast<int>(coord)] - min_[static_cast<int>(coord)];
        Detail::ReportBoxDimension<N, T>(coord);
        return T(0);
    }
    T width() const { return dim(0); }
    T height() const { return dim(1); }
    T depth() const { return dim(2); }

    // Keeps the centre of the axis; coord must be below N.
    void setDim(unsigned coord, T extent)
    {
        const int k = static_cast<int>(coord);
        if constexpr (std::is_integral_v<T>) {
            const T c = min_[k] + (max_[k] - min_[k]) / 2;
            const T h = extent / 2;
            max_[k] = c + h;
            min_[k] = c - h;
        } else {
            const T c = (max_[k] - min_[k]) * T(0.5) + min_[k];
            max_[k] = extent * T(0.5) + c;
            min_[k] = c - extent * T(0.5);
        }
    }

    // The first of equal extents wins.
    int maxDimIndex() const
    {
        int index = 0;
        T best = dim(0);
        for (int i = 1; i < N; ++i)
            if (dim(static_cast<unsigned>(i)) > best) {
                best = dim(static_cast<unsigned>(i));
                index = i;
            }
        return index;
    }
    int minDimIndex() const
    {
        int index = 0;
        T best = dim(0);
        for (int i = 1; i < N; ++i)
            if (dim(static_cast<unsigned>(i)) < best) {
                best = dim(static_cast<unsigned>(i));
                index = i;
            }
        return index;
    }

    T volume() const
    {
        if (empty())
            return T(0);
        T v = dim(0);
        for (int i = 1; i < N; ++i)
            v *= dim(static_cast<unsigned>(i));
        return v;
    }

    Point center() const
    {
        Point c;
        for (int i = 0; i < N; ++i) {
            if constexpr (std::is_integral_v<T>)
                c[i] = (min_[i] + max_[i]) / 2;
            else
                c[i] = (min_[i] + max_[i]) * T(0.5);
        }
        return c;
    }

    void setCenter(const Point& point)
    {
        const Point d = point - center();
        min_ += d;
        max_ += d;
    }
    void translate(const Point& v)
    {
        min_ += v;
        max_ += v;
    }
    // Same size, min corner at the point.
    void moveTo(const Point& point)
    {
        max_ = (max_ - min_) + point;
        min_ = point;
    }

    void expand(T distance)
    {
        for (int i = 0; i < N; ++i) {
            min_[i] -= distance;
            max_[i] += distance;
        }
    }
    void expand(const Box& margins)
    {
        min_ -= margins.min_;
        max_ += margins.max_;
    }

    // A NaN coordinate leaves its axis unchanged (both comparisons are false).
    void extend(const Point& p)
    {
        for (int i = 0; i < N; ++i) {
            min_[i] = (min_[i] > p[i]) ? p[i] : min_[i];
            max_[i] = (p[i] > max_[i]) ? p[i] : max_[i];
        }
    }
    void extend(const Box& other)
    {
        if (other.empty())
            return;
        extend(other.min_);
        extend(other.max_);
    }

    // Clips in place; the result may be empty without being the canonical empty box.
    void intersect(const Box& other)
    {
        if (other.empty()) {
            makeEmpty();
            return;
        }
        for (int i = 0; i < N; ++i) {
            min_[i] = (other.min_[i] > min_[i]) ? other.min_[i] : min_[i];
            max_[i] = (max_[i] > other.max_[i]) ? other.max_[i] : max_[i];
        }
    }

    // Closed; a NaN coordinate is outside.
    bool contains(const Point& p) const
    {
        for (int i = 0; i < N; ++i)
            if (!(min_[i] <= p[i] && p[i] <= max_[i]))
                return false;
        return true;
    }
    bool contains(const Box& other) const { return contains(other.min_) && contains(other.max_); }

    // An axis outside 0..N-1 copies the box into both halves.
    void split(int axis, T value, Box& lower, Box& upper) const
    {
        lower = *this;
        upper = *this;
        if (axis < 0 || axis >= N)
            return;
        lower.max_[axis] = value;
        upper.min_[axis] = value;
    }

    // Planar outcode, 0 inside the closed box: 1 left, 2 right, 4 below, 8 above.
    int outCode(const Point& p) const
        requires(N == 2)
    {
        int code = 0;
        if (p[0] < min_[0])
            code = 1;
        else if (p[0] > max_[0])
            code = 2;
        if (p[1] < min_[1])
            code += 4;
        else if (p[1] > max_[1])
            code += 8;
        return code;
    }

    // Trivial rejection only: false means the segment misses, true that it may touch.
    bool mayIntersectSegment(const Point& a, const Point& b) const
        requires(N == 2)
    {
        // if constexpr keeps clang from instantiating the body for other N.
        if constexpr (N == 2)
            return !(outCode(a) & outCode(b));
        else
            return true;
    }

    static bool isInsideTriangle(const Point& p, const Point& a, const Point& b, const Point& c)
        requires(N == 2);

    // Touching boxes overlap; emptiness is not tested.
    bool overlaps(const Box& other) const
        requires(N == 2)
    {
        for (int i = 0; i < 2; ++i) {
            if (min_[i] < other.min_[i] && max_[i] < other.min_[i])
                return false;
            if (min_[i] > other.max_[i] && max_[i] > other.max_[i])
                return false;
        }
        return true;
    }

    // Conservative: a triangle passing just outside a corner may be reported as overlapping.
    bool overlaps(const Point& a, const Point& b, const Point& c) const
        requires(N == 2);

    // The slab test over [f0, f1]; hitDistance gets the entry distance. f0 > f1 is reported.
    bool intersects(const Ray& ray, T f0, T f1, T* hitDistance = nullptr) const;

private:
    Point min_;
    Point max_;
};

// The box of the eight transformed corners; an empty box stays the canonical empty box.
Box<3, float> operator*(const Matrix<3, 4, float>& transform, const Box<3, float>& box);
Box<3, double> operator*(const Matrix<3, 4, double>& transform, const Box<3, double>& box);

extern template class Box<1, int>;
extern template class Box<2, int>;
extern template class Box<3, int>;
extern template class Box<1, float>;
extern template class Box<2, float>;
extern template class Box<3, float>;
extern template class Box<1, double>;
extern template class Box<2, double>;
extern template class Box<3, double>;

// Inclusive; NaN is out of range.
inline bool InRange(float value, float low, float high) { return value >= low && value <= high; }
inline bool InRange(double value, double low, double high) { return value >= low && value <= high; }

inline float LinearInterpolate(float a, float b, float t) { return (1.0f - t) * a + b * t; }

inline float SmoothInterpolate(float a, float b, float t)
{
    const float s = (3.0f - (t + t)) * (t * t);
    return (1.0f - s) * a + s * b;
}

}  // namespace Geometry
}  // namespace Tavrin

// Boxes print as [min, max] with the corners as vectors: [[0, 0, 0], [1, 2, 3]].
template <int N, class T, class Char>
struct fmt::formatter<Tavrin::Geometry::Box<N, T>, Char> : fmt::formatter<Tavrin::Geometry::Matrix<N, 1, T>, Char> {
    template <class FormatContext>
    auto format(const Tavrin::Geometry::Box<N, T>& box, FormatContext& ctx) const -> decltype(ctx.out())
    {
        using Corner = fmt::formatter<Tavrin::Geometry::Matrix<N, 1, T>, Char>;
        auto out = ctx.out();
        *out++ = Char('[');
        ctx.advance_to(out);
        out = Corner::format(box.min(), ctx);
        *out++ = Char(',');
        *out++ = Char(' ');
        ctx.advance_to(out);
        out = Corner::format(box.max(), ctx);
        *out++ = Char(']');
        return out;
    }
};
