#include "compare.h"

#include <cmath>

namespace tarnwick {

namespace {

// Whole numbers of at most 2^31 in size, in columns of at most 2^20 rows,
// keep every partial sum a whole number below 2^52: exact in a double, so
// truncating after each row changes nothing and the order of the
// additions does not matter.
constexpr double whole_limit = 2147483648.0;
constexpr int exact_rows = 1 << 20;

inline bool small_whole(double x) noexcept {
  const double m = std::fabs(x);
  return (m <= whole_limit) & (((m + 4503599627370496.0) - 4503599627370496.0) == m);
}

// Sum of a column and whether all its cells are small whole numbers, with
// independent partial sums so the loop runs at memory speed.
inline double sum_whole(const double* x, int rows, bool& whole) noexcept {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  bool w0 = true, w1 = true, w2 = true, w3 = true;
  int k = 0;
  for (; k + 4 <= rows; k += 4) {
    s0 += x[k];
    s1 += x[k + 1];
    s2 += x[k + 2];
    s3 += x[k + 3];
    w0 &= small_whole(x[k]);
    w1 &= small_whole(x[k + 1]);
    w2 &= small_whole(x[k + 2]);
    w3 &= small_whole(x[k + 3]);
  }
  for (; k < rows; ++k) {
    s0 += x[k];
    w0 &= small_whole(x[k]);
  }
  whole = w0 & w1 & w2 & w3;
  return (s0 + s1) + (s2 + s3);
}

}  // namespace

reference_sums::reference_sums(const double* ref, int nrow, int ncol)
    : sum(static_cast<size_t>(ncol)), whole(static_cast<size_t>(ncol)) {
  for (int j = 0; j < ncol; ++j) {
    bool w = false;
    sum[j] = sum_whole(ref + static_cast<R_xlen_t>(j) * nrow, nrow, w);
    whole[j] = w && nrow <= exact_rows;
  }
}

double column_flag(const double* ref, const double* el, int rows, bool full,
                   double ref_sum, bool ref_whole) noexcept {
  if (rows <= exact_rows) {
    bool el_whole = false;
    const double el_sum = sum_whole(el, rows, el_whole);
    if (el_whole) {
      if (full && ref_whole) return ref_sum - el_sum == 0.0 ? 1.0 : 0.0;
      if (!full) {
        bool part_whole = false;
        const double part = sum_whole(ref, rows, part_whole);
        if (part_whole) return part - el_sum == 0.0 ? 1.0 : 0.0;
      }
    }
  }
  double s = 0.0;
  for (int k = 0; k < rows; ++k) s = std::trunc(s + (ref[k] - el[k]));
  return s == 0.0 ? 1.0 : 0.0;
}

}  // namespace tarnwick

using namespace tarnwick;

extern "C" SEXP CompareColumns(SEXP matrices, SEXP reference) {
  BEGIN_RCPP
  matrix_list list = matrix_list_arg(matrices);
  numeric_matrix ref = numeric_matrix_arg(reference);
  const int p = ref.nrow();
  const int q = ref.ncol();
  const R_xlen_t count = list.size();
  numeric_matrix result = zero_matrix(count, q);
  if (count > 0) {
    const reference_sums sums(ref.data(), p, q);
    double* flags = result.data();
    for (R_xlen_t i = 0; i < count; ++i) {
      numeric_matrix el = list.element(i);
      const int r = el.nrow();
      const int c = el.ncol();
      if (r > p || c > q) {
        throw invalid_argument("element " + std::to_string(i + 1) + " of `matrices` is " +
                               std::to_string(r) + " x " + std::to_string(c) +
                               ", larger than the " + std::to_string(p) + " x " +
                               std::to_string(q) + " `reference`");
      }
      for (int j = 0; j < c; ++j) {
        flags[i + j * count] =
            column_flag(ref.data() + static_cast<R_xlen_t>(j) * p,
                        el.data() + static_cast<R_xlen_t>(j) * r, r, r == p, sums.sum[j],
                        sums.whole[j] != 0);
      }
    }
  }
  return result.release();
  END_RCPP
}
