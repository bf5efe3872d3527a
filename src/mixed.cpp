/*
 * Scores one node given its parents when factors and numeric columns are mixed, by sending each
 * family to a table score, a plain regression, or one regression per configuration of the discrete
 * parents. The last route numbers the configurations by folding parents' codes into one key per
 * record, sums moments per key in a single pass, and solves each small regression by Cholesky. A
 * base is prepared once for a node and its parents, then read to try one further parent at a time.
 * The scoring methods share scratch buffers held by the counter, so one counter must not score
 * from two threads at once. For incomplete data, each family is copied down to its complete
 * records and scored by a fresh counter.
 */
#include "mixed.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwick {

namespace {
constexpr double minus_inf = -std::numeric_limits<double>::infinity();
// As for Gaussian networks: a residual below this share of the node's own
// sum of squares in a configuration leaves no density there.
constexpr double degenerate_share = 1e-10;
// A pivot below this share of its diagonal marks a collinear parent.
constexpr double collinear = 1e-10;
}  // namespace

mixed_data::mixed_data(const std::vector<char>& discrete,
                       const std::vector<const int*>& factor_columns, const std::vector<int>& levels,
                       const std::vector<const double*>& numeric_columns, xlen_t length, int threads,
                       const record_selection& rows)
    : discrete_(discrete), slot_(discrete.size()), N_(rows.size(length)) {
  // Each kind is numbered on its own, in node order: kinds {1, 0, 1, 0} give slots {0, 0, 1, 1}. A
  // slot therefore means nothing without the kind of its node.
  int d = 0, c = 0;
  for (std::size_t v = 0; v < discrete.size(); ++v) slot_[v] = discrete[v] ? d++ : c++;
  if (d != static_cast<int>(factor_columns.size()) || c != static_cast<int>(numeric_columns.size()))
    throw invalid_argument("the columns of a mixed network do not match its kinds of nodes");
  codes_.reset(new data_codes(factor_columns, length, levels, rows, threads));
  cross_.reset(new gaussian_data(numeric_columns, length, rows));
  // Centred once, so that moments summed per configuration in one pass
  // lose few digits to cancellation.
  centred_.resize(numeric_columns.size() * static_cast<std::size_t>(N_));
  for (std::size_t k = 0; k < numeric_columns.size(); ++k) {
    const double* x = numeric_columns[k];
    double* out = centred_.data() + k * static_cast<std::size_t>(N_);
    // The same selection goes to the codes and cross-products above, so index i names the same
    // record in all three.
    for (xlen_t i = 0; i < N_; ++i) out[i] = x[rows.all ? i : rows.rows[i]];
    long double sum = 0;
    for (xlen_t i = 0; i < N_; ++i) sum += out[i];
    // With no records selected the mean is set to 0 rather than computed as 0/0.
    const double mean = N_ > 0 ? static_cast<double>(sum / N_) : 0.0;
    for (xlen_t i = 0; i < N_; ++i) out[i] -= mean;
  }
}

mixed_counter::mixed_counter(const mixed_data& data, const table_scorer& scorer, score_kind kind,
                             const std::vector<std::string>& discrete_names)
    : data_(data), kind_(kind), tables_(data.codes(), scorer, discrete_names),
      regressions_(data.cross(), kind, scorer.rule.per_parent),
      per_parent_(scorer.rule.per_parent) {}

// The nodes passed must all be of one kind, because a discrete and a continuous node can share a
// slot number.
std::vector<int> mixed_counter::slots(const std::vector<int>& nodes) const {
  std::vector<int> out(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) out[i] = data_.slot(nodes[i]);
  return out;
}

double mixed_counter::penalised(double loglik, double parameters) const {
  switch (kind_) {
    case score_kind::bic: return loglik - std::log(static_cast<double>(data_.N())) / 2 * parameters;
    case score_kind::aic: return loglik - parameters;
    default: return loglik;
  }
}

// Treats the key as a number in mixed radix: key 2 with code 1 of a 3-level factor becomes 2 * 3 +
// 1 = 7. Keys are rewritten in place, and the returned count must replace the caller's, since it
// sizes the blocks that the keys index.
int mixed_counter::fold(std::vector<int>& keys, int configs, int u) {
  const data_codes& codes = data_.codes();
  const int s = data_.slot(u);
  const std::int64_t r = codes.levels(s);
  const xlen_t N = data_.N();
  auto code = [&](xlen_t i) -> std::int64_t {
    return codes.wide() ? codes.words(s)[i] : codes.bytes(s)[i];
  };
  // r is 64-bit, so the product is formed in 64 bits and cannot wrap before it is compared.
  const std::int64_t bound = configs * r;
  // Unseen configurations also get a block in grouped(), so direct numbering is kept only while
  // blocks stay in proportion to the records: up to 4096 for N = 500, up to 8000 for N = 2000.
  if (bound <= std::max<std::int64_t>(4096, 4 * static_cast<std::int64_t>(N))) {
    const int k = static_cast<int>(r);
    if (codes.wide()) {
      const std::uint16_t* x = codes.words(s);
      for (xlen_t i = 0; i < N; ++i) keys[i] = keys[i] * k + x[i];
    } else {
      const std::uint8_t* x = codes.bytes(s);
      for (xlen_t i = 0; i < N; ++i) keys[i] = keys[i] * k + x[i];
    }
    return static_cast<int>(bound);
  }
  // Too many configurations to hold a block each: number those seen.
  std::vector<std::int64_t> wide(N), seen;
  // Combined keys {7, 2, 7, 900} leave seen = {2, 7, 900}, so the records get 1, 0, 1, 2 and the
  // count is 3. The result can never exceed N, however many levels the parents have.
  for (xlen_t i = 0; i < N; ++i) wide[i] = keys[i] * r + code(i);
  seen = wide;
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  for (xlen_t i = 0; i < N; ++i)
    keys[i] = static_cast<int>(std::lower_bound(seen.begin(), seen.end(), wide[i]) - seen.begin());
  return static_cast<int>(seen.size());
}

namespace {

// Per configuration (key(i) of record i): its records, the sums of the m
// columns x and the lower triangle of their cross-products, in one pass.
// M > 0 fixes m at compile time for the common small families.
template <int M, class Key>
void accumulate(Key key, xlen_t N, const std::vector<const double*>& x, std::size_t m,
                xlen_t* counts, double* sums, double* cross) {
  const std::size_t mm = M > 0 ? static_cast<std::size_t>(M) : m;
  const double* const* col = x.data();
  // Configuration c owns m sums from c * m and m * m products from c * m * m. With m = 2 and c = 3
  // the sums are at 6 and 7, and the products written are at 12, 14 and 15; 13 lies above the
  // diagonal and is left alone. Values are added to what is there, so the caller must zero the
  // arrays.
  for (xlen_t i = 0; i < N; ++i) {
    const std::size_t c = static_cast<std::size_t>(key(i));
    ++counts[c];
    double* s = sums + c * mm;
    double* S = cross + c * mm * mm;
    for (std::size_t j = 0; j < mm; ++j) {
      const double zj = col[j][i];
      s[j] += zj;
      for (std::size_t k = 0; k <= j; ++k) S[j * mm + k] += zj * col[k][i];
    }
  }
}

template <class Key>
void accumulate_any(Key key, xlen_t N, const std::vector<const double*>& x, std::size_t m,
                    xlen_t* counts, double* sums, double* cross) {
  // m counts the node as well as its continuous parents, so case 1 is a node with none. The
  // default passes M = 0, which makes the loop use the run-time m.
  switch (m) {
    case 1: accumulate<1>(key, N, x, m, counts, sums, cross); break;
    case 2: accumulate<2>(key, N, x, m, counts, sums, cross); break;
    case 3: accumulate<3>(key, N, x, m, counts, sums, cross); break;
    default: accumulate<0>(key, N, x, m, counts, sums, cross);
  }
}

}  // namespace

double mixed_counter::grouped(int v, const record_keys& keys, int configs, double q,
                              const std::vector<int>& continuous) {
  const xlen_t N = data_.N();
  // Placing v last puts its products with the parents in row p of each block and its own sum of
  // squares at p * m + p.
  const std::size_t p = continuous.size(), m = p + 1;  // the parents, then v
  columns_.resize(m);
  for (std::size_t j = 0; j < p; ++j) columns_[j] = data_.centred(continuous[j]);
  columns_[p] = data_.centred(v);
  // The buffers are reused between calls, so they are zeroed as well as resized.
  counts_.assign(configs, 0);
  sums_.assign(static_cast<std::size_t>(configs) * m, 0.0);
  cross_.assign(static_cast<std::size_t>(configs) * m * m, 0.0);
  xlen_t* counts = counts_.data();
  double* sums = sums_.data();
  double* cross = cross_.data();
  // The configuration of each record read where it is needed: base[i],
  // folded with one more parent's code when there is one.
  const int* base = keys.base;
  const int r = keys.r;
  // At most one of bytes and words is expected to be set; with neither, base must not be null.
  if (keys.bytes != nullptr) {
    const std::uint8_t* x = keys.bytes;
    if (base != nullptr) accumulate_any([=](xlen_t i) { return base[i] * r + x[i]; }, N, columns_, m, counts, sums, cross);
    else accumulate_any([=](xlen_t i) { return static_cast<int>(x[i]); }, N, columns_, m, counts, sums, cross);
  } else if (keys.words != nullptr) {
    const std::uint16_t* x = keys.words;
    if (base != nullptr) accumulate_any([=](xlen_t i) { return base[i] * r + x[i]; }, N, columns_, m, counts, sums, cross);
    else accumulate_any([=](xlen_t i) { return static_cast<int>(x[i]); }, N, columns_, m, counts, sums, cross);
  } else {
    accumulate_any([=](xlen_t i) { return base[i]; }, N, columns_, m, counts, sums, cross);
  }
  // The node's own sum of squares (about its overall mean), against which
  // a configuration's residual counts as none: within a configuration of
  // constant values the centring leaves only rounding.
  double own = 0;
  // This has to come before the next loop, which overwrites these same entries with sums about
  // each configuration's mean.
  for (int c = 0; c < configs; ++c) own += cross_[static_cast<std::size_t>(c) * m * m + p * m + p];
  // About each configuration's means: S - n mean mean'.
  for (int c = 0; c < configs; ++c) {
    // Values 1 and 3 have sum 4 and squares 10, giving 10 - 16 / 2 = 2 about their mean. Empty
    // configurations are skipped because the division by n would turn their block into NaN.
    const double n = static_cast<double>(counts_[c]);
    if (n == 0) continue;
    const double* s = &sums_[static_cast<std::size_t>(c) * m];
    double* S = &cross_[static_cast<std::size_t>(c) * m * m];
    for (std::size_t j = 0; j < m; ++j)
      for (std::size_t k = 0; k <= j; ++k) S[j * m + k] -= s[j] * s[k] / n;
  }
  double loglik = 0;
  // These are not cleared between configurations: each one writes column j of L_ and entry j of w_
  // before any later step reads them.
  L_.resize(p * p);
  w_.resize(p);
  for (int c = 0; c < configs; ++c) {
    const xlen_t n = counts_[c];
    if (n == 0) continue;
    // p includes parents later dropped as collinear, so they still cost a degree of freedom. One
    // configuration that is too small rejects the whole family, whatever the others hold.
    const double df = static_cast<double>(n) - static_cast<double>(p) - 1;
    if (df <= 0) return minus_inf;
    const double* S = &cross_[static_cast<std::size_t>(c) * m * m];  // lower triangle, S[j * m + k], k <= j
    // Cholesky of the parents' block, and L^-1 times their products with v.
    const double total = S[p * m + p];
    // Coefficients are never solved for: each parent takes w_[j] squared off the residual. With
    // parent square 4, cross-product 6 and node square 10, L is 2, w is 3 and the residual is 10 -
    // 9 = 1.
    double rss = total;
    for (std::size_t j = 0; j < p; ++j) {
      for (std::size_t i = j; i < p; ++i) {
        // For i == j this is what remains of the parent's sum of squares after regression on the
        // parents before it. That pivot is computed first, so the rows below can divide by its
        // root.
        double a = S[i * m + j];
        for (std::size_t k = 0; k < j; ++k) a -= L_[i * p + k] * L_[j * p + k];
        if (i == j) {
          // Written as a negation so that a parent constant in this configuration (0 > 0) and a
          // NaN both count as collinear.
          if (!(a > collinear * S[j * m + j])) {
            // A parent collinear with those before it adds nothing here.
            for (std::size_t r = j; r < p; ++r) L_[r * p + j] = 0;
            L_[j * p + j] = 0;
            break;
          }
          L_[j * p + j] = std::sqrt(a);
        } else {
          L_[i * p + j] = a / L_[j * p + j];
        }
      }
      // The zero diagonal marks a dropped parent; its zero weight and zero column keep it out of
      // the sums for later parents.
      if (L_[j * p + j] == 0) {
        w_[j] = 0;
        continue;
      }
      double b = S[p * m + j];
      for (std::size_t k = 0; k < j; ++k) b -= L_[j * p + k] * w_[k];
      w_[j] = b / L_[j * p + j];
      rss -= w_[j] * w_[j];
    }
    // The first test catches a nearly exact fit, the second a configuration where v itself hardly
    // varies and total is only rounding. The negated form also rejects NaN and a total of zero.
    if (!(rss > degenerate_share * total) || !(rss > degenerate_share * own)) return minus_inf;
    const double s2 = rss / df;
    // The sum of the normal log-densities at the fitted values. Its quadratic term rss / (2 * s2)
    // reduces to df / 2 because s2 is rss / df.
    loglik += -static_cast<double>(n) / 2 * (std::log(2 * M_PI) + std::log(s2)) - df / 2;
  }
  // Per configuration there are p slopes, an intercept and a variance: p = 1 and q = 6 give 18
  // parameters.
  return penalised(loglik, (static_cast<double>(p) + 2) * q);
}

// What is filled depends on the family: a table base, a regression base, or a configuration per
// record. with_extra() must branch on the same conditions, or it would read a part left from an
// earlier use of b.
void mixed_counter::prepare(int v, const std::vector<int>& parents, mixed_base& b) {
  b.v = v;
  b.parents = parents;
  b.discrete_parents.clear();
  b.continuous_parents.clear();
  for (int u : parents) (data_.discrete(u) ? b.discrete_parents : b.continuous_parents).push_back(u);
  b.configs = 1;
  b.q = 1;
  if (data_.discrete(v)) {
    // With a continuous parent the table is left unprepared, and with_extra() returns -inf before
    // it would read it.
    if (b.continuous_parents.empty()) tables_.prepare(data_.slot(v), slots(parents), b.table);
    return;
  }
  if (b.discrete_parents.empty()) {
    regressions_.prepare(data_.slot(v), slots(b.continuous_parents), b.regression);
    b.config.clear();
    return;
  }
  // All records start in configuration 0, so the first fold yields the parent's code itself.
  b.config.assign(data_.N(), 0);
  for (int u : b.discrete_parents) {
    // configs and q can part ways: two parents of 100 levels with N = 500 exceed the limit of
    // 4096, so configs falls to the configurations seen, at most 500, while q stays 10000 for the
    // parameter count.
    b.configs = fold(b.config, b.configs, u);
    b.q *= data_.codes().levels(data_.slot(u));
  }
}

double mixed_counter::local(int v, const std::vector<int>& parents) {
  if (data_.discrete(v)) {
    for (int u : parents)
      if (!data_.discrete(u)) return minus_inf;
    return tables_.local(data_.slot(v), slots(parents));
  }
  prepare(v, parents, scratch_);
  if (scratch_.discrete_parents.empty())
    return regressions_.local(data_.slot(v), slots(scratch_.continuous_parents));
  return charged(grouped(v, record_keys{scratch_.config.data()}, scratch_.configs, scratch_.q,
                         scratch_.continuous_parents),
                 parents.size());
}

// Scores b's node with u added to its parents and leaves b unchanged, so one base serves many
// candidates.
double mixed_counter::with_extra(const mixed_base& b, int u) {
  if (data_.discrete(b.v)) {
    if (!data_.discrete(u) || !b.continuous_parents.empty()) return minus_inf;
    return tables_.with_extra(b.table, data_.slot(u));
  }
  if (!data_.discrete(u)) {
    if (b.discrete_parents.empty()) return regressions_.with_extra(b.regression, data_.slot(u));
    // A continuous candidate leaves the configurations as they are and only widens the regression
    // by a column.
    plus_ = b.continuous_parents;
    plus_.push_back(u);
    return charged(grouped(b.v, record_keys{b.config.data()}, b.configs, b.q, plus_),
                   b.discrete_parents.size() + plus_.size());
  }
  const std::size_t parents = b.discrete_parents.size() + b.continuous_parents.size() + 1;
  const data_codes& codes = data_.codes();
  const int su = data_.slot(u), r = codes.levels(su);
  const double q = b.q * r;
  const std::int64_t bound = static_cast<std::int64_t>(b.configs) * r;
  // The same limit as in fold(). Below it the key is computed as each record is read, which saves
  // writing a new array of N keys for every candidate.
  if (bound <= std::max<std::int64_t>(4096, 4 * static_cast<std::int64_t>(data_.N()))) {
    record_keys keys;
    // Without discrete parents config is empty, so the candidate's code must serve alone as the
    // key.
    keys.base = b.discrete_parents.empty() ? nullptr : b.config.data();
    keys.r = r;
    if (codes.wide()) keys.words = codes.words(su);
    else keys.bytes = codes.bytes(su);
    return charged(grouped(b.v, keys, static_cast<int>(bound), q, b.continuous_parents), parents);
  }
  // fold() writes in place, so it works on a copy to keep the base intact for the next candidate.
  keys_ = b.config;
  const int configs = fold(keys_, b.configs, u);
  return charged(grouped(b.v, record_keys{keys_.data()}, configs, q, b.continuous_parents),
                 parents);
}

void incomplete_mixed::complete_records(const std::vector<int>& vars, record_selection& out) const {
  // Set even when every record turns out complete, so that readers go through rows.
  out.all = false;
  out.rows.clear();
  for (xlen_t i = 0; i < N; ++i) {
    bool whole = true;
    // Stops at the first missing value; an empty vars makes every record complete.
    for (std::size_t k = 0; whole && k < vars.size(); ++k) {
      const int u = vars[k];
      whole = discrete(u) ? factors[u][i] != missing_level : !std::isnan(numbers[u][i]);
    }
    if (whole) out.rows.push_back(i);
  }
}

// The penalty rests on the full record count, not on a family's complete records, and on the
// length of levels, which therefore needs an entry for continuous nodes too.
mixed_available_counter::mixed_available_counter(const incomplete_mixed& data, score_kind kind)
    : data_(data), penalty_(node_average_penalty(kind, data.N, data.levels.size())) {}

// Only the family is stored: a further parent can change which records are complete, so no sums
// could be carried over.
void mixed_available_counter::prepare(int v, const std::vector<int>& parents,
                                      mixed_available_base& b) const {
  b.v = v;
  b.parents = parents;
}

double mixed_available_counter::local(int v, const std::vector<int>& parents) {
  if (data_.discrete(v))
    for (int u : parents)
      if (!data_.discrete(u)) return minus_inf;
  // The family's complete records, and its columns with v first.
  std::vector<int> family(1, v);
  family.insert(family.end(), parents.begin(), parents.end());
  data_.complete_records(family, complete_);
  // Also keeps the average below from dividing by zero.
  if (complete_.rows.empty()) return minus_inf;
  std::vector<char> discrete;
  std::vector<const int*> factors;
  std::vector<int> levels;
  std::vector<const double*> numbers;
  std::vector<std::string> names;
  double q = 1, continuous = 0;
  for (std::size_t k = 0; k < family.size(); ++k) {
    const int u = family[k];
    discrete.push_back(data_.discrete(u));
    if (data_.discrete(u)) {
      factors.push_back(data_.factors[u]);
      levels.push_back(data_.levels[u]);
      names.push_back(std::to_string(u + 1));
      // k > 0 leaves out v itself, so q is the product of the parents' levels alone.
      if (k > 0) q *= data_.levels[u];
    } else {
      numbers.push_back(data_.numbers[u]);
      if (k > 0) continuous += 1;
    }
  }
  // The family becomes a small network of its own in which v is node 0 and the parents are 1, 2
  // and so on. Columns are pushed in family order, which is how mixed_data assigns its slots.
  const mixed_data part(discrete, factors, levels, numbers, data_.N, 1, complete_);
  // Plain log-likelihood is asked for here because the penalty is taken off after averaging.
  const table_scorer scorer(score_rule{score_kind::loglik, 1.0}, part.N());
  mixed_counter counter(part, scorer, score_kind::loglik, names);
  std::vector<int> others(parents.size());
  for (std::size_t k = 0; k < parents.size(); ++k) others[k] = static_cast<int>(k) + 1;
  const double loglik = counter.local(0, others);
  // A 3-level node with parents of 2 and 4 levels has q = 8 and 2 * 8 = 16 parameters; a
  // continuous node with those parents and one continuous parent has (1 + 2) * 8 = 24.
  const double parameters = data_.discrete(v) ? (data_.levels[v] - 1) * q : (continuous + 2) * q;
  return loglik / static_cast<double>(complete_.rows.size()) - penalty_ * parameters;
}

double mixed_available_counter::with_extra(const mixed_available_base& b, int u) {
  std::vector<int> parents(b.parents);
  parents.push_back(u);
  return local(b.v, parents);
}

}  // namespace tarnwick
