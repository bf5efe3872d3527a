// Candidate arcs: scans of an adjacency matrix that list node pairs as an
// arc list (k x 2: from, to; 0-based), rows ordered by from then to index.
#ifndef TARNWICK_CANDIDATES_H
#define TARNWICK_CANDIDATES_H

#include "boundary.h"

#include <cstdint>
#include <vector>

namespace tarnwick {

// The pairs a scan found, one bit per cell, row-major, so that the arc
// list can be counted first and then filled in row order.
class pair_mask {
 public:
  pair_mask(int nrow, int ncol);
  int nrow() const noexcept { return nrow_; }
  // A matrix without columns has rows of no words: data() + 0 is fine
  // where bits_[0] would not be.
  std::uint64_t* row(int i) noexcept { return bits_.data() + static_cast<size_t>(i) * words_; }
  const std::uint64_t* row(int i) const noexcept {
    return bits_.data() + static_cast<size_t>(i) * words_;
  }
  int words() const noexcept { return words_; }
  void set(int i, int j, bool on) noexcept {
    std::uint64_t& w = row(i)[j >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (j & 63);
    w = on ? (w | bit) : (w & ~bit);
  }
  R_xlen_t count() const noexcept;

 private:
  int nrow_, words_;
  std::vector<std::uint64_t> bits_;
};

// The arc list of the pairs set in `mask`, in row-major order.
numeric_matrix arc_list_of(const pair_mask& mask);

// Off-diagonal cells (i, j) of a column-major nrow x ncol matrix that
// equal 0.0 (or -0.0).
void mark_zero_cells(const double* a, int nrow, int ncol, pair_mask& mask);

// Pairs i != j of an n x n matrix whose cells a(i, j), a(j, i) are both 0.0.
void mark_unconnected(const double* a, int n, pair_mask& mask);

// Pairs i != j with a(i, j) == 1.0 and a(j, i) == 0.0.
void mark_one_way(const double* a, int n, pair_mask& mask);

// Clears both directions of each pair (f, t) of the k x 2 arc list
// `impossible`, indices already checked to lie in the mask.
void keep_out(const double* impossible, R_xlen_t k, pair_mask& mask);

// Adjusts a one-way mask of `a` for cells (f, t) of the k x 2 arc list
// `cleared` read as 0.0; indices already checked to lie in [0, n).
void clear_cells(const double* a, int n, const double* cleared, R_xlen_t k,
                 pair_mask& mask);

}  // namespace tarnwick

// The entry points: each takes an adjacency matrix (and a k x 2 arc list of
// impossible pairs) and returns a new arc list; see R/candidates.R.
extern "C" SEXP what_is_impossible_bn(SEXP adjacency);
extern "C" SEXP what_to_add_bn(SEXP adjacency, SEXP impossible);
extern "C" SEXP what_to_delete_bn(SEXP adjacency);
extern "C" SEXP what_to_invert_bn(SEXP adjacency, SEXP impossible);

#endif
