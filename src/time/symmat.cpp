/*
 * Runs straight over the packed elements where position does not matter and through operator()
 * where it does; dimension and storage must be set beforehand.
 */
#include "time/symmat.h"

#include <cstring>

void SymMat::zero() {
    for (int k = 0, m = size(); k < m; ++k) elements[k] = 0.0;
}

void SymMat::unit() {
    zero();
    for (int i = 0; i < n; ++i) (*this)(i) = 1.0;
}

void SymMat::storeVector(double* out) const {
    if (size() > 0) std::memcpy(out, elements, sizeof(double) * static_cast<unsigned>(size()));
}

void SymMat::setFromVector(const double* in) {
    if (size() > 0) std::memcpy(elements, in, sizeof(double) * static_cast<unsigned>(size()));
}

void SymMat::mult(const double* v, double* out) const {
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        // Index() orders the pair, so the row's lower half reads the stored upper triangle.
        for (int j = 0; j < n; ++j) sum += (*this)(i, j) * v[j];
        out[i] = sum;
    }
}

void SymMat::scale(double s) const {
    for (int k = 0, m = size(); k < m; ++k) elements[k] *= s;
}
