// The change table of a search: for every ordered pair (f, t) the change in
// score of the move that touches f -> t (deleting the arc when present,
// adding it when absent, -inf where not allowed), an upper bound on each
// row's addition gains, and the choice of the best allowed move. A reversal
// of f -> t gains gain(f, t) + gain(t, f). Never touches R.
//
// Moves are weighed in one fixed order, and a later move replaces the best
// so far only when it gains more by a margin of 1e-9 times the score:
// additions, then deletions, then reversals, each by from node and then by
// to node (0-based column order).
#ifndef TARNWICK_CHANGE_TABLE_H
#define TARNWICK_CHANGE_TABLE_H

#include "network.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

namespace tarnwick {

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
  explicit change_table(int n);

  double gain(int f, int t) const noexcept { return delta_[cell(f, t)]; }
  void set(int f, int t, double g) noexcept { delta_[cell(f, t)] = g; }
  // Row f of the gains, [t] for the cell (f, t).
  double* row(int f) noexcept { return &delta_[cell(f, 0)]; }
  // Every cell to no_gain.
  void clear() noexcept;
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
  void write(int v, int u, double score, double here, const char* joined) noexcept {
    raw_[cell(v, u)] = score;
    const double g = score - here;
    delta_[cell(u, v)] = g;
    if (!joined[u]) raise_bound(u, g);
  }
  void keep_scores_of(int v) noexcept { raw_valid_[v] = 1; }
  void forget_scores() noexcept;
  // The score of t once the move at cell (f, t) is made, when its column
  // was last computed by a step; else NaN.
  double known(int f, int t) const noexcept {
    return raw_valid_[t] ? raw_[cell(t, f)] : std::numeric_limits<double>::quiet_NaN();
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
  std::size_t cell(int f, int t) const noexcept { return static_cast<std::size_t>(f) * n_ + t; }
  void records(int c, const network_state& net, const std::deque<std::uint64_t>* tabu);
  template <bool LeftOut>
  void records_of(int c, const network_state& net, const std::deque<std::uint64_t>* tabu);
  move pick(int c, const network_state& net, const std::vector<int>& additions, double score);

  const int n_;
  std::vector<double> delta_;
  std::vector<double> bound_;
  // The scores behind delta_ for the columns computed by steps (raw_valid_),
  // by column: [t * n + f], the score of t with f added or dropped.
  std::vector<double> raw_;
  std::vector<char> raw_valid_;
  // records(): the new greatest gains, in order, and the column it left out.
  std::vector<move> ahead_;
  int ahead_column_ = -1;
  bool ahead_ready_ = false;
};

}  // namespace tarnwick

#endif
