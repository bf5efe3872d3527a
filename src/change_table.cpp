#include "change_table.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

const char* kind_name(move_kind k) noexcept {
  switch (k) {
    case move_kind::add: return "add";
    case move_kind::remove: return "delete";
    case move_kind::reverse: return "reverse";
    default: return "none";
  }
}

cell_layout::cell_layout(int n, const std::vector<std::vector<int>>& rows)
    : n_(n), dense_(false), row_start_(static_cast<std::size_t>(n) + 1, 0), column_rows_(rows),
      column_cells_(n) {
  for (int t = 0; t < n; ++t)
    for (int f : rows[t]) ++row_start_[static_cast<std::size_t>(f) + 1];
  for (int f = 0; f < n; ++f) row_start_[f + 1] += row_start_[f];
  row_columns_.resize(row_start_[n]);
  std::vector<std::size_t> next(row_start_.begin(), row_start_.end() - 1);
  // Columns in order, so each row's columns come sorted.
  for (int t = 0; t < n; ++t) {
    column_cells_[t].reserve(rows[t].size());
    for (int f : rows[t]) {
      const std::size_t c = next[f]++;
      row_columns_[c] = t;
      column_cells_[t].push_back(c);
    }
  }
}

std::size_t cell_layout::find(int f, int t) const noexcept {
  if (dense_) return static_cast<std::size_t>(f) * n_ + t;
  const int* begin = row_columns_.data() + row_start_[f];
  const int* end = row_columns_.data() + row_start_[f + 1];
  const int* at = std::lower_bound(begin, end, t);
  return at != end && *at == t ? static_cast<std::size_t>(at - row_columns_.data()) : none;
}

change_table::change_table(const cell_layout& layout)
    : layout_(layout),
      n_(layout.n()),
      delta_(layout.cells(), no_gain),
      bound_(layout.n(), no_gain),
      raw_(layout.cells(), no_gain),
      raw_valid_(layout.n(), 0) {}

void change_table::clear() noexcept { std::fill(delta_.begin(), delta_.end(), no_gain); }

void change_table::clear_column(int v) noexcept {
  if (layout_.dense()) {
    for (int u = 0; u < n_; ++u) delta_[cell(u, v)] = no_gain;
    return;
  }
  for (std::size_t c : layout_.column_cells(v)) delta_[c] = no_gain;
}

void change_table::clear_bounds() noexcept { std::fill(bound_.begin(), bound_.end(), no_gain); }

void change_table::forget_scores() noexcept {
  std::fill(raw_valid_.begin(), raw_valid_.end(), 0);
}

void change_table::reopen_below(int b, const network_state& net) noexcept {
  constexpr double unknown = std::numeric_limits<double>::infinity();
  bound_[b] = unknown;
  net.each_reached(b, [&](int x) { bound_[x] = unknown; });
}

move change_table::best(const network_state& net, const std::deque<std::uint64_t>* tabu,
                        const std::vector<int>& additions, double score) {
  int c = -1;
  if (tabu == nullptr && ahead_ready_) c = ahead_column_;
  else records(-1, net, tabu);
  ahead_ready_ = false;
  return pick(c, net, additions, score);
}

std::vector<move> change_table::allowed_moves(const network_state& net) const {
  std::vector<move> out;
  for (int f = 0; f < n_; ++f) {
    each_in_row(f, [&](int t, double g) {
      if (f == t || g == no_gain) return;
      if (!net.has_arc(f, t)) {
        if (!net.has_arc(t, f) && !net.reaches(t, f)) out.push_back(move{move_kind::add, f, t, g});
        return;
      }
      out.push_back(move{move_kind::remove, f, t, g});
      const double back = gain(t, f);
      if (back != no_gain && !net.other_path(f, t))
        out.push_back(move{move_kind::reverse, f, t, g + back});
    });
  }
  return out;
}

// A move replaces the best so far only when it gains more than that by
// the tolerance, so only a move whose gain passes every gain before it
// in the order (a new greatest) can be taken; moves that are not new
// greatest gains of a part of the order are not new greatest gains of
// the whole either. So best() works in two parts: records(c) lists, in
// order, the new greatest gains among the allowed moves that do not read
// column c (-1: among all moves), and pick(c) merges into them the moves
// that read column c, in order, and takes the best by the tie rule.
// While the workers count column c, the calling thread runs records(c);
// pick(c) follows once the column is written.
void change_table::records(int c, const network_state& net,
                           const std::deque<std::uint64_t>* tabu) {
  if (c < 0) records_of<false>(c, net, tabu);
  else records_of<true>(c, net, tabu);
}

// Compiled apart for a column left out or not: the row scan is the hot
// loop of a search on one thread.
template <bool LeftOut>
void change_table::records_of(int c, const network_state& net,
                              const std::deque<std::uint64_t>* tabu) {
  ahead_.clear();
  double top = no_gain;
  const std::uint64_t hash = net.hash();
  auto passes = [&](double g) { return ahead_.empty() || g > top; };
  // A move to a tabu structure is not allowed, so it sets no record.
  auto keep = [&](move_kind k, int f, int t, double g, std::uint64_t change) {
    if (tabu != nullptr && std::find(tabu->begin(), tabu->end(), hash ^ change) != tabu->end())
      return;
    ahead_.push_back(move{k, f, t, g});
    top = g;
  };
  // A row whose bound does not pass the greatest gain so far holds no
  // record, so most steps scan a few rows; a scanned row's bound is made
  // exact again (but for column c, whose cells raise it when written).
  // The gain is read first, so most cells cost one sequential comparison.
  for (int f = 0; f < n_; ++f) {
    if (bound_[f] == no_gain || !passes(bound_[f])) continue;
    const pair_row joined = net.joined(f);
    double exact = no_gain;
    each_in_row(f, [&](int t, double g) {
      if (g == no_gain || joined[t] || (LeftOut && t == c)) return;
      const bool higher = g > exact;
      if (!higher && !passes(g)) return;
      if (net.reaches(t, f)) return;
      if (higher) exact = g;
      if (passes(g)) keep(move_kind::add, f, t, g, network_state::toggle(net.cell(f, t)));
    });
    bound_[f] = exact;
  }
  // Deletions and reversals visit the arcs alone, in the same order.
  for (const auto& ft : net.arcs()) {
    const int f = ft.first, t = ft.second;
    const double g = gain(f, t);
    if (t != c && g != no_gain && passes(g))
      keep(move_kind::remove, f, t, g, network_state::toggle(net.cell(f, t)));
  }
  for (const auto& ft : net.arcs()) {
    const int f = ft.first, t = ft.second;
    if (f == c || t == c) continue;
    const double d = gain(f, t), a = gain(t, f);
    if (d == no_gain || a == no_gain || !passes(d + a)) continue;
    if (net.other_path(f, t)) continue;
    keep(move_kind::reverse, f, t, d + a,
         network_state::toggle(net.cell(f, t)) ^ network_state::toggle(net.cell(t, f)));
  }
}

move change_table::pick(int c, const network_state& net, const std::vector<int>& additions,
                        double score) {
  const double tol = 1e-9 * std::max(1.0, std::fabs(score));
  move b;
  double bar = no_gain, top = no_gain;
  bool seen = false;
  // Feeds a move in order; legality is checked only for a move that
  // could be taken.
  auto feed = [&](const move& m, bool legal_known) {
    if (seen && !(m.gain > top)) return;
    if (!legal_known) {
      if (m.kind == move_kind::add && net.reaches(m.t, m.f)) return;
      if (m.kind == move_kind::reverse && net.other_path(m.f, m.t)) return;
    }
    seen = true;
    top = m.gain;
    if (b.kind == move_kind::none || m.gain > bar) {
      b = m;
      bar = m.gain + tol;
    }
  };
  std::size_t i = 0;
  if (c >= 0) {
    // The records up to a place in the order, then the column's move there.
    auto at = [&](move_kind k, int f, int t, double g) {
      for (; i < ahead_.size(); ++i) {
        const move& a = ahead_[i];
        if (a.kind > k || (a.kind == k && (a.f > f || (a.f == f && a.t > t)))) break;
        feed(a, true);
      }
      feed(move{k, f, t, g}, false);
    };
    // The column's additions are its candidate parents, in order; an arc
    // c -> u joins the pair.
    const pair_row out_of_c = net.arcs_from(c);
    for (int u : additions) {
      const double g = gain(u, c);
      if (g != no_gain && !out_of_c[u]) at(move_kind::add, u, c, g);
    }
    const std::vector<int>& into = net.parents(c);
    for (int f : into)
      if (gain(f, c) != no_gain) at(move_kind::remove, f, c, gain(f, c));
    // Reversals of the arcs into c and out of it, by from node and then to.
    auto reversal = [&](int f, int t) {
      const double d = gain(f, t), a = gain(t, f);
      if (d != no_gain && a != no_gain) at(move_kind::reverse, f, t, d + a);
    };
    const auto split = std::lower_bound(into.begin(), into.end(), c);
    for (auto p = into.begin(); p != split; ++p) reversal(*p, c);
    for (int x = 0; x < n_; ++x)
      if (out_of_c[x]) reversal(c, x);
    for (auto p = split; p != into.end(); ++p) reversal(*p, c);
  }
  for (; i < ahead_.size(); ++i) feed(ahead_[i], true);
  return b;
}

}  // namespace tarnwick
