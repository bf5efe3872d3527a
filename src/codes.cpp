#include "codes.h"

#include "pool.h"

#define USE_FC_LEN_T
#include <R_ext/BLAS.h>
#ifndef FCONE
#define FCONE
#endif

#include <algorithm>
#include <cmath>
#include <climits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>

namespace tarnwick {

namespace {
// Below this many cells a column is coded faster than a thread wakes.
constexpr double cells_per_coding_thread = 1e5;
}  // namespace

data_codes::data_codes(const std::vector<const int*>& x, xlen_t length,
                       const std::vector<int>& levels, const record_selection& rows,
                       int threads) {
  n_ = static_cast<int>(x.size());
  levels_ = levels;
  N_ = rows.size(length);
  allocate();
  // Each column writes its own codes, counts and bit sets, so columns can
  // be coded on any threads. The threads are the search's own (the kept
  // pool), which then find the codes they wrote in their caches.
  std::vector<char> bad(n_, 0);
  const double cells = static_cast<double>(n_) * static_cast<double>(N_);
  const int workers = static_cast<int>(
      std::max(1.0, std::min<double>({static_cast<double>(threads), cells / cells_per_coding_thread,
                                      static_cast<double>(n_)})));
  auto code = [&](int w, int k) {
    for (int v = w; v < n_; v += k) bad[v] = code_column(v, x[v], rows);
  };
  if (workers <= 1) {
    code(0, 1);
  } else {
    const pool_lease pool(threads - 1);
    const int k = std::min(workers, pool->size());
    auto share = [&code, k](int w) { code(w, k); };
    pool->run(k, share);
  }
  for (int v = 0; v < n_; ++v)
    if (bad[v] == missing_code) throw invalid_argument("`data` has missing values");
  for (int v = 0; v < n_; ++v)
    if (bad[v] != 0)
      throw invalid_argument("column " + std::to_string(v + 1) + " has a code outside its " +
                             std::to_string(levels_[v]) + " levels");
}

namespace {

// Codes of one column into out (0-based); 0, or why it stopped. The range
// is checked once, from the column's extremes, so the loop has no branch.
template <class Code>
char code_values(const int* x, const std::vector<xlen_t>& pick, xlen_t N, int r,
                 Code* out) noexcept {
  int lo = INT_MAX, hi = INT_MIN;
  // One loop for both ways of reading, each compiled on its own.
  const auto read = [&](auto record) {
    for (xlen_t i = 0; i < N; ++i) {
      const int c = x[record(i)];
      lo = std::min(lo, c);
      hi = std::max(hi, c);
      out[i] = static_cast<Code>(static_cast<unsigned>(c) - 1u);  // NA wraps, caught below
    }
  };
  if (pick.empty()) read([](xlen_t i) { return i; });
  else read([&pick](xlen_t i) { return pick[i]; });
  if (N == 0 || (lo >= 1 && hi <= r)) return 0;
  for (xlen_t i = 0; i < N; ++i)
    if (x[pick.empty() ? i : pick[i]] == missing_level) return data_codes::missing_code;
  return data_codes::outside_code;
}

// Bits of levels 0..r-1 for the n (at most 64) codes at c, one word of
// each level's set, the sets W words apart.
template <class Code>
void code_word(const Code* c, xlen_t n, int r, xlen_t W, std::uint64_t* bits) noexcept {
  std::uint64_t word[bit_set_levels] = {0};
  for (xlen_t b = 0; b < n; ++b) word[c[b]] |= std::uint64_t{1} << b;
  for (int k = 0; k < r; ++k) bits[k * W] = word[k];
}

#if defined(__SSE2__)
// One-byte codes, 16 compared at once.
inline void code_word(const std::uint8_t* c, xlen_t n, int r, xlen_t W,
                      std::uint64_t* bits) noexcept {
  if (n < 64) {
    code_word<std::uint8_t>(c, n, r, W, bits);
    return;
  }
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 16));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 32));
  const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 48));
  for (int k = 0; k < r; ++k) {
    const __m128i kk = _mm_set1_epi8(static_cast<char>(k));
    const auto mask = [kk](__m128i v) {
      return static_cast<std::uint64_t>(
          static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, kk))) & 0xFFFFu);
    };
    bits[k * W] = mask(v0) | mask(v1) << 16 | mask(v2) << 32 | mask(v3) << 48;
  }
}
#endif

// Codes, level counts and (when bits is not null) level bit sets of one
// column; 0, or why it stopped.
template <class Code>
char code_column_as(const int* x, const std::vector<xlen_t>& pick, xlen_t N, int r,
                    xlen_t W, Code* out, xlen_t* counts, std::uint64_t* bits) noexcept {
  const char why = code_values(x, pick, N, r, out);
  if (why != 0) return why;
  if (bits == nullptr) {
    for (xlen_t i = 0; i < N; ++i) ++counts[out[i]];
    return 0;
  }
  for (xlen_t w = 0; w < W; ++w)
    code_word(out + w * 64, std::min<xlen_t>(64, N - w * 64), r, W, bits + w);
  for (int k = 0; k < r; ++k) counts[k] = and_popcount(bits + k * W, bits + k * W, W);
  return 0;
}

}  // namespace

char data_codes::code_column(int v, const int* x, const record_selection& rows) noexcept {
  const std::vector<xlen_t>& pick = rows.rows;
  xlen_t* counts = level_counts_[v].data();
  std::uint64_t* bits = bit_offset_[v] >= 0 ? bits_.get() + bit_offset_[v] : nullptr;
  if (wide_) return code_column_as(x, pick, N_, levels_[v], W_, words_.get() + v * N_, counts, bits);
  return code_column_as(x, pick, N_, levels_[v], W_, bytes_.get() + v * N_, counts, bits);
}

void data_codes::allocate() {
  for (int v = 0; v < n_; ++v) {
    if (levels_[v] < 1 || levels_[v] > 65536)
      throw invalid_argument("variable " + std::to_string(v + 1) +
                             " must have between 1 and 65536 levels");
    if (levels_[v] > 256) wide_ = true;
    max_levels_ = std::max(max_levels_, levels_[v]);
  }
  const xlen_t cells = static_cast<xlen_t>(n_) * N_;
  if (wide_) words_.reset(new std::uint16_t[cells]);
  else bytes_.reset(new std::uint8_t[cells]);
  W_ = (N_ + 63) / 64;
  bit_offset_.assign(n_, -1);
  xlen_t offset = 0;
  for (int v = 0; v < n_; ++v) {
    if (levels_[v] <= bit_set_levels) {
      bit_offset_[v] = offset;
      offset += levels_[v] * W_;
    }
  }
  bits_.reset(new std::uint64_t[offset]);
  level_counts_.assign(n_, {});
  for (int v = 0; v < n_; ++v) level_counts_[v].assign(levels_[v], 0);
}

void incomplete_values::complete_records(const std::vector<int>& vars,
                                         record_selection& out) const {
  out.all = false;
  std::vector<xlen_t>& rows = out.rows;
  rows.clear();
  for (xlen_t i = 0; i < N; ++i) {
    bool whole = true;
    for (std::size_t k = 0; whole && k < vars.size(); ++k) whole = !std::isnan(columns[vars[k]][i]);
    if (whole) rows.push_back(i);
  }
}

namespace {
// Columns up to this many get their cross-products as dot products.
constexpr int small_cross = 32;
// The sum of a[i] (times b[i] with `product`) over m values, in four
// running sums so that the loop pipelines.
double sum4(const double* a, const double* b, xlen_t m, bool product) noexcept {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  xlen_t k = 0;
  if (product) {
    for (; k + 4 <= m; k += 4) {
      s0 += a[k] * b[k];
      s1 += a[k + 1] * b[k + 1];
      s2 += a[k + 2] * b[k + 2];
      s3 += a[k + 3] * b[k + 3];
    }
    for (; k < m; ++k) s0 += a[k] * b[k];
  } else {
    for (; k + 4 <= m; k += 4) {
      s0 += a[k];
      s1 += a[k + 1];
      s2 += a[k + 2];
      s3 += a[k + 3];
    }
    for (; k < m; ++k) s0 += a[k];
  }
  return (s0 + s1) + (s2 + s3);
}
}  // namespace

gaussian_data::gaussian_data(const std::vector<const double*>& columns, xlen_t length,
                             const record_selection& rows) {
  n_ = static_cast<int>(columns.size());
  const std::vector<xlen_t>& pick = rows.rows;
  N_ = rows.size(length);
  if (N_ > INT_MAX) throw invalid_argument("too many records for a Gaussian network");
  // Centred copy, column by column, then the cross-products.
  std::vector<double> X(static_cast<std::size_t>(N_) * n_);
  for (int v = 0; v < n_; ++v) {
    const double* x = columns[v];
    double* out = X.data() + static_cast<std::size_t>(v) * N_;
    for (xlen_t i = 0; i < N_; ++i) out[i] = x[pick.empty() ? i : pick[i]];
    const double mean = sum4(out, out, N_, false) / static_cast<double>(N_);
    means_.push_back(mean);
    for (xlen_t i = 0; i < N_; ++i) out[i] -= mean;
  }
  if (n_ > dense_cross) {
    diagonal_.resize(static_cast<std::size_t>(n_));
    for (int v = 0; v < n_; ++v) {
      const double* x = X.data() + static_cast<std::size_t>(v) * N_;
      diagonal_[v] = sum4(x, x, N_, true);
    }
    X_ = std::move(X);
    return;
  }
  C_.assign(static_cast<std::size_t>(n_) * n_, 0.0);
  if (n_ == 0 || N_ == 0) return;
  if (n_ <= small_cross) {
    // Few columns: plain dot products beat the reference BLAS's rank-N update.
    for (int j = 0; j < n_; ++j)
      for (int i = 0; i <= j; ++i)
        C_[static_cast<std::size_t>(j) * n_ + i] = C_[static_cast<std::size_t>(i) * n_ + j] =
            sum4(X.data() + static_cast<std::size_t>(i) * N_, X.data() + static_cast<std::size_t>(j) * N_, N_, true);
    return;
  }
  const int N = static_cast<int>(N_), n = n_;
  const double one = 1.0, zero = 0.0;
  F77_CALL(dsyrk)("U", "T", &n, &N, &one, X.data(), &N, &zero, C_.data(), &n FCONE FCONE);
  for (int j = 0; j < n_; ++j)
    for (int i = j + 1; i < n_; ++i) C_[static_cast<std::size_t>(j) * n_ + i] = C_[static_cast<std::size_t>(i) * n_ + j];
}

void gaussian_data::crosses(int x, const int* ys, std::size_t count, double* out) const noexcept {
  for (std::size_t k = 0; k < count; ++k) out[k] = x == ys[k] ? diagonal_[x] : dot(x, ys[k]);
}

double gaussian_data::dot(int i, int j) const noexcept {
  return sum4(X_.data() + static_cast<std::size_t>(i) * N_, X_.data() + static_cast<std::size_t>(j) * N_,
              N_, true);
}

namespace {
// b solving A b = r (A k x k, column-major, positive definite) by
// Cholesky; false when a pivot is at most 1e-10 of A's largest diagonal.
bool solve_normal(std::vector<double> A, const std::vector<double>& r, std::size_t k,
                  std::vector<double>& b) {
  double largest = 0;
  for (std::size_t i = 0; i < k; ++i) largest = std::max(largest, A[i * k + i]);
  // A's lower triangle becomes L, with A = L L'.
  for (std::size_t j = 0; j < k; ++j) {
    double d = A[j * k + j];
    for (std::size_t l = 0; l < j; ++l) d -= A[l * k + j] * A[l * k + j];
    if (!(d > 1e-10 * largest)) return false;
    const double root = std::sqrt(d);
    A[j * k + j] = root;
    for (std::size_t i = j + 1; i < k; ++i) {
      double e = A[j * k + i];
      for (std::size_t l = 0; l < j; ++l) e -= A[l * k + i] * A[l * k + j];
      A[j * k + i] = e / root;
    }
  }
  b.assign(r.begin(), r.end());
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t l = 0; l < i; ++l) b[i] -= A[l * k + i] * b[l];
    b[i] /= A[i * k + i];
  }
  for (std::size_t i = k; i-- > 0;) {
    for (std::size_t l = i + 1; l < k; ++l) b[i] -= A[i * k + l] * b[l];
    b[i] /= A[i * k + i];
  }
  return true;
}
}  // namespace

regression_fit fit_regression(const gaussian_data& data, int v, const std::vector<int>& parents) {
  const std::size_t k = parents.size();
  regression_fit out;
  std::vector<double> A(k * k), r(k), b;
  for (std::size_t j = 0; j < k; ++j) {
    r[j] = data.cross(parents[j], v);
    for (std::size_t i = 0; i < k; ++i) A[j * k + i] = data.cross(parents[i], parents[j]);
  }
  if (!solve_normal(A, r, k, b)) {
    out.collinear = true;
    return out;
  }
  double rss = data.cross(v, v), intercept = data.mean(v);
  for (std::size_t i = 0; i < k; ++i) {
    rss -= b[i] * r[i];
    intercept -= b[i] * data.mean(parents[i]);
  }
  out.coefficients.push_back(intercept);
  out.coefficients.insert(out.coefficients.end(), b.begin(), b.end());
  out.sd = std::sqrt(std::max(rss, 0.0) / (static_cast<double>(data.N()) - static_cast<double>(k) - 1));
  return out;
}

std::vector<regression_fit> fit_grouped(const double* y, const std::vector<const double*>& x,
                                        const int* config, int configs, xlen_t N) {
  const std::size_t k = x.size(), m = k + 1, K = static_cast<std::size_t>(configs);
  std::vector<double> n(K, 0.0), means(K * m, 0.0), cross(K * m * m, 0.0), z(m);
  std::vector<const double*> cols(x);
  cols.push_back(y);
  for (xlen_t i = 0; i < N; ++i) {
    const std::size_t c = static_cast<std::size_t>(config[i]);
    n[c] += 1;
    double* mu = means.data() + c * m;
    for (std::size_t j = 0; j < m; ++j) mu[j] += cols[j][i];
  }
  for (std::size_t c = 0; c < K; ++c)
    for (std::size_t j = 0; j < m; ++j)
      if (n[c] > 0) means[c * m + j] /= n[c];
  // Within each configuration, the cross-products of the centred values.
  for (xlen_t i = 0; i < N; ++i) {
    const std::size_t c = static_cast<std::size_t>(config[i]);
    const double* mu = means.data() + c * m;
    for (std::size_t j = 0; j < m; ++j) z[j] = cols[j][i] - mu[j];
    double* C = cross.data() + c * m * m;
    for (std::size_t j = 0; j < m; ++j)
      for (std::size_t l = 0; l <= j; ++l) C[j * m + l] += z[j] * z[l];
  }
  std::vector<regression_fit> out(K);
  std::vector<double> A(k * k), r(k), b;
  for (std::size_t c = 0; c < K; ++c) {
    if (n[c] <= static_cast<double>(k) + 1) continue;  // no residual variance to estimate
    const double* C = cross.data() + c * m * m;
    auto at = [&](std::size_t i, std::size_t j) { return i >= j ? C[i * m + j] : C[j * m + i]; };
    for (std::size_t j = 0; j < k; ++j) {
      r[j] = at(k, j);
      for (std::size_t i = 0; i < k; ++i) A[j * k + i] = at(i, j);
    }
    if (!solve_normal(A, r, k, b)) {
      out[c].collinear = true;
      continue;
    }
    double rss = at(k, k), intercept = means[c * m + k];
    for (std::size_t i = 0; i < k; ++i) {
      rss -= b[i] * r[i];
      intercept -= b[i] * means[c * m + i];
    }
    out[c].coefficients.push_back(intercept);
    out[c].coefficients.insert(out[c].coefficients.end(), b.begin(), b.end());
    out[c].sd = std::sqrt(std::max(rss, 0.0) / (n[c] - static_cast<double>(k) - 1));
  }
  return out;
}

namespace {

template <bool Write>
inline xlen_t and_loop(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* out,
                         xlen_t w) noexcept {
  xlen_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
  xlen_t k = 0;
  for (; k + 4 <= w; k += 4) {
    const std::uint64_t x0 = a[k] & b[k], x1 = a[k + 1] & b[k + 1];
    const std::uint64_t x2 = a[k + 2] & b[k + 2], x3 = a[k + 3] & b[k + 3];
    if (Write) {
      out[k] = x0;
      out[k + 1] = x1;
      out[k + 2] = x2;
      out[k + 3] = x3;
    }
    c0 += __builtin_popcountll(x0);
    c1 += __builtin_popcountll(x1);
    c2 += __builtin_popcountll(x2);
    c3 += __builtin_popcountll(x3);
  }
  for (; k < w; ++k) {
    const std::uint64_t x = a[k] & b[k];
    if (Write) out[k] = x;
    c0 += __builtin_popcountll(x);
  }
  return c0 + c1 + c2 + c3;
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same loops with the processor's popcount instruction, which a
// portable build does not assume. Counting spends half a search here: the
// loop starts on a cache line of its own, wherever the rest of the code
// puts the function (placed astride two lines, searches ran about 5%
// slower).
template <bool Write>
__attribute__((target("popcnt"), aligned(64))) xlen_t and_loop_popcnt(const std::uint64_t* a,
                                                           const std::uint64_t* b,
                                                           std::uint64_t* out,
                                                           xlen_t w) noexcept {
  return and_loop<Write>(a, b, out, w);
}
inline bool has_popcnt() noexcept {
  static const bool yes = __builtin_cpu_supports("popcnt");
  return yes;
}
#define TARNWICK_POPCNT 1
#endif

#if defined(TARNWICK_AVX2)
// Four words at a time: each byte's bits counted by a nibble table
// (vpshufb), the bytes summed into 64-bit lanes (vpsadbw); about twice the
// words a cycle of the popcount instruction, which takes one at a time.
template <bool Write>
__attribute__((target("avx2,popcnt"), aligned(64))) xlen_t and_loop_avx2(
    const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* out, xlen_t w) noexcept {
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1,
                                         2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low = _mm256_set1_epi8(0x0f);
  __m256i total = _mm256_setzero_si256();
  xlen_t k = 0;
  for (; k + 4 <= w; k += 4) {
    const __m256i x = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k)));
    if (Write) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), x);
    const __m256i bytes = _mm256_add_epi8(
        _mm256_shuffle_epi8(table, _mm256_and_si256(x, low)),
        _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), low)));
    total = _mm256_add_epi64(total, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
  }
  alignas(32) std::uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total);
  xlen_t c = static_cast<xlen_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
  for (; k < w; ++k) {
    const std::uint64_t x = a[k] & b[k];
    if (Write) out[k] = x;
    c += __builtin_popcountll(x);
  }
  return c;
}
#endif

}  // namespace

xlen_t and_count(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* out,
                   xlen_t w) noexcept {
#if defined(TARNWICK_AVX2)
  if (has_avx2()) return and_loop_avx2<true>(a, b, out, w);
#endif
#if defined(TARNWICK_POPCNT)
  if (has_popcnt()) return and_loop_popcnt<true>(a, b, out, w);
#endif
  return and_loop<true>(a, b, out, w);
}

xlen_t and_popcount(const std::uint64_t* a, const std::uint64_t* b, xlen_t w) noexcept {
#if defined(TARNWICK_AVX2)
  if (has_avx2()) return and_loop_avx2<false>(a, b, nullptr, w);
#endif
#if defined(TARNWICK_POPCNT)
  if (has_popcnt()) return and_loop_popcnt<false>(a, b, nullptr, w);
#endif
  return and_loop<false>(a, b, nullptr, w);
}

namespace {
// Tables up to this many cells are counted in four copies (see
// family_counts): they stay in the first-level cache.
constexpr std::size_t small_table_cells = 1024;
}  // namespace

void check_level_codes(const std::vector<const int*>& columns, const std::vector<int>& levels,
                       xlen_t N) {
  for (std::size_t u = 0; u < columns.size(); ++u) {
    const int* x = columns[u];
    // One unsigned comparison a code (NA and codes below 1 wrap to large
    // values), or-ed together so that the loop has no branch.
    // No code is valid without a level (and r - 1 below would wrap).
    if (levels[u] < 1) throw invalid_argument("column " + std::to_string(u + 1) + " has no levels");
    const unsigned r = static_cast<unsigned>(levels[u]);
    unsigned bad = 0;
    xlen_t i = 0;
#if defined(__SSE2__)
    // Four codes at once: SSE2 compares signed, so both sides are moved
    // by 2^31 to compare as unsigned.
    const __m128i shift = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i one = _mm_set1_epi32(1);
    const __m128i top = _mm_set1_epi32(static_cast<int>((r - 1u) ^ 0x80000000u));
    __m128i any = _mm_setzero_si128();
    for (; i + 4 <= N; i += 4) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
      const __m128i moved = _mm_xor_si128(_mm_sub_epi32(c, one), shift);
      any = _mm_or_si128(any, _mm_cmpgt_epi32(moved, top));
    }
    bad = static_cast<unsigned>(_mm_movemask_epi8(any));
#endif
    for (; i < N; ++i) bad |= static_cast<unsigned>(x[i]) - 1u >= r;
    if (bad)
      throw invalid_argument("column " + std::to_string(u + 1) + " has a code outside its " +
                             std::to_string(levels[u]) + " levels");
  }
}

std::vector<double> family_counts(const std::vector<const int*>& columns,
                                  const std::vector<int>& levels, xlen_t N, int v,
                                  const std::vector<int>& parents, double max_cells) {
  double size = levels[v];
  for (int u : parents) size *= levels[u];
  if (size > max_cells)
    throw invalid_argument("the table of node " + std::to_string(v + 1) + " would have " +
                           std::to_string(static_cast<long long>(size)) + " cells");
  std::vector<double> out(static_cast<std::size_t>(size), 0.0);
  // The family's columns and strides, the node first; codes are 1-based.
  const std::size_t m = parents.size() + 1;
  std::vector<const int*> x(m);
  std::vector<xlen_t> stride(m);
  xlen_t s = 1, base = 0;
  for (std::size_t k = 0; k < m; ++k) {
    const int u = k == 0 ? v : parents[k - 1];
    x[k] = columns[u];
    stride[k] = s;
    base += s;
    s *= levels[u];
  }
  // Records one after another often fall in the same cell, and each
  // increment would wait for the one before; four copies of a small table,
  // record i counted in copy i % 4, keep them apart.
  const std::size_t cells = out.size();
  const int copies = cells <= small_table_cells ? 4 : 1;
  std::vector<std::uint64_t> counts(cells * copies, 0);
  std::uint64_t* c = counts.data();
  auto count = [&](auto cell_of) {
    xlen_t i = 0;
    if (copies == 4)
      for (; i + 4 <= N; i += 4) {
        ++c[cell_of(i)];
        ++c[cells + cell_of(i + 1)];
        ++c[2 * cells + cell_of(i + 2)];
        ++c[3 * cells + cell_of(i + 3)];
      }
    for (; i < N; ++i) ++c[cell_of(i)];
  };
  const int* x0 = x[0];
  // Families of up to three nodes, the most common, without the inner loop.
  switch (m) {
    case 1:
      count([&](xlen_t i) { return x0[i] - base; });
      break;
    case 2: {
      const int* x1 = x[1];
      const xlen_t s1 = stride[1];
      count([&](xlen_t i) { return x0[i] + s1 * x1[i] - base; });
      break;
    }
    case 3: {
      const int *x1 = x[1], *x2 = x[2];
      const xlen_t s1 = stride[1], s2 = stride[2];
      count([&](xlen_t i) { return x0[i] + s1 * x1[i] + s2 * x2[i] - base; });
      break;
    }
    case 4: {
      const int *x1 = x[1], *x2 = x[2], *x3 = x[3];
      const xlen_t s1 = stride[1], s2 = stride[2], s3 = stride[3];
      count([&](xlen_t i) { return x0[i] + s1 * x1[i] + s2 * x2[i] + s3 * x3[i] - base; });
      break;
    }
    default: {
      // Larger families: the cells column by column, each pass one that
      // vectorises, then the counting.
      std::vector<xlen_t> cell(N, -base);
      for (std::size_t k = 0; k < m; ++k) {
        const int* xk = x[k];
        const xlen_t sk = stride[k];
        for (xlen_t i = 0; i < N; ++i) cell[i] += sk * xk[i];
      }
      const xlen_t* at = cell.data();
      count([at](xlen_t i) { return at[i]; });
    }
  }
  for (int k = 0; k < copies; ++k)
    for (std::size_t cell = 0; cell < cells; ++cell) out[cell] += c[k * cells + cell];
  return out;
}

xlen_t conditional_table(std::vector<double>& counts, int r, bool bayes, double alpha) {
  xlen_t unseen = 0;
  for (std::size_t row = 0; row < counts.size(); row += r) {
    double seen = 0;
    for (int k = 0; k < r; ++k) seen += counts[row + k];
    if (seen == 0) ++unseen;
    if (bayes) {
      for (int k = 0; k < r; ++k) counts[row + k] = (counts[row + k] + alpha) / (seen + r * alpha);
    } else if (seen == 0) {
      for (int k = 0; k < r; ++k) counts[row + k] = 1.0 / r;
    } else {
      for (int k = 0; k < r; ++k) counts[row + k] /= seen;
    }
  }
  return unseen;
}

}  // namespace tarnwick
