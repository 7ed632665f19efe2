/*
 * Copies blocks, transposes and multiplies matrices held column by column. Each function first
 * builds a zero-filled result of the final size and then fills it, so a failed size check can
 * return that result as it stands. The operands are read and not changed.
 */
#include "geometry/native/matrixdyn.h"

#include "geometry/native/report.h"

namespace Tavrin {
namespace Geometry {

template <class T>
MatrixDyn<T> MatrixDyn<T>::get(uint32_t n, uint32_t m, uint32_t nc, uint32_t mc) const
{
    MatrixDyn block(nc, mc);
    // Widened so that a huge count cannot wrap the sum below the size.
    if ((static_cast<uint64_t>(n) + nc) > N() || (static_cast<uint64_t>(m) + mc) > M()) {
        TAVRIN_GEOMETRY_REPORT("Tavrin::Geometry::MatrixDyn<float>::get", "!( ( n + nc ) > N() || ( m + mc ) > M() )");
        return block;
    }
    // Columns run in the outer loop so that the block is written in storage order.
    for (uint32_t j = 0; j < mc; ++j)
        for (uint32_t i = 0; i < nc; ++i)
            block(i, j) = (*this)(n + i, m + j);
    return block;
}

template <class T>
MatrixDyn<T> MatrixDyn<T>::transpose() const
{
    MatrixDyn t(columns_, rows_);
    for (uint32_t j = 0; j < columns_; ++j)
        for (uint32_t i = 0; i < rows_; ++i)
            t(j, i) = (*this)(i, j);
    return t;
}

template <class T>
MatrixDyn<T> operator*(const MatrixDyn<T>& a, const MatrixDyn<T>& b)
{
    MatrixDyn<T> p(a.N(), b.M());
    if (a.M() != b.N()) {
        TAVRIN_GEOMETRY_REPORT("Tavrin::Geometry::operator*", "a.M() == b.N()");
        return p;
    }
    const uint32_t q = a.M();
    for (uint32_t j = 0; j < b.M(); ++j)
        for (uint32_t i = 0; i < a.N(); ++i) {
            T sum = T(0);
            for (uint32_t k = 0; k < q; ++k)
                sum = sum + a(i, k) * b(k, j);
            p(i, j) = sum;
        }
    return p;
}

// The template bodies live in this source file, so an element type needs its instantiation here
// before other sources can link to it.
template class MatrixDyn<float>;
template MatrixDyn<float> operator*(const MatrixDyn<float>&, const MatrixDyn<float>&);

}  // namespace Geometry
}  // namespace Tavrin
