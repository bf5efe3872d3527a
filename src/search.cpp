#include "search.h"

#include "change_table.h"
#include "network.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <random>

namespace tarnwick {

namespace {

// A new structure's columns are computed all at once, a whole column per
// worker, from this many columns per worker; below it, the batches leave
// workers idle, and sharing each column among them does better.
constexpr int columns_per_worker = 4;

// The state of one search: the network, its local scores, the change
// table and the scheduler that keeps the table's columns current.
template <class Counter>
class engine {
 public:
  engine(std::vector<Counter> counters, int n, double cost, const search_settings& s)
      : s_(s),
        n_(n),
        layout_(layout_of(n, s)),
        net_(n),
        table_(layout_),
        columns_(std::move(counters), layout_, cost, s.limits, s.tabu > 0 || s.restarts > 0),
        local_(n, 0) {}

  // Sets the structure and recomputes every local score and column.
  void reset(const std::vector<std::vector<int>>& parents) {
    table_.forget_ahead();
    net_.reset(parents);
    table_.clear_bounds();
    columns_.reset_rules(n_);
    if (n_ >= columns_per_worker * columns_.workers()) {
      columns_.all_columns(net_, table_, local_, s_.interrupt);
      return;
    }
    columns_.resetting(true);
    for (int v = 0; v < n_; ++v) {
      s_.interrupt();
      recompute(v);
    }
    columns_.resetting(false);
  }

  double score() const {
    double s = 0;
    for (double x : local_) s += x;
    return s;
  }
  const std::vector<std::vector<int>>& parents() const noexcept { return net_.parents(); }
  double computed() const noexcept { return columns_.computed(); }
  std::uint64_t hash() const noexcept { return net_.hash(); }

  // The best allowed move; with `tabu`, the best to a structure not in
  // the list, whatever its gain.
  move best(const std::deque<std::uint64_t>* tabu) {
    return table_.best(net_, tabu, columns_.additions(), score());
  }
  std::vector<move> allowed_moves() const { return table_.allowed_moves(net_); }

  // With `ahead`, the next best() without a tabu list is partly found
  // while the new column is being computed.
  void apply(const move& m, bool ahead = false) {
    table_.forget_ahead();
    const int f = m.f, t = m.t;
    switch (m.kind) {
      case move_kind::add:
        net_.add(f, t);
        recompute(t, table_.known(f, t), ahead);
        break;
      case move_kind::remove:
        columns_.shrunk(t);
        table_.reopen_below(t, net_);
        net_.remove(f, t);
        // t -> f was blocked by the arc; it can be added now.
        table_.raise_bound(t, table_.gain(t, f));
        recompute(t, table_.known(f, t), ahead);
        break;
      case move_kind::reverse: {
        columns_.shrunk(t);
        table_.reopen_below(t, net_);
        net_.reverse(f, t);
        const double t_after = table_.known(f, t), f_after = table_.known(t, f);
        recompute(t, t_after);
        recompute(f, f_after);
        break;
      }
      default: break;
    }
  }

 private:
  // Local score of v and its column of the table; `local`, when not NaN,
  // is the score of v given its parents.
  void recompute(int v, double local = std::numeric_limits<double>::quiet_NaN(),
                 bool ahead = false) {
    const std::vector<int>& P = net_.parents(v);
    if (std::isnan(local)) {
      local_[v] = columns_.local(v, P);
    } else {
      // A deletion looks it up once v has another parent.
      local_[v] = local;
      columns_.keep_local(v, P, local);
    }
    columns_.column(v, local_[v], net_, table_, ahead);
  }

  // Dense, or for a restricted search a cell for each candidate and for
  // each arc of the start (which a search may delete).
  static cell_layout layout_of(int n, const search_settings& s) {
    if (!s.limits.restricted()) return cell_layout(n);
    std::vector<std::vector<int>> rows(n);
    for (int t = 0; t < n; ++t) {
      std::vector<int>& r = rows[t];
      r = s.limits.candidates[t];
      if (t < static_cast<int>(s.start.size())) r.insert(r.end(), s.start[t].begin(), s.start[t].end());
      std::sort(r.begin(), r.end());
      r.erase(std::unique(r.begin(), r.end()), r.end());
    }
    return cell_layout(n, rows);
  }

  const search_settings& s_;
  const int n_;
  const cell_layout layout_;
  network_state net_;
  change_table table_;
  column_scheduler<Counter> columns_;
  std::vector<double> local_;
};

struct snapshot {
  std::vector<std::vector<int>> parents;
  double score;
};

template <class Counter>
search_result search_with(std::vector<Counter> counters, int n, double cost,
                          const search_settings& s) {
  engine<Counter> e(std::move(counters), n, cost, s);
  e.reset(s.start);
  double steps = 0;
  // A step must gain more than sqrt(machine epsilon) times the score.
  auto threshold = [&]() { return std::sqrt(2.220446e-16) * std::max(1.0, std::fabs(e.score())); };
  auto report = [&](const move& m) {
    if (s.progress) s.progress(steps, kind_name(m.kind), m.f, m.t, e.score());
  };

  auto climb = [&]() {
    double taken = 0;
    if (s.tabu <= 0) {
      while (taken < s.max_steps) {
        s.interrupt();
        const move m = e.best(nullptr);
        if (m.kind == move_kind::none || !(m.gain > threshold())) break;
        e.apply(m, true);
        ++taken;
        ++steps;
        report(m);
      }
      return;
    }
    std::deque<std::uint64_t> tabu{e.hash()};
    snapshot best{e.parents(), e.score()};
    int since_best = 0;
    while (taken < s.max_steps && since_best < s.max_tabu) {
      s.interrupt();
      const move m = e.best(&tabu);
      if (m.kind == move_kind::none) break;
      e.apply(m);
      ++taken;
      ++steps;
      report(m);
      tabu.push_back(e.hash());
      while (static_cast<int>(tabu.size()) > s.tabu) tabu.pop_front();
      if (e.score() > best.score + threshold()) {
        best = snapshot{e.parents(), e.score()};
        since_best = 0;
      } else {
        ++since_best;
      }
    }
    if (best.score > e.score()) e.reset(best.parents);
  };

  climb();
  snapshot best{e.parents(), e.score()};
  std::mt19937_64 rng(s.seed);
  for (int r = 0; r < s.restarts; ++r) {
    if (r > 0) e.reset(best.parents);
    for (int k = 0; k < s.perturb; ++k) {
      const std::vector<move> moves = e.allowed_moves();
      if (moves.empty()) break;
      e.apply(moves[std::uniform_int_distribution<std::size_t>(0, moves.size() - 1)(rng)]);
    }
    climb();
    if (e.score() > best.score + threshold()) best = snapshot{e.parents(), e.score()};
  }
  if (s.restarts > 0) e.reset(best.parents);

  search_result out;
  out.parents = e.parents();
  out.score = e.score();
  out.steps = steps;
  out.computed = e.computed();
  return out;
}

}  // namespace

// One counter per thread, each built from `args`.
template <class Counter, class... Args>
std::vector<Counter> counters_for(int threads, const Args&... args) {
  std::vector<Counter> out;
  for (int i = 0; i < std::max(1, threads); ++i) out.emplace_back(args...);
  return out;
}

search_result run_search(const data_codes& codes, const table_scorer& scorer,
                         const std::vector<std::string>& names, const search_settings& s) {
  return search_with(counters_for<local_counter>(s.threads, codes, scorer, names), codes.n(),
                     static_cast<double>(codes.N()), s);
}

search_result run_search(const incomplete_codes& data, score_kind kind,
                         const search_settings& s) {
  return search_with(counters_for<available_counter>(s.threads, data, kind),
                     static_cast<int>(data.columns.size()), static_cast<double>(data.N), s);
}

search_result run_search(const mixed_data& data, const table_scorer& scorer, score_kind kind,
                         const std::vector<std::string>& discrete_names,
                         const search_settings& s) {
  return search_with(counters_for<mixed_counter>(s.threads, data, scorer, kind, discrete_names),
                     data.n(), static_cast<double>(data.N()), s);
}

search_result run_search(const incomplete_mixed& data, score_kind kind,
                         const search_settings& s) {
  return search_with(counters_for<mixed_available_counter>(s.threads, data, kind),
                     static_cast<int>(data.levels.size()), static_cast<double>(data.N), s);
}

search_result run_search(const incomplete_codes& train, const incomplete_codes& test,
                         const search_settings& s) {
  return search_with(counters_for<predictive_counter>(s.threads, train, test),
                     static_cast<int>(train.columns.size()), static_cast<double>(train.N + test.N), s);
}

search_result run_search(const gaussian_data& data, const score_rule& rule,
                         const search_settings& s) {
  const double p = 4;  // a few parents: O(p^2) a score
  return search_with(counters_for<gaussian_counter>(s.threads, data, rule), data.n(),
                     p * p / 8, s);
}

}  // namespace tarnwick
