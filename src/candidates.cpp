#include "candidates.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick {

namespace {

// The matrix is read in panels of 64 columns, each column top to bottom,
// so that reading streams through storage. Each 64-row piece of a column
// becomes one 64-bit word (bit r for row r), and a bit transpose of 64 such
// words gives the row words of the mask.
constexpr int tile = 64;

inline std::uint64_t bit(bool on, int shift) noexcept {
  return static_cast<std::uint64_t>(on) << shift;
}

// Bits of rows 0..rows-1 (rows <= 64) of column x: cells equal to 0.0 (and
// -0.0) in `zero`; with Ones, cells equal to 1.0 in `one`. NaN is neither.
template <bool Ones>
inline void column_bits(const double* x, int rows, std::uint64_t& zero,
                        std::uint64_t& one) noexcept {
  std::uint64_t z = 0, o = 0;
  int i = 0;
#if defined(__SSE2__)
  const __m128d vz = _mm_setzero_pd();
  const __m128d vo = _mm_set1_pd(1.0);
  for (; i + 2 <= rows; i += 2) {
    const __m128d v = _mm_loadu_pd(x + i);
    z |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmpeq_pd(v, vz))) << i;
    if (Ones) o |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmpeq_pd(v, vo))) << i;
  }
#endif
  for (; i < rows; ++i) {
    z |= bit(x[i] == 0.0, i);
    if (Ones) o |= bit(x[i] == 1.0, i);
  }
  zero = z;
  one = o;
}

// a[r] bit c becomes a[c] bit r.
void transpose64(std::uint64_t a[tile]) noexcept {
  std::uint64_t m = 0x00000000FFFFFFFFULL;
  for (int j = 32; j != 0; j >>= 1, m ^= (m << j)) {
    for (int k = 0; k < tile; k = ((k | j) + 1) & ~j) {
      const std::uint64_t t = ((a[k] >> j) ^ a[k | j]) & m;
      a[k] ^= t << j;
      a[k | j] ^= t;
    }
  }
}

// The words of `columns` consecutive columns of nrow rows starting at a,
// into zero[R * tile + c] and one[R * tile + c] for row block R, column c.
template <bool Ones>
void read_columns(const double* a, int nrow, int columns, int blocks, std::uint64_t* zero,
                  std::uint64_t* one) noexcept {
  for (int c = 0; c < columns; ++c) {
    const double* col = a + c * static_cast<R_xlen_t>(nrow);
    for (int R = 0; R < blocks; ++R) {
      const size_t w = static_cast<size_t>(R) * tile + c;
      column_bits<Ones>(col + R * tile, std::min(tile, nrow - R * tile), zero[w], one[w]);
    }
  }
}

#if defined(TARNWICK_AVX2)
// The same, four cells to a comparison, for processors that have AVX2.
template <bool Ones>
__attribute__((target("avx2"))) void read_columns_avx2(const double* a, int nrow, int columns,
                                                       int blocks, std::uint64_t* zero,
                                                       std::uint64_t* one) noexcept {
  const __m256d vz = _mm256_setzero_pd();
  const __m256d vo = _mm256_set1_pd(1.0);
  for (int c = 0; c < columns; ++c) {
    const double* col = a + c * static_cast<R_xlen_t>(nrow);
    for (int R = 0; R < blocks; ++R) {
      const double* x = col + R * tile;
      const int rows = std::min(tile, nrow - R * tile);
      std::uint64_t z = 0, o = 0;
      int i = 0;
      for (; i + 4 <= rows; i += 4) {
        const __m256d v = _mm256_loadu_pd(x + i);
        z |= static_cast<std::uint64_t>(_mm256_movemask_pd(_mm256_cmp_pd(v, vz, _CMP_EQ_OQ))) << i;
        if (Ones) {
          o |= static_cast<std::uint64_t>(_mm256_movemask_pd(_mm256_cmp_pd(v, vo, _CMP_EQ_OQ)))
               << i;
        }
      }
      for (; i < rows; ++i) {
        z |= bit(x[i] == 0.0, i);
        if (Ones) o |= bit(x[i] == 1.0, i);
      }
      const size_t w = static_cast<size_t>(R) * tile + c;
      zero[w] = z;
      one[w] = o;
    }
  }
}
#endif

// The words of one panel of an nrow-row matrix: word [R * tile + c] holds
// row block R of the panel's column c; columns past the panel's end stay 0.
class panel {
 public:
  explicit panel(int nrow) : nrow_(nrow), blocks_(static_cast<int>((static_cast<R_xlen_t>(nrow) + tile - 1) / tile)),
        zero_(static_cast<size_t>(blocks_) * tile), one_(static_cast<size_t>(blocks_) * tile) {}
  int blocks() const noexcept { return blocks_; }
  int rows_in(int R) const noexcept { return std::min(tile, nrow_ - R * tile); }
  const std::uint64_t* zero(int R) const noexcept { return &zero_[static_cast<size_t>(R) * tile]; }
  const std::uint64_t* one(int R) const noexcept { return &one_[static_cast<size_t>(R) * tile]; }

  template <bool Ones>
  void read(const double* a, R_xlen_t first_column, int columns) noexcept {
    std::fill(zero_.begin(), zero_.end(), 0);
    std::fill(one_.begin(), one_.end(), 0);
    const double* first = a + first_column * static_cast<R_xlen_t>(nrow_);
#if defined(TARNWICK_AVX2)
    if (has_avx2()) {
      read_columns_avx2<Ones>(first, nrow_, columns, blocks_, zero_.data(), one_.data());
      return;
    }
#endif
    read_columns<Ones>(first, nrow_, columns, blocks_, zero_.data(), one_.data());
  }

 private:
  int nrow_, blocks_;
  std::vector<std::uint64_t> zero_, one_;
};

// Sets bit (i, j) of `mask` for every pair i != j of the n x n matrix a
// whose cell (i, j) passes the first test (OneWay: == 1.0, else == 0.0) and
// whose cell (j, i) equals 0.0. The two cells of a pair lie in different
// panels: the mask word of the later panel's tile is written first with one
// half of the test and finished with the other half.
template <bool OneWay>
void mark_pairs(const double* a, int n, pair_mask& mask) {
  panel words(n);
  std::uint64_t t[tile];
  for (int P = 0; P < words.blocks(); ++P) {
    const int c0 = P * tile;
    const int nc = std::min(tile, n - c0);
    words.read<OneWay>(a, c0, nc);
    for (int R = 0; R < words.blocks(); ++R) {
      const int r0 = R * tile;
      const int nr = words.rows_in(R);
      const std::uint64_t* first = OneWay ? words.one(R) : words.zero(R);
      const std::uint64_t* zero = words.zero(R);
      std::copy(first, first + tile, t);
      transpose64(t);  // t[r] bit c: first test of cell (r0 + r, c0 + c)
      if (R < P) {
        for (int r = 0; r < nr; ++r) mask.row(r0 + r)[P] &= t[r];
        for (int c = 0; c < nc; ++c) mask.row(c0 + c)[R] &= zero[c];
      } else if (R > P) {
        for (int r = 0; r < nr; ++r) mask.row(r0 + r)[P] = t[r];
        for (int c = 0; c < nc; ++c) mask.row(c0 + c)[R] = zero[c];
      } else {
        for (int r = 0; r < nr; ++r) mask.row(r0 + r)[P] = t[r] & zero[r];
      }
    }
  }
  for (int i = 0; i < n; ++i) mask.set(i, i, false);
}

std::string node_range(int n) {
  return n == 0 ? "`adjacency` has no nodes"
                : "`adjacency` has nodes 0 to " + std::to_string(n - 1) + " only";
}

void require_square(const numeric_matrix& a) {
  if (a.nrow() != a.ncol()) {
    throw invalid_argument("`adjacency` must be square, but it has " +
                           counted(a.nrow(), "row") + " and " + counted(a.ncol(), "column"));
  }
}

// Checks every node index of the impossible list against n nodes.
void check_impossible(const numeric_matrix& impossible, int n) {
  require_arc_columns(impossible, "impossible");
  const R_xlen_t k = impossible.nrow();
  const double* v = impossible.data();
  for (R_xlen_t r = 0; r < k; ++r) {
    for (int c = 0; c < 2; ++c) {
      const double x = v[r + c * k];
      if (!index_in_range(x, n)) bad_node_index("impossible", r + 1, c + 1, x, node_range(n));
    }
  }
}

// The arguments of the scans that take an impossible list: both converted
// in order, then the adjacency matrix checked square and the list's node
// indices checked against it.
struct square_and_list {
  square_and_list(SEXP adjacency, SEXP impossible)
      : a(numeric_matrix_arg(adjacency)), imp(numeric_matrix_arg(impossible)), n(a.nrow()) {
    require_square(a);
    check_impossible(imp, n);
  }
  numeric_matrix a, imp;
  int n;
};

}  // namespace

pair_mask::pair_mask(int nrow, int ncol)
    : nrow_(nrow),
      words_(static_cast<int>((static_cast<R_xlen_t>(ncol) + tile - 1) / tile)),
      bits_(static_cast<size_t>(nrow) * static_cast<size_t>(words_), 0) {}

R_xlen_t pair_mask::count() const noexcept {
  R_xlen_t k = 0;
  for (std::uint64_t w : bits_) k += __builtin_popcountll(w);
  return k;
}

numeric_matrix arc_list_of(const pair_mask& mask) {
  return make_arc_list(mask.count(), [&mask](double* from, double* to) {
    R_xlen_t p = 0;
    for (int i = 0; i < mask.nrow(); ++i) {
      const std::uint64_t* w = mask.row(i);
      const double di = i;
      for (int b = 0; b < mask.words(); ++b) {
        const int base = b * tile;
        for (std::uint64_t bits = w[b]; bits != 0; bits &= bits - 1) {
          from[p] = di;
          to[p] = base + __builtin_ctzll(bits);
          ++p;
        }
      }
    }
  });
}

void mark_zero_cells(const double* a, int nrow, int ncol, pair_mask& mask) {
  panel words(nrow);
  std::uint64_t t[tile];
  // Panel starts run in R_xlen_t: a matrix one row high may have nearly
  // 2^31 columns, and c0 + tile must not wrap.
  for (R_xlen_t c0 = 0; c0 < ncol; c0 += tile) {
    words.read<false>(a, c0, static_cast<int>(std::min<R_xlen_t>(tile, ncol - c0)));
    const int P = static_cast<int>(c0 / tile);
    for (int R = 0; R < words.blocks(); ++R) {
      std::copy(words.zero(R), words.zero(R) + tile, t);
      transpose64(t);
      for (int r = 0; r < words.rows_in(R); ++r) mask.row(R * tile + r)[P] = t[r];
    }
  }
  const int diagonal = std::min(nrow, ncol);
  for (int i = 0; i < diagonal; ++i) mask.set(i, i, false);
}

void mark_unconnected(const double* a, int n, pair_mask& mask) { mark_pairs<false>(a, n, mask); }

void mark_one_way(const double* a, int n, pair_mask& mask) { mark_pairs<true>(a, n, mask); }

void keep_out(const double* impossible, R_xlen_t k, pair_mask& mask) {
  for (R_xlen_t r = 0; r < k; ++r) {
    const int f = static_cast<int>(impossible[r]);
    const int t = static_cast<int>(impossible[r + k]);
    mask.set(f, t, false);
    mask.set(t, f, false);
  }
}

void clear_cells(const double* a, int n, const double* cleared, R_xlen_t k,
                 pair_mask& mask) {
  const R_xlen_t stride = n;
  // With (f, t) read as 0.0, the pair (t, f) is one-way exactly when its
  // own cell is 1.0 and not cleared as well; the second pass settles that.
  for (R_xlen_t r = 0; r < k; ++r) {
    const int f = static_cast<int>(cleared[r]);
    const int t = static_cast<int>(cleared[r + k]);
    if (f != t) mask.set(t, f, a[t + f * stride] == 1.0);
  }
  for (R_xlen_t r = 0; r < k; ++r) {
    const int f = static_cast<int>(cleared[r]);
    const int t = static_cast<int>(cleared[r + k]);
    if (f != t) mask.set(f, t, false);
  }
}

}  // namespace tarnwick

using namespace tarnwick;

extern "C" SEXP what_is_impossible_bn(SEXP adjacency) {
  BEGIN_RCPP
  numeric_matrix a = numeric_matrix_arg(adjacency);
  pair_mask mask(a.nrow(), a.ncol());
  mark_zero_cells(a.data(), a.nrow(), a.ncol(), mask);
  return arc_list_of(mask).release();
  END_RCPP
}

extern "C" SEXP what_to_add_bn(SEXP adjacency, SEXP impossible) {
  BEGIN_RCPP
  square_and_list args(adjacency, impossible);
  pair_mask mask(args.n, args.n);
  mark_unconnected(args.a.data(), args.n, mask);
  keep_out(args.imp.data(), args.imp.nrow(), mask);
  return arc_list_of(mask).release();
  END_RCPP
}

extern "C" SEXP what_to_delete_bn(SEXP adjacency) {
  BEGIN_RCPP
  numeric_matrix a = numeric_matrix_arg(adjacency);
  require_square(a);
  pair_mask mask(a.nrow(), a.nrow());
  mark_one_way(a.data(), a.nrow(), mask);
  return arc_list_of(mask).release();
  END_RCPP
}

extern "C" SEXP what_to_invert_bn(SEXP adjacency, SEXP impossible) {
  BEGIN_RCPP
  square_and_list args(adjacency, impossible);
  pair_mask mask(args.n, args.n);
  mark_one_way(args.a.data(), args.n, mask);
  clear_cells(args.a.data(), args.n, args.imp.data(), args.imp.nrow(), mask);
  return arc_list_of(mask).release();
  END_RCPP
}
