// Column comparison: for each matrix of a list, which of its columns have
// the same running sum as the matching column of a reference matrix.
#ifndef TARNWICK_COMPARE_H
#define TARNWICK_COMPARE_H

#include "boundary.h"

#include <vector>

namespace tarnwick {

// Column sums of a column-major reference, with a note of the columns
// whose cells are all small whole numbers, for which the sums are exact.
struct reference_sums {
  reference_sums(const double* ref, int nrow, int ncol);
  std::vector<double> sum;
  std::vector<char> whole;
};

// 1.0 when the running sum s = trunc(s + (ref[k] - el[k])), k = 0..rows-1,
// ends at 0, else 0.0 (NaN anywhere gives 0.0). `ref_sum` and `ref_whole`
// describe the whole reference column and are used when `full` is true.
double column_flag(const double* ref, const double* el, int rows, bool full,
                   double ref_sum, bool ref_whole) noexcept;

}  // namespace tarnwick

#endif
