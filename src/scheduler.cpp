#include "scheduler.h"

#include "mixed.h"
#include "score.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tarnwick {

namespace {

template <class T>
void erase_sorted(std::vector<T>& p, const T& x) {
  p.erase(std::lower_bound(p.begin(), p.end(), x));
}

// A column's scores are shared among threads only past this much work (in
// record passes): below it, waking a thread costs more than it saves.
constexpr double work_per_thread = 200000;
// all_columns() takes columns in batches of about this much work per
// worker (in record passes), at least a few columns per worker and at
// most max_batch columns: the end of each batch leaves workers idle.
constexpr double batch_work = 4e8;
constexpr int min_batch_per_worker = 16;
constexpr int max_batch = 256;
// The cache's least size in entries: below it, restarts and tabu search
// on small networks would find their columns evicted.
constexpr std::size_t min_cache_entries = std::size_t{1} << 19;

}  // namespace

template <class Counter>
double column_scheduler<Counter>::lane::without(int v, const std::vector<int>& P, int u) {
  minus = P;
  erase_sorted(minus, u);
  return counter.local(v, minus);
}

template <class Counter>
column_scheduler<Counter>::column_scheduler(std::vector<Counter> counters,
                                            const cell_layout& layout, double cost,
                                            const column_limits& limits, bool revisits)
    : n_(layout.n()),
      cost_(cost),
      shares_(new share[counters.size()]),
      pool_(static_cast<int>(counters.size()) - 1),
      rules_(revisits),
      layout_(layout),
      forbidden_(limits.forbidden),
      max_parents_(limits.max_parents) {
  work_.lanes.reserve(counters.size());
  for (Counter& c : counters) work_.lanes.emplace_back(std::move(c));
  // Room for every column and half again (a restart finds the columns
  // it left), at 24 bytes a slot and at least half the slots free.
  const std::size_t cells = layout.cells();
  work_.cache.set_limit(std::max<std::size_t>(min_cache_entries, 3 * cells / 2));
  work_.cache.reserve(cells + 1024);
  members_.resize(n_);
  for (int u = 0; u < n_; ++u) members_[u] = score_cache::member(u);
  if (!layout.dense()) {
    cell_flags_.assign(cells, 0);
    for (int t = 0; t < n_; ++t) {
      const std::vector<int>& rows = layout.column_rows(t);
      const std::vector<int>& allowed = limits.candidates[t];
      for (std::size_t k = 0; k < rows.size(); ++k)
        if (!std::binary_search(allowed.begin(), allowed.end(), rows[k]))
          cell_flags_[layout.column_cells(t)[k]] |= no_addition;
    }
    for (const auto& ft : limits.required_arcs) {
      const std::size_t c = layout.find(ft.first, ft.second);
      if (c != cell_layout::none) cell_flags_[c] |= must_stay;
    }
    return;
  }
  required_by_column_.assign(cells, 0);
  forbidden_by_column_.assign(cells, 0);
  for (const auto& ft : limits.required.arcs())
    required_by_column_[static_cast<std::size_t>(ft.second) * n_ + ft.first] = 1;
  for (const auto& ft : limits.forbidden.arcs())
    forbidden_by_column_[static_cast<std::size_t>(ft.second) * n_ + ft.first] = 1;
}

template <class Counter>
column_scheduler<Counter>::~column_scheduler() {
  try {
    settled();
  } catch (...) {
  }
}

template <class Counter>
typename column_scheduler<Counter>::shared_work& column_scheduler<Counter>::settled() {
  if (storing_) {
    storing_ = false;
    pool_->finish();
  }
  return work_;
}

template <class Counter>
double column_scheduler<Counter>::local(int v, const std::vector<int>& parents) {
  shared_work& work = settled();
  const score_cache::key k = score_cache::of(v, parents);
  double value;
  if (work.cache.find(k, value)) return value;
  value = work.lanes[0].counter.local(v, parents);
  ++computed_;
  work.cache.put(k, value);
  return value;
}

template <class Counter>
void column_scheduler<Counter>::keep_local(int v, const std::vector<int>& parents, double value) {
  settled().cache.put(score_cache::of(v, parents), value);
}

// Lists the tasks of the column of v, the parents to add (todo) and to
// drop, and with a table clears the cells that will not be tasks any more
// (additions, when v has as many parents as it may).
template <class Counter>
void column_scheduler<Counter>::column_tasks(int v, const std::vector<int>& P,
                                             std::vector<int>& todo, std::vector<int>& drop,
                                             change_table* table) {
  const bool can_add = max_parents_ < 0 || static_cast<int>(P.size()) < max_parents_;
  todo.clear();
  drop.clear();
  // Every other cell is written again once counted, or stays unset.
  if (table != nullptr && !can_add) table->clear_column(v);
  if (!layout_.dense()) {
    // The column's cells, in row order; every parent has one, as arcs
    // come from the start or from additions.
    const std::vector<int>& rows = layout_.column_rows(v);
    const std::vector<std::size_t>& cells = layout_.column_cells(v);
    auto parent = P.begin();
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const int u = rows[k];
      const char flags = cell_flags_[cells[k]];
      if (parent != P.end() && *parent == u) {
        ++parent;
        if (!(flags & must_stay)) drop.push_back(u);
      } else if (can_add && !(flags & no_addition)) {
        todo.push_back(u);
      }
    }
    return;
  }
  // The lists by column, read along a row; P is sorted.
  const char* required = &required_by_column_[static_cast<std::size_t>(v) * n_];
  const char* forbidden = &forbidden_by_column_[static_cast<std::size_t>(v) * n_];
  auto parent = P.begin();
  for (int u = 0; u < n_; ++u) {
    if (u == v) continue;
    if (parent != P.end() && *parent == u) {
      ++parent;
      if (!required[u]) drop.push_back(u);
    } else if (can_add && !forbidden[u]) {
      todo.push_back(u);
    }
  }
}

// Each worker takes whole columns, looking scores up in the cache (read
// only) and counting the missing ones; then worker w stores those whose
// keys fall in its shards, column by column and in list order, the same
// for any thread count; then each row's bound is set from the table.
template <class Counter>
void column_scheduler<Counter>::all_columns(const network_state& net, change_table& table,
                                            std::vector<double>& local,
                                            const std::function<void()>& interrupt) {
  shared_work& work = settled();
  table.forget_scores();
  const int k = pool_->size();
  // The keys of different columns differ (each holds its node), so an
  // empty cache finds none of them: the first structure looks nothing up.
  const bool fresh = work.cache.empty();
  // Two nodes without parents, each allowed as the other's parent, share
  // one table of joint counts (see paired()). The scores of such nodes are
  // known beforehand, so no worker writes one that another reads.
  const bool pairs = fresh && max_parents_ != 0;
  if (pairs) {
    for (int v = 0; v < n_; ++v)
      if (net.parents(v).empty()) local[v] = work.lanes[0].counter.local(v, net.parents(v));
  }
  // A worker writes the cells of its column into a column-major copy and
  // the cells of a pair's reverse straight into the table, in the row of
  // its own column; the copy is folded into the table afterwards. Cells of
  // neighbouring columns share cache lines, and written by different
  // workers at once every write would move one between them.
  table.clear();
  const bool dense = layout_.dense();
  columns_.resize(layout_.cells());
  const int batch = std::min(
      n_, std::max(min_batch_per_worker * k, static_cast<int>(std::min<double>(
                               max_batch, batch_work * k / (static_cast<double>(n_) * cost_)))));
  if (static_cast<int>(found_.size()) < batch) found_.resize(batch);
  for (int c0 = 0; c0 < n_; c0 += batch) {
    interrupt();
    std::atomic<int> next(c0);
    const batch_job job{work, net, table, local, c0, std::min(n_, c0 + batch), k,
                        fresh, pairs, dense, next};
    auto take = [this, &job](int w) { count_columns(w, job); };
    pool_->run(k, take);
    auto put = [this, &work, &job](int w) { store_batch(w, work, job); };
    pool_->run(k, put);
    for (int v = job.c0; v < job.c1; ++v)
      for (const auto& part : found_[v - c0].parts) computed_ += static_cast<double>(part.size());
  }
  if (!dense) {
    for (std::size_t c = 0; c < columns_.size(); ++c)
      if (columns_[c] != no_gain) table.set_cell(c, columns_[c]);
    for (int f = 0; f < n_; ++f) table.set_bound(f, table.row_bound(f, net.joined(f)));
    return;
  }
  auto fold = [this, k, &net, &table](int w) { fold_rows(w, k, net, table); };
  pool_->run(k, fold);
}

// Whether u -> v is one of a pair of nodes without parents, each allowed as
// the other's parent, that share one table of joint counts.
template <class Counter>
bool column_scheduler<Counter>::paired(int u, int v, const batch_job& job) const {
  return job.pairs && job.net.parents(u).empty() && job.net.parents(v).empty() &&
         addable(u, v) && addable(v, u) && job.work.lanes[0].counter.pairs_with(u, v);
}

// Which column of a pair counts both scores: the column of v for the u in
// the half of the circle 0..n-1 just before v, so that columns cost alike.
template <class Counter>
bool column_scheduler<Counter>::counts_pair(int v, int u) const noexcept {
  const int d = (v - u + n_) % n_;
  return 2 * d < n_ || (2 * d == n_ && v > u);
}

template <class Counter>
void column_scheduler<Counter>::count_columns(int w, const batch_job& job) {
  lane& cw = job.work.lanes[w];
  score_cache& cache = job.work.cache;
  const network_state& net = job.net;
  const int k = job.k;
  for (int v = job.next++; v < job.c1; v = job.next++) {
    found_column& found = found_[v - job.c0];
    found.parts.resize(k);
    for (auto& part : found.parts) {
      part.clear();
      part.reserve(n_ / k + 16);
    }
    // Each score goes to the list of the worker that stores it.
    auto out = [&found, k](const score_cache::key& key, double value) {
      found.parts[score_cache::shard(key) % k].emplace_back(key, value);
    };
    const std::vector<int>& P = net.parents(v);
    const score_cache::key base_key = score_cache::of(v, P);
    double here;
    if (job.pairs && P.empty()) {
      here = job.local[v];
      out(base_key, here);
    } else {
      if (job.fresh || !cache.find(base_key, here)) {
        here = cw.counter.local(v, P);
        out(base_key, here);
      }
      job.local[v] = here;
    }
    column_tasks(v, P, cw.todo, cw.drop, nullptr);
    double* column = job.dense ? &columns_[net.cell(v, 0)] : columns_.data();
    if (job.dense) std::fill(column, column + n_, no_gain);
    else for (std::size_t c : layout_.column_cells(v)) columns_[c] = no_gain;
    // The gain of u -> v: dense by row in the column's copy, sparse at the
    // pair's cell.
    auto put = [&](int u, double g) {
      if (job.dense) column[u] = g;
      else columns_[layout_.find(u, v)] = g;
    };
    bool prepared = false;
    for (int u : cw.todo) {
      const score_cache::key key = score_cache::plus(base_key, members_[u]);
      const bool pair = paired(u, v, job);
      if (pair && !counts_pair(v, u)) continue;
      double value;
      if (pair || job.fresh || !cache.find(key, value)) {
        if (!prepared) {
          cw.counter.prepare(v, P, cw.base);
          prepared = true;
        }
        if (pair) {
          double u_given_v;
          cw.counter.pair(cw.base, u, value, u_given_v);
          out(score_cache::with(score_cache::of(u, net.parents(u)), v), u_given_v);
          job.table.set(v, u, u_given_v - job.local[u]);
        } else {
          value = cw.counter.with_extra(cw.base, u);
        }
        out(key, value);
      }
      put(u, value - here);
    }
    for (int u : cw.drop) {
      const score_cache::key key = score_cache::minus(base_key, members_[u]);
      double value;
      if (job.fresh || !cache.find(key, value)) {
        value = cw.without(v, P, u);
        out(key, value);
      }
      put(u, value - here);
    }
  }
}

// Worker w stores the scores of its shards that the batch counted.
template <class Counter>
void column_scheduler<Counter>::store_batch(int w, shared_work& work, const batch_job& job) {
  ahead_store store(work.cache);
  for (int v = job.c0; v < job.c1; ++v)
    for (const auto& kv : found_[v - job.c0].parts[w]) store(kv.first, kv.second);
  store.flush();
}

// Worker w of k folds one block of rows of the dense copy into the table
// and bounds them.
template <class Counter>
void column_scheduler<Counter>::fold_rows(int w, int k, const network_state& net,
                                          change_table& table) {
  const int f0 = static_cast<int>(static_cast<std::int64_t>(n_) * w / k);
  const int f1 = static_cast<int>(static_cast<std::int64_t>(n_) * (w + 1) / k);
  for (int t = 0; t < n_; ++t) {
    const double* column = &columns_[net.cell(t, 0)];
    for (int f = f0; f < f1; ++f)
      if (column[f] != no_gain) table.set(f, t, column[f]);
  }
  for (int f = f0; f < f1; ++f) {
    const double* row = table.row(f);
    const pair_row joined = net.joined(f);
    double m = no_gain;
    for (int t = 0; t < n_; ++t)
      if (row[t] != no_gain && !joined[t]) m = std::max(m, row[t]);
    table.set_bound(f, m);
  }
}

template <class Counter>
void column_scheduler<Counter>::column(int v, double here, const network_state& net,
                                       change_table& table, bool ahead) {
  shared_work& work = settled();
  const std::vector<int>& P = net.parents(v);
  table.keep_scores_of(v);
  column_tasks(v, P, todo_, drop_, &table);
  // Tasks 0..A-1 add todo_[i] to P; tasks A.. drop drop_[i - A] from it.
  const std::size_t A = todo_.size(), tasks = A + drop_.size();
  if (tasks == 0) return;
  // At most the pool's size: a share that did not run would leave its
  // tasks' cells unset.
  const int threads = static_cast<int>(std::min<std::size_t>(
      static_cast<std::size_t>(pool_->size()),
      std::max<std::size_t>(1, static_cast<std::size_t>(tasks * cost_ / work_per_thread))));
  // The calling thread scans the rest of the table for the next step
  // while the others count.
  const bool scan = ahead && threads > 1;
  // Worker w of k takes the tasks whose keys fall in its shards of the
  // cache: it alone looks them up and stores the missing ones once they
  // are counted, in task order, so no two threads touch one shard and
  // each shard sees its keys in the same order whatever the thread count.
  // The other workers store while the calling thread writes the column,
  // finds the next move and applies it. The missing scores themselves
  // are counted by whoever is free: a worker done with its own list
  // takes tasks from the lists of the others, since cores run at
  // different speeds on a shared machine.
  // Each worker prepares the column for itself when it first counts an
  // addition: a column written by one core and read by the others would
  // cost more in moving cache lines between them than preparing it does.
  // Every value is a pure function of its parent set, so none of this
  // changes the result. Deletions, at the end of each list, go first.
  store_additions_ = rules_.store_additions(v);
  std::atomic<bool> stopped(false);
  // Additions neither looked up nor stored belong to no shard and need
  // no key: each worker lists one block of them, so that it reads the
  // same nodes' records step after step and finds them in its own cache.
  const column_job job{work, net, table, v, P, score_cache::of(v, P), A, tasks,
                       !store_additions_, rules_.look_up_additions(v), scan, stopped};
  for (int w = 0; w < threads; ++w) shares_[w].clear();
  if (threads <= 1) {
    list_and_count(0, 1, job);
    store(work, 0);
  } else {
    auto share_of = [this, &job, threads](int w) { list_and_count(w, threads, job); };
    pool_->run(threads, share_of);
    pool_->start(threads, [this](int w) { store(work_, w); });
    storing_ = true;
    store(work, 0);
  }
  // The calling thread writes the column: its cells lie on as many cache
  // lines, which the scan of the next step reads on this thread.
  const pair_row joined = net.joined(v);
  for (int w = 0; w < threads; ++w) {
    computed_ += static_cast<double>(work.lanes[w].misses.size());
    for (const auto& c : work.lanes[w].cells) table.write(v, c.first, c.second, here, joined);
    for (const miss& m : work.lanes[w].misses) table.write(v, m.u, m.value, here, joined);
  }
  if (scan) table.ready_ahead(v);
}

// Counts the missing score m of the column on lane `by`.
template <class Counter>
void column_scheduler<Counter>::count(lane& by, miss& m, const column_job& job) {
  if (!m.add) {
    m.value = by.without(job.v, job.P, m.u);
    return;
  }
  if (!by.prepared) {
    by.counter.prepare(job.v, job.P, by.base);
    by.prepared = true;
  }
  m.value = by.counter.with_extra(by.base, m.u);
}

// Counts what is left of worker l's list (`listed` long), from its end.
template <class Counter>
void column_scheduler<Counter>::drain(lane& by, int l, int listed, const column_job& job) {
  share& sh = shares_[l];
  std::vector<miss>& list = job.work.lanes[l].misses;
  int counted = 0;
  for (int c = sh.next.fetch_add(1); c < listed; c = sh.next.fetch_add(1)) {
    count(by, list[listed - 1 - c], job);
    ++counted;
  }
  // Once per drain: one write per task would move the line between the
  // cores taking from the list at every task.
  if (counted > 0) sh.done.fetch_add(counted, std::memory_order_acq_rel);
}

// Worker w of k: lists the tasks of its shards, takes the cached scores,
// counts the missing ones and then helps count the others' lists.
template <class Counter>
void column_scheduler<Counter>::list_and_count(int w, int k, const column_job& job) {
  lane& own = job.work.lanes[w];
  score_cache& cache = job.work.cache;
  const std::size_t A = job.additions;
  own.prepared = false;
  try {
    own.misses.clear();
    own.cells.clear();
    if (job.blocks)
      for (std::size_t i = A * w / k; i < A * (w + 1) / k; ++i)
        own.misses.push_back(miss{todo_[i], score_cache::key{}, 0.0, true});
    for (std::size_t i = job.blocks ? A : 0; i < job.tasks; ++i) {
      const bool add = i < A;
      const int u = add ? todo_[i] : drop_[i - A];
      const score_cache::key key = add ? score_cache::plus(job.base_key, members_[u])
                                       : score_cache::minus(job.base_key, members_[u]);
      if (score_cache::shard(key) % k != w) continue;
      // Every slot listed here is read or written: the slots are fetched
      // ahead of the lookups, which then overlap.
      cache.prefetch(key);
      own.misses.push_back(miss{u, key, 0.0, add});
    }
    std::size_t kept = 0;
    for (const miss& m : own.misses) {
      double value;
      if ((!m.add || job.look_up) && cache.find(m.key, value)) {
        own.cells.emplace_back(m.u, value);
      } else {
        own.misses[kept++] = m;
      }
    }
    own.misses.resize(kept);
    const int mine = static_cast<int>(kept);
    shares_[w].listed.store(mine, std::memory_order_release);
    // The others take from the calling thread's list meanwhile.
    if (w == 0 && job.scan) job.table.scan_ahead(job.v, job.net);
    drain(own, w, mine, job);
    // A worker that lists late (one on a busy core, say) still gets help:
    // the others wait for its list rather than for its end.
    for (int j = 1; j < k; ++j) {
      const int l = (w + j) % k;
      int listed = -1;
      wait_until([&]() {
        listed = shares_[l].listed.load(std::memory_order_acquire);
        return listed >= 0 || job.stopped.load(std::memory_order_acquire);
      });
      if (listed < 0) return;  // another worker failed and reports it
      if (listed > 0) drain(own, l, listed, job);
    }
    wait_until([&]() {
      return shares_[w].done.load(std::memory_order_acquire) >= mine ||
             job.stopped.load(std::memory_order_acquire);
    });
  } catch (...) {
    job.stopped.store(true, std::memory_order_release);
    throw;
  }
}

// The slots fetched for the lookups have left this core's caches by now,
// as counting streams the data through them.
template <class Counter>
void column_scheduler<Counter>::store(shared_work& work, int w) {
  ahead_store put(work.cache);
  for (const miss& m : work.lanes[w].misses)
    if (store_additions_ || !m.add) put(m.key, m.value);
  put.flush();
}

template class column_scheduler<local_counter>;
template class column_scheduler<gaussian_counter>;
template class column_scheduler<available_counter>;
template class column_scheduler<mixed_counter>;
template class column_scheduler<mixed_available_counter>;
template class column_scheduler<predictive_counter>;

}  // namespace tarnwick
