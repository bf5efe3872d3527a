/*
 * Scores how well a node's parents explain it, from count tables for discrete data and from cross
 * products for Gaussian data. The discrete counter turns each record's parent levels into a
 * configuration number, tabulates the node's levels by configuration and hands that table to the
 * scorer, which knows the formulas. Most counters split a column of candidate parents in two:
 * prepare() does the work that depends on the current parents, then with_extra() adds one
 * candidate to that base without changing it. The counters keep scratch buffers as members and
 * overwrite them from call to call, so one counter cannot serve two threads at once. The table of
 * two-category regrets is shared by the scorers and has its own lock.
 */
#include "score.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tarnwick {

// The match is exact and case-sensitive; a name outside this list throws instead of falling back
// to a default.
score_kind score_kind_named(const std::string& name) {
  if (name == "bic") return score_kind::bic;
  if (name == "aic") return score_kind::aic;
  if (name == "loglik") return score_kind::loglik;
  if (name == "bde") return score_kind::bde;
  if (name == "k2") return score_kind::k2;
  if (name == "bds") return score_kind::bds;
  if (name == "fnml") return score_kind::fnml;
  if (name == "qnml") return score_kind::qnml;
  if (name == "bge") return score_kind::bge;
  if (name == "pred-loglik") return score_kind::pred_loglik;
  throw invalid_argument("unknown score \"" + name + "\"");
}

namespace {
// k log k is tabulated up to this count and computed beyond it.
constexpr xlen_t nlogn_table = xlen_t{1} << 22;
// Cells of a bit-set base beyond which the index form is used instead.
constexpr std::size_t bit_cells_cap = 96;
// Bit-set counting pays while cells x (levels - 1) stays under this: each
// such pair is one AND-popcount pass over N / 64 words, against one pass
// over N byte codes for the index form.
constexpr std::int64_t bit_work_cap = 160;
// Largest count table (cells) ever allocated: a node whose parents' seen
// configurations times its levels pass it is refused.
constexpr std::int64_t table_hard_cap = std::int64_t{1} << 28;
}  // namespace

// The penalty is per free parameter, so operator() multiplies it by (r - 1) * q. With 100 records
// bic charges log(100) / 2, about 2.30; with no records it is set to 0, as log(0) would be minus
// infinity.
table_scorer::table_scorer(const score_rule& r, xlen_t N) : rule(r), records(N) {
  switch (rule.kind) {
    case score_kind::bic: penalty = N > 0 ? std::log(static_cast<double>(N)) / 2 : 0; break;
    case score_kind::aic: penalty = 1; break;
    default: penalty = 0;
  }
  const xlen_t top = std::min(N, nlogn_table);
  nlogn.resize(top + 1);
  // Set by hand because 0 * log(0) is not a number in floating point, and empty cells look this
  // entry up all the time.
  nlogn[0] = 0;
  for (xlen_t k = 1; k <= top; ++k) nlogn[k] = k * std::log(static_cast<double>(k));
}

namespace {
// The log marginal likelihood of rows of counts under Dirichlet priors of
// a_cell a cell (a_row a row); rows not seen add nothing.
double dirichlet_rows(const int* counts, xlen_t rows, int r, double a_cell, double a_row) {
  // The two constants are taken once, as log_gamma is the costly part of the loop below.
  const double lg_cell = log_gamma(a_cell), lg_row = log_gamma(a_row);
  double s = 0;
  for (xlen_t c = 0; c < rows; ++c) {
    const int* row = counts + c * r;
    xlen_t total = 0;
    double part = 0;
    for (int k = 0; k < r; ++k) {
      // A zero count would add log_gamma(a_cell) - lg_cell, which is 0, so skipping it changes
      // nothing and saves the call.
      if (row[k] == 0) continue;
      total += row[k];
      part += log_gamma(a_cell + row[k]) - lg_cell;
    }
    // With counts (1, 1), a_cell 1 and a_row 2, part is 0 and the row adds log_gamma(2) -
    // log_gamma(4) = -log 6, about -1.79.
    if (total > 0) s += part + lg_row - log_gamma(a_row + static_cast<double>(total));
  }
  return s;
}
}  // namespace

// `counts` holds `rows` rows of r cells. `q` is the number of possible parent configurations and
// may exceed `rows`, since callers may number just the configurations seen; it is a double because
// the product of many parents' levels can pass the integer range.
double table_scorer::operator()(const int* counts, xlen_t rows, int r, double q) const {
  const xlen_t top = static_cast<xlen_t>(nlogn.size()) - 1;
  // Counts beyond the table are computed on the spot, so a table cut short at its cap changes the
  // speed but not the value.
  auto xlogx = [&](xlen_t k) {
    return k <= top ? nlogn[k] : static_cast<double>(k) * std::log(static_cast<double>(k));
  };
  double s = 0;
  switch (rule.kind) {
    case score_kind::bic:
    case score_kind::aic:
    case score_kind::loglik:
      for (xlen_t c = 0; c < rows; ++c) {
        const int* row = counts + c * r;
        xlen_t total = 0;
        double part = 0;
        for (int k = 0; k < r; ++k) {
          total += row[k];
          part += xlogx(row[k]);
        }
        if (total > 0) s += part - xlogx(total);
      }
      // The charge covers possible configurations, seen or not. For rows (3, 1) and (0, 0) with N
      // = 4, r = 2 and q = 2, s is 3 log 3 - 4 log 4 = -2.25 and bic takes off 0.69 * 1 * 2,
      // giving about -3.64.
      return s - penalty * (r - 1) * q;
    case score_kind::bde:
    case score_kind::k2: {
      const bool k2 = rule.kind == score_kind::k2;
      // K2 puts 1 on a cell and so r on a row, whatever q is. BDe spreads iss over the possible
      // cells: iss 1, r 2 and q 4 give 0.125 a cell and 0.25 a row. In both, a_row must stay r
      // times a_cell.
      return dirichlet_rows(counts, rows, r, k2 ? 1.0 : rule.iss / (r * q),
                            k2 ? static_cast<double>(r) : rule.iss / q);
    }
    case score_kind::bds: {
      // The sample is shared among the configurations seen only.
      double seen = 0;
      // A row counts once however many of its cells are filled, hence the break. With no row seen
      // the result is 0, which also avoids dividing iss by 0.
      for (xlen_t c = 0; c < rows; ++c) {
        const int* row = counts + c * r;
        for (int k = 0; k < r; ++k)
          if (row[k] > 0) {
            seen += 1;
            break;
          }
      }
      return seen == 0 ? 0 : dirichlet_rows(counts, rows, r, rule.iss / (r * seen), rule.iss / seen);
    }
    case score_kind::fnml:
    // Both start from the maximized log-likelihood. fnml takes off one regret per seen row, at
    // that row's total; qnml adds a single difference of regrets at the full record count, with q
    // and r * q categories.
    case score_kind::qnml: {
      for (xlen_t c = 0; c < rows; ++c) {
        const int* row = counts + c * r;
        xlen_t total = 0;
        double part = 0;
        for (int k = 0; k < r; ++k) {
          total += row[k];
          part += xlogx(row[k]);
        }
        if (total == 0) continue;
        s += part - xlogx(total);
        if (rule.kind == score_kind::fnml) s -= log_regret(total, r);
      }
      if (rule.kind == score_kind::qnml)
        s += log_regret(records, q) - log_regret(records, r * q);
      return s;
    }
  }
  return s;
}

namespace {
// C(n, 2) depends on n alone, so the values found are kept for the whole
// session (one double per distinct n), shared by every scorer under a lock.
std::mutex regret_lock;
// Returns the map itself without locking, so a caller must hold regret_lock for as long as it uses
// the map or an iterator into it.
std::map<xlen_t, double>& regrets_of_two() {
  static std::map<xlen_t, double> kept;
  return kept;
}
}  // namespace

// The lock is released while the sum is computed, as that takes time and memory in proportion to
// n. Two threads may therefore compute the same n at once; both store the same value, so the
// second write does no harm.
double table_scorer::regret2(xlen_t n) const {
  {
    std::lock_guard<std::mutex> hold(regret_lock);
    auto& kept = regrets_of_two();
    auto it = kept.find(n);
    if (it != kept.end()) return it->second;
  }
  // C(n, 2) = sum over h of choose(n, h) (h / n)^h ((n - h) / n)^(n - h),
  // each term exp(log n! - log h! - log (n - h)! + h log h + (n - h) log
  // (n - h) - n log n), symmetric in h and n - h.
  double sum = 1;
  if (n > 0) {
    std::vector<double> log_factorial(static_cast<std::size_t>(n) + 1, 0.0);
    // Starts at 2 because log 0! and log 1! are both the 0 the vector was filled with.
    for (xlen_t h = 2; h <= n; ++h)
      log_factorial[h] = log_factorial[h - 1] + std::log(static_cast<double>(h));
    auto klogk = [&](xlen_t k) {
      return k < static_cast<xlen_t>(nlogn.size()) ? nlogn[k]
                                                   : static_cast<double>(k) * std::log(static_cast<double>(k));
    };
    // The part of the exponent that does not depend on h. Working in logs keeps n! from
    // overflowing.
    const double top = log_factorial[n] - klogk(n);
    sum = 0;
    for (xlen_t h = 0; 2 * h <= n; ++h) {
      const double t = std::exp(top - log_factorial[h] - log_factorial[n - h] + klogk(h) + klogk(n - h));
      // h runs to n / 2 and other terms stand for their mirror image too, but the middle term of
      // an even n has none. For n = 2, h = 0 gives 1 counted twice and h = 1 gives 0.5 counted
      // once, so C(2, 2) = 2.5.
      sum += 2 * h == n ? t : 2 * t;
    }
  }
  std::lock_guard<std::mutex> hold(regret_lock);
  regrets_of_two()[n] = sum;
  return sum;
}

// The log of C(n, k). One category or no records leave a single outcome, so the regret is 1 and
// its log 0. The cap on k bounds the loop, which takes a step per category.
double table_scorer::log_regret(xlen_t n, double k) const {
  if (k <= 1 || n == 0) return 0;
  if (k > 1e7) throw invalid_argument("the NML scores take families of at most 10^7 configurations");
  // C(n, k + 2) = C(n, k + 1) + n / k C(n, k) (Kontkanen and Myllymaki,
  // 2007), from C(n, 1) = 1.
  // In logs, as the regrets of many categories pass the range of doubles.
  double before = 0, now = std::log(regret2(n));
  const double nn = static_cast<double>(n);
  // On entry `before` is log C(n, j) and `now` is log C(n, j + 1); the step moves both up by one.
  // For n = 2 and k = 3 one step runs: 2.5 + 2 / 1 * 1 = 4.5, so log 4.5 is returned. For k = 2
  // none runs.
  for (double j = 1; j + 1 < k; ++j) {
    const double next = now + std::log1p(nn / j * std::exp(before - now));
    before = now;
    now = next;
  }
  return now;
}

local_counter::local_counter(const data_codes& codes, const table_scorer& scorer,
                             const std::vector<std::string>& names)
    : codes_(codes), scorer_(scorer), names_(names) {}

// Called before the count table is allocated, so an oversized family ends in an error that names
// the node rather than in a failed allocation.
void local_counter::table_size(std::int64_t cells, int v) {
  if (cells > table_hard_cap)
    throw invalid_argument("the counts of `" + names_[v] +
                           "` given its parents would need a table of " + std::to_string(cells) +
                           " cells, more than can be allocated safely; cap the parents "
                           "(max_parents) or merge levels");
}

namespace {
// Largest count table kept dense, in cells, so that clearing and scanning it stays in proportion
// to the pass over the records: 4096 for 1000 records, 20000 for 10000.
std::int64_t table_limit(xlen_t N) { return std::max<std::int64_t>(4096, 2 * N); }
}  // namespace

// Adds to counts_, which score_index() must have sized and zeroed first. Keys must lie below the
// number of configurations, as nothing checks the index. The key is widened before multiplying so
// that the product cannot overflow an int.
template <class Code>
void local_counter::count_index(const std::vector<int>& keys, const Code* x, int r) {
  const xlen_t N = codes_.N();
  int* counts = counts_.data();
  const int* k = keys.data();
  for (xlen_t i = 0; i < N; ++i) ++counts[static_cast<xlen_t>(k[i]) * r + x[i]];
}

// `configs` sizes the table and `q` goes to the formula; they differ once fold() has dropped
// unseen configurations. The column's code width is tested once here, outside the loop over
// records.
double local_counter::score_index(const std::vector<int>& keys, int configs, int v, double q) {
  const int r = codes_.levels(v);
  counts_.assign(static_cast<std::size_t>(configs) * r, 0);
  if (codes_.wide()) count_index(keys, codes_.words(v), r);
  else count_index(keys, codes_.bytes(v), r);
  return scorer_(counts_.data(), configs, r, q);
}

// Takes its input from sort_buf_, whose values must lie in 0..bound-1, overwrites `keys` with
// numbers from 0 up without gaps, and returns how many there are.
int local_counter::compact(std::vector<int>& keys, std::int64_t bound) {
  // Ranks of the folded keys in sort_buf_, in order of first appearance.
  const xlen_t N = codes_.N();
  int next = 0;
  // While the range of keys is modest, a mark per possible key numbers them in one pass: keys 7,
  // 2, 7 become 0, 1, 0. Beyond that the marks would cost far more than the records, so the keys
  // are sorted instead.
  if (bound <= 8 * static_cast<std::int64_t>(N) + 4096) {
    marks_.assign(bound, -1);
    for (xlen_t i = 0; i < N; ++i) {
      int& m = marks_[sort_buf_[i]];
      if (m < 0) m = next++;
      keys[i] = m;
    }
    return next;
  }
  // The record's index travels with its key so that the rank can be written back in record order.
  // Here numbers follow key order: 7, 2, 7 become 1, 0, 1.
  std::vector<std::pair<std::int64_t, xlen_t>> order(N);
  for (xlen_t i = 0; i < N; ++i) order[i] = {sort_buf_[i], i};
  std::sort(order.begin(), order.end());
  for (xlen_t i = 0; i < N; ++i) {
    if (i > 0 && order[i].first != order[i - 1].first) ++next;
    keys[order[i].second] = next;
  }
  return N > 0 ? next + 1 : 0;
}

// Refines the configurations in `keys` by the levels of u, in place, and returns the new number of
// configurations. v matters only through its levels, which set the size of the table to be counted
// next. With 3 configurations and 4 levels of u, key 2 and code 1 become 2 * 4 + 1 = 9, out of 12.
int local_counter::fold(std::vector<int>& keys, int configs, int u, int v) {
  const xlen_t N = codes_.N();
  const std::int64_t ru = codes_.levels(u), rv = codes_.levels(v);
  const std::int64_t bound = configs * ru;
  if (bound * rv <= table_limit(N)) {
    if (codes_.wide()) {
      const std::uint16_t* x = codes_.words(u);
      for (xlen_t i = 0; i < N; ++i) keys[i] = static_cast<int>(keys[i] * ru + x[i]);
    } else {
      const std::uint8_t* x = codes_.bytes(u);
      for (xlen_t i = 0; i < N; ++i) keys[i] = static_cast<int>(keys[i] * ru + x[i]);
    }
    return static_cast<int>(bound);
  }
  // Too many configurations for a dense table: keep only those seen.
  sort_buf_.resize(N);
  for (xlen_t i = 0; i < N; ++i)
    sort_buf_[i] = keys[i] * ru + (codes_.wide() ? codes_.words(u)[i] : codes_.bytes(u)[i]);
  // After this the keys are at most one per record, so the next fold starts from a small number
  // again however many parents came before.
  const int seen = compact(keys, bound);
  table_size(static_cast<std::int64_t>(seen) * rv, v);
  return seen;
}

// Without parents every record has key 0 and there is one configuration. Parents are folded in the
// order given, so that order decides the numbering.
int local_counter::index_configs(const std::vector<int>& parents, int v, std::vector<int>& out) {
  out.assign(codes_.N(), 0);
  int configs = 1;
  for (int p : parents) configs = fold(out, configs, p, v);
  return configs;
}

// The result is the scorer's alone, without any per-parent charge. A node without parents is
// scored from its stored level counts, with no pass over the records.
double local_counter::counted_local(int v, const std::vector<int>& parents) {
  double q = 1;
  for (int p : parents) q *= codes_.levels(p);
  if (parents.empty()) {
    const std::vector<xlen_t>& lc = codes_.level_counts(v);
    counts_.assign(lc.begin(), lc.end());
    return scorer_(counts_.data(), 1, codes_.levels(v), 1);
  }
  const int configs = index_configs(parents, v, keys_);
  return score_index(keys_, configs, v, q);
}

// Both flags are cleared first because `base` is reused from column to column and prepare_bits()
// may return without setting by_bits; a stale flag would send with_extra() to another column's
// data.
void local_counter::prepare(int v, const std::vector<int>& parents, column_base& base) {
  base.v = v;
  base.parents = parents;
  base.q = 1;
  for (int p : parents) base.q *= codes_.levels(p);
  base.by_bits = false;
  base.indexed = false;
  prepare_bits(base);
  // The index form serves the candidates the bit sets cannot; when none
  // can need it, its pass over every record is saved.
  const std::int64_t cells = static_cast<std::int64_t>(base.cell_level.size());
  // The test uses the largest number of levels, so it covers whichever candidate comes later. With
  // at most 4 levels, 53 cells give 159 passes and need no index form, while 54 give 162 and do.
  if (!base.by_bits || codes_.max_levels() > bit_set_levels ||
      cells * (codes_.max_levels() - 1) > bit_work_cap) {
    base.configs = index_configs(parents, v, base.config);
    base.indexed = true;
  }
}

// Builds the non-empty cells (parent configuration, level of v), each with the bit set of its
// records and their count, by splitting the cells on one parent after another. by_bits is set at
// the very end: an early return may leave half-built cell lists, which by_bits keeps from being
// used.
void local_counter::prepare_bits(column_base& base) {
  const int v = base.v;
  const std::vector<int>& parents = base.parents;
  base.cell_config.clear();
  base.cell_level.clear();
  base.cell_count.clear();
  if (!codes_.has_bit_sets(v)) return;
  for (int p : parents)
    if (!codes_.has_bit_sets(p)) return;
  const std::size_t W = static_cast<std::size_t>(codes_.set_words());
  // The bit buffers only grow: a search prepares thousands of columns, and
  // sizing one afresh would zero it every time.
  auto room = [W](std::vector<std::uint64_t>& bits, std::size_t cells) {
    if (bits.size() < cells * W) bits.resize(cells * W);
  };
  std::vector<std::int64_t>& config = config_;
  config.clear();
  const int rv = codes_.levels(v);
  room(base.cell_bits, static_cast<std::size_t>(rv));
  for (int b = 0; b < rv; ++b) {
    const xlen_t k = codes_.level_counts(v)[b];
    if (k == 0) continue;
    const std::uint64_t* s = codes_.bit_set(v, b);
    // The starting cells are the levels of v that occur, all in configuration 0. Cells are packed,
    // so a level's place in the buffer is its rank among those kept, not b.
    std::copy(s, s + W, base.cell_bits.data() + config.size() * W);
    config.push_back(0);
    base.cell_level.push_back(b);
    base.cell_count.push_back(k);
  }
  for (int p : parents) {
    const int rp = codes_.levels(p);
    const std::size_t cells = config.size();
    room(next_bits_, cells * static_cast<std::size_t>(rp));
    next_config_.clear();
    next_level_.clear();
    next_count_.clear();
    for (std::size_t c = 0; c < cells; ++c) {
      for (int a = 0; a < rp; ++a) {
        // Written in place; an empty cell is written over by the next.
        std::uint64_t* out = next_bits_.data() + next_config_.size() * W;
        const xlen_t k = and_count(base.cell_bits.data() + c * W, codes_.bit_set(p, a), out,
                                     static_cast<xlen_t>(W));
        if (k == 0) continue;
        // Tested once a further non-empty cell has turned up, so a base of exactly bit_cells_cap
        // cells still goes through.
        if (next_config_.size() == bit_cells_cap) return;
        next_config_.push_back(config[c] * rp + a);
        next_level_.push_back(base.cell_level[c]);
        next_count_.push_back(k);
      }
    }
    // The new cells become the input for the next parent, and the old buffers serve as its output
    // without being allocated again.
    base.cell_bits.swap(next_bits_);
    config.swap(next_config_);
    base.cell_level.swap(next_level_);
    base.cell_count.swap(next_count_);
  }
  // Configurations renumbered 0..configs-1 among those seen; the bit-set
  // form uses its own numbering, separate from the index form's.
  std::vector<std::int64_t>& distinct = distinct_;
  distinct.assign(config.begin(), config.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // Configuration numbers 5, 0, 5, 3 have the distinct values 0, 3, 5 and become 2, 0, 2, 1.
  // Without this the count table would need a row for each possible configuration.
  base.cell_config.resize(config.size());
  for (std::size_t c = 0; c < config.size(); ++c)
    base.cell_config[c] = static_cast<int>(
        std::lower_bound(distinct.begin(), distinct.end(), config[c]) - distinct.begin());
  base.bit_configs = static_cast<int>(distinct.size());
  base.by_bits = true;
}

// Tells whether one table of u against v can score both directions. The second test is the one
// counted_with_extra() makes with a single configuration before it keeps its table dense; a table
// with renumbered rows could not be transposed by level.
bool local_counter::pairs_with(int u, int v) const noexcept {
  return (codes_.has_bit_sets(u) && codes_.has_bit_sets(v)) ||
         static_cast<std::int64_t>(codes_.levels(u)) * codes_.levels(v) <= table_limit(codes_.N());
}

// `base` must have been prepared without parents. One count then gives both the score of v with
// parent u and that of u with parent v.
void local_counter::pair(const column_base& base, int u, double& v_given_u,
                         double& u_given_v) {
  const int ru = codes_.levels(u), rv = codes_.levels(base.v);
  // Without parents, with_extra() leaves the whole table in counts_, a row
  // of rv levels of v for each level of u, by bit sets or densely.
  v_given_u = with_extra(base, u);
  // counted_with_extra() uses turned_ as scratch for its own copies, so the transpose can be
  // written only once the counting is over.
  turned_.resize(counts_.size());
  for (int a = 0; a < ru; ++a)
    for (int b = 0; b < rv; ++b)
      turned_[static_cast<std::size_t>(b) * ru + a] = counts_[static_cast<std::size_t>(a) * rv + b];
  // The roles are swapped: v's levels are the rows and the configurations, u's the cells. The
  // scorer knows nothing of the charge per parent, so the one for v is taken off here.
  u_given_v = scorer_(turned_.data(), rv, ru, rv) - per_parent(1);
}

// Picks the cheapest form that fits: bit sets, then a dense table from the index form, then
// renumbered configurations. All three count the same families, and the result leaves out the
// per-parent charge.
double local_counter::counted_with_extra(const column_base& base, int u) {
  const int v = base.v;
  const int ru = codes_.levels(u), rv = codes_.levels(v);
  const double q = base.q * ru;
  const std::int64_t cells = static_cast<std::int64_t>(base.cell_level.size());
  // prepare() skipped the index form only if this holds for any column's number of levels, so a
  // candidate that fails here normally finds base.config filled.
  if (base.by_bits && codes_.has_bit_sets(u) && cells * (ru - 1) <= bit_work_cap) {
    const xlen_t W = codes_.set_words();
    const std::int64_t rows = static_cast<std::int64_t>(base.bit_configs) * ru;
    counts_.assign(rows * rv, 0);
    for (std::int64_t c = 0; c < cells; ++c) {
      const std::uint64_t* bits = base.cell_bits.data() + c * W;
      const std::int64_t row0 = static_cast<std::int64_t>(base.cell_config[c]) * ru;
      const int b = base.cell_level[c];
      xlen_t sum = 0;
      for (int a = 0; a + 1 < ru; ++a) {
        const xlen_t k = and_popcount(bits, codes_.bit_set(u, a), W);
        counts_[(row0 + a) * rv + b] = static_cast<int>(k);
        sum += k;
      }
      // Each record of the cell has exactly one level of u, so the last level is what the others
      // leave and one pass per cell is saved. In a cell of 10 records with 4 and 5 found, the last
      // of three levels has 1.
      counts_[(row0 + ru - 1) * rv + b] = static_cast<int>(base.cell_count[c] - sum);
    }
    return scorer_(counts_.data(), rows, rv, q);
  }
  const xlen_t N = codes_.N();
  if (!base.indexed) {
    // Not reached when prepare() saw no need; kept exact all the same.
    const int configs = index_configs(base.parents, v, keys_);
    return score_index(keys_, fold(keys_, configs, u, v), v, q);
  }
  const std::int64_t rows = static_cast<std::int64_t>(base.configs) * ru;
  if (rows * rv <= table_limit(N)) {
    counts_.assign(rows * rv, 0);
    int* counts = counts_.data();
    const int* k = base.config.data();
    // With one configuration (no parents: the first structure), the cell
    // is u's and v's codes alone, and four copies of the table spare most
    // increments the wait for the one before.
    auto joint = [&](const auto* xu, const auto* xv) {
      if (base.configs == 1) {
        const std::size_t cells = static_cast<std::size_t>(rows * rv);
        turned_.assign(3 * cells, 0);
        int* h1 = turned_.data();
        int* h2 = h1 + cells;
        int* h3 = h2 + cells;
        xlen_t i = 0;
        for (; i + 4 <= N; i += 4) {
          ++counts[xu[i] * rv + xv[i]];
          ++h1[xu[i + 1] * rv + xv[i + 1]];
          ++h2[xu[i + 2] * rv + xv[i + 2]];
          ++h3[xu[i + 3] * rv + xv[i + 3]];
        }
        // The up to three records left after the groups of four: with N = 10, two rounds take 8
        // and this loop the last 2. The copies are then added into counts_, where pair() expects
        // the whole table.
        for (; i < N; ++i) ++counts[xu[i] * rv + xv[i]];
        for (std::size_t c = 0; c < cells; ++c) counts[c] += h1[c] + h2[c] + h3[c];
        return;
      }
      for (xlen_t i = 0; i < N; ++i)
        ++counts[(static_cast<xlen_t>(k[i]) * ru + xu[i]) * rv + xv[i]];
    };
    if (codes_.wide()) joint(codes_.words(u), codes_.words(v));
    else joint(codes_.bytes(u), codes_.bytes(v));
    return scorer_(counts, rows, rv, q);
  }
  // fold() writes in place, so it works on a copy and the base stays intact for the next
  // candidate. The table was just found too large to be dense, so fold() will renumber the
  // configurations seen.
  keys_ = base.config;
  const int configs = fold(keys_, base.configs, u, v);
  return score_index(keys_, configs, v, q);
}

gaussian_counter::gaussian_counter(const gaussian_data& data, score_kind kind, double per_parent)
    : data_(data), kind_(kind), per_parent_(per_parent) {
  if (kind != score_kind::bic && kind != score_kind::aic && kind != score_kind::loglik)
    throw invalid_argument("Gaussian networks take the scores \"bic\", \"aic\", \"loglik\" and \"bge\"");
}

// Kinds other than bge return early and use none of the prior's fields. For bge the per-parent
// charge is set to 0.
gaussian_counter::gaussian_counter(const gaussian_data& data, const score_rule& rule)
    : data_(data), kind_(rule.kind), per_parent_(rule.per_parent) {
  if (rule.kind != score_kind::bge) {
    if (kind_ != score_kind::bic && kind_ != score_kind::aic && kind_ != score_kind::loglik)
      throw invalid_argument("Gaussian networks take the scores \"bic\", \"aic\", \"loglik\" and \"bge\"");
    return;
  }
  const double n = data.n(), N = static_cast<double>(data.N());
  bge_ = true;
  per_parent_ = 0;
  alpha_mu_ = rule.iss_mu;
  alpha_w_ = rule.iss_w > 0 ? rule.iss_w : n + 2;
  // Written as a negated comparison so that NaN is refused as well.
  if (!(alpha_mu_ > 0)) throw invalid_argument("`iss_mu` must be a positive number");
  if (!(alpha_w_ > n + 1)) throw invalid_argument("`iss_w` must be greater than the number of nodes plus 1");
  if (!rule.nu.empty() && static_cast<int>(rule.nu.size()) != data.n())
    throw invalid_argument("`nu` must give one prior mean per node");
  // Positive because alpha_w_ exceeds n + 1, as checked above; score_of() takes its log. With 3
  // nodes, alpha_mu_ 1 and alpha_w_ 5 it is 1 * (5 - 3 - 1) / 2 = 0.5.
  t_ = alpha_mu_ * (alpha_w_ - n - 1) / (alpha_mu_ + 1);
  shift_ = N * alpha_mu_ / (N + alpha_mu_);
  offset_.assign(static_cast<std::size_t>(data.n()), 0.0);
  // Without prior means the offsets stay 0, which makes the shift term in with_marginal() vanish.
  for (int v = 0; v < data.n() && !rule.nu.empty(); ++v) offset_[v] = rule.nu[v] - data.mean(v);
}

namespace {
// A node whose residual sum of squares is below this share of its own (a
// node its parents determine, up to rounding) has no density: its score
// is -inf, so that no search takes such a family.
constexpr double degenerate_share = 1e-10;
}  // namespace

// `rss` is what v's own product `total` keeps after its p parents are taken out, and `log_det` the
// log determinant of the parents' matrix. p counts collinear parents too, so they cost degrees of
// freedom and penalty without lowering rss.
double gaussian_counter::score_of(double rss, std::size_t p, double total, double log_det) const {
  const double N = static_cast<double>(data_.N());
  if (bge_) {
    // log f(family) - log f(parents) in closed form; R is positive
    // definite, so every family has a score.
    const double l = static_cast<double>(p), n = data_.n();
    const double a = alpha_w_ - n + l;
    // The family's determinant is the parents' times rss. Its exponent is half a unit larger than
    // the parents' own, so after subtracting the two densities log_det is left with the factor
    // 0.5.
    return 0.5 * std::log(alpha_mu_ / (N + alpha_mu_)) - N / 2 * std::log(M_PI) +
           log_gamma((N + a + 1) / 2) - log_gamma((a + 1) / 2) +
           (alpha_w_ - n + 2 * l + 1) / 2 * std::log(t_) - (N + a + 1) / 2 * std::log(rss) -
           0.5 * log_det;
  }
  const double df = N - static_cast<double>(p) - 1;
  // Without a degree of freedom left the variance has no estimate. The negated comparison also
  // sends a NaN rss to minus infinity.
  if (df <= 0 || !(rss > degenerate_share * total)) return -std::numeric_limits<double>::infinity();
  const double s2 = rss / df;
  // The variance is rss / df, not rss / N, so the quadratic term rss / (2 * s2) comes to df / 2.
  // The parameters in k are p slopes, the intercept and the variance: N = 100 and p = 2 give df 97
  // and k 4.
  const double loglik = -N / 2 * (std::log(2 * M_PI) + std::log(s2)) - df / 2;
  const double k = static_cast<double>(p) + 2;
  const double charge = per_parent_ * static_cast<double>(p);
  switch (kind_) {
    case score_kind::bic: return loglik - std::log(N) / 2 * k - charge;
    case score_kind::aic: return loglik - k - charge;
    default: return loglik - charge;
  }
}

namespace {
// Collinearity threshold: a pivot below this share of its diagonal is 0.
constexpr double collinear = 1e-10;
}  // namespace

// Factors the parents' cross products as L times its transpose, column by column, then solves for
// v against L. The base keeps L, the solved row wv and what is left of v, which is all
// with_extra() needs to add one more parent.
void gaussian_counter::prepare(int v, const std::vector<int>& parents, gaussian_base& b) const {
  const std::size_t p = parents.size();
  b.v = v;
  b.parents = parents;
  b.L.assign(p * p, 0.0);
  b.alive.assign(p, 0);
  b.wv.assign(p, 0.0);
  for (std::size_t j = 0; j < p; ++j) {
    const int pj = parents[j];
    for (std::size_t i = j; i < p; ++i) {
      double x = cross(parents[i], pj);
      for (std::size_t k = 0; k < j; ++k) x -= b.L[i * p + k] * b.L[j * p + k];
      if (i == j) {
        // The diagonal comes first in each column, so leaving here keeps the whole of column j at
        // 0 and alive[j] at 0. That parent then adds nothing to later pivots, and nothing is
        // divided by a pivot near 0.
        if (x <= collinear * cross(pj, pj)) break;  // collinear: row stays 0
        b.alive[j] = 1;
        b.L[j * p + j] = std::sqrt(x);
      } else {
        b.L[i * p + j] = x / b.L[j * p + j];
      }
    }
  }
  double rss = cross(v, v);
  // Each live parent takes the square of its wv from the residual. If v's product is 10, the
  // parent's 4 and their cross product 4, then L is 2, wv is 2 and rss falls to 6.
  for (std::size_t j = 0; j < p; ++j) {
    if (!b.alive[j]) continue;
    double x = cross(parents[j], v);
    for (std::size_t k = 0; k < j; ++k) x -= b.L[j * p + k] * b.wv[k];
    b.wv[j] = x / b.L[j * p + j];
    rss -= b.wv[j] * b.wv[j];
  }
  // Rounding can push the residual of a fully explained node just below 0.
  b.rss = std::max(rss, 0.0);
  b.log_det = 0;
  for (std::size_t j = 0; j < p; ++j)
    if (b.alive[j]) b.log_det += 2 * std::log(b.L[j * p + j]);
}

double gaussian_counter::local(int v, const std::vector<int>& parents) {
  prepare(v, parents, scratch_);
  return score_of(scratch_.rss, parents.size(), cross(v, v), scratch_.log_det);
}

// Adds u as one more row of the factorization, so a candidate costs about p squared steps instead
// of a new factorization. cuu ends as what the parents leave of u, and cvu as the cross product of
// what they leave of v and u.
double gaussian_counter::with_extra(const gaussian_base& b, int u) {
  const std::size_t p = b.parents.size();
  wu_.assign(p, 0.0);
  double cuu = cross(u, u), cvu = cross(b.v, u);
  for (std::size_t j = 0; j < p; ++j) {
    if (!b.alive[j]) continue;
    double x = cross(b.parents[j], u);
    for (std::size_t k = 0; k < j; ++k) x -= b.L[j * p + k] * wu_[k];
    wu_[j] = x / b.L[j * p + j];
    cuu -= wu_[j] * wu_[j];
    cvu -= b.wv[j] * wu_[j];
  }
  double rss = b.rss, log_det = b.log_det;
  // A candidate the parents already determine changes neither rss nor log_det but is still counted
  // in p + 1. Otherwise rss drops by cvu squared over cuu: 6 with cvu 3 and cuu 3 becomes 3.
  if (cuu > collinear * cross(u, u)) {
    rss = std::max(rss - cvu * cvu / cuu, 0.0);
    log_det += std::log(cuu);
  }
  return score_of(rss, p + 1, cross(b.v, b.v), log_det);
}

// with_extra() for a base without parents, with the cross product of v and u supplied by the
// caller. `data_cross` must come without the prior's part, which is added here for bge; adding it
// twice would change the score.
double gaussian_counter::with_marginal(const gaussian_base& b, int u, double data_cross) const {
  const double cuu = cross(u, u);
  const double cvu = bge_ ? data_cross + shift_ * offset_[b.v] * offset_[u] : data_cross;
  double rss = b.rss, log_det = b.log_det;
  if (cuu > collinear * cross(u, u)) {
    rss = std::max(rss - cvu * cvu / cuu, 0.0);
    log_det += std::log(cuu);
  }
  return score_of(rss, 1, cross(b.v, b.v), log_det);
}

}  // namespace tarnwick

namespace tarnwick {

// Charged on an average per record rather than on a sum, hence the negative power of N: 10000
// records and 10 nodes give 0.00001 / 10 = 0.000001 per parameter.
double node_average_penalty(score_kind kind, xlen_t N, std::size_t nodes) {
  if (kind != score_kind::bic && kind != score_kind::loglik)
    throw invalid_argument("the node-average likelihood takes the scores \"loglik\" and \"bic\"");
  return kind == score_kind::bic ? std::pow(static_cast<double>(N), -1.25) / static_cast<double>(nodes)
                                 : 0.0;
}

available_counter::available_counter(const incomplete_codes& data, score_kind kind)
    : data_(data), penalty_(node_average_penalty(kind, data.N, data.columns.size())) {}

// Levels here are numbered from 1, so 1 is taken off. A key of -1 marks a record missing v or an
// earlier parent and stays -1 through later folds. With 3 levels of u, key 2 and level 3 become 2
// * 3 + 3 - 1 = 8.
int available_counter::fold(std::vector<int>& keys, int configs, int u, int v) {
  const xlen_t N = data_.N;
  const int* x = data_.columns[u];
  const std::int64_t ru = data_.levels[u];
  const std::int64_t bound = configs * ru;
  if (bound * data_.levels[v] <= table_limit(N)) {
    for (xlen_t i = 0; i < N; ++i)
      keys[i] = keys[i] < 0 || x[i] == missing_level ? -1 : static_cast<int>(keys[i] * ru + x[i] - 1);
    return static_cast<int>(bound);
  }
  // Too many configurations for a dense table: number those seen.
  wide_.resize(N);
  for (xlen_t i = 0; i < N; ++i)
    wide_[i] = keys[i] < 0 || x[i] == missing_level ? -1 : keys[i] * ru + x[i] - 1;
  std::vector<std::int64_t> seen;
  seen.reserve(N);
  for (xlen_t i = 0; i < N; ++i)
    if (wide_[i] >= 0) seen.push_back(wide_[i]);
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  for (xlen_t i = 0; i < N; ++i)
    keys[i] = wide_[i] < 0 ? -1
                           : static_cast<int>(std::lower_bound(seen.begin(), seen.end(), wide_[i]) -
                                              seen.begin());
  // At least 1 even when no record is complete, so that the table has a row; score_keys() then
  // finds no complete record and returns minus infinity.
  return std::max<int>(1, static_cast<int>(seen.size()));
}

// Records missing v must already have key -1, as prepare() sees to, because x[i] - 1 is used as an
// index unchecked.
double available_counter::score_keys(const std::vector<int>& keys, int configs, int v, double q) {
  const xlen_t N = data_.N;
  const int r = data_.levels[v];
  const int* x = data_.columns[v];
  counts_.assign(static_cast<std::size_t>(configs) * r, 0);
  xlen_t complete = 0;
  for (xlen_t i = 0; i < N; ++i) {
    if (keys[i] < 0) continue;
    ++counts_[static_cast<std::size_t>(keys[i]) * r + x[i] - 1];
    ++complete;
  }
  if (complete == 0) return -std::numeric_limits<double>::infinity();
  auto xlogx = [](double k) { return k > 0 ? k * std::log(k) : 0.0; };
  double s = 0;
  for (int c = 0; c < configs; ++c) {
    const int* row = counts_.data() + static_cast<std::size_t>(c) * r;
    double total = 0;
    for (int k = 0; k < r; ++k) {
      total += row[k];
      s += xlogx(row[k]);
    }
    s -= xlogx(total);
  }
  // Dividing by the complete records makes families comparable though each is counted on different
  // records. The penalty is taken off after the division, so it applies to the average.
  return s / static_cast<double>(complete) - penalty_ * (r - 1) * q;
}

void available_counter::prepare(int v, const std::vector<int>& parents, available_base& b) {
  b.v = v;
  b.parents = parents;
  b.q = 1;
  // A record that misses v counts in no configuration.
  const int* x = data_.columns[v];
  b.config.resize(data_.N);
  for (xlen_t i = 0; i < data_.N; ++i) b.config[i] = x[i] == missing_level ? -1 : 0;
  b.configs = 1;
  for (int p : parents) {
    b.q *= data_.levels[p];
    b.configs = fold(b.config, b.configs, p, v);
  }
}

double available_counter::local(int v, const std::vector<int>& parents) {
  prepare(v, parents, scratch_);
  return score_keys(scratch_.config, scratch_.configs, v, scratch_.q);
}

double available_counter::with_extra(const available_base& b, int u) {
  // Copied because fold() overwrites its keys and the base must serve the next candidate too.
  keys_ = b.config;
  const int configs = fold(keys_, b.configs, u, b.v);
  return score_keys(keys_, configs, b.v, b.q * data_.levels[u]);
}

// Missing levels are refused once here, in both sets of records, so the later loops can index by
// level - 1 without testing.
predictive_counter::predictive_counter(const incomplete_codes& train, const incomplete_codes& test)
    : train_(train), test_(test) {
  if (train.columns.size() != test.columns.size() || train.levels != test.levels)
    throw invalid_argument("the held-out records must have the columns and levels of the data");
  for (const incomplete_codes* d : {&train, &test})
    for (const int* x : d->columns)
      for (xlen_t i = 0; i < d->N; ++i)
        if (x[i] == missing_level) throw invalid_argument("the predictive log-likelihood needs complete records");
}

// Gives each training and held-out record the number of its parent configuration and returns how
// many there are. Numbers come from training alone; a held-out record whose configuration training
// lacks gets -1.
int predictive_counter::configure(const std::vector<int>& parents) {
  const std::size_t N = static_cast<std::size_t>(train_.N), M = static_cast<std::size_t>(test_.N);
  train_ids_.assign(N, 0);
  test_ids_.assign(M, 0);
  int ids = 1;
  for (int u : parents) {
    // Fold u in, then number the configurations training has.
    const std::int64_t r = train_.levels[u];
    keys_.resize(N);
    for (std::size_t i = 0; i < N; ++i) keys_[i] = train_ids_[i] * r + (train_.columns[u][i] - 1);
    const std::int64_t span = static_cast<std::int64_t>(ids) * r;
    if (span <= std::max<std::int64_t>(1 << 16, 4 * static_cast<std::int64_t>(N))) {
      // Few enough keys to number through a table, in key order (as the
      // sorted numbering below).
      std::vector<int> number(static_cast<std::size_t>(span), -1);
      // Marks the keys in use with 0, then numbers them in key order. Training keys 4, 1, 4 become
      // 1, 0, 1, while a held-out key 2 reads -1 from the table.
      for (std::size_t i = 0; i < N; ++i) number[keys_[i]] = 0;
      int next = 0;
      for (int& k : number)
        if (k == 0) k = next++;
      for (std::size_t i = 0; i < N; ++i) train_ids_[i] = number[keys_[i]];
      for (std::size_t i = 0; i < M; ++i)
        if (test_ids_[i] >= 0) test_ids_[i] = number[test_ids_[i] * r + (test_.columns[u][i] - 1)];
      ids = next;
      continue;
    }
    std::vector<std::int64_t> seen(keys_);
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    for (std::size_t i = 0; i < N; ++i)
      train_ids_[i] = static_cast<int>(std::lower_bound(seen.begin(), seen.end(), keys_[i]) - seen.begin());
    for (std::size_t i = 0; i < M; ++i) {
      // A configuration unseen for some of the parents cannot be seen with more of them, so -1 is
      // final; folding it would make a false key.
      if (test_ids_[i] < 0) continue;
      const std::int64_t key = test_ids_[i] * r + (test_.columns[u][i] - 1);
      auto at = std::lower_bound(seen.begin(), seen.end(), key);
      test_ids_[i] = at != seen.end() && *at == key ? static_cast<int>(at - seen.begin()) : -1;
    }
    ids = static_cast<int>(seen.size());
  }
  return ids;
}

// Learns the frequencies on the training records and sums the log probability they give the
// held-out ones. No penalty is taken off.
double predictive_counter::local(int v, const std::vector<int>& parents) {
  const int ids = configure(parents);
  const int r = train_.levels[v];
  counts_.assign(static_cast<std::size_t>(ids) * r, 0.0);
  totals_.assign(static_cast<std::size_t>(ids), 0.0);
  const int* x = train_.columns[v];
  for (xlen_t i = 0; i < train_.N; ++i) {
    counts_[static_cast<std::size_t>(train_ids_[i]) * r + (x[i] - 1)] += 1;
    totals_[static_cast<std::size_t>(train_ids_[i])] += 1;
  }
  const int* y = test_.columns[v];
  double score = 0;
  for (xlen_t i = 0; i < test_.N; ++i) {
    const int id = test_ids_[i];
    // With no training record to go by, each of the r levels is given probability 1 / r.
    if (id < 0) {
      score -= std::log(static_cast<double>(r));
      continue;
    }
    const double c = counts_[static_cast<std::size_t>(id) * r + (y[i] - 1)];
    // A level that training never showed in a configuration it did show has probability 0, which
    // no other record can make up for, so the sum stops here.
    if (c == 0) return -std::numeric_limits<double>::infinity();
    score += std::log(c / totals_[static_cast<std::size_t>(id)]);
  }
  return score;
}

// Keeps just the family: nothing is counted ahead, and with_extra() scores each candidate from the
// start through local().
void predictive_counter::prepare(int v, const std::vector<int>& parents, predictive_base& b) const {
  b.v = v;
  b.parents = parents;
}

double predictive_counter::with_extra(const predictive_base& b, int u) {
  family_ = b.parents;
  // Inserts u in its sorted place, which relies on the base's parents being in ascending order.
  // family_ is a separate buffer, so the base keeps its own list.
  family_.insert(std::upper_bound(family_.begin(), family_.end(), u), u);
  return local(b.v, family_);
}

}  // namespace tarnwick
