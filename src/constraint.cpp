#include "constraint.h"

#include "pool.h"
#include "tests.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstddef>
#include <memory>
#include <set>
#include <unordered_map>
#include <cstdint>

namespace tarnwick {

namespace {

// Calls visit(subset) for every k-subset of `from`, in lexicographic order
// of positions, until it returns true; returns whether it did.
template <class Visit>
bool each_subset(const std::vector<int>& from, int k, std::vector<int>& subset, Visit visit) {
  const int m = static_cast<int>(from.size());
  // For k = 0 the loop below still visits once, with the empty set, and then stops as i is -1.
  if (k > m) return false;
  std::vector<int> at(k);
  for (int i = 0; i < k; ++i) at[i] = i;
  subset.resize(k);
  for (;;) {
    for (int i = 0; i < k; ++i) subset[i] = from[at[i]];
    if (visit(subset)) return true;
    // Finds the last position that can still move up, then packs those after it close behind. With
    // m = 4 and k = 2, {0, 3} has its second at the limit 3, so the first moves and the next is
    // {1, 2}.
    int i = k - 1;
    while (i >= 0 && at[i] == m - k + i) --i;
    if (i < 0) return false;
    ++at[i];
    for (int j = i + 1; j < k; ++j) at[j] = at[j - 1] + 1;
  }
}

// The workers a learner runs its tests on: one per tester up to the
// settings' threads, beside the caller on the kept pool (none for one).
struct lent_workers {
  lent_workers(const constraint_settings& s, std::size_t testers)
      : count(std::max(1, std::min<int>(s.threads, static_cast<int>(testers)))) {
    // The caller works too, so the lease asks for one thread fewer: 8 threads and 3 testers give
    // count 3 and a lease of 2. The count never exceeds the testers, since w indexes them.
    if (count <= 1) return;
    lease.reset(new pool_lease(count - 1));
    count = std::min(count, (*lease)->size());
  }
  worker_pool* pool() const noexcept { return lease ? lease->operator->() : nullptr; }
  int count;
  std::unique_ptr<pool_lease> lease;
};

// The interrupt check of a pass over `total` targets, which also reports
// how many are done when the settings ask for progress (both on the
// calling thread).
class target_ticker {
 public:
  target_ticker(const constraint_settings& s, std::size_t total)
      : check_([this, &s, total]() {
          s.interrupt();
          if (s.progress)
            s.progress("targets", static_cast<double>(done_.load(std::memory_order_relaxed)),
                       static_cast<double>(total));
        }) {}
  target_ticker(const target_ticker&) = delete;
  target_ticker& operator=(const target_ticker&) = delete;
  const std::function<void()>& check() const noexcept { return check_; }
  void finished() noexcept { done_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> done_{0};
  std::function<void()> check_;
};

// The marginal tests of the pairs x < y, x in [x0, x1), that the lists do
// not part (nor, with `required_too`, join): visit(x, y, p) in increasing
// y for each x, until it returns false. Gaussian testers read a block of
// columns at a time.
constexpr int marginal_rows_block = 16;
template <class Tester, class Visit>
void marginal_rows(Tester& tester, int x0, int x1, int n, const constraint_settings& s,
                   bool required_too, Visit visit) {
  const std::vector<int> none;
  for (int x = x0; x < x1; ++x)
    for (int y = x + 1; y < n; ++y) {
      if (s.forbidden.has(x, y) || (required_too && s.required.has(x, y))) continue;
      if (!visit(x, y, tester.test(x, y, none).p)) return;
    }
}
template <class Visit>
void marginal_rows(gaussian_tester& tester, int x0, int x1, int n, const constraint_settings& s,
                   bool required_too, Visit visit) {
  tester.marginal_block(x0, x1, n, [&](int x, int y) {
    return s.forbidden.has(x, y) || (required_too && s.required.has(x, y));
  }, visit);
}

// Neighbours from each target's own set: y joins x when each is in the
// other's set (or either is, with `either`), and the required pairs.
std::vector<std::vector<int>> joined_sets(const std::vector<std::vector<int>>& found, int n,
                                          const constraint_settings& s) {
  std::vector<std::vector<int>> out(static_cast<std::size_t>(n));
  auto has = [&](int a, int b) { return std::binary_search(found[a].begin(), found[a].end(), b); };
  for (int x = 0; x < n; ++x)
    for (int y : found[x])
      if (s.either || has(y, x)) out[x].push_back(y);
  if (s.either)
    for (int x = 0; x < n; ++x)
      for (int y : found[x]) out[y].push_back(x);
  for (const auto& xy : s.required.arcs())
    if (xy.first != xy.second) out[xy.first].push_back(xy.second);
  for (auto& v : out) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  }
  return out;
}

}  // namespace

template <class Tester>
skeleton_result pc_skeleton(std::vector<Tester>& testers, int n, const constraint_settings& s) {
  skeleton_result out;
  out.neighbours.assign(n, {});
  const lent_workers workers(s, testers.size());
  int first = s.only_level >= 0 ? s.only_level : 0;
  const int last = s.only_level >= 0 ? std::min(s.only_level, s.max_sx) : s.max_sx;
  if (!s.start.empty()) {
    if (static_cast<int>(s.start.size()) != n) throw invalid_argument("the start must give every node's neighbours");
    out.neighbours = s.start;
  } else if (first == 0 && s.pairs.empty()) {
    // The empty set first, as one pass over the pairs in blocks: only the
    // dependent pairs are joined, with no complete graph built first; the
    // required pairs are joined untested.
    first = 1;
    double pairs = 0.5 * n * (n - 1.0);
    for (const auto& xy : s.forbidden.arcs()) pairs -= xy.first < xy.second;
    for (const auto& xy : s.required.arcs()) pairs -= xy.first < xy.second && !s.forbidden.has(xy.first, xy.second);
    if (pairs > 0 && s.progress) s.progress("level", 0, pairs);
    struct kept {
      int y;
      double p;
    };
    std::vector<std::vector<kept>> joined(n), parted(s.keep_marginal ? n : 0);
    const int block = marginal_rows_block;
    deal(static_cast<std::size_t>((n + block - 1) / block), workers.count, s.interrupt, workers.pool(),
         [&](int w, std::size_t b, run_stop& stop) {
      const int x0 = static_cast<int>(b) * block, x1 = std::min(n, x0 + block);
      marginal_rows(testers[w], x0, x1, n, s, true, [&](int x, int y, double p) {
        stop.after(w);
        if (stop.stopped()) return false;
        if (!(p > s.alpha)) joined[x].push_back(kept{y, p});
        else if (s.keep_marginal) parted[x].push_back(kept{y, p});
        return true;
      });
    });
    for (int x = 0; x < n; ++x) {
      for (const kept& k : joined[x]) {
        out.neighbours[x].push_back(k.y);
        out.neighbours[k.y].push_back(x);
      }
      std::vector<kept>().swap(joined[x]);
      if (s.keep_marginal)
        for (const kept& k : parted[x]) out.separated.push_back(separation{x, k.y, {}, k.p});
    }
    if (!s.required.empty()) {
      for (const auto& xy : s.required.arcs())
        if (xy.first != xy.second && !s.forbidden.has(xy.first, xy.second)) out.neighbours[xy.first].push_back(xy.second);
      for (auto& v : out.neighbours) std::sort(v.begin(), v.end());
    }
  } else {
    for (int x = 0; x < n; ++x)
      for (int y = 0; y < n; ++y)
        if (x != y && !s.forbidden.has(x, y)) out.neighbours[x].push_back(y);
  }

  struct pair_result {
    bool parted = false;
    separation why;
  };
  for (int level = first; level <= last; ++level) {
    // The pairs to test at this size, against the neighbours as they stand.
    std::vector<std::pair<int, int>> pairs = s.pairs;
    if (s.pairs.empty()) {
      for (int x = 0; x < n; ++x)
        for (int y : out.neighbours[x]) {
          if (y < x || s.required.has(x, y)) continue;
          const int nx = static_cast<int>(out.neighbours[x].size()) - 1;
          const int ny = static_cast<int>(out.neighbours[y].size()) - 1;
          if (nx >= level || ny >= level) pairs.emplace_back(x, y);
        }
    } else {
      for (const auto& xy : pairs)
        if (xy.first < 0 || xy.second >= n || xy.first >= xy.second)
          throw invalid_argument("a pair outside the data");
    }
    if (pairs.empty()) break;
    if (s.progress) s.progress("level", level, static_cast<double>(pairs.size()));
    std::vector<pair_result> results(pairs.size());
    const std::vector<std::vector<int>>& frozen = out.neighbours;
    auto job = [&](int w, std::size_t i, run_stop& stop) {
      Tester& tester = testers[w];
      const int x = pairs[i].first, y = pairs[i].second;
      std::vector<int> ax, ay, set;
      for (int v : frozen[x]) if (v != y) ax.push_back(v);
      for (int v : frozen[y]) if (v != x) ay.push_back(v);
      pair_result& r = results[i];
      auto tried = [&](const std::vector<int>& z) {
        stop.after(w);
        if (stop.stopped()) return true;
        const test_result t = tester.test(x, y, z);
        if (!(t.p > s.alpha)) return false;
        r.parted = true;
        r.why.x = x;
        r.why.y = y;
        r.why.set = z;
        std::sort(r.why.set.begin(), r.why.set.end());
        r.why.p = t.p;
        return true;
      };
      if (each_subset(ax, level, set, tried)) return;
      // Sets drawn from y's side that x's side already offered are skipped.
      each_subset(ay, level, set, [&](const std::vector<int>& z) {
        const bool offered = std::all_of(z.begin(), z.end(), [&](int v) {
          return std::binary_search(ax.begin(), ax.end(), v);
        });
        return !offered && tried(z);
      });
    };
    deal(pairs.size(), workers.count, s.interrupt, workers.pool(), job);
    for (pair_result& r : results) {
      if (!r.parted) continue;
      // (A pair a caller lists need not be joined in its start.)
      auto drop = [](std::vector<int>& from, int v) {
        const auto at = std::find(from.begin(), from.end(), v);
        if (at != from.end()) from.erase(at);
      };
      drop(out.neighbours[r.why.x], r.why.y);
      drop(out.neighbours[r.why.y], r.why.x);
      if (level > 0 || s.keep_marginal || s.only_level >= 0) out.separated.push_back(std::move(r.why));
    }
  }
  for (const Tester& t : testers) out.tests += t.count();
  if (!s.keep_marginal && s.only_level < 0) {
    // The pairs the empty set parted that share a neighbour, tested again
    // (after the count, so that each pair's test counts once).
    std::unordered_map<std::uint64_t, char> listed;
    auto key = [n](int a, int b) { return static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(b); };
    for (const separation& r : out.separated) listed[key(r.x, r.y)] = 1;
    const std::vector<int> none;
    for (int c = 0; c < n; ++c) {
      s.interrupt();
      const std::vector<int>& nb = out.neighbours[c];
      for (std::size_t i = 0; i < nb.size(); ++i)
        for (std::size_t j = i + 1; j < nb.size(); ++j) {
          const int a = nb[i], b = nb[j];
          if (s.forbidden.has(a, b) || std::binary_search(out.neighbours[a].begin(), out.neighbours[a].end(), b))
            continue;
          char& seen = listed[key(a, b)];
          if (seen) continue;
          seen = 1;
          out.separated.push_back(separation{a, b, {}, testers[0].test(a, b, none).p});
        }
    }
  }
  std::sort(out.separated.begin(), out.separated.end(),
            [](const separation& a, const separation& b) {
              return a.x != b.x ? a.x < b.x : a.y < b.y;
            });
  return out;
}

template <class Tester>
neighbourhood_result mmpc(std::vector<Tester>& testers, int n, const constraint_settings& s) {
  const lent_workers workers(s, testers.size());
  std::vector<std::vector<int>> found(n);

  // Marginal tests first, each pair once: the pairs found dependent, with
  // their p-values, by the earlier node of the pair.
  struct dependent {
    int y;
    double p;
  };
  std::vector<std::vector<dependent>> later(n);
  const std::vector<int> none;
  std::vector<std::vector<dependent>> marginal(n);
  std::vector<int> targets = s.targets;
  const bool all = targets.empty();
  const bool share = s.marginal_to >= 0;
  if (all || share) {
    // Blocks of earlier nodes, each against every later node (a share of
    // them on a cluster's worker).
    const int block = marginal_rows_block;
    const std::size_t blocks = static_cast<std::size_t>((n + block - 1) / block);
    std::size_t first = 0, last = blocks;
    if (share) {
      first = static_cast<std::size_t>(std::floor(s.marginal_from * static_cast<double>(blocks)));
      last = static_cast<std::size_t>(std::floor(s.marginal_to * static_cast<double>(blocks)));
      last = std::min(blocks, std::max(first, last));
    }
    deal(last - first, workers.count, s.interrupt, workers.pool(), [&](int w, std::size_t i, run_stop& stop) {
      const std::size_t b = first + i;
      const int x0 = static_cast<int>(b) * block, x1 = std::min(n, x0 + block);
      marginal_rows(testers[w], x0, x1, n, s, false, [&](int x, int y, double p) {
        stop.after(w);
        if (stop.stopped()) return false;
        if (!(p > s.alpha)) later[x].push_back(dependent{y, p});
        return true;
      });
    });
    if (share) {
      neighbourhood_result out;
      for (int x = 0; x < n; ++x)
        for (const dependent& d : later[x]) {
          out.dependent_x.push_back(x);
          out.dependent_y.push_back(d.y);
          out.dependent_p.push_back(d.p);
        }
      for (const Tester& t : testers) out.tests += t.count();
      return out;
    }
    // Each node's dependent nodes in order, with the p-values.
    for (int x = 0; x < n; ++x)
      for (const dependent& d : later[x]) marginal[d.y].push_back(dependent{x, d.p});
    for (int x = 0; x < n; ++x) {
      marginal[x].insert(marginal[x].end(), later[x].begin(), later[x].end());
      std::vector<dependent>().swap(later[x]);
    }
    for (int x = 0; x < n; ++x) targets.push_back(x);
  } else {
    // Only the targets' marginal tests, each as the whole run makes it
    // (the earlier node first), in the same order.
    for (int T : targets)
      if (T < 0 || T >= n) throw invalid_argument("a target outside the data");
    if (!s.marginal_given.empty()) {
      for (int T : targets)
        for (const auto& yp : s.marginal_given[T]) marginal[T].push_back(dependent{yp.first, yp.second});
    } else deal(targets.size(), workers.count, s.interrupt, workers.pool(),
         [&](int w, std::size_t i, run_stop& stop) {
      const int T = targets[i];
      for (int y = 0; y < n && !stop.stopped(); ++y) {
        if (y == T || s.forbidden.has(T, y)) continue;
        stop.after(w);
        const double p = testers[w].test(std::min(T, y), std::max(T, y), none).p;
        if (!(p > s.alpha)) marginal[T].push_back(dependent{y, p});
      }
    });
  }

  auto job = [&](int w, std::size_t target, run_stop& stop) {
    Tester& tester = testers[w];
    const int T = static_cast<int>(target);
    // Each test first gives the calling thread its interrupt check; once
    // stopped, every test is skipped and the target's result is dropped.
    auto p_of = [&](int a, const std::vector<int>& z) {
      stop.after(w);
      return stop.stopped() ? 1.0 : tester.test(a, T, z).p;
    };
    std::vector<double> max_p(n, 0.0);
    std::vector<int> alive, cpc, set;
    for (const dependent& d : marginal[T]) {
      max_p[d.y] = d.p;
      alive.push_back(d.y);
    }
    // Forward: the least association of a candidate is its greatest
    // p-value over subsets of the set so far; each new member brings only
    // the subsets that contain it.
    while (!alive.empty()) {
      auto best = std::min_element(alive.begin(), alive.end(),
                                   [&](int a, int b) { return max_p[a] < max_p[b]; });
      const int added = *best;
      alive.erase(best);
      cpc.push_back(added);
      std::vector<int> others(cpc.begin(), cpc.end() - 1);
      const int most = std::min<int>(s.max_sx, static_cast<int>(cpc.size()));
      for (int y : alive) {
        for (int k = 1; k <= most; ++k) {
          const bool parted = each_subset(others, k - 1, set, [&](const std::vector<int>& sub) {
            std::vector<int> z(sub);
            z.push_back(added);
            max_p[y] = std::max(max_p[y], p_of(y, z));
            return max_p[y] > s.alpha;
          });
          if (parted) break;
        }
      }
      alive.erase(std::remove_if(alive.begin(), alive.end(),
                                 [&](int y) { return max_p[y] > s.alpha; }),
                  alive.end());
    }
    // Backward: a member goes when a subset of the others separates it; the
    // subsets of the members before it were tried when it was added.
    std::vector<int> rank(n, -1);
    for (std::size_t i = 0; i < cpc.size(); ++i) rank[cpc[i]] = static_cast<int>(i);
    for (std::size_t i = 0; i < cpc.size();) {
      const int x = cpc[i];
      std::vector<int> others;
      for (int v : cpc) if (v != x) others.push_back(v);
      const int most = std::min<int>(s.max_sx, static_cast<int>(others.size()));
      bool parted = false;
      for (int k = 1; k <= most && !parted; ++k)
        parted = each_subset(others, k, set, [&](const std::vector<int>& z) {
          const bool old = std::all_of(z.begin(), z.end(), [&](int v) { return rank[v] < rank[x]; });
          return !old && p_of(x, z) > s.alpha;
        });
      if (parted) cpc.erase(cpc.begin() + static_cast<std::ptrdiff_t>(i));
      else ++i;
    }
    std::sort(cpc.begin(), cpc.end());
    found[T] = std::move(cpc);
  };
  target_ticker ticker(s, targets.size());
  deal(targets.size(), workers.count, ticker.check(), workers.pool(),
       [&](int w, std::size_t i, run_stop& stop) {
    job(w, static_cast<std::size_t>(targets[i]), stop);
    ticker.finished();
  });

  neighbourhood_result out;
  if (!all) {
    out.found.assign(n, {});
    for (int T : targets) {
      out.found[T] = found[T];
      if (!s.marginal_given.empty()) continue;
      for (int y = 0; y < n; ++y)
        if (y != T && !s.forbidden.has(T, y)) out.marginal += 1;
    }
    for (const Tester& t : testers) out.tests += t.count();
    return out;
  }
  out.neighbours = joined_sets(found, n, s);
  for (const Tester& t : testers) out.tests += t.count();
  return out;
}

template <class Tester>
neighbourhood_result si_hiton_pc(std::vector<Tester>& testers, int n, const constraint_settings& s) {
  const lent_workers workers(s, testers.size());
  std::vector<std::vector<int>> found(static_cast<std::size_t>(n));
  const std::vector<int> none;
  target_ticker ticker(s, static_cast<std::size_t>(n));
  deal(static_cast<std::size_t>(n), workers.count, ticker.check(), workers.pool(),
       [&](int w, std::size_t target, run_stop& stop) {
    Tester& tester = testers[static_cast<std::size_t>(w)];
    const int T = static_cast<int>(target);
    auto test = [&](int a, const std::vector<int>& z) {
      stop.after(w);
      return stop.stopped() ? test_result{} : tester.test(a, T, z);
    };
    std::vector<std::pair<test_result, int>> open;
    std::vector<int> cpc, set;
    for (int x = 0; x < n; ++x) {
      if (x == T || s.forbidden.has(T, x)) continue;
      if (s.required.has(T, x)) {
        cpc.push_back(x);
        continue;
      }
      const test_result r = test(x, none);
      if (!(r.p > s.alpha)) open.emplace_back(r, x);
    }
    std::stable_sort(open.begin(), open.end(), [](const auto& a, const auto& b) {
      return a.first.p != b.first.p ? a.first.p < b.first.p : a.first.statistic > b.first.statistic;
    });
    // Whether a subset (of 1 to max_sx members) of `from` separates x.
    auto separated = [&](int x, const std::vector<int>& from) {
      const int most = std::min<int>(s.max_sx, static_cast<int>(from.size()));
      for (int k = 1; k <= most; ++k)
        if (each_subset(from, k, set, [&](const std::vector<int>& z) { return test(x, z).p > s.alpha; }))
          return true;
      return false;
    };
    for (const auto& candidate : open) {
      const int x = candidate.second;
      if (!separated(x, cpc)) cpc.push_back(x);
    }
    for (std::size_t i = 0; i < cpc.size();) {
      const int x = cpc[i];
      std::vector<int> others;
      for (int v : cpc) if (v != x) others.push_back(v);
      if (!s.required.has(T, x) && separated(x, others)) cpc.erase(cpc.begin() + static_cast<std::ptrdiff_t>(i));
      else ++i;
    }
    std::sort(cpc.begin(), cpc.end());
    found[target] = std::move(cpc);
    ticker.finished();
  });
  neighbourhood_result out;
  out.neighbours = joined_sets(found, n, s);
  for (const Tester& t : testers) out.tests += t.count();
  return out;
}

namespace {

// One target's blanket by `method`; `test(a, z)` tests a against the
// target given z.
template <class Test>
std::vector<int> grow_shrink(int T, int n, const constraint_settings& s, blanket_method method,
                             Test test, const std::vector<char>& within = {}) {
  // The cells of the table of a test of a and T given z (0 for numbers).
  auto cells = [&](int a, const std::vector<int>& z) {
    if (s.levels.empty()) return 0.0;
    double c = static_cast<double>(s.levels[a]) * s.levels[T];
    for (int v : z) c *= s.levels[v];
    return c;
  };
  std::vector<int> mb;
  // in[x]: 1 in the blanket, 2 removed by a shrink (which then stays out,
  // so that finite samples cannot make the blanket cycle).
  std::vector<char> in(static_cast<std::size_t>(n), 0);
  // `within`, when given, holds the only nodes the blanket may take.
  auto allowed = [&](int x) {
    return x != T && !s.forbidden.has(T, x) && (within.empty() || within[x]);
  };
  auto without = [&](int x) {
    std::vector<int> z;
    for (int v : mb) if (v != x) z.push_back(v);
    return z;
  };
  // Removes the members independent of T given the others, in order.
  auto shrink = [&]() {
    bool removed = false;
    for (std::size_t i = 0; i < mb.size();) {
      const int x = mb[i];
      if (!s.required.has(T, x) && test(x, without(x)).p > s.alpha) {
        in[x] = 2;
        mb.erase(mb.begin() + static_cast<std::ptrdiff_t>(i));
        removed = true;
      } else {
        ++i;
      }
    }
    return removed;
  };
  for (int x = 0; x < n; ++x)
    if (x != T && s.required.has(T, x)) {
      mb.push_back(x);
      in[x] = 1;
    }
  // A candidate is tested given the blanket, so the blanket stops growing
  // at max_sx members.
  auto full = [&]() { return static_cast<long long>(mb.size()) > static_cast<long long>(s.max_sx); };
  if (method == blanket_method::gs) {
    for (bool added = true; added;) {
      added = false;
      for (int x = 0; x < n; ++x) {
        if (in[x] || !allowed(x) || full()) continue;
        if (!(test(x, mb).p > s.alpha)) {
          mb.push_back(x);
          in[x] = 1;
          added = true;
        }
      }
    }
    shrink();
  } else if (method == blanket_method::fast_iamb) {
    // Removed nodes may rejoin here (additions are speculative), so the
    // rounds end when a blanket comes back.
    std::set<std::vector<int>> seen;
    for (bool changed = true; changed;) {
      changed = false;
      for (int x = 0; x < n; ++x)
        if (in[x] == 2) in[x] = 0;
      std::vector<std::pair<test_result, int>> ranked;
      for (int x = 0; x < n; ++x)
        if (!in[x] && allowed(x) && !full()) {
          const test_result r = test(x, mb);
          if (!(r.p > s.alpha)) ranked.emplace_back(r, x);
        }
      std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.first.p != b.first.p ? a.first.p < b.first.p : a.first.statistic > b.first.statistic;
      });
      for (std::size_t k = 0; k < ranked.size(); ++k) {
        const int x = ranked[k].second;
        // Enough records per cell for the test of x given the blanket?
        if (k > 0 && cells(x, mb) > 0 && static_cast<double>(s.records) / cells(x, mb) < 5) break;
        mb.push_back(x);
        in[x] = 1;
        changed = true;
      }
      if (shrink()) changed = true;
      if (ranked.empty()) break;
      std::vector<int> now(mb);
      std::sort(now.begin(), now.end());
      if (!seen.insert(now).second) break;
    }
  } else {
    const bool fdr = method == blanket_method::iamb_fdr;
    for (;;) {
      int best = -1;
      test_result top;
      std::vector<double> ps;
      for (int x = 0; x < n; ++x) {
        if (in[x] || !allowed(x) || full()) continue;
        const test_result r = test(x, mb);
        ps.push_back(r.p);
        if (best < 0 || r.p < top.p || (r.p == top.p && r.statistic > top.statistic)) {
          best = x;
          top = r;
        }
      }
      if (best < 0) break;
      bool dependent = !(top.p > s.alpha);
      if (fdr) {
        // Benjamini-Hochberg over every node not in the blanket: the
        // smallest p-value passes when some rank k has p_(k) <= alpha k / m.
        std::sort(ps.begin(), ps.end());
        const double m = static_cast<double>(ps.size());
        dependent = false;
        for (std::size_t k = 0; k < ps.size(); ++k)
          if (ps[k] <= s.alpha * static_cast<double>(k + 1) / m) dependent = true;
      }
      if (!dependent) break;
      mb.push_back(best);
      in[best] = 1;
      if (method == blanket_method::inter_iamb) shrink();
    }
    if (fdr) {
      // Removal by the same rule over the members' p-values given the
      // others: a member goes unless it passes.
      for (bool removed = true; removed && !mb.empty();) {
        removed = false;
        std::vector<std::pair<double, int>> ps;
        for (int x : mb)
          if (!s.required.has(T, x)) ps.emplace_back(test(x, without(x)).p, x);
        std::sort(ps.begin(), ps.end());
        const double m = static_cast<double>(ps.size());
        std::size_t passing = 0;
        for (std::size_t k = 0; k < ps.size(); ++k)
          if (ps[k].first <= s.alpha * static_cast<double>(k + 1) / m) passing = k + 1;
        if (passing < ps.size()) {
          const int x = ps.back().second;
          in[x] = 2;
          mb.erase(std::find(mb.begin(), mb.end(), x));
          removed = true;
        }
      }
    } else {
      shrink();
    }
  }
  std::sort(mb.begin(), mb.end());
  return mb;
}

}  // namespace

template <class Tester>
blanket_result blanket_skeleton(std::vector<Tester>& testers, int n, const constraint_settings& s,
                                blanket_method method) {
  const lent_workers workers(s, testers.size());
  std::vector<std::vector<int>> found(static_cast<std::size_t>(n));
  target_ticker ticker(s, static_cast<std::size_t>(n));
  deal(static_cast<std::size_t>(n), workers.count, ticker.check(), workers.pool(),
       [&](int w, std::size_t target, run_stop& stop) {
    Tester& tester = testers[static_cast<std::size_t>(w)];
    const int T = static_cast<int>(target);
    auto test = [&](int a, const std::vector<int>& z) {
      stop.after(w);
      return stop.stopped() ? test_result{} : tester.test(a, T, z);
    };
    found[target] = grow_shrink(T, n, s, method, test);
    ticker.finished();
  });
  blanket_result out;
  out.blankets.assign(static_cast<std::size_t>(n), {});
  for (int x = 0; x < n; ++x) {
    for (int y : found[x]) {
      const bool both = std::binary_search(found[y].begin(), found[y].end(), x);
      if (both || s.either) out.blankets[x].push_back(y);
    }
    if (s.either)
      for (int y = 0; y < n; ++y)
        if (y != x && std::binary_search(found[y].begin(), found[y].end(), x)) out.blankets[x].push_back(y);
    std::sort(out.blankets[x].begin(), out.blankets[x].end());
    out.blankets[x].erase(std::unique(out.blankets[x].begin(), out.blankets[x].end()), out.blankets[x].end());
  }
  // Neighbours: each blanket pair once, separated by a subset of the
  // smaller blanket (less the pair) if any.
  std::vector<std::pair<int, int>> pairs;
  for (int x = 0; x < n; ++x)
    for (int y : out.blankets[x])
      if (x < y) pairs.emplace_back(x, y);
  struct pair_result {
    bool parted = false;
    separation why;
  };
  std::vector<pair_result> results(pairs.size());
  deal(pairs.size(), workers.count, s.interrupt, workers.pool(), [&](int w, std::size_t i, run_stop& stop) {
    const int x = pairs[i].first, y = pairs[i].second;
    if (s.required.has(x, y)) return;
    std::vector<int> ax, ay, set;
    for (int v : out.blankets[x]) if (v != y) ax.push_back(v);
    for (int v : out.blankets[y]) if (v != x) ay.push_back(v);
    const std::vector<int>& from = ax.size() <= ay.size() ? ax : ay;
    const int most = std::min<int>(s.max_sx, static_cast<int>(from.size()));
    for (int k = 0; k <= most && !results[i].parted; ++k)
      each_subset(from, k, set, [&](const std::vector<int>& z) {
        stop.after(w);
        if (stop.stopped()) return true;
        const test_result r = testers[static_cast<std::size_t>(w)].test(x, y, z);
        if (!(r.p > s.alpha)) return false;
        results[i].parted = true;
        results[i].why = separation{x, y, z, r.p};
        std::sort(results[i].why.set.begin(), results[i].why.set.end());
        return true;
      });
  });
  skeleton_result& sk = out.skeleton;
  sk.neighbours = out.blankets;
  for (pair_result& r : results) {
    if (!r.parted) continue;
    auto& a = sk.neighbours[r.why.x];
    auto& b = sk.neighbours[r.why.y];
    a.erase(std::find(a.begin(), a.end(), r.why.y));
    b.erase(std::find(b.begin(), b.end(), r.why.x));
    sk.separated.push_back(std::move(r.why));
  }
  // Pairs outside each other's blankets that share a neighbour need a
  // separating set for the orientation: the smaller blanket (less the
  // pair), tested.
  std::vector<std::pair<int, int>> open;
  for (int c = 0; c < n; ++c) {
    const std::vector<int>& nb = sk.neighbours[c];
    for (std::size_t i = 0; i < nb.size(); ++i)
      for (std::size_t j = i + 1; j < nb.size(); ++j) {
        const int a = nb[i], b = nb[j];
        if (std::binary_search(out.blankets[a].begin(), out.blankets[a].end(), b)) continue;
        open.emplace_back(a, b);
      }
  }
  std::sort(open.begin(), open.end());
  open.erase(std::unique(open.begin(), open.end()), open.end());
  std::vector<separation> extra(open.size());
  deal(open.size(), workers.count, s.interrupt, workers.pool(), [&](int w, std::size_t i, run_stop& stop) {
    const int a = open[i].first, b = open[i].second;
    std::vector<int> za, zb;
    for (int v : out.blankets[a]) if (v != b) za.push_back(v);
    for (int v : out.blankets[b]) if (v != a) zb.push_back(v);
    std::vector<int>& z = za.size() <= zb.size() ? za : zb;
    if (static_cast<int>(z.size()) > s.max_sx) z.resize(static_cast<std::size_t>(std::max(0, s.max_sx)));
    stop.after(w);
    const double p = stop.stopped() ? 1.0 : testers[static_cast<std::size_t>(w)].test(a, b, z).p;
    extra[i] = separation{a, b, z, p};
  });
  sk.separated.insert(sk.separated.end(), extra.begin(), extra.end());
  std::sort(sk.separated.begin(), sk.separated.end(), [](const separation& a, const separation& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  });
  for (const Tester& t : testers) sk.tests += t.count();
  return out;
}

template <class Tester>
neighbourhood_result hpc(std::vector<Tester>& testers, int n, const constraint_settings& s) {
  const lent_workers workers(s, testers.size());
  std::vector<std::vector<int>> found(static_cast<std::size_t>(n));
  const std::vector<int> none;
  target_ticker ticker(s, static_cast<std::size_t>(n));
  deal(static_cast<std::size_t>(n), workers.count, ticker.check(), workers.pool(),
       [&](int w, std::size_t target, run_stop& stop) {
    Tester& tester = testers[static_cast<std::size_t>(w)];
    const int T = static_cast<int>(target);
    auto test = [&](int a, int b, const std::vector<int>& z) {
      stop.after(w);
      return stop.stopped() ? test_result{} : tester.test(a, b, z);
    };
    auto independent = [&](int a, const std::vector<int>& z) { return test(a, T, z).p > s.alpha; };
    auto required = [&](int x) { return s.required.has(T, x); };
    // The superset of the parents and children: the nodes marginally
    // dependent on T (strongest first), less those one member, then two,
    // of the superset separate from it (weakest tried first); each
    // removed node keeps the set that parted it.
    std::vector<std::vector<int>> parted(static_cast<std::size_t>(n));
    std::vector<char> in_pcs(static_cast<std::size_t>(n), 0);
    std::vector<std::pair<test_result, int>> ranked;
    for (int x = 0; x < n; ++x) {
      if (x == T || s.forbidden.has(T, x)) continue;
      const test_result r = required(x) ? test_result{} : test(x, T, none);
      if (required(x) || !(r.p > s.alpha)) ranked.emplace_back(r, x);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      return a.first.p != b.first.p ? a.first.p < b.first.p : a.first.statistic > b.first.statistic;
    });
    std::vector<int> pcs, set;
    for (const auto& r : ranked) pcs.push_back(r.second);
    for (int k = 1; k <= std::min(2, s.max_sx); ++k)
      for (std::size_t i = pcs.size(); i-- > 0;) {
        const int x = pcs[i];
        if (required(x)) continue;
        std::vector<int> others;
        for (int v : pcs) if (v != x) others.push_back(v);
        if (each_subset(others, k, set, [&](const std::vector<int>& z) { return independent(x, z); })) {
          parted[x] = set;
          pcs.erase(pcs.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    for (int x : pcs) in_pcs[x] = 1;
    // The superset of the spouses: for each member x, the other nodes
    // dependent on T given x and the set that parted them, less those x
    // and one more of them separate.
    std::vector<char> in_sps(static_cast<std::size_t>(n), 0);
    if (s.max_sx >= 1)
      for (int x : pcs) {
        std::vector<int> sps;
        for (int y = 0; y < n; ++y) {
          if (y == T || in_pcs[y] || s.forbidden.has(T, y)) continue;
          std::vector<int> z = parted[y];
          z.push_back(x);
          if (static_cast<int>(z.size()) <= s.max_sx && !independent(y, z)) sps.push_back(y);
        }
        if (s.max_sx >= 2)
          for (std::size_t i = sps.size(); i-- > 0;) {
            const int y = sps[i];
            for (int v : sps)
              if (v != y && independent(y, {x, v})) {
                sps.erase(sps.begin() + static_cast<std::ptrdiff_t>(i));
                break;
              }
          }
        for (int y : sps) in_sps[y] = 1;
      }
    // The blanket of T among both supersets (interleaved IAMB); its
    // members in the first are the parents and children, and a member of
    // the first outside it joins them when T is in that member's own
    // blanket among the same nodes.
    std::vector<char> within(static_cast<std::size_t>(n), 0);
    for (int x = 0; x < n; ++x) within[x] = in_pcs[x] || in_sps[x];
    const std::vector<int> mb = grow_shrink(T, n, s, blanket_method::inter_iamb,
                                            [&](int a, const std::vector<int>& z) { return test(a, T, z); },
                                            within);
    std::vector<int> pc;
    within[T] = 1;
    for (int x : pcs) {
      if (std::binary_search(mb.begin(), mb.end(), x) || required(x)) {
        pc.push_back(x);
        continue;
      }
      const std::vector<int> other = grow_shrink(x, n, s, blanket_method::inter_iamb,
                                                 [&](int a, const std::vector<int>& z) { return test(a, x, z); },
                                                 within);
      if (std::binary_search(other.begin(), other.end(), T)) pc.push_back(x);
    }
    std::sort(pc.begin(), pc.end());
    found[target] = std::move(pc);
    ticker.finished();
  });
  neighbourhood_result out;
  out.neighbours = joined_sets(found, n, s);
  out.found = std::move(found);
  for (const Tester& t : testers) out.tests += t.count();
  return out;
}

template <class Tester>
std::vector<double> pair_information(std::vector<Tester>& testers, int n, const constraint_settings& s,
                                     const std::vector<int>& given) {
  std::vector<std::pair<int, int>> pairs;
  for (int x = 0; x < n; ++x)
    for (int y = x + 1; y < n; ++y) pairs.emplace_back(x, y);
  std::vector<double> out(pairs.size(), std::numeric_limits<double>::quiet_NaN());
  lent_workers workers(s, testers.size());
  auto job = [&](int w, std::size_t i, run_stop&) {
    const int x = pairs[i].first, y = pairs[i].second;
    if (std::find(given.begin(), given.end(), x) != given.end() ||
        std::find(given.begin(), given.end(), y) != given.end())
      return;
    out[i] = testers[static_cast<std::size_t>(w)].test(x, y, given).statistic;
  };
  deal(pairs.size(), workers.count, s.interrupt, workers.pool(), job);
  return out;
}

namespace {
std::size_t pair_index(int n, int x, int y) {
  if (x > y) std::swap(x, y);
  return static_cast<std::size_t>(x) * (2 * static_cast<std::size_t>(n) - x - 1) / 2 +
         static_cast<std::size_t>(y - x - 1);
}
}  // namespace

std::vector<std::pair<int, int>> chow_liu_tree(const std::vector<double>& weights, int n,
                                               const constraint_settings& s) {
  std::vector<int> parent(static_cast<std::size_t>(n));
  for (int v = 0; v < n; ++v) parent[v] = v;
  auto root = [&](int v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  std::vector<std::pair<int, int>> pairs, out;
  for (int x = 0; x < n; ++x)
    for (int y = x + 1; y < n; ++y) pairs.emplace_back(x, y);
  std::vector<std::size_t> order(pairs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto required = [&](std::size_t i) { return s.required.has(pairs[i].first, pairs[i].second); };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (required(a) != required(b)) return required(a);
    return weights[a] > weights[b];
  });
  for (std::size_t i : order) {
    const int x = pairs[i].first, y = pairs[i].second;
    if (s.forbidden.has(x, y)) continue;
    const int a = root(x), b = root(y);
    if (a == b) continue;
    parent[a] = b;
    out.emplace_back(x, y);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::pair<int, int>> aracne_pairs(const std::vector<double>& weights, int n,
                                              const constraint_settings& s) {
  std::vector<char> dropped(weights.size(), 0);
  for (int i = 0; i < n; ++i) {
    if (i % 64 == 0) s.interrupt();
    for (int j = i + 1; j < n; ++j)
      for (int k = j + 1; k < n; ++k) {
        const std::size_t ij = pair_index(n, i, j), ik = pair_index(n, i, k), jk = pair_index(n, j, k);
        // The weakest of the three, the first in pair order on ties.
        std::size_t weakest = ij;
        if (weights[ik] < weights[weakest]) weakest = ik;
        if (weights[jk] < weights[weakest]) weakest = jk;
        dropped[weakest] = 1;
      }
  }
  std::vector<std::pair<int, int>> out;
  for (int x = 0; x < n; ++x)
    for (int y = x + 1; y < n; ++y) {
      const std::size_t i = pair_index(n, x, y);
      if (s.forbidden.has(x, y)) continue;
      if (!dropped[i] || s.required.has(x, y)) out.emplace_back(x, y);
    }
  return out;
}

namespace {

// A skeleton whose pairs each carry their direction, as the orientation
// builds it: bit 1 of pair lo < hi for lo -> hi, bit 2 for hi -> lo, none
// for undirected (both bits: directed both ways, as a caller's cells can
// be). Rows are the sorted neighbours, compressed.
class pattern {
 public:
  explicit pattern(const std::vector<std::vector<int>>& nb) : n_(static_cast<int>(nb.size())) {
    start_.assign(static_cast<std::size_t>(n_) + 1, 0);
    for (int v = 0; v < n_; ++v) start_[v + 1] = start_[v] + nb[v].size();
    to_.reserve(start_[n_]);
    edge_.reserve(start_[n_]);
    for (int v = 0; v < n_; ++v) {
      for (std::size_t i = 0; i < nb[v].size(); ++i) {
        const int u = nb[v][i];
        if (u < 0 || u >= n_ || u == v || (i > 0 && nb[v][i - 1] >= u))
          throw invalid_argument("each node's neighbours must be sorted nodes of the skeleton");
        to_.push_back(u);
        if (v < u) {
          edge_.push_back(static_cast<int>(lo_.size()));
          lo_.push_back(v);
          hi_.push_back(u);
        } else {
          const int e = edge(u, v);  // row u is complete, as u < v
          if (e < 0) throw invalid_argument("the skeleton's neighbours must be symmetric");
          edge_.push_back(e);
        }
      }
    }
    for (int v = 0; v < n_; ++v)
      for (int u : nb[v])
        if (u > v && edge(u, v) < 0) throw invalid_argument("the skeleton's neighbours must be symmetric");
    bits.assign(lo_.size(), 0);
  }

  int size() const noexcept { return n_; }
  std::size_t edges() const noexcept { return lo_.size(); }
  int lo(int e) const noexcept { return lo_[e]; }
  int hi(int e) const noexcept { return hi_[e]; }
  std::size_t first(int v) const noexcept { return start_[v]; }
  std::size_t last(int v) const noexcept { return start_[v + 1]; }
  int node_at(std::size_t slot) const noexcept { return to_[slot]; }
  int edge_at(std::size_t slot) const noexcept { return edge_[slot]; }
  // The pair a - b, or -1 when they are not joined.
  int edge(int a, int b) const {
    const auto f = to_.begin() + static_cast<std::ptrdiff_t>(start_[a]);
    const auto l = to_.begin() + static_cast<std::ptrdiff_t>(start_[a + 1]);
    const auto it = std::lower_bound(f, l, b);
    return it != l && *it == b ? edge_[static_cast<std::size_t>(it - to_.begin())] : -1;
  }
  unsigned char bit(int e, int from) const noexcept { return from == lo_[e] ? 1 : 2; }
  // The arc from -> to on the pair e joining them.
  bool points(int from, int e) const noexcept { return (bits[e] & bit(e, from)) != 0; }
  bool arc(int from, int to) const {
    const int e = edge(from, to);
    return e >= 0 && points(from, e);
  }

  std::vector<unsigned char> bits;

 private:
  int n_;
  std::vector<std::size_t> start_;
  std::vector<int> to_, edge_, lo_, hi_;
};

// Meek's rules on the undirected pair e, oriented a -> b where a is the
// pair's end given: rule 1 (x -> a, x and b not joined), rule 2 (a -> x
// -> b), rule 3 (a - x -> b and a - y -> b, x and y not joined).
bool meek_rule1(const pattern& g, int a, int b) {
  for (std::size_t i = g.first(a); i < g.last(a); ++i) {
    const int x = g.node_at(i);
    if (x != b && g.points(x, g.edge_at(i)) && g.edge(x, b) < 0) return true;
  }
  return false;
}
bool meek_rule2(const pattern& g, int a, int b) {
  for (std::size_t i = g.first(a); i < g.last(a); ++i)
    if (g.points(a, g.edge_at(i)) && g.arc(g.node_at(i), b)) return true;
  return false;
}
bool meek_rule3(const pattern& g, int a, int b, std::vector<int>& into) {
  into.clear();
  for (std::size_t i = g.first(a); i < g.last(a); ++i) {
    const int x = g.node_at(i);
    if (x != b && g.bits[g.edge_at(i)] == 0 && g.arc(x, b)) into.push_back(x);
  }
  for (std::size_t i = 0; i < into.size(); ++i)
    for (std::size_t j = i + 1; j < into.size(); ++j)
      if (g.edge(into[i], into[j]) < 0) return true;
  return false;
}

// The direction the rules give the undirected pair e in one round (its
// bit, or 0): rules 1 and 2 count only where they fire one way; rule 3
// adds its ways; and a pair both of whose ways fire stays undirected.
unsigned char meek_direction(const pattern& g, int e, std::vector<int>& into) {
  const int lo = g.lo(e), hi = g.hi(e);
  const bool up12 = meek_rule1(g, lo, hi) || meek_rule2(g, lo, hi);
  const bool down12 = meek_rule1(g, hi, lo) || meek_rule2(g, hi, lo);
  const bool up = (up12 && !down12) || meek_rule3(g, lo, hi, into);
  const bool down = (down12 && !up12) || meek_rule3(g, hi, lo, into);
  return up == down ? 0 : up ? 1 : 2;
}

// Meek's rules 1 to 3 in rounds until none applies: each round judges
// every undirected pair on the pattern as the round found it. A rule's
// premises lie on pairs at the ends of the pair it orients, so after the
// first round only the pairs touching the ends of those just oriented
// are judged again (the others would be judged as before).
void meek_close(pattern& g) {
  std::vector<int> into, judge, oriented;
  std::vector<unsigned char> way(g.edges(), 0);
  std::vector<std::size_t> seen(g.edges(), 0);
  for (std::size_t e = 0; e < g.edges(); ++e)
    if (g.bits[e] == 0) judge.push_back(static_cast<int>(e));
  for (std::size_t round = 1; !judge.empty(); ++round) {
    oriented.clear();
    for (int e : judge) {
      way[e] = meek_direction(g, e, into);
      if (way[e]) oriented.push_back(e);
    }
    for (int e : oriented) g.bits[e] = way[e];
    judge.clear();
    for (int e : oriented)
      for (int end : {g.lo(e), g.hi(e)})
        for (std::size_t i = g.first(end); i < g.last(end); ++i) {
          const int f = g.edge_at(i);
          if (g.bits[f] == 0 && seen[f] != round) {
            seen[f] = round;
            judge.push_back(f);
          }
        }
  }
}

// Dor and Tarsi's elimination: sinks are set aside one at a time, the
// first in node order among those with no arc out to a node left whose
// undirected neighbours left are each joined to all its other neighbours
// left; their undirected pairs point into them. A pair directed both ways
// counts as undirected. Returns whether every node was set aside; `g`
// keeps the arcs so far, `left` the nodes not set aside.
bool eliminate_sinks(pattern& g, std::vector<int>& left) {
  const int n = g.size();
  for (std::size_t e = 0; e < g.edges(); ++e)
    if (g.bits[e] == 3) g.bits[e] = 0;
  std::vector<char> alive(static_cast<std::size_t>(n), 1);
  auto sink = [&](int v) {
    for (std::size_t i = g.first(v); i < g.last(v); ++i) {
      const int e = g.edge_at(i);
      if (alive[g.node_at(i)] && g.bits[e] != 0 && g.points(v, e)) return false;
    }
    for (std::size_t i = g.first(v); i < g.last(v); ++i) {
      const int w = g.node_at(i);
      if (!alive[w] || g.bits[g.edge_at(i)] != 0) continue;
      for (std::size_t j = g.first(v); j < g.last(v); ++j) {
        const int x = g.node_at(j);
        if (x != w && alive[x] && g.edge(w, x) < 0) return false;
      }
    }
    return true;
  };
  std::set<int> ready;
  for (int v = 0; v < n; ++v)
    if (sink(v)) ready.insert(v);
  int done = 0;
  while (!ready.empty()) {
    const int v = *ready.begin();
    ready.erase(ready.begin());
    alive[v] = 0;
    ++done;
    for (std::size_t i = g.first(v); i < g.last(v); ++i) {
      const int u = g.node_at(i), e = g.edge_at(i);
      if (!alive[u]) continue;
      if (g.bits[e] == 0) g.bits[e] = g.bit(e, u);
    }
    for (std::size_t i = g.first(v); i < g.last(v); ++i) {
      const int u = g.node_at(i);
      if (!alive[u]) continue;
      if (sink(u)) ready.insert(u);
      else ready.erase(u);
    }
  }
  left.clear();
  for (int v = 0; v < n; ++v)
    if (alive[v]) left.push_back(v);
  return done == n;
}

// A topological order of the arcs of g (each bit an arc; nodes freed first
// come first, each node's children in node order), or none on a cycle.
std::vector<int> arc_order(const pattern& g) {
  const int n = g.size();
  std::vector<int> indegree(static_cast<std::size_t>(n), 0), order;
  for (int v = 0; v < n; ++v)
    for (std::size_t i = g.first(v); i < g.last(v); ++i)
      if (g.points(g.node_at(i), g.edge_at(i))) ++indegree[v];
  for (int v = 0; v < n; ++v)
    if (indegree[v] == 0) order.push_back(v);
  for (std::size_t head = 0; head < order.size(); ++head) {
    const int v = order[head];
    for (std::size_t i = g.first(v); i < g.last(v); ++i)
      if (g.points(v, g.edge_at(i)) && --indegree[g.node_at(i)] == 0) order.push_back(g.node_at(i));
  }
  if (static_cast<int>(order.size()) != n) order.clear();
  return order;
}

// Points each undirected pair of g (no bit) from the earlier of its ends
// in `order` (every node) to the later.
void orient_along(pattern& g, const std::vector<int>& order) {
  std::vector<int> rank(static_cast<std::size_t>(g.size()), 0);
  for (std::size_t k = 0; k < order.size(); ++k) rank[order[k]] = static_cast<int>(k);
  for (std::size_t e = 0; e < g.edges(); ++e)
    if (g.bits[e] == 0) g.bits[e] = rank[g.lo(e)] < rank[g.hi(e)] ? 1 : 2;
}

// The cells of g: an arc once, an undirected pair (no bit, or both) both
// ways, by node and then neighbour.
std::vector<std::pair<int, int>> cells_of(const pattern& g) {
  std::vector<std::pair<int, int>> out;
  for (int v = 0; v < g.size(); ++v)
    for (std::size_t i = g.first(v); i < g.last(v); ++i) {
      const int e = g.edge_at(i);
      if (g.bits[e] == 0 || g.bits[e] == 3 || g.points(v, e)) out.emplace_back(v, g.node_at(i));
    }
  return out;
}

// The pattern of the cells f -> t over n nodes, each pair's bits the
// directions listed (both for a pair listed both ways); with `once`, a
// pair listed twice, either way, throws.
pattern pattern_of_cells(int n, const std::vector<std::pair<int, int>>& cells, bool once) {
  std::vector<std::vector<int>> nb(static_cast<std::size_t>(n));
  for (const auto& ft : cells) {
    if (ft.first < 0 || ft.first >= n || ft.second < 0 || ft.second >= n || ft.first == ft.second)
      throw invalid_argument("an arc outside the nodes");
    nb[ft.first].push_back(ft.second);
    nb[ft.second].push_back(ft.first);
  }
  for (auto& v : nb) {
    std::sort(v.begin(), v.end());
    const auto twice = std::adjacent_find(v.begin(), v.end());
    if (once && twice != v.end()) throw invalid_argument("a pair joined twice");
    v.erase(std::unique(v.begin(), v.end()), v.end());
  }
  pattern g(nb);
  for (const auto& ft : cells) {
    const int e = g.edge(ft.first, ft.second);
    g.bits[e] |= g.bit(e, ft.first);
  }
  return g;
}

// Whether an arc path leads from `from` to a or b.
bool reaches_either(const pattern& g, int from, int a, int b, std::vector<std::size_t>& seen,
                    std::size_t stamp, std::vector<int>& stack) {
  stack.assign(1, from);
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    for (std::size_t i = g.first(v); i < g.last(v); ++i) {
      const int w = g.node_at(i);
      if (!g.points(v, g.edge_at(i)) || seen[w] == stamp) continue;
      if (w == a || w == b) return true;
      seen[w] = stamp;
      stack.push_back(w);
    }
  }
  return false;
}

// The class of a DAG's pairs' arcs (each bit an arc): its v-structures,
// closed by Meek's rules.
pattern class_of_dag(const pattern& dag) {
  pattern out = dag;
  std::fill(out.bits.begin(), out.bits.end(), 0);
  std::vector<int> parents;
  for (int v = 0; v < dag.size(); ++v) {
    parents.clear();
    for (std::size_t i = dag.first(v); i < dag.last(v); ++i)
      if (dag.points(dag.node_at(i), dag.edge_at(i))) parents.push_back(dag.node_at(i));
    for (int p : parents)
      for (int q : parents)
        if (q != p && dag.edge(p, q) < 0) {
          const int e = dag.edge(p, v);
          out.bits[e] |= out.bit(e, p);
          break;
        }
  }
  meek_close(out);
  return out;
}

}  // namespace

oriented_class orient_skeleton(const std::vector<std::vector<int>>& neighbours,
                               const std::vector<separation>& separated,
                               const std::vector<std::pair<int, int>>& fixed, bool by_strength) {
  const pattern skeleton(neighbours);
  const int n = skeleton.size();
  // The fixed arcs on joined pairs whose mirror is not fixed too.
  pattern start = skeleton;
  {
    std::vector<std::pair<int, int>> listed(fixed);
    std::sort(listed.begin(), listed.end());
    for (const auto& ft : listed) {
      if (ft.first < 0 || ft.first >= n || ft.second < 0 || ft.second >= n)
        throw invalid_argument("a fixed arc outside the skeleton");
      const int e = skeleton.edge(ft.first, ft.second);
      if (e < 0 || std::binary_search(listed.begin(), listed.end(), std::make_pair(ft.second, ft.first)))
        continue;
      start.bits[e] |= start.bit(e, ft.first);
    }
  }
  // The separating set of each parted pair (the later listing of a pair
  // holds).
  std::unordered_map<std::uint64_t, std::size_t> parted;
  auto key = [n](int a, int b) {
    return static_cast<std::uint64_t>(std::min(a, b)) * static_cast<std::uint64_t>(n) +
           static_cast<std::uint64_t>(std::max(a, b));
  };
  for (std::size_t k = 0; k < separated.size(); ++k) {
    const separation& r = separated[k];
    if (r.x < 0 || r.x >= n || r.y < 0 || r.y >= n || r.x == r.y)
      throw invalid_argument("a parted pair outside the skeleton");
    parted[key(r.x, r.y)] = k;
  }
  struct collider {
    int a, b, c;
    double p;
  };
  std::vector<collider> colliders;
  for (int c = 0; c < n; ++c) {
    const std::vector<int>& nb = neighbours[c];
    for (std::size_t i = 0; i < nb.size(); ++i)
      for (std::size_t j = i + 1; j < nb.size(); ++j) {
        const int a = nb[i], b = nb[j];
        if (skeleton.edge(a, b) >= 0) continue;
        const auto it = parted.find(key(a, b));
        if (it == parted.end()) continue;
        const std::vector<int>& set = separated[it->second].set;
        if (std::find(set.begin(), set.end(), c) == set.end())
          colliders.push_back(collider{a, b, c, separated[it->second].p});
      }
  }
  if (by_strength)
    std::stable_sort(colliders.begin(), colliders.end(),
                     [](const collider& x, const collider& y) { return x.p > y.p; });

  // The colliders of `use` applied in turn: each skipped that would
  // reverse an arc already set or close a directed cycle.
  std::vector<char> use(colliders.size(), 1), taken(colliders.size(), 0);
  std::vector<std::size_t> seen(static_cast<std::size_t>(n), 0);
  std::vector<int> stack, left;
  std::size_t stamp = 0;
  pattern directed = start, sinks = start;
  auto attempt = [&]() {
    directed = start;
    for (std::size_t i = 0; i < colliders.size(); ++i) {
      taken[i] = 0;
      if (!use[i]) continue;
      const collider& k = colliders[i];
      if (directed.arc(k.c, k.a) || directed.arc(k.c, k.b) ||
          reaches_either(directed, k.c, k.a, k.b, seen, ++stamp, stack))
        continue;
      const int ea = directed.edge(k.a, k.c), eb = directed.edge(k.b, k.c);
      directed.bits[ea] |= directed.bit(ea, k.a);
      directed.bits[eb] |= directed.bit(eb, k.b);
      taken[i] = 1;
    }
    sinks = directed;
    meek_close(sinks);
    return eliminate_sinks(sinks, left);
  };
  bool complete = attempt();
  // Colliders that together admit no DAG: at each node the elimination
  // could not set aside, the weakest collider taken there goes.
  for (int round = 0; round < 50 && !complete; ++round) {
    std::vector<char> stuck(static_cast<std::size_t>(n), 0);
    for (int v : left) stuck[v] = 1;
    std::vector<std::ptrdiff_t> weakest(static_cast<std::size_t>(n), -1);
    for (std::size_t i = 0; i < colliders.size(); ++i)
      if (taken[i] && stuck[colliders[i].c]) weakest[colliders[i].c] = static_cast<std::ptrdiff_t>(i);
    bool any = false;
    for (std::ptrdiff_t i : weakest)
      if (i >= 0) {
        use[static_cast<std::size_t>(i)] = 0;
        any = true;
      }
    if (!any) break;
    complete = attempt();
  }
  oriented_class out;
  out.conflicts = static_cast<int>(colliders.size() -
                                   static_cast<std::size_t>(std::count(taken.begin(), taken.end(), 1)));
  // Without an extension: the pairs left along an order of the arcs so
  // far; where the rules closed a cycle, every pair along an order of the
  // colliders' arcs (none when the fixed arcs hold a cycle).
  pattern dag = sinks;
  bool any_arc = true;
  if (!complete) {
    std::vector<int> order = arc_order(sinks);
    bool whole = !order.empty() || n == 0;
    if (!whole) {
      order = arc_order(directed);
      any_arc = !order.empty();
      std::fill(dag.bits.begin(), dag.bits.end(), 0);
    }
    if (any_arc) orient_along(dag, order);
  }
  // The class of that DAG, the fixed arcs kept.
  pattern result = start;
  if (any_arc) {
    const pattern of_dag = class_of_dag(dag);
    for (std::size_t e = 0; e < result.edges(); ++e)
      if (of_dag.bits[e] == 1 || of_dag.bits[e] == 2) result.bits[e] |= of_dag.bits[e];
  }
  meek_close(result);
  out.cells = cells_of(result);
  return out;
}

std::vector<std::pair<int, int>> class_cells(int n, const std::vector<std::pair<int, int>>& arcs) {
  return cells_of(class_of_dag(pattern_of_cells(n, arcs, true)));
}

class_extension extend_class(int n, const std::vector<std::pair<int, int>>& cells) {
  pattern g = pattern_of_cells(n, cells, false);
  class_extension out;
  std::vector<int> left;
  out.complete = eliminate_sinks(g, left);
  if (!out.complete) {
    const std::vector<int> order = arc_order(g);
    if (order.empty() && n > 0) {
      out.cyclic = true;
      return out;
    }
    orient_along(g, order);
  }
  out.arcs = cells_of(g);
  return out;
}

#define TARNWICK_BLANKETS(T) \
  template blanket_result blanket_skeleton(std::vector<T>&, int, const constraint_settings&, blanket_method); \
  template neighbourhood_result si_hiton_pc(std::vector<T>&, int, const constraint_settings&); \
  template neighbourhood_result hpc(std::vector<T>&, int, const constraint_settings&);
TARNWICK_BLANKETS(discrete_tester)
TARNWICK_BLANKETS(gaussian_tester)
TARNWICK_BLANKETS(incomplete_tester)
TARNWICK_BLANKETS(incomplete_gaussian_tester)
TARNWICK_BLANKETS(mixed_tester)
TARNWICK_BLANKETS(discrete_permutation_tester)
TARNWICK_BLANKETS(gaussian_permutation_tester)
TARNWICK_BLANKETS(ordinal_tester)
#undef TARNWICK_BLANKETS

// Every tester the entry points build (the glue instantiates each kind).
template std::vector<double> pair_information(std::vector<discrete_tester>&, int, const constraint_settings&, const std::vector<int>&);
template std::vector<double> pair_information(std::vector<gaussian_tester>&, int, const constraint_settings&, const std::vector<int>&);
template std::vector<double> pair_information(std::vector<incomplete_tester>&, int, const constraint_settings&, const std::vector<int>&);
template std::vector<double> pair_information(std::vector<incomplete_gaussian_tester>&, int, const constraint_settings&, const std::vector<int>&);
template std::vector<double> pair_information(std::vector<mixed_tester>&, int, const constraint_settings&, const std::vector<int>&);
template std::vector<double> pair_information(std::vector<discrete_permutation_tester>&, int, const constraint_settings&, const std::vector<int>&);
template std::vector<double> pair_information(std::vector<gaussian_permutation_tester>&, int, const constraint_settings&, const std::vector<int>&);
template std::vector<double> pair_information(std::vector<ordinal_tester>&, int, const constraint_settings&, const std::vector<int>&);
template skeleton_result pc_skeleton(std::vector<discrete_tester>&, int, const constraint_settings&);
template skeleton_result pc_skeleton(std::vector<gaussian_tester>&, int, const constraint_settings&);
template neighbourhood_result mmpc(std::vector<discrete_tester>&, int, const constraint_settings&);
template neighbourhood_result mmpc(std::vector<gaussian_tester>&, int, const constraint_settings&);
template skeleton_result pc_skeleton(std::vector<incomplete_tester>&, int, const constraint_settings&);
template neighbourhood_result mmpc(std::vector<incomplete_tester>&, int, const constraint_settings&);
template skeleton_result pc_skeleton(std::vector<incomplete_gaussian_tester>&, int, const constraint_settings&);
template neighbourhood_result mmpc(std::vector<incomplete_gaussian_tester>&, int, const constraint_settings&);
template skeleton_result pc_skeleton(std::vector<mixed_tester>&, int, const constraint_settings&);
template skeleton_result pc_skeleton(std::vector<discrete_permutation_tester>&, int, const constraint_settings&);
template neighbourhood_result mmpc(std::vector<discrete_permutation_tester>&, int, const constraint_settings&);
template skeleton_result pc_skeleton(std::vector<gaussian_permutation_tester>&, int, const constraint_settings&);
template skeleton_result pc_skeleton(std::vector<ordinal_tester>&, int, const constraint_settings&);
template neighbourhood_result mmpc(std::vector<ordinal_tester>&, int, const constraint_settings&);
template neighbourhood_result mmpc(std::vector<gaussian_permutation_tester>&, int, const constraint_settings&);
template neighbourhood_result mmpc(std::vector<mixed_tester>&, int, const constraint_settings&);

}  // namespace tarnwick
