#include "candidates.h"

#include <algorithm>

namespace tarnwick {

namespace {

// Square tiles of 64 x 64 cells: a tile and its mirror image across the
// diagonal both stay in cache while their mask words are built.
constexpr int tile = 64;

inline std::uint64_t bit(bool on, int shift) noexcept {
  return static_cast<std::uint64_t>(on) << shift;
}

// Sets bit (i, j) of `mask` to test(a(i, j), a(j, i)) for every i != j of
// the n x n matrix a, reading each cell once.
template <class Test>
void mark_pairs(const double* a, int n, Test test, pair_mask& mask) {
  const R_xlen_t stride = n;
  for (int I = 0; I < n; I += tile) {
    const int ie = std::min(I + tile, n);
    for (int J = I; J < n; J += tile) {
      const int je = std::min(J + tile, n);
      std::uint64_t wi[tile] = {};
      for (int j = J; j < je; ++j) {
        const double* col_j = a + j * stride;
        const double* row_j = a + j;
        // On the diagonal tile the pairs i < j cover both triangles.
        const int iend = J == I ? j : ie;
        std::uint64_t wj = 0;
        for (int i = I; i < iend; ++i) {
          const double x = col_j[i];
          const double y = row_j[i * stride];
          wi[i - I] |= bit(test(x, y), j - J);
          wj |= bit(test(y, x), i - I);
        }
        mask.row(j)[I / tile] |= wj;
      }
      for (int i = I; i < ie; ++i) mask.row(i)[J / tile] |= wi[i - I];
    }
  }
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
  for (int I = 0; I < nrow; I += tile) {
    const int ie = std::min(I + tile, nrow);
    for (int J = 0; J < ncol; J += tile) {
      const int je = std::min(J + tile, ncol);
      std::uint64_t wi[tile] = {};
      for (int j = J; j < je; ++j) {
        const double* col_j = a + j * stride;
        for (int i = I; i < ie; ++i) wi[i - I] |= bit(col_j[i] == 0.0, j - J);
      }
      for (int i = I; i < ie; ++i) mask.row(i)[J / tile] = wi[i - I];
    }
  }
  const int diagonal = std::min(nrow, ncol);
  for (int i = 0; i < diagonal; ++i) mask.set(i, i, false);
}

void mark_unconnected(const double* a, int n, pair_mask& mask) {
  mark_pairs(a, n, [](double x, double y) { return (x == 0.0) & (y == 0.0); }, mask);
}

void mark_one_way(const double* a, int n, pair_mask& mask) {
  mark_pairs(a, n, [](double x, double y) { return (x == 1.0) & (y == 0.0); }, mask);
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
