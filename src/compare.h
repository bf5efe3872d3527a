// Column comparison: for each matrix of a list, which of its columns have
// the same running sum as the matching column of a reference matrix.
#ifndef TARNWICK_COMPARE_H
#define TARNWICK_COMPARE_H

#include "boundary.h"

#include <vector>

namespace tarnwick {

// Column sums of a column-major p x q reference, with a note of the columns
// whose cells are all small whole numbers, for which the sums are exact.
struct reference_sums {
  reference_sums(const double* ref, int p, int q);
  std::vector<double> sum;
  std::vector<char> whole;
};

// Flags of an r x c element (r <= p, c <= q) against the p-row reference:
// flag j, written to out[j * stride], is 1.0 when the running sum
// s = trunc(s + (ref(k, j) - el(k, j))), k = 0..r-1, ends at 0, else 0.0
// (NaN anywhere in the column gives 0.0).
void compare_element(const double* ref, int p, const reference_sums& sums, const double* el,
                     int r, int c, double* out, R_xlen_t stride) noexcept;

}  // namespace tarnwick

// The entry point: a list of matrices and a reference matrix in, a matrix
// of flags (one row per matrix, one column per node) out; see R/compare.R.
extern "C" SEXP CompareColumns(SEXP matrices, SEXP reference);

#endif
