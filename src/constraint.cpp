#include "constraint.h"

#include "pool.h"
#include "tests.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>

namespace tarnwick {

namespace {

// Calls visit(subset) for every k-subset of `from`, in lexicographic order
// of positions, until it returns true; returns whether it did.
template <class Visit>
bool each_subset(const std::vector<int>& from, int k, std::vector<int>& subset, Visit visit) {
  const int m = static_cast<int>(from.size());
  if (k > m) return false;
  std::vector<int> at(k);
  for (int i = 0; i < k; ++i) at[i] = i;
  subset.resize(k);
  for (;;) {
    for (int i = 0; i < k; ++i) subset[i] = from[at[i]];
    if (visit(subset)) return true;
    int i = k - 1;
    while (i >= 0 && at[i] == m - k + i) --i;
    if (i < 0) return false;
    ++at[i];
    for (int j = i + 1; j < k; ++j) at[j] = at[j - 1] + 1;
  }
}

bool flagged(const std::vector<char>& mask, int n, int x, int y) {
  return !mask.empty() && mask[static_cast<std::size_t>(x) * n + y];
}

// The workers a learner runs its tests on: one per tester up to the
// settings' threads, beside the caller on the kept pool (none for one).
struct lent_workers {
  lent_workers(const constraint_settings& s, std::size_t testers)
      : count(std::max(1, std::min<int>(s.threads, static_cast<int>(testers)))) {
    if (count <= 1) return;
    lease.reset(new pool_lease(count - 1));
    count = std::min(count, (*lease)->size());
  }
  worker_pool* pool() const noexcept { return lease ? lease->operator->() : nullptr; }
  int count;
  std::unique_ptr<pool_lease> lease;
};

}  // namespace

template <class Tester>
skeleton_result pc_skeleton(std::vector<Tester>& testers, int n, const constraint_settings& s) {
  skeleton_result out;
  out.neighbours.assign(n, {});
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y)
      if (x != y && !flagged(s.forbidden, n, x, y)) out.neighbours[x].push_back(y);
  const lent_workers workers(s, testers.size());

  struct pair_result {
    bool parted = false;
    separation why;
  };
  for (int level = 0; level <= s.max_sx; ++level) {
    // The pairs to test at this size, against the neighbours as they stand.
    std::vector<std::pair<int, int>> pairs;
    for (int x = 0; x < n; ++x)
      for (int y : out.neighbours[x]) {
        if (y < x || flagged(s.required, n, x, y)) continue;
        const int nx = static_cast<int>(out.neighbours[x].size()) - 1;
        const int ny = static_cast<int>(out.neighbours[y].size()) - 1;
        if (nx >= level || ny >= level) pairs.emplace_back(x, y);
      }
    if (pairs.empty()) break;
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
      auto& a = out.neighbours[r.why.x];
      auto& b = out.neighbours[r.why.y];
      a.erase(std::find(a.begin(), a.end(), r.why.y));
      b.erase(std::find(b.begin(), b.end(), r.why.x));
      out.separated.push_back(std::move(r.why));
    }
  }
  std::sort(out.separated.begin(), out.separated.end(),
            [](const separation& a, const separation& b) {
              return a.x != b.x ? a.x < b.x : a.y < b.y;
            });
  for (const Tester& t : testers) out.tests += t.count();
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
  deal(static_cast<std::size_t>(n), workers.count, s.interrupt, workers.pool(),
       [&](int w, std::size_t i, run_stop& stop) {
    const int x = static_cast<int>(i);
    for (int y = x + 1; y < n && !stop.stopped(); ++y) {
      if (flagged(s.forbidden, n, x, y)) continue;
      stop.after(w);
      const double p = testers[w].test(x, y, none).p;
      if (!(p > s.alpha)) later[x].push_back(dependent{y, p});
    }
  });
  // Each node's dependent nodes in order, with the p-values.
  std::vector<std::vector<dependent>> marginal(n);
  for (int x = 0; x < n; ++x)
    for (const dependent& d : later[x]) marginal[d.y].push_back(dependent{x, d.p});
  for (int x = 0; x < n; ++x) {
    marginal[x].insert(marginal[x].end(), later[x].begin(), later[x].end());
    std::vector<dependent>().swap(later[x]);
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
  deal(static_cast<std::size_t>(n), workers.count, s.interrupt, workers.pool(), job);

  neighbourhood_result out;
  out.neighbours.assign(n, {});
  for (int x = 0; x < n; ++x) {
    for (int y : found[x])
      if (std::binary_search(found[y].begin(), found[y].end(), x)) out.neighbours[x].push_back(y);
    if (s.either) {
      out.neighbours[x].insert(out.neighbours[x].end(), found[x].begin(), found[x].end());
      for (int y = 0; y < n; ++y)
        if (y != x && std::binary_search(found[y].begin(), found[y].end(), x))
          out.neighbours[x].push_back(y);
    }
    if (s.required.empty() && !s.either) continue;
    if (!s.required.empty())
      for (int y = 0; y < n; ++y)
        if (y != x && flagged(s.required, n, x, y)) out.neighbours[x].push_back(y);
    std::sort(out.neighbours[x].begin(), out.neighbours[x].end());
    out.neighbours[x].erase(std::unique(out.neighbours[x].begin(), out.neighbours[x].end()),
                            out.neighbours[x].end());
  }
  for (const Tester& t : testers) out.tests += t.count();
  return out;
}

template <class Tester>
std::vector<double> pair_information(std::vector<Tester>& testers, int n, const constraint_settings& s) {
  std::vector<std::pair<int, int>> pairs;
  for (int x = 0; x < n; ++x)
    for (int y = x + 1; y < n; ++y) pairs.emplace_back(x, y);
  std::vector<double> out(pairs.size(), 0.0);
  lent_workers workers(s, testers.size());
  const std::vector<int> none;
  auto job = [&](int w, std::size_t i, run_stop&) {
    out[i] = testers[static_cast<std::size_t>(w)].test(pairs[i].first, pairs[i].second, none).statistic;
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
  auto required = [&](std::size_t i) { return flagged(s.required, n, pairs[i].first, pairs[i].second); };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (required(a) != required(b)) return required(a);
    return weights[a] > weights[b];
  });
  for (std::size_t i : order) {
    const int x = pairs[i].first, y = pairs[i].second;
    if (flagged(s.forbidden, n, x, y)) continue;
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
      if (flagged(s.forbidden, n, x, y)) continue;
      if (!dropped[i] || flagged(s.required, n, x, y)) out.emplace_back(x, y);
    }
  return out;
}

// Every tester the entry points build (the glue instantiates each kind).
template std::vector<double> pair_information(std::vector<discrete_tester>&, int, const constraint_settings&);
template std::vector<double> pair_information(std::vector<gaussian_tester>&, int, const constraint_settings&);
template std::vector<double> pair_information(std::vector<incomplete_tester>&, int, const constraint_settings&);
template std::vector<double> pair_information(std::vector<incomplete_gaussian_tester>&, int, const constraint_settings&);
template std::vector<double> pair_information(std::vector<mixed_tester>&, int, const constraint_settings&);
template std::vector<double> pair_information(std::vector<discrete_permutation_tester>&, int, const constraint_settings&);
template std::vector<double> pair_information(std::vector<gaussian_permutation_tester>&, int, const constraint_settings&);
template std::vector<double> pair_information(std::vector<ordinal_tester>&, int, const constraint_settings&);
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
