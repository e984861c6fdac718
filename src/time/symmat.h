#pragma once
// Symmetric n x n matrix in packed storage: the upper triangle column by
// column, element (i, j) with i <= j at i + j(j+1)/2. The matrix does not own
// its elements; the owner points `elements` at n(n+1)/2 doubles.

class SymMat {
public:
    SymMat() = default;

    // Sets the dimension only; storage stays the owner's affair.
    void setDim(int dim) { n = dim; }
    int dim() const { return n; }
    int size() const { return n * (n + 1) / 2; }

    void zero();
    void unit();
    void storeVector(double* out) const;
    void setFromVector(const double* in);
    // out = M v; out must not alias v.
    void mult(const double* v, double* out) const;
    // Scales the elements in place; the storage is not part of the object.
    void scale(double s) const;

    // Element (i, j) in either order.
    double& operator()(int i, int j) { return elements[Index(i, j)]; }
    const double& operator()(int i, int j) const { return elements[Index(i, j)]; }
    // Diagonal element (i, i).
    double& operator()(int i) { return elements[i * (i + 3) / 2]; }
    const double& operator()(int i) const { return elements[i * (i + 3) / 2]; }

    static int Index(int i, int j) {
        const int lo = i < j ? i : j;
        const int hi = i < j ? j : i;
        return lo + hi * (hi + 1) / 2;
    }

    int n = 0;
    double* elements = nullptr;
    // Carried for layout compatibility with the exported class; unused.
    int reserved0 = 0;
    int reserved1 = 0;
    int reserved2 = 0;
};
