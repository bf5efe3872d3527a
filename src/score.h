// Local scores of discrete networks: the score of one node given a parent
// set, from the counts of the node's levels in each parent configuration.
// Scores add over nodes; greater is better.
#ifndef TARNWICK_SCORE_H
#define TARNWICK_SCORE_H

#include "codes.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwick {

enum class score_kind { bic, aic, loglik, bde, k2, bds, fnml, qnml, bge, pred_loglik };

// A scoring rule; iss is the imaginary sample size of BDeu; per_parent
// is taken off a family's score for each parent (the extended BIC: 4
// gamma log n on n nodes, with kind bic). The Gaussian posterior "bge"
// takes the normal-Wishart prior's iss_mu (alpha_mu), iss_w (alpha_w; 0
// for n + 2 on n nodes) and prior mean nu (one per node; empty for the
// data's means).
struct score_rule {
  score_kind kind = score_kind::bic;
  double iss = 1.0;
  double per_parent = 0;
  double iss_mu = 1.0, iss_w = 0;
  std::vector<double> nu;
};
score_kind score_kind_named(const std::string& name);

// The score of a table of counts: `rows` parent configurations of r cells
// each (row-major, counts[row * r + level]); rows that sum to 0 are
// configurations not seen. q is the number of parent configurations,
// seen or not (a product of level counts, so a double).
// Kinds: BIC, AIC, log-likelihood; BDeu (bde), K2; BDs, the BDeu whose
// imaginary sample is shared among the parent configurations seen
// (Scutari, 2016); fNML, the log-likelihood less the log of each seen
// configuration's multinomial regret C(N_j, r) (Silander et al., 2008);
// qNML, the log-likelihood less log C(N, r q) and plus log C(N, q)
// (Silander et al., 2018).
struct table_scorer {
  table_scorer(const score_rule& rule, xlen_t N);
  double operator()(const int* counts, xlen_t rows, int r, double q) const;

  score_rule rule;
  double penalty;             // per free parameter (BIC, AIC)
  std::vector<double> nlogn;  // k log k for k = 0..N
  xlen_t records = 0;

  // log C(n, k), the log of the normalising sum of the multinomial NML of
  // n records over k categories; the regrets of two categories are
  // computed once per n and kept for the session (shared, under a lock).
  double log_regret(xlen_t n, double k) const;

 private:
  double regret2(xlen_t n) const;
};

// What a column of scores needs once per (node, parent set): records split
// by parent configuration and node level, as bit sets of the few non-empty
// cells, or else as one configuration index per record.
struct column_base {
  int v = -1;
  std::vector<int> parents;
  double q = 1;         // parent configurations, seen or not
  bool by_bits = false;
  // Bit-set form: cell i is configuration cell_config[i] (0..bit_configs-1)
  // and level cell_level[i] of v, with records at cell_bits + i * W (the
  // buffer may run on past the last cell).
  int bit_configs = 0;
  std::vector<int> cell_config, cell_level;
  std::vector<xlen_t> cell_count;
  std::vector<std::uint64_t> cell_bits;
  // Index form, when `indexed`: config[i] in [0, configs) for record i.
  bool indexed = false;
  int configs = 0;
  std::vector<int> config;
};

// Fresh local scores: one per worker, with its own count buffers. Reads the
// codes and a prepared base; never touches R.
class local_counter {
 public:
  using base = column_base;
  local_counter(const data_codes& codes, const table_scorer& scorer,
                const std::vector<std::string>& names);
  // Score of v given `parents` (sorted, distinct, without v).
  double local(int v, const std::vector<int>& parents) {
    return counted_local(v, parents) - per_parent(parents.size());
  }
  // Prepares `base` for the scores of v given parents plus one more.
  void prepare(int v, const std::vector<int>& parents, column_base& base);
  // Score of base.v given base.parents and u (not among them, u != v).
  double with_extra(const column_base& base, int u) {
    return counted_with_extra(base, u) - per_parent(base.parents.size() + 1);
  }
  // Whether pair() serves u and v: both have bit sets (few levels), or
  // their joint table is small against the records.
  bool pairs_with(int u, int v) const noexcept;
  // For base prepared for v without parents: the score of v given u alone,
  // as with_extra(base, u), and of u given v alone, from the same table.
  void pair(const column_base& base, int u, double& v_given_u, double& u_given_v);

 private:
  // Index form of the configurations of `parents` into out; returns their
  // number (at most N after compaction when the product is large).
  int index_configs(const std::vector<int>& parents, int v, std::vector<int>& out);
  void prepare_bits(column_base& base);
  int fold(std::vector<int>& keys, int configs, int u, int v);
  int compact(std::vector<int>& keys, std::int64_t bound);
  double score_index(const std::vector<int>& keys, int configs, int v, double q);
  template <class Code>
  void count_index(const std::vector<int>& keys, const Code* x, int r);
  void table_size(std::int64_t cells, int v);

  const data_codes& codes_;
  const table_scorer& scorer_;
  // The scores of the counts alone, and the rule's charge for k parents.
  double counted_local(int v, const std::vector<int>& parents);
  double counted_with_extra(const column_base& base, int u);
  double per_parent(std::size_t k) const noexcept {
    return scorer_.rule.per_parent * static_cast<double>(k);
  }
  const std::vector<std::string>& names_;
  std::vector<int> counts_, keys_, marks_, turned_;
  std::vector<std::int64_t> sort_buf_;
  // prepare_bits() scratch, kept between columns.
  std::vector<std::uint64_t> next_bits_;
  std::vector<std::int64_t> config_, next_config_, distinct_;
  std::vector<int> next_level_;
  std::vector<xlen_t> next_count_;
};

// Gaussian local scores: node v a linear regression on its parents, from
// the cross-products alone (O(p^2) a score once a column is prepared).
// The residual variance is RSS / (N - p - 1); a node has p + 2 parameters.
// A family that leaves no residual (RSS at most 1e-10 of the node's own sum
// of squares) scores -inf. "bge" is the log marginal likelihood of the
// family under the normal-Wishart prior (Geiger and Heckerman, 2002, as
// corrected by Kuipers, Moffa and Heckerman, 2014), from the same
// factorisation of R = t I + S + N alpha_mu / (N + alpha_mu) (nu - mean)
// (nu - mean)', t = alpha_mu (alpha_w - n - 1) / (alpha_mu + 1).
struct gaussian_base {
  int v = -1;
  std::vector<int> parents;
  std::vector<double> L;  // Cholesky factor of the parents' cross-products (p x p)
  std::vector<char> alive;  // parents not collinear with those before them
  std::vector<double> wv;   // L^-1 times the parents' cross-products with v
  double rss = 0;
  double log_det = 0;       // of the parents' block (bge)
};

class gaussian_counter {
 public:
  using base = gaussian_base;
  // per_parent: as in score_rule.
  gaussian_counter(const gaussian_data& data, score_kind kind, double per_parent = 0);
  gaussian_counter(const gaussian_data& data, const score_rule& rule);
  double local(int v, const std::vector<int>& parents);
  void prepare(int v, const std::vector<int>& parents, gaussian_base& base) const;
  double with_extra(const gaussian_base& base, int u);
  // with_extra(base, u) for a base of no parents, given the data's
  // cross-product of base.v and u (as a blocked pass computes them).
  double with_marginal(const gaussian_base& base, int u, double data_cross) const;
  const gaussian_data& data() const noexcept { return data_; }
  // Each score of a pair costs little on its own here.
  bool pairs_with(int, int) const noexcept { return false; }
  void pair(const gaussian_base&, int, double&, double&) {}

 private:
  // -inf for a residual below a tiny share of the node's own sum of
  // squares `total` (see score.cpp).
  double score_of(double rss, std::size_t p, double total, double log_det) const;
  // The cross-products the scores factorise: S, or R for bge.
  double cross(int i, int j) const noexcept {
    if (!bge_) return data_.cross(i, j);
    return data_.cross(i, j) + (i == j ? t_ : 0.0) + shift_ * offset_[i] * offset_[j];
  }
  const gaussian_data& data_;
  score_kind kind_;
  double per_parent_ = 0;
  bool bge_ = false;
  double t_ = 0, shift_ = 0, alpha_mu_ = 1, alpha_w_ = 0;
  std::vector<double> offset_;  // nu - mean, per node
  gaussian_base scratch_;
  std::vector<double> wu_;
};

// The node-average likelihood (Balov, 2013) of a discrete node: its
// log-likelihood over the records complete on its family, divided by
// their number; with score_kind::bic, less N^(-5/4) / n per free
// parameter ((r - 1) q, for N records and n nodes). A family without a
// complete record scores -inf.
// The penalty per free parameter of the node-average likelihood for N
// records and `nodes` nodes: N^(-5/4) / nodes with score_kind::bic, 0
// with score_kind::loglik; throws invalid_argument for another kind.
double node_average_penalty(score_kind kind, xlen_t N, std::size_t nodes);

struct available_base {
  int v = -1;
  std::vector<int> parents;
  double q = 1;
  int configs = 1;
  // Per record: its configuration of the parents, or -1 when the record
  // misses v or a parent.
  std::vector<int> config;
};

class available_counter {
 public:
  using base = available_base;
  available_counter(const incomplete_codes& data, score_kind kind);
  double local(int v, const std::vector<int>& parents);
  void prepare(int v, const std::vector<int>& parents, available_base& base);
  double with_extra(const available_base& base, int u);
  bool pairs_with(int, int) const noexcept { return false; }
  void pair(const available_base&, int, double&, double&) {}

 private:
  // Folds column u into configurations `keys` of `configs` values, as
  // parents of v; returns the configurations now.
  int fold(std::vector<int>& keys, int configs, int u, int v);
  double score_keys(const std::vector<int>& keys, int configs, int v, double q);
  const incomplete_codes& data_;
  double penalty_ = 0;
  available_base scratch_;
  std::vector<int> keys_;
  std::vector<std::int64_t> wide_;
  std::vector<int> counts_, marks_;
};

// The predictive log-likelihood ("pred-loglik"; Scutari, 2019): a node's
// log-likelihood over held-out records `test` under its table estimated
// from `train` by maximum likelihood, a parent configuration training
// never saw being uniform (as a fitted network holds it); a held-out
// record in a cell of a seen configuration that training never saw
// scores -inf. Both hold complete 1-based codes of the same levels.
struct predictive_base {
  int v = -1;
  std::vector<int> parents;
};

class predictive_counter {
 public:
  using base = predictive_base;
  predictive_counter(const incomplete_codes& train, const incomplete_codes& test);
  double local(int v, const std::vector<int>& parents);
  void prepare(int v, const std::vector<int>& parents, predictive_base& base) const;
  double with_extra(const predictive_base& base, int u);
  bool pairs_with(int, int) const noexcept { return false; }
  void pair(const predictive_base&, int, double&, double&) {}

 private:
  // Configuration ids of `parents` for the training records (0..ids-1)
  // and the held-out ones (-1 for one training never saw).
  int configure(const std::vector<int>& parents);
  const incomplete_codes& train_;
  const incomplete_codes& test_;
  std::vector<int> train_ids_, test_ids_, family_;
  std::vector<double> counts_, totals_;
  std::vector<std::int64_t> keys_;
};

}  // namespace tarnwick

#endif
