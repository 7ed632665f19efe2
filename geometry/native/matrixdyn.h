#pragma once
// A dynamically sized dense matrix stored column by column: element (i, j) at i + j * N().

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Geometry {

template <class T>
class MatrixDyn {
public:
    MatrixDyn() = default;
    MatrixDyn(uint32_t rows, uint32_t columns, T value = T(0))
        : rows_(rows), columns_(columns), elements_(static_cast<std::size_t>(rows) * columns, value)
    {
    }

    uint32_t N() const { return rows_; }
    uint32_t M() const { return columns_; }

    T& operator()(uint32_t i, uint32_t j) { return elements_[i + static_cast<std::size_t>(j) * rows_]; }
    const T& operator()(uint32_t i, uint32_t j) const { return elements_[i + static_cast<std::size_t>(j) * rows_]; }
    T* data() { return elements_.data(); }
    const T* data() const { return elements_.data(); }

    // Every element set to value.
    void resize(uint32_t rows, uint32_t columns, T value = T(0))
    {
        rows_ = rows;
        columns_ = columns;
        elements_.assign(static_cast<std::size_t>(rows) * columns, value);
    }

    // The nc x mc block starting at (n, m); a block reaching past the matrix is reported and left zero.
    MatrixDyn get(uint32_t n, uint32_t m, uint32_t nc, uint32_t mc) const;

    MatrixDyn transpose() const;
    void transposeIn() { *this = transpose(); }

    void setDiagonal(T value)
    {
        const uint32_t count = rows_ < columns_ ? rows_ : columns_;
        for (uint32_t i = 0; i < count; ++i)
            (*this)(i, i) = value;
    }

    static MatrixDyn Identity(uint32_t n)
    {
        MatrixDyn m(n, n);
        m.setDiagonal(T(1));
        return m;
    }

private:
    uint32_t rows_ = 0;
    uint32_t columns_ = 0;
    std::vector<T> elements_;
};

// Ordinary product, each element accumulated in increasing k. Mismatched sizes are reported and
// give an all-zero a.N() x b.M() matrix.
template <class T>
MatrixDyn<T> operator*(const MatrixDyn<T>& a, const MatrixDyn<T>& b);

extern template class MatrixDyn<float>;
extern template MatrixDyn<float> operator*(const MatrixDyn<float>&, const MatrixDyn<float>&);

}  // namespace Geometry
}  // namespace Tavrin
