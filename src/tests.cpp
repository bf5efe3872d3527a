#include "tests.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "sampling.h"

namespace tarnwick {

test_kind test_kind_named(const std::string& name) {
  if (name == "mi") return test_kind::mi;
  if (name == "x2") return test_kind::x2;
  if (name == "cor") return test_kind::cor;
  if (name == "zf") return test_kind::zf;
  if (name == "mi-g") return test_kind::mi_g;
  if (name == "mi-cg") return test_kind::mi_cg;
  if (name == "mc-mi") return test_kind::mc_mi;
  if (name == "smc-mi") return test_kind::smc_mi;
  if (name == "mc-x2") return test_kind::mc_x2;
  if (name == "smc-x2") return test_kind::smc_x2;
  if (name == "mc-cor") return test_kind::mc_cor;
  if (name == "smc-cor") return test_kind::smc_cor;
  if (name == "jt") return test_kind::jt;
  throw invalid_argument("unknown test \"" + name + "\"");
}

bool discrete_test(test_kind k) noexcept { return k == test_kind::mi || k == test_kind::x2; }

bool permutation_test(test_kind k) noexcept {
  return k == test_kind::mc_mi || k == test_kind::smc_mi || k == test_kind::mc_x2 ||
         k == test_kind::smc_x2 || k == test_kind::mc_cor || k == test_kind::smc_cor;
}

namespace {

constexpr double tiny = 1e-300;
constexpr double precision = 1e-16;
constexpr int max_terms = 100000;

// The regularised lower incomplete gamma P(a, x) by its series, for x < a + 1.
double gamma_series(double a, double x) noexcept {
  double term = 1.0 / a, sum = term;
  for (int k = 1; k < max_terms; ++k) {
    term *= x / (a + k);
    sum += term;
    if (std::fabs(term) < std::fabs(sum) * precision) break;
  }
  return sum * std::exp(-x + a * std::log(x) - log_gamma(a));
}

// The regularised upper incomplete gamma Q(a, x) by its continued
// fraction (modified Lentz), for x >= a + 1.
double gamma_fraction(double a, double x) noexcept {
  double b = x + 1.0 - a, c = 1.0 / tiny, d = 1.0 / b, h = d;
  for (int i = 1; i < max_terms; ++i) {
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1.0) < precision) break;
  }
  return std::exp(-x + a * std::log(x) - log_gamma(a)) * h;
}

// The continued fraction of the regularised incomplete beta I_x(a, b).
double beta_fraction(double a, double b, double x) noexcept {
  const double qab = a + b, qap = a + 1.0, qam = a - 1.0;
  double c = 1.0, d = 1.0 - qab * x / qap;
  if (std::fabs(d) < tiny) d = tiny;
  d = 1.0 / d;
  double h = d;
  for (int m = 1; m < max_terms; ++m) {
    const int m2 = 2 * m;
    double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    h *= d * c;
    aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1.0) < precision) break;
  }
  return h;
}

// I_x(a, b), the regularised incomplete beta function.
double incomplete_beta(double a, double b, double x) noexcept {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const double front = std::exp(log_gamma(a + b) - log_gamma(a) - log_gamma(b) + a * std::log(x) +
                                b * std::log1p(-x));
  if (x < (a + 1.0) / (a + b + 2.0)) return front * beta_fraction(a, b, x) / a;
  return 1.0 - front * beta_fraction(b, a, 1.0 - x) / b;
}

}  // namespace

double chisq_upper(double x, double df) noexcept {
  if (!(x > 0)) return 1;
  if (df <= 0 || std::isinf(x)) return 0;
  const double a = df / 2, h = x / 2;
  if (h < a + 1) return 1.0 - gamma_series(a, h);
  return gamma_fraction(a, h);
}

double t_two_sided(double t, double df) noexcept {
  if (!(df > 0)) return std::numeric_limits<double>::quiet_NaN();
  if (std::isinf(t)) return 0;
  return incomplete_beta(df / 2, 0.5, df / (df + t * t));
}

double normal_two_sided(double z) noexcept { return std::erfc(std::fabs(z) / std::sqrt(2.0)); }

// ---------------------------------------------------------------------------
// Discrete tests

namespace {
// Tables of at most this many cells beyond the number of records are
// counted densely; larger ones, where most cells are empty, by sorting the
// records' cells.
constexpr double dense_cells_over_records = 4.0;
constexpr double dense_cells_floor = 65536.0;
// Tables up to this many cells are counted in four copies.
constexpr std::size_t small_table_cells = 1024;
// Bit-set counting costs about this many words of AND-and-count per table
// cell against one pass over the records' codes per 64 records.
constexpr double bit_ops_per_record_pass = 2048.0;
}  // namespace

discrete_tester::discrete_tester(const data_codes& codes, test_kind kind)
    : codes_(codes), kind_(kind) {}

test_result discrete_tester::test(int x, int y, const std::vector<int>& z) {
  count_ += 1;
  const int rx = codes_.levels(x), ry = codes_.levels(y);
  double q = 1;
  for (int v : z) q *= codes_.levels(v);
  const double df = (rx - 1.0) * (ry - 1.0) * q;
  // Bit sets: the configurations of z are built by AND-ing level sets, and
  // each cell is one AND-and-count; worth it when cells are few.
  bool bits = codes_.has_bit_sets(x) && codes_.has_bit_sets(y);
  double ops = 0, configs = 1;
  for (int v : z) {
    bits = bits && codes_.has_bit_sets(v);
    configs *= codes_.levels(v);
    ops += configs;
  }
  ops += configs * rx * ry;
  xlen_t seen;
  const double cells = configs * rx * ry, N = static_cast<double>(codes_.N());
  if (bits && ops <= bit_ops_per_record_pass) {
    seen = count_bits(x, y, z);
  } else if (cells <= std::max(dense_cells_floor, dense_cells_over_records * N) &&
             cells < 2147483647.0) {
    seen = count_dense(x, y, z, static_cast<xlen_t>(configs));
  } else {
    return sorted_statistic(x, y, z, df);
  }
  return statistic(rx, ry, seen, df);
}

xlen_t discrete_tester::count_bits(int x, int y, const std::vector<int>& z) {
  const xlen_t W = codes_.set_words();
  const std::size_t w = static_cast<std::size_t>(W);
  const int rx = codes_.levels(x), ry = codes_.levels(y);
  // The non-empty configurations of z, one bit set each, built a variable
  // at a time. Successive tests often share the first variables of z (the
  // sets of a pair come in lexicographic order), so each prefix's sets are
  // kept and only the variables after the shared prefix are folded in.
  xlen_t configs = 1;
  const std::uint64_t* zbits = nullptr;
  if (!z.empty()) {
    std::size_t shared = 0;
    while (shared < z.size() && shared < prefix_.size() && prefix_[shared] == z[shared]) ++shared;
    prefix_.resize(z.size());
    prefix_bits_.resize(z.size());
    prefix_configs_.resize(z.size());
    for (std::size_t k = shared; k < z.size(); ++k) {
      prefix_[k] = z[k];
      const int r = codes_.levels(z[k]);
      std::vector<std::uint64_t>& out = prefix_bits_[k];
      xlen_t kept = 0;
      if (k == 0) {
        out.resize(r * w);
        for (int l = 0; l < r; ++l) {
          if (codes_.level_counts(z[0])[l] == 0) continue;
          std::copy(codes_.bit_set(z[0], l), codes_.bit_set(z[0], l) + W, out.begin() + kept * W);
          ++kept;
        }
      } else {
        const xlen_t before = prefix_configs_[k - 1];
        const std::vector<std::uint64_t>& in = prefix_bits_[k - 1];
        out.resize(static_cast<std::size_t>(before) * r * w);
        for (xlen_t c = 0; c < before; ++c)
          for (int l = 0; l < r; ++l)
            if (and_count(&in[c * W], codes_.bit_set(z[k], l), &out[kept * W], W) > 0) ++kept;
      }
      prefix_configs_[k] = kept;
    }
    configs = prefix_configs_[z.size() - 1];
    zbits = prefix_bits_[z.size() - 1].data();
  }
  counts_.assign(static_cast<std::size_t>(configs) * rx * ry, 0);
  if (!z.empty()) xz_.resize(w);
  for (xlen_t c = 0; c < configs; ++c) {
    xlen_t* cell = &counts_[static_cast<std::size_t>(c) * rx * ry];
    for (int a = 0; a < rx; ++a) {
      // Without z, the records of x = a are x's own bit set.
      const std::uint64_t* xz = codes_.bit_set(x, a);
      xlen_t nxz;
      if (z.empty()) {
        nxz = codes_.level_counts(x)[a];
      } else {
        nxz = and_count(zbits + c * W, xz, xz_.data(), W);
        xz = xz_.data();
      }
      if (nxz == 0) continue;
      xlen_t rest = nxz;
      for (int b = 0; b + 1 < ry; ++b) {
        const xlen_t k = and_popcount(xz, codes_.bit_set(y, b), W);
        cell[a + rx * b] = k;
        rest -= k;
      }
      cell[a + rx * (ry - 1)] = rest;
    }
  }
  return configs;
}

xlen_t discrete_tester::count_dense(int x, int y, const std::vector<int>& z, xlen_t configs) {
  const xlen_t N = codes_.N();
  const int rx = codes_.levels(x), ry = codes_.levels(y);
  // Each record's cell, built a variable at a time in passes the compiler
  // vectorises, then one counting pass. Dense tables are at most a few
  // times the records, so 32-bit cells serve unless the records are many.
  keys_.resize(static_cast<std::size_t>(N));
  std::uint32_t* key = keys_.data();
  auto pass = [&](int v, std::uint32_t stride, bool first) {
    if (codes_.wide()) {
      const std::uint16_t* c = codes_.words(v);
      if (first) for (xlen_t i = 0; i < N; ++i) key[i] = c[i];
      else for (xlen_t i = 0; i < N; ++i) key[i] += stride * c[i];
    } else {
      const std::uint8_t* c = codes_.bytes(v);
      if (first) for (xlen_t i = 0; i < N; ++i) key[i] = c[i];
      else for (xlen_t i = 0; i < N; ++i) key[i] += stride * c[i];
    }
  };
  pass(x, 1, true);
  std::uint32_t stride = static_cast<std::uint32_t>(rx);
  pass(y, stride, false);
  stride *= static_cast<std::uint32_t>(ry);
  if (z.size() >= 2) {
    // The configuration of all of z but its last variable, kept for the
    // next test: the sets of a pair come in lexicographic order, so
    // successive ones mostly differ in the last variable alone.
    const std::vector<int> head(z.begin(), z.end() - 1);
    if (head != zkey_vars_) {
      zkeys_.assign(static_cast<std::size_t>(N), 0);
      std::uint32_t* zk = zkeys_.data();
      std::uint32_t within = 1;
      for (int v : head) {
        if (codes_.wide()) {
          const std::uint16_t* c = codes_.words(v);
          for (xlen_t i = 0; i < N; ++i) zk[i] += within * c[i];
        } else {
          const std::uint8_t* c = codes_.bytes(v);
          for (xlen_t i = 0; i < N; ++i) zk[i] += within * c[i];
        }
        within *= static_cast<std::uint32_t>(codes_.levels(v));
      }
      zkey_vars_ = head;
      zkey_span_ = within;
    }
    const std::uint32_t* zk = zkeys_.data();
    for (xlen_t i = 0; i < N; ++i) key[i] += stride * zk[i];
    stride *= zkey_span_;
    pass(z.back(), stride, false);
  } else if (z.size() == 1) {
    pass(z[0], stride, false);
  }
  const std::size_t cells = static_cast<std::size_t>(configs) * rx * ry;
  counts_.assign(cells, 0);
  xlen_t* c = counts_.data();
  if (cells > small_table_cells) {
    for (xlen_t i = 0; i < N; ++i) ++c[key[i]];
    return configs;
  }
  // Successive records often fall in one cell of a small table, and each
  // increment would wait for the one before: four copies, one per record
  // of each run of four, then summed.
  copies_.assign(4 * cells, 0);
  xlen_t* h = copies_.data();
  xlen_t i = 0;
  for (; i + 4 <= N; i += 4) {
    ++h[key[i]];
    ++h[cells + key[i + 1]];
    ++h[2 * cells + key[i + 2]];
    ++h[3 * cells + key[i + 3]];
  }
  for (; i < N; ++i) ++h[key[i]];
  for (std::size_t k = 0; k < cells; ++k) c[k] = h[k] + h[cells + k] + h[2 * cells + k] + h[3 * cells + k];
  return configs;
}

namespace {

// The cells of x, y and z as keys, configuration * rx * ry + y * rx + x,
// for the records of `keys` (any values on entry; sized to the records):
// the configurations of z relabelled to 0..k-1 whenever the key space
// grows large. code(v, i) is record i's 0-based level of v.
template <class Levels, class Code>
void cell_keys(std::vector<std::int64_t>& keys, const std::vector<int>& z, Levels levels,
               Code code, int x, int y, int rx, int ry) {
  const std::size_t N = keys.size();
  std::fill(keys.begin(), keys.end(), 0);
  double space = 1;
  for (int v : z) {
    const int r = levels(v);
    if (space * r > 4e18 / (static_cast<double>(rx) * ry)) {
      std::vector<std::int64_t> distinct(keys);
      std::sort(distinct.begin(), distinct.end());
      distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
      for (auto& k : keys) k = std::lower_bound(distinct.begin(), distinct.end(), k) - distinct.begin();
      space = static_cast<double>(distinct.size());
    }
    for (std::size_t i = 0; i < N; ++i) keys[i] = keys[i] * r + code(v, i);
    space *= r;
  }
  const std::int64_t cell = static_cast<std::int64_t>(rx) * ry;
  for (std::size_t i = 0; i < N; ++i) keys[i] = keys[i] * cell + code(y, i) * rx + code(x, i);
}

// The statistic of `kind` from the cell keys of the records (cell_keys),
// sorted here: each configuration of z seen is a run of the sorted cells,
// and each cell seen a run within it, so the statistic comes from those
// runs alone, with the margins of x and y (nx, ny: scratch) counted per
// configuration and cleared after.
test_result runs_statistic(test_kind kind, std::vector<std::int64_t>& keys, int rx, int ry,
                           double df, std::vector<xlen_t>& nx, std::vector<xlen_t>& ny) {
  std::sort(keys.begin(), keys.end());
  const xlen_t N = static_cast<xlen_t>(keys.size());
  const std::int64_t cell = static_cast<std::int64_t>(rx) * ry;
  nx.assign(rx, 0);
  ny.assign(ry, 0);
  double stat = 0;
  for (xlen_t g0 = 0; g0 < N;) {
    const std::int64_t group = keys[g0] / cell;
    xlen_t g1 = g0;
    while (g1 < N && keys[g1] / cell == group) ++g1;
    for (xlen_t i = g0; i < g1; ++i) {
      const std::int64_t c = keys[i] % cell;
      ++nx[c % rx];
      ++ny[c / rx];
    }
    const double total = static_cast<double>(g1 - g0);
    for (xlen_t i = g0; i < g1;) {
      xlen_t j = i;
      while (j < g1 && keys[j] == keys[i]) ++j;
      const std::int64_t c = keys[i] % cell;
      const double k = static_cast<double>(j - i);
      const double margins = static_cast<double>(nx[c % rx]) * static_cast<double>(ny[c / rx]);
      // Pearson's sum over every cell of the configuration is the sum of
      // k^2 / e over the cells seen less the records.
      if (kind == test_kind::mi) stat += k * std::log(k * total / margins);
      else stat += k * k * total / margins;
      i = j;
    }
    if (kind != test_kind::mi) stat -= total;
    for (xlen_t i = g0; i < g1; ++i) {
      const std::int64_t c = keys[i] % cell;
      nx[c % rx] = 0;
      ny[c / rx] = 0;
    }
    g0 = g1;
  }
  if (kind == test_kind::mi) stat *= 2;
  test_result out;
  out.df = df;
  out.statistic = std::max(stat, 0.0);
  out.p = chisq_upper(out.statistic, df);
  return out;
}

}  // namespace

test_result discrete_tester::sorted_statistic(int x, int y, const std::vector<int>& z, double df) {
  const xlen_t N = codes_.N();
  const int rx = codes_.levels(x), ry = codes_.levels(y);
  sorted_.assign(static_cast<std::size_t>(N), 0);
  const auto code = [&](int v, xlen_t i) -> std::int64_t {
    return codes_.wide() ? codes_.words(v)[i] : codes_.bytes(v)[i];
  };
  cell_keys(sorted_, z, [&](int v) { return codes_.levels(v); }, code, x, y, rx, ry);
  return runs_statistic(kind_, sorted_, rx, ry, df, nx_, ny_);
}

test_result discrete_tester::statistic(int rx, int ry, xlen_t configs, double df) {
  test_result out;
  out.df = df;
  double stat = 0;
  nx_.resize(rx);
  ny_.resize(ry);
  for (xlen_t c = 0; c < configs; ++c) {
    const xlen_t* t = &counts_[static_cast<std::size_t>(c) * rx * ry];
    std::fill(nx_.begin(), nx_.end(), 0);
    std::fill(ny_.begin(), ny_.end(), 0);
    xlen_t nz = 0;
    for (int b = 0; b < ry; ++b)
      for (int a = 0; a < rx; ++a) {
        const xlen_t k = t[a + rx * b];
        nx_[a] += k;
        ny_[b] += k;
        nz += k;
      }
    if (nz == 0) continue;
    const double total = static_cast<double>(nz);
    if (kind_ == test_kind::mi) {
      // Cell by cell: a difference of whole-number logs would lose the
      // digits of a small statistic.
      for (int b = 0; b < ry; ++b)
        for (int a = 0; a < rx; ++a) {
          const xlen_t k = t[a + rx * b];
          if (k > 0)
            stat += static_cast<double>(k) *
                    std::log(static_cast<double>(k) * total /
                             (static_cast<double>(nx_[a]) * static_cast<double>(ny_[b])));
        }
      continue;
    }
    for (int b = 0; b < ry; ++b)
      for (int a = 0; a < rx; ++a) {
        const double expected = static_cast<double>(nx_[a]) * static_cast<double>(ny_[b]) / total;
        if (expected > 0) {
          const double d = static_cast<double>(t[a + rx * b]) - expected;
          stat += d * d / expected;
        }
      }
  }
  if (kind_ == test_kind::mi) stat *= 2;
  out.statistic = std::max(stat, 0.0);
  out.p = chisq_upper(out.statistic, df);
  return out;
}

incomplete_tester::incomplete_tester(const incomplete_codes& data, test_kind kind)
    : data_(data), kind_(kind) {}

test_result incomplete_tester::test(int x, int y, const std::vector<int>& z) {
  count_ += 1;
  const int rx = data_.levels[x], ry = data_.levels[y];
  double q = 1;
  for (int v : z) q *= data_.levels[v];
  const double df = (rx - 1.0) * (ry - 1.0) * q;
  // The records complete on x, y and z, and nothing else, are read.
  rows_.clear();
  const auto complete = [&](int v, xlen_t i) { return data_.columns[v][i] != missing_level; };
  for (xlen_t i = 0; i < data_.N; ++i) {
    bool whole = complete(x, i) && complete(y, i);
    for (std::size_t k = 0; whole && k < z.size(); ++k) whole = complete(z[k], i);
    if (whole) rows_.push_back(i);
  }
  keys_.resize(rows_.size());
  cell_keys(keys_, z, [&](int v) { return data_.levels[v]; },
            [&](int v, std::size_t i) -> std::int64_t { return data_.columns[v][rows_[i]] - 1; },
            x, y, rx, ry);
  return runs_statistic(kind_, keys_, rx, ry, df, nx_, ny_);
}

// ---------------------------------------------------------------------------
// Gaussian tests

gaussian_tester::gaussian_tester(const gaussian_data& data, test_kind kind)
    : data_(data), kind_(kind) {}

namespace {
// A conditioning variable whose remaining variance is below this share of
// its own is taken as a linear function of those before it and skipped.
constexpr double collinear_share = 1e-10;
}  // namespace

double gaussian_tester::cross(int i, int j) {
  if (data_.dense() || i == j) return data_.cross(i, j);
  if (i > j) std::swap(i, j);
  constexpr int bits = 16;
  if (cache_.empty()) cache_.resize(std::size_t{1} << bits);
  const std::uint64_t key = static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(data_.n()) +
                            static_cast<std::uint64_t>(j) + 1;
  cached& slot = cache_[(key * 0x9E3779B97F4A7C15ULL) >> (64 - bits)];
  if (slot.key != key) {
    slot.key = key;
    slot.value = data_.cross(i, j);
  }
  return slot.value;
}

double gaussian_tester::partial_correlation(int x, int y, const std::vector<int>& z) {
  const std::size_t k = z.size();
  // Cholesky factor of z's cross-products, and L^-1 times their
  // cross-products with x and y: what is left of x and y once regressed
  // on z comes from these alone.
  L_.assign(k * k, 0.0);
  wx_.assign(k, 0.0);
  wy_.assign(k, 0.0);
  double sxx = cross(x, x), syy = cross(y, y), sxy = cross(x, y);
  for (std::size_t j = 0; j < k; ++j) {
    double d = cross(z[j], z[j]);
    for (std::size_t m = 0; m < j; ++m) d -= L_[j * k + m] * L_[j * k + m];
    if (!(d > collinear_share * cross(z[j], z[j]))) continue;  // column stays 0
    const double root = std::sqrt(d);
    L_[j * k + j] = root;
    for (std::size_t i = j + 1; i < k; ++i) {
      double s = cross(z[i], z[j]);
      for (std::size_t m = 0; m < j; ++m) s -= L_[i * k + m] * L_[j * k + m];
      L_[i * k + j] = s / root;
    }
    double ax = cross(z[j], x), ay = cross(z[j], y);
    for (std::size_t m = 0; m < j; ++m) {
      ax -= L_[j * k + m] * wx_[m];
      ay -= L_[j * k + m] * wy_[m];
    }
    wx_[j] = ax / root;
    wy_[j] = ay / root;
    sxx -= wx_[j] * wx_[j];
    syy -= wy_[j] * wy_[j];
    sxy -= wx_[j] * wy_[j];
  }
  if (!(sxx > collinear_share * cross(x, x)) || !(syy > collinear_share * cross(y, y)))
    return 0;
  return std::max(-1.0, std::min(1.0, sxy / std::sqrt(sxx * syy)));
}

double gaussian_tester::marginal_correlation(int x, int y, double sxy) const {
  // partial_correlation() with nothing given.
  const double sxx = data_.cross(x, x), syy = data_.cross(y, y);
  if (!(sxx > collinear_share * sxx) || !(syy > collinear_share * syy)) return 0;
  return std::max(-1.0, std::min(1.0, sxy / std::sqrt(sxx * syy)));
}

test_result gaussian_tester::test(int x, int y, const std::vector<int>& z) {
  count_ += 1;
  return of_correlation(partial_correlation(x, y, z), z.size());
}

test_result gaussian_tester::of_correlation(double r, std::size_t given) const {
  const double N = static_cast<double>(data_.N()), k = static_cast<double>(given);
  test_result out;
  if (kind_ == test_kind::cor) {
    // Reported as the partial correlation; tested as Student's t on it.
    out.df = N - k - 2;
    out.statistic = r;
    out.p = t_two_sided(r * std::sqrt(out.df / (1 - r * r)), out.df);
  } else if (kind_ == test_kind::zf) {
    out.df = N - k - 3;
    out.statistic = std::atanh(r) * std::sqrt(N - k - 3);
    out.p = normal_two_sided(out.statistic);
  } else {
    out.df = 1;
    out.statistic = -N * std::log1p(-r * r);
    out.p = chisq_upper(out.statistic, 1);
  }
  return out;
}

incomplete_gaussian_tester::incomplete_gaussian_tester(const incomplete_values& data, test_kind kind)
    : data_(data), kind_(kind) {}

test_result incomplete_gaussian_tester::test(int x, int y, const std::vector<int>& z) {
  count_ += 1;
  vars_.assign({x, y});
  vars_.insert(vars_.end(), z.begin(), z.end());
  data_.complete_records(vars_, complete_);
  columns_.clear();
  for (int v : vars_) columns_.push_back(data_.columns[v]);
  // The test's own cross-products: x is column 0, y 1, z 2...
  const gaussian_data part(columns_, data_.N, complete_);
  gaussian_tester tester(part, kind_);
  std::vector<int> given(z.size());
  for (std::size_t k = 0; k < z.size(); ++k) given[k] = static_cast<int>(k) + 2;
  return tester.test(0, 1, given);
}

// ---------------------------------------------------------------------------
// The conditional Gaussian test

namespace {
constexpr double two_pi = 6.283185307179586476925286766559;
// A residual sum of squares at most this fraction of the column's own
// (centred) sum of squares counts as an exact fit, or as collinearity for
// a regressor.
constexpr double exact_fit = 1e-10;
constexpr double infinity = std::numeric_limits<double>::infinity();
}  // namespace

mixed_tester::mixed_tester(const incomplete_mixed& data, test_kind) : data_(data) {}

int mixed_tester::configurations(const std::vector<int>& vars, std::vector<int>& ids) {
  const std::size_t N = rows_.size();
  ids.assign(N, 0);
  int configs = 1;
  std::vector<int> dense;
  std::unordered_map<std::int64_t, int> sparse;
  for (int u : vars) {
    const int r = data_.levels[u];
    const int* codes = data_.factors[u];
    const double cells = static_cast<double>(configs) * r;
    int next = 0;
    if (cells <= std::max(65536.0, 4.0 * static_cast<double>(N))) {
      dense.assign(static_cast<std::size_t>(cells), -1);
      for (std::size_t i = 0; i < N; ++i) {
        int& id = dense[static_cast<std::size_t>(ids[i]) * r + (codes[rows_[i]] - 1)];
        if (id < 0) id = next++;
        ids[i] = id;
      }
    } else {
      sparse.clear();
      for (std::size_t i = 0; i < N; ++i) {
        const std::int64_t key = static_cast<std::int64_t>(ids[i]) * r + (codes[rows_[i]] - 1);
        auto it = sparse.emplace(key, next).first;
        if (it->second == next) ++next;
        ids[i] = it->second;
      }
    }
    configs = std::max(next, 1);
  }
  return configs;
}

void mixed_tester::chain(const std::vector<int>& ids, int configs, const std::vector<int>& cols,
                         std::size_t first, std::vector<double>& ll) {
  const std::size_t m = cols.size(), N = rows_.size(), C = static_cast<std::size_t>(configs);
  sizes_.assign(C, 0);
  sums_.assign(C * m, 0.0);
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t c = static_cast<std::size_t>(ids[i]);
    ++sizes_[c];
    for (std::size_t j = 0; j < m; ++j) sums_[c * m + j] += data_.numbers[cols[j]][rows_[i]];
  }
  for (std::size_t c = 0; c < C; ++c)
    for (std::size_t j = 0; j < m; ++j)
      if (sizes_[c] > 0) sums_[c * m + j] /= static_cast<double>(sizes_[c]);
  // Within-configuration centred cross-products, lower triangle.
  gram_.assign(C * m * m, 0.0);
  std::vector<double> centred(m);
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t c = static_cast<std::size_t>(ids[i]);
    for (std::size_t j = 0; j < m; ++j) centred[j] = data_.numbers[cols[j]][rows_[i]] - sums_[c * m + j];
    double* G = gram_.data() + c * m * m;
    for (std::size_t j = 0; j < m; ++j)
      for (std::size_t l = 0; l <= j; ++l) G[j * m + l] += centred[j] * centred[l];
  }
  ll.assign(C, 0.0);
  exact_.assign(C, 0);
  short_.assign(C, 0);
  std::vector<double> L(m * m);
  for (std::size_t c = 0; c < C; ++c) {
    const double n = static_cast<double>(sizes_[c]);
    if (sizes_[c] == 0) continue;
    const double* G = gram_.data() + c * m * m;
    std::fill(L.begin(), L.end(), 0.0);
    int rank = 1;  // the intercept
    for (std::size_t j = 0; j < m; ++j) {
      double d = G[j * m + j];
      for (std::size_t l = 0; l < j; ++l) d -= L[j * m + l] * L[j * m + l];
      const bool fits = !(d > exact_fit * G[j * m + j]);
      if (j >= first) {
        if (n <= rank) short_[c] = 1;
        else if (fits) exact_[c] = 1;
        else {
          const double s2 = d / (n - rank);
          ll[c] += -0.5 * n * std::log(two_pi * s2) - 0.5 * (n - rank);
        }
      }
      if (fits) continue;  // collinear: left out of the later regressions
      ++rank;
      const double root = std::sqrt(d);
      L[j * m + j] = root;
      for (std::size_t i = j + 1; i < m; ++i) {
        double e = G[i * m + j];
        for (std::size_t l = 0; l < j; ++l) e -= L[i * m + l] * L[j * m + l];
        L[i * m + j] = e / root;
      }
    }
  }
}

test_result mixed_tester::test(int x, int y, const std::vector<int>& z) {
  count_ += 1;
  if (!data_.discrete(x) && data_.discrete(y)) std::swap(x, y);
  vars_.assign({x, y});
  vars_.insert(vars_.end(), z.begin(), z.end());
  data_.complete_records(vars_, complete_);
  rows_ = complete_.rows;
  std::vector<int> zd, zc;
  double q = 1;
  for (int v : z) {
    if (data_.discrete(v)) {
      zd.push_back(v);
      q *= data_.levels[v];
    } else {
      zc.push_back(v);
    }
  }
  const double k = static_cast<double>(zc.size());
  const bool dx = data_.discrete(x), dy = data_.discrete(y);
  // The factors of the finest models compared, and the numeric regressors
  // of their last regression.
  std::vector<int> finest = zd;
  if (dx) finest.push_back(x);
  if (dy) finest.push_back(y);
  const std::size_t regressors = dx && dy ? (zc.empty() ? 0 : zc.size() - 1) : zc.size() + (dx ? 0 : 1);
  // Records in a configuration too small to estimate a residual variance
  // leave the test.
  std::vector<int> ids;
  int configs = configurations(finest, ids);
  if (!(dx && dy && zc.empty())) {
    std::vector<xlen_t> size(static_cast<std::size_t>(configs), 0);
    for (int id : ids) ++size[static_cast<std::size_t>(id)];
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i)
      if (size[static_cast<std::size_t>(ids[i])] > static_cast<xlen_t>(regressors) + 1) rows_[kept++] = rows_[i];
    rows_.resize(kept);
  }
  std::vector<int> base;
  const int bases = configurations(zd, base);
  test_result out;
  double stat = 0;
  if (!dx) {
    // y on zc and x against y on zc, in each configuration of zd.
    std::vector<int> cols = zc;
    cols.push_back(x);
    cols.push_back(y);
    std::vector<double> full, reduced;
    chain(base, bases, cols, cols.size() - 1, full);
    const std::vector<char> full_exact = exact_, full_short = short_;
    cols.erase(cols.end() - 2);
    chain(base, bases, cols, cols.size() - 1, reduced);
    for (std::size_t c = 0; c < static_cast<std::size_t>(bases); ++c) {
      if (full_short[c] || short_[c] || exact_[c]) continue;
      if (full_exact[c]) stat = infinity;
      else stat += 2 * (full[c] - reduced[c]);
    }
    out.df = q;
  } else if (!dy) {
    // y on zc in each configuration of x and zd, against each of zd.
    std::vector<int> cols = zc;
    cols.push_back(y);
    configs = configurations(finest, ids);
    std::vector<double> full, reduced;
    chain(ids, configs, cols, cols.size() - 1, full);
    const std::vector<char> full_exact = exact_, full_short = short_;
    chain(base, bases, cols, cols.size() - 1, reduced);
    std::vector<int> parent(static_cast<std::size_t>(configs), 0);
    for (std::size_t i = 0; i < rows_.size(); ++i) parent[static_cast<std::size_t>(ids[i])] = base[i];
    std::vector<double> gain(static_cast<std::size_t>(bases), 0.0);
    std::vector<char> skip(short_), exact(static_cast<std::size_t>(bases), 0);
    for (std::size_t c = 0; c < static_cast<std::size_t>(bases); ++c) skip[c] = skip[c] || exact_[c];
    for (std::size_t f = 0; f < static_cast<std::size_t>(configs); ++f) {
      const std::size_t c = static_cast<std::size_t>(parent[f]);
      if (full_short[f]) skip[c] = 1;
      if (full_exact[f]) exact[c] = 1;
      gain[c] += full[f];
    }
    for (std::size_t c = 0; c < static_cast<std::size_t>(bases); ++c) {
      if (skip[c]) continue;
      if (exact[c]) stat = infinity;
      else stat += 2 * (gain[c] - reduced[c]);
    }
    out.df = (data_.levels[x] - 1.0) * q * (k + 2);
  } else {
    // G^2 of x and y given zd...
    const int rx = data_.levels[x], ry = data_.levels[y];
    std::vector<double> cells(static_cast<std::size_t>(rx) * ry * bases, 0.0);
    for (std::size_t i = 0; i < rows_.size(); ++i)
      cells[(static_cast<std::size_t>(base[i]) * ry + (data_.factors[y][rows_[i]] - 1)) * rx +
            (data_.factors[x][rows_[i]] - 1)] += 1;
    std::vector<double> nx(rx), ny(ry);
    for (std::size_t c = 0; c < static_cast<std::size_t>(bases); ++c) {
      const double* t = cells.data() + c * rx * ry;
      std::fill(nx.begin(), nx.end(), 0.0);
      std::fill(ny.begin(), ny.end(), 0.0);
      double nz = 0;
      for (int b = 0; b < ry; ++b)
        for (int a = 0; a < rx; ++a) {
          nx[a] += t[b * rx + a];
          ny[b] += t[b * rx + a];
          nz += t[b * rx + a];
        }
      for (int b = 0; b < ry; ++b)
        for (int a = 0; a < rx; ++a)
          if (t[b * rx + a] > 0) stat += 2 * t[b * rx + a] * std::log(t[b * rx + a] * nz / (nx[a] * ny[b]));
    }
    // ... and the part of zc's likelihood x and y share, column by column.
    if (!zc.empty()) {
      std::vector<int> sides[3] = {finest, zd, zd};
      sides[1].push_back(x);
      sides[2].push_back(y);
      std::vector<double> total(static_cast<std::size_t>(bases), 0.0);
      std::vector<char> exact(static_cast<std::size_t>(bases), 0);
      for (std::size_t j = 0; j < zc.size(); ++j) {
        const std::vector<int> cols(zc.begin(), zc.begin() + static_cast<std::ptrdiff_t>(j) + 1);
        std::vector<double> part(static_cast<std::size_t>(bases), 0.0);
        std::vector<char> fits(static_cast<std::size_t>(bases), 0), cut(static_cast<std::size_t>(bases), 0);
        std::vector<double> ll;
        for (int side = 0; side < 3; ++side) {
          configs = configurations(sides[side], ids);
          chain(ids, configs, cols, j, ll);
          std::vector<int> parent(static_cast<std::size_t>(configs), 0);
          for (std::size_t i = 0; i < rows_.size(); ++i) parent[static_cast<std::size_t>(ids[i])] = base[i];
          for (std::size_t f = 0; f < static_cast<std::size_t>(configs); ++f) {
            const std::size_t c = static_cast<std::size_t>(parent[f]);
            if (short_[f]) cut[c] = 1;
            // An exact fit given x or y alone says nothing of x and y.
            if (exact_[f]) (side == 0 ? fits[c] : cut[c]) = 1;
            part[c] += side == 0 ? ll[f] : -ll[f];
          }
        }
        chain(base, bases, cols, j, ll);
        for (std::size_t c = 0; c < static_cast<std::size_t>(bases); ++c) {
          if (short_[c] || exact_[c] || cut[c]) continue;
          if (fits[c]) exact[c] = 1;
          else total[c] += part[c] + ll[c];
        }
      }
      for (std::size_t c = 0; c < static_cast<std::size_t>(bases); ++c) {
        if (exact[c]) stat = infinity;
        else stat += 2 * total[c];
      }
    }
    out.df = (rx - 1.0) * (ry - 1.0) * q * (1 + k * (k + 3) / 2);
  }
  out.statistic = std::max(stat, 0.0);
  out.p = chisq_upper(out.statistic, out.df);
  return out;
}

// ---------------------------------------------------------------------------
// Permutation tests

namespace {
// The stream of one test: the seed mixed with the variables, x and y
// unordered, z in order.
uniform_stream test_stream(std::uint64_t seed, int x, int y, const std::vector<int>& z) {
  std::uint64_t h = seed ^ 0x9E3779B97F4A7C15ULL;
  auto mix = [&h](std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ULL;
  };
  mix(static_cast<std::uint64_t>(std::min(x, y)));
  mix(static_cast<std::uint64_t>(std::max(x, y)));
  for (int v : z) mix(static_cast<std::uint64_t>(v) + 1000003ULL);
  return uniform_stream(h);
}

// Counts permuted statistics at least `observed` (with room for rounding)
// over up to B draws of `permuted()`; stops early in the sequential form.
// Returns the p-value and the draws made in `made`.
template <class Draw>
double permutation_p(double observed, const permutation_settings& s, bool sequential,
                     Draw permuted, int& made) {
  const double bar = observed - 1e-10 * std::max(1.0, std::fabs(observed));
  const double stop = s.alpha * s.B;
  int above = 0;
  made = 0;
  for (int b = 0; b < s.B; ++b) {
    ++made;
    if (permuted() >= bar) ++above;
    if (sequential && above > stop) break;
  }
  return made > 0 ? static_cast<double>(above) / made : 1.0;
}
}  // namespace

namespace {
// The records complete on x, y and z into `rows`, and each one's
// configuration of z, numbered densely in order of appearance, into
// `config`; returns the number of configurations (1 for no z).
int complete_configurations(const incomplete_codes& data, int x, int y, const std::vector<int>& z,
                            std::vector<xlen_t>& rows, std::vector<int>& config) {
  rows.clear();
  for (xlen_t i = 0; i < data.N; ++i) {
    bool whole = data.columns[x][i] != missing_level && data.columns[y][i] != missing_level;
    for (std::size_t k = 0; whole && k < z.size(); ++k) whole = data.columns[z[k]][i] != missing_level;
    if (whole) rows.push_back(i);
  }
  const std::size_t N = rows.size();
  config.assign(N, 0);
  int configs = 1;
  for (int v : z) {
    const int r = data.levels[v];
    std::unordered_map<std::int64_t, int> ids;
    for (std::size_t i = 0; i < N; ++i) {
      const std::int64_t key = static_cast<std::int64_t>(config[i]) * r + (data.columns[v][rows[i]] - 1);
      config[i] = ids.emplace(key, static_cast<int>(ids.size())).first->second;
    }
    configs = std::max(1, static_cast<int>(ids.size()));
  }
  return configs;
}
}  // namespace

discrete_permutation_tester::discrete_permutation_tester(const incomplete_codes& data,
                                                         test_kind kind,
                                                         const permutation_settings& settings)
    : data_(data),
      mi_(kind == test_kind::mc_mi || kind == test_kind::smc_mi),
      sequential_(kind == test_kind::smc_mi || kind == test_kind::smc_x2),
      settings_(settings) {}

double discrete_permutation_tester::statistic(int rx, int ry, int configs) const {
  double stat = 0;
  std::vector<double> nx(static_cast<std::size_t>(rx)), ny(static_cast<std::size_t>(ry));
  for (int c = 0; c < configs; ++c) {
    const double* t = cells_.data() + static_cast<std::size_t>(c) * rx * ry;
    std::fill(nx.begin(), nx.end(), 0.0);
    std::fill(ny.begin(), ny.end(), 0.0);
    double nz = 0;
    for (int b = 0; b < ry; ++b)
      for (int a = 0; a < rx; ++a) {
        nx[a] += t[b * rx + a];
        ny[b] += t[b * rx + a];
        nz += t[b * rx + a];
      }
    if (nz == 0) continue;
    for (int b = 0; b < ry; ++b)
      for (int a = 0; a < rx; ++a) {
        const double k = t[b * rx + a];
        if (mi_) {
          if (k > 0) stat += 2 * k * std::log(k * nz / (nx[a] * ny[b]));
        } else {
          const double e = nx[a] * ny[b] / nz;
          if (e > 0) stat += (k - e) * (k - e) / e;
        }
      }
  }
  return stat;
}

namespace {
// A draw of the successes among `draws` taken without replacement from a
// population of `total` holding `good` successes: inversion from the mode
// outward, so a draw costs about a standard deviation's steps.
xlen_t hypergeometric(xlen_t total, xlen_t good, xlen_t draws, const std::vector<double>& lf,
                      uniform_stream& u) {
  if (draws == 0 || good == 0) return 0;
  if (good == total) return draws;
  if (draws == total) return good;
  const xlen_t low = std::max<xlen_t>(0, draws - (total - good)), high = std::min(good, draws);
  if (low == high) return low;
  // lf[k] = log k!
  auto log_p = [&](xlen_t k) {
    return lf[good] - lf[k] - lf[good - k] + lf[total - good] - lf[draws - k] -
           lf[total - good - draws + k] - lf[total] + lf[draws] + lf[total - draws];
  };
  // p(k + 1) / p(k), for walking up; its inverse walks down.
  auto up = [&](xlen_t k) {
    return static_cast<double>(good - k) * static_cast<double>(draws - k) /
           (static_cast<double>(k + 1) * static_cast<double>(total - good - draws + k + 1));
  };
  xlen_t mode = static_cast<xlen_t>((static_cast<double>(draws) + 1) * (static_cast<double>(good) + 1) /
                                    (static_cast<double>(total) + 2));
  mode = std::min(std::max(mode, low), high);
  const double pm = std::exp(log_p(mode));
  double v = u() - pm;
  if (v <= 0) return mode;
  xlen_t a = mode, b = mode;
  double pa = pm, pb = pm;
  while (a > low || b < high) {
    if (b < high) {
      pb *= up(b);
      ++b;
      v -= pb;
      if (v <= 0) return b;
    }
    if (a > low) {
      pa /= up(a - 1);
      --a;
      v -= pa;
      if (v <= 0) return a;
    }
  }
  return mode;  // rounding left a sliver of mass: the mode takes it
}
}  // namespace

test_result discrete_permutation_tester::test(int x, int y, const std::vector<int>& z) {
  count_ += 1;
  // x is the variable permuted: the smaller of the two, whichever order.
  if (y < x) std::swap(x, y);
  const int configs = complete_configurations(data_, x, y, z, rows_, config_);
  const std::size_t N = rows_.size();
  const int rx = data_.levels[x], ry = data_.levels[y];
  cells_.assign(static_cast<std::size_t>(configs) * rx * ry, 0.0);
  for (std::size_t i = 0; i < N; ++i)
    cells_[(static_cast<std::size_t>(config_[i]) * ry + (data_.columns[y][rows_[i]] - 1)) * rx +
           (data_.columns[x][rows_[i]] - 1)] += 1;
  // Each configuration's margins: permuting x within it draws a table
  // with these margins, uniformly over the records' arrangements
  // (Patefield, 1981: cell by cell from the hypergeometric).
  std::vector<xlen_t> margins_x(static_cast<std::size_t>(configs) * rx, 0),
      margins_y(static_cast<std::size_t>(configs) * ry, 0);
  for (int c = 0; c < configs; ++c)
    for (int b = 0; b < ry; ++b)
      for (int a = 0; a < rx; ++a) {
        const xlen_t k = static_cast<xlen_t>(cells_[(static_cast<std::size_t>(c) * ry + b) * rx + a]);
        margins_x[static_cast<std::size_t>(c) * rx + a] += k;
        margins_y[static_cast<std::size_t>(c) * ry + b] += k;
      }
  test_result out;
  out.statistic = statistic(rx, ry, configs);
  uniform_stream u = test_stream(settings_.seed, x, y, z);
  std::vector<xlen_t> left(static_cast<std::size_t>(ry));
  if (log_factorial_.size() < N + 1) {
    const std::size_t from = log_factorial_.empty() ? 1 : log_factorial_.size();
    log_factorial_.resize(N + 1);
    k_log_k_.resize(N + 1);
    log_factorial_[0] = k_log_k_[0] = 0;
    for (std::size_t k = from; k <= N; ++k) {
      log_factorial_[k] = log_factorial_[k - 1] + std::log(static_cast<double>(k));
      k_log_k_[k] = static_cast<double>(k) * std::log(static_cast<double>(k));
    }
  }
  // The margins stay, so a permuted table's statistic is a sum over its
  // cells of k log k (G^2) or of k^2 / expected (X^2), less a constant.
  double constant = 0;
  std::vector<double> weight;
  if (mi_) {
    for (int c = 0; c < configs; ++c) {
      xlen_t nz = 0;
      for (int a = 0; a < rx; ++a) {
        constant += k_log_k_[margins_x[static_cast<std::size_t>(c) * rx + a]];
        nz += margins_x[static_cast<std::size_t>(c) * rx + a];
      }
      for (int b = 0; b < ry; ++b) constant += k_log_k_[margins_y[static_cast<std::size_t>(c) * ry + b]];
      constant -= k_log_k_[nz];
    }
  } else {
    weight.assign(static_cast<std::size_t>(configs) * rx * ry, 0.0);
    for (int c = 0; c < configs; ++c) {
      double nz = 0;
      for (int a = 0; a < rx; ++a) nz += static_cast<double>(margins_x[static_cast<std::size_t>(c) * rx + a]);
      for (int b = 0; b < ry; ++b)
        for (int a = 0; a < rx; ++a) {
          const double e = static_cast<double>(margins_x[static_cast<std::size_t>(c) * rx + a]) *
                           static_cast<double>(margins_y[static_cast<std::size_t>(c) * ry + b]) / nz;
          if (e > 0) weight[(static_cast<std::size_t>(c) * ry + b) * rx + a] = 1 / e;
        }
      constant += nz;
    }
  }
  int made = 0;
  out.p = permutation_p(out.statistic, settings_, sequential_, [&]() {
    double sum = 0;
    for (int c = 0; c < configs; ++c) {
      xlen_t population = 0;
      for (int b = 0; b < ry; ++b) {
        left[b] = margins_y[static_cast<std::size_t>(c) * ry + b];
        population += left[b];
      }
      for (int a = 0; a < rx; ++a) {
        xlen_t row = margins_x[static_cast<std::size_t>(c) * rx + a];
        xlen_t rest = population;
        for (int b = 0; b < ry; ++b) {
          const xlen_t k = b + 1 < ry ? hypergeometric(rest, left[b], row, log_factorial_, u) : row;
          if (mi_) {
            sum += k_log_k_[k];
          } else {
            const double kd = static_cast<double>(k);
            sum += kd * kd * weight[(static_cast<std::size_t>(c) * ry + b) * rx + a];
          }
          rest -= left[b];
          left[b] -= k;
          row -= k;
        }
        population -= margins_x[static_cast<std::size_t>(c) * rx + a];
      }
    }
    return mi_ ? 2 * (sum - constant) : sum - constant;
  }, made);
  out.df = made;
  return out;
}

gaussian_permutation_tester::gaussian_permutation_tester(const incomplete_values& data,
                                                         test_kind kind,
                                                         const permutation_settings& settings)
    : sequential_(kind == test_kind::smc_cor), data_(data), settings_(settings) {}

test_result gaussian_permutation_tester::test(int x, int y, const std::vector<int>& z) {
  count_ += 1;
  if (y < x) std::swap(x, y);
  vars_.assign({x, y});
  vars_.insert(vars_.end(), z.begin(), z.end());
  data_.complete_records(vars_, complete_);
  const std::vector<xlen_t>& rows = complete_.rows;
  const std::size_t N = rows.size(), k = z.size();
  // x and y's residuals on z and an intercept, through the cross-products
  // of the centred columns.
  std::vector<const double*> columns;
  for (int v : vars_) columns.push_back(data_.columns[v]);
  const gaussian_data part(columns, data_.N, complete_);
  auto residuals = [&](int which, std::vector<double>& out) {
    std::vector<int> given(k);
    for (std::size_t j = 0; j < k; ++j) given[j] = static_cast<int>(j) + 2;
    const regression_fit fit = fit_regression(part, which, given);
    out.resize(N);
    for (std::size_t i = 0; i < N; ++i) {
      double r = data_.columns[vars_[which]][rows[i]] - (fit.collinear ? part.mean(which) : fit.coefficients[0]);
      for (std::size_t j = 0; !fit.collinear && j < k; ++j) r -= fit.coefficients[j + 1] * data_.columns[z[j]][rows[i]];
      out[i] = r;
    }
  };
  residuals(0, rx_);
  residuals(1, ry_);
  double sxx = 0, syy = 0, sxy = 0;
  for (std::size_t i = 0; i < N; ++i) {
    sxx += rx_[i] * rx_[i];
    syy += ry_[i] * ry_[i];
    sxy += rx_[i] * ry_[i];
  }
  const double scale = std::sqrt(sxx * syy);
  test_result out;
  out.statistic = scale > 0 ? sxy / scale : 0;
  uniform_stream u = test_stream(settings_.seed, x, y, z);
  int made = 0;
  const double size = std::fabs(out.statistic);
  out.p = permutation_p(size, settings_, sequential_, [&]() {
    for (std::size_t j = N; j-- > 1;) {
      const std::size_t t = std::min(static_cast<std::size_t>(u() * static_cast<double>(j + 1)), j);
      std::swap(rx_[j], rx_[t]);
    }
    double s = 0;
    for (std::size_t i = 0; i < N; ++i) s += rx_[i] * ry_[i];
    return scale > 0 ? std::fabs(s / scale) : 0.0;
  }, made);
  out.df = made;
  return out;
}

// ---------------------------------------------------------------------------
// The Jonckheere-Terpstra test

test_result ordinal_tester::test(int x, int y, const std::vector<int>& z) {
  count_ += 1;
  const int configs = complete_configurations(data_, x, y, z, rows_, config_);
  const std::size_t N = rows_.size();
  const int rx = data_.levels[x], ry = data_.levels[y];
  cells_.assign(static_cast<std::size_t>(configs) * rx * ry, 0.0);
  for (std::size_t i = 0; i < N; ++i)
    cells_[(static_cast<std::size_t>(config_[i]) * rx + (data_.columns[x][rows_[i]] - 1)) * ry +
           (data_.columns[y][rows_[i]] - 1)] += 1;
  double J = 0, E = 0, V = 0;
  std::vector<double> below(static_cast<std::size_t>(ry)), ni(static_cast<std::size_t>(rx)),
      tj(static_cast<std::size_t>(ry));
  for (int c = 0; c < configs; ++c) {
    const double* t = cells_.data() + static_cast<std::size_t>(c) * rx * ry;  // t[a * ry + b]
    // below[b]: records of the levels of x seen so far at y = b.
    std::fill(below.begin(), below.end(), 0.0);
    std::fill(ni.begin(), ni.end(), 0.0);
    std::fill(tj.begin(), tj.end(), 0.0);
    for (int a = 0; a < rx; ++a) {
      double smaller = 0;  // earlier levels' records with a smaller y
      for (int b = 0; b < ry; ++b) {
        const double k = t[a * ry + b];
        J += k * (smaller + 0.5 * below[b]);
        smaller += below[b];
        ni[a] += k;
        tj[b] += k;
      }
      for (int b = 0; b < ry; ++b) below[b] += t[a * ry + b];
    }
    double n = 0, sum_n2 = 0, ties_x = 0, ties_y = 0, x3 = 0, y3 = 0, x2 = 0, y2 = 0;
    for (double k : ni) {
      n += k;
      sum_n2 += k * k;
      ties_x += k * (k - 1) * (2 * k + 5);
      x3 += k * (k - 1) * (k - 2);
      x2 += k * (k - 1);
    }
    for (double k : tj) {
      ties_y += k * (k - 1) * (2 * k + 5);
      y3 += k * (k - 1) * (k - 2);
      y2 += k * (k - 1);
    }
    if (n < 2) continue;
    E += (n * n - sum_n2) / 4;
    V += (n * (n - 1) * (2 * n + 5) - ties_x - ties_y) / 72 + x2 * y2 / (8 * n * (n - 1)) +
         (n > 2 ? x3 * y3 / (36 * n * (n - 1) * (n - 2)) : 0.0);
  }
  test_result out;
  out.df = std::numeric_limits<double>::quiet_NaN();
  out.statistic = V > 0 ? (J - E) / std::sqrt(V) : 0;
  out.p = V > 0 ? normal_two_sided(out.statistic) : 1;
  return out;
}

}  // namespace tarnwick
