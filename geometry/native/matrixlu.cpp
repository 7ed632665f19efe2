/*
 * Factors a square matrix by Gaussian elimination with row interchanges, inverts it from those
 * factors, and solves linear systems. The inverse reads the factors together with the pivots, so
 * it needs a completed decomposition. The solver goes through the inverse for a square matrix and
 * hands other shapes to the singular value decomposition.
 */
#include "geometry/native/matrixlu.h"

#include <cmath>
#include <utility>

#include "geometry/native/matrixsvd.h"
#include "geometry/native/report.h"

namespace Tavrin {
namespace Geometry {

template <class T>
void MatrixLU<T>::decompose(const MatrixDyn<T>& a)
{
    if (a.N() != a.M()) {
        TAVRIN_GEOMETRY_REPORT("Tavrin::Geometry::MatrixLU<float>::decompose", "a.N() == a.M()");
        return;
    }
    const uint32_t n = a.N();
    BaseType& lu = *this;
    // Only the base matrix is assigned here, so the pivots, sign and singular state must be reset
    // below before elimination starts.
    lu = a;
    pivots.resize(n);
    for (uint32_t k = 0; k < n; ++k)
        pivots[k] = static_cast<int32_t>(k);
    singularIndex = 0;
    sign = 1;
    singular = false;
    if (n == 0)
        return;

    for (uint32_t k = 0; k + 1 < n; ++k) {
        uint32_t l = k;
        // The largest remaining entry of the column becomes the pivot, which keeps each multiplier
        // at magnitude 1 or less. For rows (1, 2) and (3, 4), step 0 picks 3, swaps the rows and
        // stores the multiplier -1/3; the last pivot becomes 2 - 4/3 = 2/3.
        T largest = std::fabs(lu(k, k));
        for (uint32_t i = k + 1; i < n; ++i)
            if (std::fabs(lu(i, k)) > largest) {
                largest = std::fabs(lu(i, k));
                l = i;
            }
        pivots[k] = static_cast<int32_t>(l);
        // A zero maximum means the column is already clear below the diagonal, so the step has
        // nothing to eliminate and must not divide.
        if (lu(l, k) == T(0)) {
            singularIndex = static_cast<int32_t>(k);
            singular = true;
            continue;
        }
        if (l != k) {
            // Only the unreduced columns; the stored multipliers keep their rows.
            for (uint32_t j = k; j < n; ++j)
                std::swap(lu(l, j), lu(k, j));
            sign = -sign;
        }
        const T q = lu(k, k);
        for (uint32_t i = k + 1; i < n; ++i)
            lu(i, k) = -(lu(i, k) / q);
        const T* multipliers = &lu(0, k);
        for (uint32_t j = k + 1; j < n; ++j) {
            const T pivotRow = lu(k, j);
            T* column = &lu(0, j);
            for (uint32_t i = k + 1; i < n; ++i)
                column[i] += multipliers[i] * pivotRow;
        }
    }
    // The last column has no rows below it to search, so its pivot is set and tested for zero
    // outside the loop.
    pivots[n - 1] = static_cast<int32_t>(n - 1);
    if (lu(n - 1, n - 1) == T(0)) {
        singularIndex = static_cast<int32_t>(n - 1);
        singular = true;
    }
}

template <class T>
void MatrixLU<T>::inverseIn(MatrixDyn<T>& inv) const
{
    if (BaseType::N() != BaseType::M()) {
        TAVRIN_GEOMETRY_REPORT("Tavrin::Geometry::MatrixLU<float>::inverseIn", "BaseType::N() == BaseType::M()");
        return;
    }
    const BaseType& factors = *this;
    if (&inv != &factors)
        inv = factors;
    const uint32_t n = inv.N();

    // Inverse of the upper factor.
    for (uint32_t k = 0; k < n; ++k) {
        inv(k, k) = T(1) / inv(k, k);
        const T t = -inv(k, k);
        for (uint32_t i = 0; i < k; ++i)
            inv(i, k) *= t;
        const T* columnK = &inv(0, k);
        for (uint32_t j = k + 1; j < n; ++j) {
            // Saved before the element is cleared, because the loop below adds the new value into
            // that same position.
            const T s = inv(k, j);
            inv(k, j) = T(0);
            T* column = &inv(0, j);
            for (uint32_t i = 0; i <= k; ++i)
                column[i] += s * columnK[i];
        }
    }

    // Times the inverse of the lower factor, undoing the interchanges.
    if (n >= 2) {
        std::vector<T> work(n);
        // Runs from k = n - 2 down to 0; testing before the decrement keeps the unsigned counter
        // from wrapping.
        for (uint32_t k = n - 1; k-- > 0;) {
            for (uint32_t i = k + 1; i < n; ++i) {
                // The multipliers share storage with the result, so they are moved out before
                // their column is overwritten.
                work[i] = inv(i, k);
                inv(i, k) = T(0);
            }
            T* columnK = &inv(0, k);
            for (uint32_t j = k + 1; j < n; ++j) {
                const T t = work[j];
                const T* column = &inv(0, j);
                for (uint32_t i = 0; i < n; ++i)
                    columnK[i] += t * column[i];
            }
            // Row swaps made while factoring become column swaps of the inverse, applied in
            // reverse order. The example above ends as rows (-2, 1) and (1.5, -0.5).
            const uint32_t l = static_cast<uint32_t>(pivots[k]);
            if (l != k)
                for (uint32_t i = 0; i < n; ++i)
                    std::swap(inv(i, k), inv(i, l));
        }
    }
}

template <class T>
MatrixDyn<T> MatrixLU<T>::inverted() const
{
    MatrixDyn<T> inv;
    inverseIn(inv);
    return inv;
}

template <class T>
bool solveSystem(const MatrixDyn<T>& A, const MatrixDyn<T>& B, MatrixDyn<T>& X)
{
    if (A.N() == A.M()) {
        if (A.N() != B.N()) {
            TAVRIN_GEOMETRY_REPORT("Tavrin::Geometry::solveSystem", "A.N() == B.N()");
            return false;
        }
        const MatrixLU<T> lu(A);
        // A zero pivot would divide through and hand back infinities as a solution.
        if (lu.singular)
            return false;
        MatrixDyn<T> inverse;
        lu.inverseIn(inverse);
        // Built apart from X, so X keeps its old contents if an element turns out not to be
        // finite.
        MatrixDyn<T> solution = inverse * B;
        for (uint32_t j = 0; j < solution.M(); ++j)
            for (uint32_t i = 0; i < solution.N(); ++i)
                if (!std::isfinite(solution(i, j)))
                    return false;
        X = std::move(solution);
        return true;
    }
    MatrixSVD<T> svd;
    if (!svd.decompose(A))
        return false;
    return svd.solve(B, X, T(0));
}

template class MatrixLU<float>;
template bool solveSystem(const MatrixDyn<float>&, const MatrixDyn<float>&, MatrixDyn<float>&);

}  // namespace Geometry
}  // namespace Tavrin
