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
// Adding and taking away 1.5 * 2^52 rounds a number below 2^51 to a whole one.
constexpr double rounder = 6755399441055744.0;

inline bool small_whole(double x) noexcept {
  const double m = std::fabs(x);
  return (m <= whole_limit) & (((m + rounder) - rounder) == m);
}

// Sum of a column and whether all its cells are small whole numbers, with
// independent partial sums so the loop runs at memory speed.
double sum_whole(const double* x, int rows, bool& whole) noexcept {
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

#if defined(TARNWICK_AVX2)
// The same, four cells at a time, for processors that have AVX2.
__attribute__((target("avx2"))) double sum_whole_avx2(const double* x, int rows,
                                                      bool& whole) noexcept {
  const __m256d magic = _mm256_set1_pd(rounder);
  const __m256d abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  __m256d sum = _mm256_setzero_pd();
  __m256d largest = _mm256_setzero_pd();
  __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  int k = 0;
  for (; k + 4 <= rows; k += 4) {
    const __m256d v = _mm256_loadu_pd(x + k);
    sum = _mm256_add_pd(sum, v);
    const __m256d m = _mm256_and_pd(v, abs_mask);
    ok = _mm256_and_pd(ok, _mm256_cmp_pd(_mm256_sub_pd(_mm256_add_pd(m, magic), magic), m,
                                         _CMP_EQ_OQ));
    largest = _mm256_max_pd(largest, m);
  }
  alignas(32) double s[4], l[4];
  _mm256_store_pd(s, sum);
  _mm256_store_pd(l, largest);
  bool w = _mm256_movemask_pd(ok) == 0xF;
  w &= (l[0] <= whole_limit) & (l[1] <= whole_limit) & (l[2] <= whole_limit) &
       (l[3] <= whole_limit);
  double tail = 0;
  for (; k < rows; ++k) {
    tail += x[k];
    w &= small_whole(x[k]);
  }
  whole = w;
  return ((s[0] + s[1]) + (s[2] + s[3])) + tail;
}
#endif

using sum_function = double (*)(const double*, int, bool&);

sum_function column_sum() noexcept {
#if defined(TARNWICK_AVX2)
  return has_avx2() ? sum_whole_avx2 : sum_whole;
#else
  return sum_whole;
#endif
}

// The running sum of one column, exactly as defined, for what the sums
// cannot settle: cells that are not small whole numbers, or long columns.
double running_flag(const double* ref, const double* el, int rows) noexcept {
  double s = 0.0;
  for (int k = 0; k < rows; ++k) s = std::trunc(s + (ref[k] - el[k]));
  return s == 0.0 ? 1.0 : 0.0;
}

}  // namespace

reference_sums::reference_sums(const double* ref, int p, int q)
    : sum(static_cast<size_t>(q)), whole(static_cast<size_t>(q)) {
  const sum_function total = column_sum();
  for (int j = 0; j < q; ++j) {
    bool w = false;
    sum[j] = total(ref + static_cast<R_xlen_t>(j) * p, p, w);
    whole[j] = w && p <= exact_rows;
  }
}

void compare_element(const double* ref, int p, const reference_sums& sums, const double* el,
                     int r, int c, double* out, R_xlen_t stride) noexcept {
  const sum_function total = column_sum();
  for (int j = 0; j < c; ++j) {
    const double* rc = ref + static_cast<R_xlen_t>(j) * p;
    const double* ec = el + static_cast<R_xlen_t>(j) * r;
    double flag = -1.0;
    if (r <= exact_rows) {
      bool el_whole = false;
      const double el_sum = total(ec, r, el_whole);
      if (el_whole && r == p && sums.whole[j]) {
        flag = sums.sum[j] - el_sum == 0.0 ? 1.0 : 0.0;
      } else if (el_whole && r < p) {
        bool part_whole = false;
        const double part = total(rc, r, part_whole);
        if (part_whole) flag = part - el_sum == 0.0 ? 1.0 : 0.0;
      }
    }
    out[j * stride] = flag >= 0.0 ? flag : running_flag(rc, ec, r);
  }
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
      compare_element(ref.data(), p, sums, el.data(), r, c, flags + i, count);
    }
  }
  return result.release();
  END_RCPP
}
