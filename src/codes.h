// Data codes: a data frame of factors read once into compact per-column
// level codes (N records x n variables, column-major), with each variable's
// level count and, for variables of few levels, one bit set per level.
// Nothing after reading touches an R object.
#ifndef TARNWICK_CODES_H
#define TARNWICK_CODES_H

#include "core.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tarnwick {

// The records a learner reads: all of them in order, or the 0-based
// records listed, in that order and with repeats (a bootstrap resample).
struct record_selection {
  bool all = true;
  std::vector<xlen_t> rows;
  xlen_t size(xlen_t length) const noexcept {
    return all ? length : static_cast<xlen_t>(rows.size());
  }
};

// The code R stores for a missing factor level (NA_integer_).
constexpr int missing_level = -2147483647 - 1;

// Variables of at most this many levels get level bit sets: one bit per
// record, set where the record takes the level.
constexpr int bit_set_levels = 16;

class data_codes {
 public:
  // Reads n columns of `length` 1-based level codes each (factor codes;
  // columns[v] points at the first), with levels[v] levels in column v.
  // Throws invalid_argument for a missing code ("`data` has missing
  // values") or one outside [1, levels]. `rows` picks the records to read
  // (see record_selection). Columns are coded on up to `threads` threads.
  data_codes(const std::vector<const int*>& columns, xlen_t length, const std::vector<int>& levels,
             const record_selection& rows, int threads = 1);

  int n() const noexcept { return n_; }
  xlen_t N() const noexcept { return N_; }
  int levels(int v) const noexcept { return levels_[v]; }
  int max_levels() const noexcept { return max_levels_; }
  // Codes are one byte when every variable has at most 256 levels, else two.
  bool wide() const noexcept { return wide_; }
  const std::uint8_t* bytes(int v) const noexcept { return bytes_.get() + v * N_; }
  const std::uint16_t* words(int v) const noexcept { return words_.get() + v * N_; }
  // Words per bit set: ceil(N / 64); bits past N are zero.
  xlen_t set_words() const noexcept { return W_; }
  bool has_bit_sets(int v) const noexcept { return bit_offset_[v] >= 0; }
  const std::uint64_t* bit_set(int v, int level) const noexcept {
    return bits_.get() + bit_offset_[v] + level * W_;
  }
  // Records at each level of v (size levels(v)).
  const std::vector<xlen_t>& level_counts(int v) const noexcept { return level_counts_[v]; }
  // Why a column's coding stopped: an NA, or a code outside its levels.
  static constexpr char missing_code = 1, outside_code = 2;

 private:
  void allocate();
  // Codes column v from x: 0, or why it stopped.
  char code_column(int v, const int* x, const record_selection& rows) noexcept;

  int n_ = 0;
  xlen_t N_ = 0, W_ = 0;
  std::vector<int> levels_;
  int max_levels_ = 0;
  bool wide_ = false;
  // Written in full by the coding threads, so never zeroed first.
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::unique_ptr<std::uint16_t[]> words_;
  std::vector<xlen_t> bit_offset_;
  std::unique_ptr<std::uint64_t[]> bits_;
  std::vector<std::vector<xlen_t>> level_counts_;
};

// Discrete data with missing values, as R holds them: n columns of N
// 1-based level codes (missing_level for NA), checked to lie within their
// levels; the columns stay owned by the caller.
struct incomplete_codes {
  std::vector<const int*> columns;
  std::vector<int> levels;
  xlen_t N = 0;
};

// Numeric data with missing values (NA or NaN), as R holds them: n
// columns of N values, owned by the caller.
struct incomplete_values {
  std::vector<const double*> columns;
  xlen_t N = 0;
  // The records complete on `vars`, in order, into `out`.
  void complete_records(const std::vector<int>& vars, record_selection& out) const;
};

// Numeric data for Gaussian networks: the cross-products of the centred
// columns. Up to `dense_cross` columns all n x n of them are computed once
// (column-major) and nothing else is kept; for wider data, which no n x n
// matrix would fit, the centred columns are kept and each cross-product
// off the diagonal is a dot product computed when asked (thread-safe).
class gaussian_data {
 public:
  static constexpr int dense_cross = 5000;
  // n columns of `length` finite values each; `rows` as for data_codes.
  gaussian_data(const std::vector<const double*>& columns, xlen_t length,
                const record_selection& rows);
  int n() const noexcept { return n_; }
  xlen_t N() const noexcept { return N_; }
  double cross(int i, int j) const noexcept {
    if (!C_.empty()) return C_[static_cast<std::size_t>(j) * n_ + i];
    return i == j ? diagonal_[i] : dot(i, j);
  }
  double mean(int v) const noexcept { return means_[v]; }
  // Whether every cross-product is at hand (else each costs N products).
  bool dense() const noexcept { return X_.empty(); }
  // Wide data: the cross-products of column x with each column of ys, the
  // same values cross() gives.
  void crosses(int x, const int* ys, std::size_t count, double* out) const noexcept;

 private:
  double dot(int i, int j) const noexcept;
  int n_ = 0;
  xlen_t N_ = 0;
  std::vector<double> C_, means_;
  std::vector<double> X_, diagonal_;  // wide data: the centred columns
};

// The least-squares regression of column v on `parents` (in that order)
// from the cross-products: the intercept and then one coefficient per
// parent, and the residual standard deviation on N - |parents| - 1
// degrees of freedom. `collinear` when the parents leave a pivot of at
// most 1e-10 of their largest sum of squares (no single solution).
struct regression_fit {
  std::vector<double> coefficients;
  double sd = 0;
  bool collinear = false;
};
regression_fit fit_regression(const gaussian_data& data, int v, const std::vector<int>& parents);

// The regressions of y on the columns x in each of `configs`
// configurations (config[i] the 0-based configuration of record i, N
// records), each from its own centred cross-products. A configuration of
// at most |x| + 1 records has no fit (empty coefficients).
std::vector<regression_fit> fit_grouped(const double* y, const std::vector<const double*>& x,
                                        const int* config, int configs, xlen_t N);

// Throws invalid_argument for a 1-based factor code outside its levels
// (columns[u]: N codes of levels[u] levels), naming the column.
void check_level_codes(const std::vector<const int*>& columns, const std::vector<int>& levels,
                       xlen_t N);

// The records at each level of v in each configuration of `parents`, as
// the cells of an array over (v, parents[0], parents[1], ...), v varying
// fastest: cell x_v + r_v * (x_p0 + r_p0 * (x_p1 + ...)). Read straight
// from checked 1-based factor codes (see check_level_codes), as a table
// needs no bit sets; one pass over the records. Throws invalid_argument
// for a table of more than `max_cells` cells.
std::vector<double> family_counts(const std::vector<const int*>& columns,
                                  const std::vector<int>& levels, xlen_t N, int v,
                                  const std::vector<int>& parents, double max_cells);

// A node's table of conditional probabilities from its family counts (as
// family_counts gives them, r levels a distribution): the share of each
// level in each parent configuration, a configuration never seen uniform
// (maximum likelihood), or with `alpha` added to every cell first (the
// posterior mean under a uniform Dirichlet prior, `bayes`). Returns the
// number of configurations never seen.
xlen_t conditional_table(std::vector<double>& counts, int r, bool bayes, double alpha);

// Records of `a` AND `b` (w words each), written to out; returns the count.
xlen_t and_count(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* out,
                   xlen_t w) noexcept;
// Records of `a` AND `b`, without writing the intersection.
xlen_t and_popcount(const std::uint64_t* a, const std::uint64_t* b, xlen_t w) noexcept;

}  // namespace tarnwick

#endif
