#include "candidates.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick {

namespace {

// Tiles of 64 x 64 cells: each column of a tile becomes one 64-bit word
// (bit r for row r), and a bit transpose turns those into the row words of
// the mask. A tile and its mirror across the diagonal are read together,
// so every cell is read once.
constexpr int tile = 64;

inline std::uint64_t bit(bool on, int shift) noexcept {
  return static_cast<std::uint64_t>(on) << shift;
}

// Bits of rows 0..rows-1 of column x (rows <= 64): cells equal to 0.0 (and
// -0.0) in `zero`, cells equal to 1.0 in `one`; NaN is neither.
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
    o |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmpeq_pd(v, vo))) << i;
  }
#endif
  for (; i < rows; ++i) {
    z |= bit(x[i] == 0.0, i);
    o |= bit(x[i] == 1.0, i);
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

// Column words of the rows r0..r0+rows-1 of columns c0..c0+cols-1 of a
// column-major matrix, unused columns left empty.
struct tile_words {
  std::uint64_t zero[tile], one[tile];
  void read(const double* a, R_xlen_t stride, int r0, int rows, int c0, int cols) noexcept {
    // The columns of a tile lie a whole column apart, too far for the
    // hardware to see a stream: fetch a few columns ahead by hand.
    constexpr int ahead = 8;
    for (int c = 0; c < cols; ++c) {
      if (c + ahead < cols) {
        const char* next = reinterpret_cast<const char*>(a + (c0 + c + ahead) * stride + r0);
        for (int b = 0; b < rows * 8; b += 64) __builtin_prefetch(next + b);
      }
      column_bits(a + (c0 + c) * stride + r0, rows, zero[c], one[c]);
    }
    for (int c = cols; c < tile; ++c) zero[c] = one[c] = 0;
  }
};

// Sets bit (i, j) of `mask` for every pair i != j of the n x n matrix a
// with cell (i, j) passing the `first` test and cell (j, i) the `second`;
// OneWay: first is == 1.0, else == 0.0; second is always == 0.0.
template <bool OneWay>
void mark_pairs(const double* a, int n, pair_mask& mask) {
  const R_xlen_t stride = n;
  tile_words here, mirror;
  for (int I = 0; I < n; I += tile) {
    const int ni = std::min(tile, n - I);
    for (int J = I; J < n; J += tile) {
      const int nj = std::min(tile, n - J);
      here.read(a, stride, I, ni, J, nj);      // cells (i, j): column j, bit i
      if (J != I) mirror.read(a, stride, J, nj, I, ni);  // cells (j, i): column i, bit j
      const tile_words& back = J != I ? mirror : here;
      std::uint64_t rows[tile];
      std::copy(OneWay ? here.one : here.zero, (OneWay ? here.one : here.zero) + tile, rows);
      transpose64(rows);  // row i, bit j
      for (int i = 0; i < ni; ++i) mask.row(I + i)[J / tile] |= rows[i] & back.zero[i];
      if (J != I) {
        std::copy(OneWay ? mirror.one : mirror.zero, (OneWay ? mirror.one : mirror.zero) + tile, rows);
        transpose64(rows);  // row j, bit i
        for (int j = 0; j < nj; ++j) mask.row(J + j)[I / tile] |= rows[j] & here.zero[j];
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

}  // namespace

pair_mask::pair_mask(int nrow, int ncol)
    : nrow_(nrow),
      ncol_(ncol),
      words_((ncol + tile - 1) / tile),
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
  const R_xlen_t stride = nrow;
  tile_words words;
  for (int I = 0; I < nrow; I += tile) {
    const int ni = std::min(tile, nrow - I);
    for (int J = 0; J < ncol; J += tile) {
      words.read(a, stride, I, ni, J, std::min(tile, ncol - J));
      transpose64(words.zero);
      for (int i = 0; i < ni; ++i) mask.row(I + i)[J / tile] = words.zero[i];
    }
  }
  const int diagonal = std::min(nrow, ncol);
  for (int i = 0; i < diagonal; ++i) mask.set(i, i, false);
}

void mark_unconnected(const double* a, int n, pair_mask& mask) { mark_pairs<false>(a, n, mask); }

void mark_one_way(const double* a, int n, pair_mask& mask) { mark_pairs<true>(a, n, mask); }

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
  numeric_matrix a = numeric_matrix_arg(adjacency);
  numeric_matrix imp = numeric_matrix_arg(impossible);
  require_square(a);
  const int n = a.nrow();
  check_impossible(imp, n);
  pair_mask mask(n, n);
  mark_unconnected(a.data(), n, mask);
  // An impossible arc (f, t) keeps the pair out in both directions.
  const R_xlen_t k = imp.nrow();
  for (R_xlen_t r = 0; r < k; ++r) {
    const int f = static_cast<int>(imp.data()[r]);
    const int t = static_cast<int>(imp.data()[r + k]);
    mask.set(f, t, false);
    mask.set(t, f, false);
  }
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
  numeric_matrix a = numeric_matrix_arg(adjacency);
  numeric_matrix imp = numeric_matrix_arg(impossible);
  require_square(a);
  const int n = a.nrow();
  check_impossible(imp, n);
  pair_mask mask(n, n);
  mark_one_way(a.data(), n, mask);
  clear_cells(a.data(), n, imp.data(), imp.nrow(), mask);
  return arc_list_of(mask).release();
  END_RCPP
}
