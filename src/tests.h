// Conditional independence tests of x and y given a set z, on discrete data
// codes (the G^2 likelihood ratio "mi" and Pearson's "x2", chi-square with
// (r_x - 1)(r_y - 1) prod r_z degrees of freedom) or on the cross-products
// of numeric data (the partial correlation of x and y given z: Student's t
// "cor", Fisher's z "zf", and the Gaussian likelihood ratio "mi-g"). A
// tester is one worker's: it keeps its own count buffers. Never touches R.
#ifndef TARNWICK_TESTS_H
#define TARNWICK_TESTS_H

#include "codes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

enum class test_kind { mi, x2, cor, zf, mi_g };
// Throws invalid_argument for a name that is none of the above.
test_kind test_kind_named(const std::string& name);
bool discrete_test(test_kind k) noexcept;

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

 private:
  const gaussian_data& data_;
  test_kind kind_;
  double count_ = 0;
  std::vector<double> L_, wx_, wy_;
};

}  // namespace tarnwick

#endif
