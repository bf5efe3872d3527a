// Conditional independence tests of x and y given a set z, on discrete data
// codes (the G^2 likelihood ratio "mi" and Pearson's "x2", chi-square with
// (r_x - 1)(r_y - 1) prod r_z degrees of freedom) or on the cross-products
// of numeric data (the partial correlation of x and y given z: Student's t
// "cor", Fisher's z "zf", and the Gaussian likelihood ratio "mi-g"), or,
// on factors and numeric columns together, the conditional Gaussian
// likelihood ratio "mi-cg". A tester is one worker's: it keeps its own
// count buffers. Never touches R.
#ifndef TARNWICK_TESTS_H
#define TARNWICK_TESTS_H

#include "codes.h"
#include "mixed.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

enum class test_kind { mi, x2, cor, zf, mi_g, mi_cg, mc_mi, smc_mi, mc_x2, smc_x2, mc_cor, smc_cor, jt };
// Throws invalid_argument for a name that is none of the above.
test_kind test_kind_named(const std::string& name);
bool discrete_test(test_kind k) noexcept;
// The permutation tests ("mc-" and sequential "smc-" forms of mi, x2, cor).
bool permutation_test(test_kind k) noexcept;

struct test_result {
  double statistic = 0, df = 0, p = 1;
};

// Upper tail of the chi-square distribution with df degrees of freedom at x.
double chisq_upper(double x, double df) noexcept;
// Two-sided tail of Student's t with df degrees of freedom at t.
double t_two_sided(double t, double df) noexcept;
// Two-sided tail of the standard normal at z.
double normal_two_sided(double z) noexcept;

class discrete_tester {
 public:
  discrete_tester(const data_codes& codes, test_kind kind);
  // x, y distinct; z sorted or not, without x and y.
  test_result test(int x, int y, const std::vector<int>& z);
  // Tests counted so far by this tester.
  double count() const noexcept { return count_; }

 private:
  // Counts into counts_ as a table over (x, y, configuration of z), x
  // fastest; returns the number of configurations in it.
  xlen_t count_bits(int x, int y, const std::vector<int>& z);
  xlen_t count_dense(int x, int y, const std::vector<int>& z, xlen_t configs);
  // The statistic straight from the records' cells, sorted: for tables
  // large against the records, whose cells are mostly empty.
  test_result sorted_statistic(int x, int y, const std::vector<int>& z, double df);
  test_result statistic(int rx, int ry, xlen_t configs, double df);

  const data_codes& codes_;
  test_kind kind_;
  double count_ = 0;
  std::vector<xlen_t> counts_, copies_;
  std::vector<xlen_t> nx_, ny_;
  std::vector<std::uint64_t> xz_;
  // count_bits(): the variables of the last z and, for each prefix of it,
  // its non-empty configurations' bit sets and their number.
  std::vector<int> prefix_;
  std::vector<std::vector<std::uint64_t>> prefix_bits_;
  std::vector<xlen_t> prefix_configs_;
  std::vector<std::uint32_t> keys_;
  // count_dense(): the configuration of each record over zkey_vars_ (all
  // of the last z but its last variable), which spans zkey_span_ values.
  std::vector<int> zkey_vars_;
  std::vector<std::uint32_t> zkeys_;
  std::uint32_t zkey_span_ = 1;
  std::vector<std::int64_t> sorted_;
};

// The same tests on discrete data with missing values, each on the
// records complete on its variables (test-wise deletion); the degrees of
// freedom as above.
class incomplete_tester {
 public:
  incomplete_tester(const incomplete_codes& data, test_kind kind);
  test_result test(int x, int y, const std::vector<int>& z);
  double count() const noexcept { return count_; }

 private:
  const incomplete_codes& data_;
  test_kind kind_;
  double count_ = 0;
  std::vector<xlen_t> rows_, nx_, ny_;
  std::vector<std::int64_t> keys_;
};

// Gaussian tests on numeric data with missing values, each on the
// records complete on its variables.
class incomplete_gaussian_tester {
 public:
  incomplete_gaussian_tester(const incomplete_values& data, test_kind kind);
  test_result test(int x, int y, const std::vector<int>& z);
  double count() const noexcept { return count_; }

 private:
  const incomplete_values& data_;
  test_kind kind_;
  double count_ = 0;
  std::vector<int> vars_;
  record_selection complete_;
  std::vector<const double*> columns_;
};

class gaussian_tester {
 public:
  gaussian_tester(const gaussian_data& data, test_kind kind);
  test_result test(int x, int y, const std::vector<int>& z);
  double count() const noexcept { return count_; }
  // The partial correlation of x and y given z (0 when either is
  // explained entirely by z).
  double partial_correlation(int x, int y, const std::vector<int>& z);
  // The marginal tests of every pair x < y with x in [x0, x1) and y below
  // n for which skip(x, y) is false, as test(x, y, {}) gives them:
  // visit(x, y, p) in increasing y for each x, until it returns false. On wide data a block of x columns is
  // read against each y column in turn, so that each column streams from
  // memory once per block rather than once per pair.
  template <class Skip, class Visit>
  void marginal_block(int x0, int x1, int n, Skip skip, Visit visit) {
    if (data_.dense()) {
      for (int x = x0; x < x1; ++x)
        for (int y = x + 1; y < n; ++y)
          if (!skip(x, y) && !visit(x, y, test(x, y, {}).p)) return;
      return;
    }
    std::vector<double> dots(static_cast<std::size_t>(std::max(0, x1 - x0)));
    std::vector<int> xs;
    for (int y = x0 + 1; y < n; ++y) {
      xs.clear();
      for (int x = x0; x < x1 && x < y; ++x)
        if (!skip(x, y)) xs.push_back(x);
      if (xs.empty()) continue;
      data_.crosses(y, xs.data(), xs.size(), dots.data());
      for (std::size_t k = 0; k < xs.size(); ++k) {
        count_ += 1;
        if (!visit(xs[k], y, of_correlation(marginal_correlation(xs[k], y, dots[k]), 0).p)) return;
      }
    }
  }

 private:
  double marginal_correlation(int x, int y, double sxy) const;
  test_result of_correlation(double r, std::size_t k) const;
  // The data's cross-product of i and j; for wide data (computed when
  // asked), through a cache of recent pairs, as a target's tests share
  // their conditioning columns.
  double cross(int i, int j);
  const gaussian_data& data_;
  test_kind kind_;
  double count_ = 0;
  std::vector<double> L_, wx_, wy_;
  struct cached {
    std::uint64_t key = 0;  // 0 for none
    double value = 0;
  };
  std::vector<cached> cache_;
};

// The conditional Gaussian likelihood ratio on factors and numeric
// columns, each test on the records complete on its variables. With zd
// the factors of z (q configurations, counting those never seen) and zc
// its k numeric columns, each numeric variable is, within a configuration
// of the factors it is compared on, a linear regression on the numeric
// columns before it, with the unbiased residual variance:
// - x and y numeric: twice the log-likelihood gain of y on zc and x over y
//   on zc, per configuration of zd; df q;
// - x a factor of r levels, y numeric: twice the gain of y on zc in the
//   configurations of x and zd over those of zd; df (r - 1) q (k + 2);
// - x and y factors: G^2 of x and y given zd, plus the part of zc's
//   likelihood (z_j on z_1..z_{j-1}, j = 1..k) that x and y share:
//   ll(zc | x, y, zd) - ll(zc | x, zd) - ll(zc | y, zd) + ll(zc | zd),
//   twice; df (r_x - 1)(r_y - 1) q (1 + k (k + 3) / 2). So the statistic is
//   the same for x, y as for y, x.
// A configuration of zd in which some regression has no residual degrees
// of freedom, or a residual of zero in both models, adds nothing; one
// where only the larger model fits exactly makes the statistic infinite.
class mixed_tester {
 public:
  mixed_tester(const incomplete_mixed& data, test_kind kind);
  test_result test(int x, int y, const std::vector<int>& z);
  double count() const noexcept { return count_; }

 private:
  // Dense configuration ids of the records in rows_ over the factors
  // `vars` (0 for none) into `ids`; returns their number.
  int configurations(const std::vector<int>& vars, std::vector<int>& ids);
  // For each configuration `ids` (of `configs`), the log-likelihood of
  // each numeric column of `cols` regressed on those before it, summed
  // over the columns from `first` on, into ll (per configuration); the
  // configurations whose regressions have no residual degrees of freedom
  // flagged in `short_`, and those whose last column fits exactly in
  // `exact_`.
  void chain(const std::vector<int>& ids, int configs, const std::vector<int>& cols,
             std::size_t first, std::vector<double>& ll);

  const incomplete_mixed& data_;
  double count_ = 0;
  std::vector<int> vars_;
  record_selection complete_;
  std::vector<xlen_t> rows_;
  std::vector<char> short_, exact_;
  std::vector<double> sums_, gram_;
  std::vector<xlen_t> sizes_;
};

// Permutation tests: the statistic of the parametric test ("mi", "x2",
// "cor"), referred to its values over B permutations of x within each
// configuration of z (factors), or of x's residuals on z (numbers); the
// p-value is the share of permuted statistics at least the observed one
// (at least its size, for the correlation), and df reports the
// permutations made. The sequential forms stop once more than alpha B
// permutations reached it, when the test can no longer reject. Each
// test's permutations come from a stream of `seed` and the variables
// tested (x and y in either order), so results do not depend on which
// worker runs a test. Tests run on the records complete on their
// variables.
struct permutation_settings {
  int B = 5000;
  std::uint64_t seed = 0;
  double alpha = 0.05;
};

class discrete_permutation_tester {
 public:
  discrete_permutation_tester(const incomplete_codes& data, test_kind kind,
                              const permutation_settings& settings);
  test_result test(int x, int y, const std::vector<int>& z);
  double count() const noexcept { return count_; }

 private:
  double statistic(int rx, int ry, int configs) const;
  const incomplete_codes& data_;
  bool mi_, sequential_;
  permutation_settings settings_;
  double count_ = 0;
  std::vector<int> vars_, config_;
  std::vector<xlen_t> rows_;
  std::vector<double> cells_, log_factorial_, k_log_k_;
};

// The Jonckheere-Terpstra test for ordered factors: in each configuration
// of z, the records of x's levels compared pairwise by y's order (ties
// counting a half), the sums over the configurations standardised by the
// mean and tie-corrected variance under independence; two-sided against
// the normal (df is NaN: no chi-square). On the records complete on the
// test's variables.
class ordinal_tester {
 public:
  explicit ordinal_tester(const incomplete_codes& data) : data_(data) {}
  test_result test(int x, int y, const std::vector<int>& z);
  double count() const noexcept { return count_; }

 private:
  const incomplete_codes& data_;
  double count_ = 0;
  std::vector<xlen_t> rows_;
  std::vector<int> config_;
  std::vector<double> cells_;
};

class gaussian_permutation_tester {
 public:
  gaussian_permutation_tester(const incomplete_values& data, test_kind kind,
                              const permutation_settings& settings);
  test_result test(int x, int y, const std::vector<int>& z);
  double count() const noexcept { return count_; }

 private:
  bool sequential_;
  const incomplete_values& data_;
  permutation_settings settings_;
  double count_ = 0;
  std::vector<int> vars_;
  record_selection complete_;
  std::vector<double> rx_, ry_;
};

}  // namespace tarnwick

#endif
