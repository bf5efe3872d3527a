// The change table of a search: for every ordered pair (f, t) that has a
// cell the change in score of the move that touches f -> t (deleting the
// arc when present, adding it when absent, -inf where not allowed), an
// upper bound on each row's addition gains, and the choice of the best
// allowed move. A reversal of f -> t gains gain(f, t) + gain(t, f). Every
// pair has a cell (dense), or only the pairs of a restricted search, each
// node's candidate parents (sparse), so that memory grows with the
// candidates. Never touches R.
//
// Moves are weighed in one fixed order, and a later move replaces the best
// so far only when it gains more by a margin of 1e-9 times the score:
// additions, then deletions, then reversals, each by from node and then by
// to node (0-based column order).
#ifndef TARNWICK_CHANGE_TABLE_H
#define TARNWICK_CHANGE_TABLE_H

#include "network.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

namespace tarnwick {

// Which cells a change table has: every ordered pair, f * n + t (dense),
// or for each column t the rows listed for it, stored row after row in
// column order (sparse). A pair without a cell never holds a move.
class cell_layout {
 public:
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  explicit cell_layout(int n) : n_(n), dense_(true) {}
  // rows[t]: the rows f of column t, sorted, distinct, none equal to t.
  cell_layout(int n, const std::vector<std::vector<int>>& rows);

  int n() const noexcept { return n_; }
  bool dense() const noexcept { return dense_; }
  std::size_t cells() const noexcept {
    return dense_ ? static_cast<std::size_t>(n_) * n_ : row_columns_.size();
  }
  // The cell of (f, t), or none.
  std::size_t find(int f, int t) const noexcept;
  // Sparse: row f's cells are row_begin(f) .. row_begin(f + 1) - 1, for the
  // columns row_columns() holds at the same places.
  std::size_t row_begin(int f) const noexcept { return row_start_[f]; }
  const int* row_columns() const noexcept { return row_columns_.data(); }
  // Sparse: the rows of column t, in order, and their cells.
  const std::vector<int>& column_rows(int t) const noexcept { return column_rows_[t]; }
  const std::vector<std::size_t>& column_cells(int t) const noexcept { return column_cells_[t]; }

 private:
  int n_;
  bool dense_;
  std::vector<std::size_t> row_start_;
  std::vector<int> row_columns_;
  std::vector<std::vector<int>> column_rows_;
  std::vector<std::vector<std::size_t>> column_cells_;
};

// The gain of a cell that holds no allowed move.
constexpr double no_gain = -std::numeric_limits<double>::infinity();

enum class move_kind { none, add, remove, reverse };
// "add", "delete", "reverse" (or "none"), as reported to progress functions.
const char* kind_name(move_kind k) noexcept;

struct move {
  move_kind kind = move_kind::none;
  int f = -1, t = -1;
  double gain = no_gain;
};

class change_table {
 public:
  explicit change_table(const cell_layout& layout);

  const cell_layout& layout() const noexcept { return layout_; }
  double gain(int f, int t) const noexcept {
    const std::size_t c = cell(f, t);
    return c == cell_layout::none ? no_gain : delta_[c];
  }
  // (f, t) must have a cell.
  void set(int f, int t, double g) noexcept { delta_[cell(f, t)] = g; }
  // The gain at a cell of the layout.
  void set_cell(std::size_t c, double g) noexcept { delta_[c] = g; }
  double gain_at(std::size_t c) const noexcept { return delta_[c]; }
  // Dense: row f of the gains, [t] for the cell (f, t).
  double* row(int f) noexcept { return &delta_[cell(f, 0)]; }
  // Every cell to no_gain.
  void clear() noexcept;
  // The greatest gain of row f's cells whose pair is not joined (the exact
  // bound of the row).
  double row_bound(int f, const pair_row& joined) const noexcept {
    double m = no_gain;
    each_in_row(f, [&](int t, double g) {
      if (g != no_gain && !joined[t] && g > m) m = g;
    });
    return m;
  }
  // Every cell of column v (the moves into v) to no_gain.
  void clear_column(int v) noexcept;

  // bound(f) is at least the gain of every allowed addition f -> t; it is
  // raised by the gain g of a cell of row f that can be an addition as
  // cells change, and made exact when the row is scanned.
  void raise_bound(int f, double g) noexcept {
    if (g > bound_[f]) bound_[f] = g;
  }
  void set_bound(int f, double g) noexcept { bound_[f] = g; }
  void clear_bounds() noexcept;
  // An arc into b is about to go: an addition f -> x that closed a cycle
  // through it may be allowed afterwards, which takes b ~> f, so the rows
  // of b and of the nodes below it are scanned again. `net` must still
  // hold the arc.
  void reopen_below(int b, const network_state& net) noexcept;

  // Column v computed by a step: writes the cell (u, v) from the score of v
  // once u is added or dropped (`score`), v's score now being `here`; kept
  // for known(). `joined` is the row of v of the joined pairs.
  void write(int v, int u, double score, double here, const pair_row& joined) noexcept {
    const std::size_t c = cell(u, v);
    raw_[layout_.dense() ? cell(v, u) : c] = score;
    const double g = score - here;
    delta_[c] = g;
    if (!joined[u]) raise_bound(u, g);
  }
  void keep_scores_of(int v) noexcept { raw_valid_[v] = 1; }
  void forget_scores() noexcept;
  // The score of t once the move at cell (f, t) is made, when its column
  // was last computed by a step; else NaN.
  double known(int f, int t) const noexcept {
    if (!raw_valid_[t]) return std::numeric_limits<double>::quiet_NaN();
    const std::size_t c = layout_.dense() ? cell(t, f) : cell(f, t);
    return c == cell_layout::none ? std::numeric_limits<double>::quiet_NaN() : raw_[c];
  }

  // The best allowed move, in the order above, for a network of the given
  // score; with `tabu`, the best to a structure whose hash is not in the
  // list, whatever its gain. `additions` are the candidate parents of the
  // column last computed, in order (used when that column was scanned
  // ahead of time).
  move best(const network_state& net, const std::deque<std::uint64_t>* tabu,
            const std::vector<int>& additions, double score);
  // Scans every row but column c for the next best() without a tabu list,
  // while column c is being computed; ready_ahead(c) once it is written.
  void scan_ahead(int c, const network_state& net) { records(c, net, nullptr); }
  void ready_ahead(int c) noexcept {
    ahead_column_ = c;
    ahead_ready_ = true;
  }
  void forget_ahead() noexcept { ahead_ready_ = false; }

  // Every allowed move, for random perturbation, in the order above by cell.
  std::vector<move> allowed_moves(const network_state& net) const;

 private:
  std::size_t cell(int f, int t) const noexcept {
    return layout_.dense() ? static_cast<std::size_t>(f) * n_ + t : layout_.find(f, t);
  }
  // Calls visit(t, gain) for each cell of row f, in column order.
  template <class Visit>
  void each_in_row(int f, Visit visit) const {
    if (layout_.dense()) {
      const double* row = &delta_[static_cast<std::size_t>(f) * n_];
      for (int t = 0; t < n_; ++t) visit(t, row[t]);
    } else {
      const int* cols = layout_.row_columns();
      for (std::size_t c = layout_.row_begin(f), e = layout_.row_begin(f + 1); c < e; ++c)
        visit(cols[c], delta_[c]);
    }
  }
  void records(int c, const network_state& net, const std::deque<std::uint64_t>* tabu);
  template <bool LeftOut>
  void records_of(int c, const network_state& net, const std::deque<std::uint64_t>* tabu);
  move pick(int c, const network_state& net, const std::vector<int>& additions, double score);

  const cell_layout& layout_;
  const int n_;
  std::vector<double> delta_;
  std::vector<double> bound_;
  // The scores behind delta_ for the columns computed by steps (raw_valid_):
  // the score of t with f added or dropped, dense by column ([t * n + f])
  // and sparse at the cell of (f, t).
  std::vector<double> raw_;
  std::vector<char> raw_valid_;
  // records(): the new greatest gains, in order, and the column it left out.
  std::vector<move> ahead_;
  int ahead_column_ = -1;
  bool ahead_ready_ = false;
};

}  // namespace tarnwick

#endif
