// Conditional linear Gaussian networks over factors and numeric columns: a
// discrete node has discrete parents only and its table score (score.h); a
// continuous node is, in each configuration of its discrete parents, a
// linear regression on its continuous parents with its own intercept,
// coefficients and variance. Scores add over nodes; greater is better.
#ifndef TARNWICK_MIXED_H
#define TARNWICK_MIXED_H

#include "codes.h"
#include "score.h"

#include <memory>
#include <string>
#include <vector>

namespace tarnwick {

// The data of a mixed network: node v is discrete (its codes are column
// slot(v) of codes()) or continuous (its values, less their mean, at
// centred(v), and the cross-products of all continuous columns in
// cross()).
class mixed_data {
 public:
  // discrete[v] says which kind node v is; factor_columns and levels give
  // the discrete nodes' 1-based codes in node order, numeric_columns the
  // continuous nodes' finite values, all of `length` records; `rows` picks
  // the records to read (see record_selection).
  mixed_data(const std::vector<char>& discrete, const std::vector<const int*>& factor_columns,
             const std::vector<int>& levels, const std::vector<const double*>& numeric_columns,
             xlen_t length, int threads, const record_selection& rows = record_selection{});
  int n() const noexcept { return static_cast<int>(discrete_.size()); }
  xlen_t N() const noexcept { return N_; }
  bool discrete(int v) const noexcept { return discrete_[v] != 0; }
  int slot(int v) const noexcept { return slot_[v]; }
  const data_codes& codes() const noexcept { return *codes_; }
  const gaussian_data& cross() const noexcept { return *cross_; }
  const double* centred(int v) const noexcept {
    return centred_.data() + static_cast<std::size_t>(slot_[v]) * static_cast<std::size_t>(N_);
  }

 private:
  std::vector<char> discrete_;
  std::vector<int> slot_;
  xlen_t N_ = 0;
  std::unique_ptr<data_codes> codes_;
  std::unique_ptr<gaussian_data> cross_;
  std::vector<double> centred_;
};

// A continuous node's score in the configurations of its discrete parents:
// per configuration of n records, the residual variance RSS / (n - p - 1)
// for p continuous parents; a configuration seen but with n <= p + 1, or
// with a residual of at most 1e-10 of its own sum of squares, scores -inf;
// one never seen adds nothing. A node has (p + 2) q parameters for q
// configurations, seen or not (as the bnlearn package counts them).
struct mixed_base {
  int v = -1;
  std::vector<int> parents;
  // Discrete v: its table base, on the discrete columns' numbering.
  column_base table;
  // Continuous v: the discrete and continuous parents (node numbers), the
  // configuration of each record over the discrete ones, and, without
  // discrete parents, the regression base on the continuous columns.
  std::vector<int> discrete_parents, continuous_parents;
  std::vector<int> config;
  int configs = 1;
  double q = 1;
  gaussian_base regression;
};

// Where a record's configuration comes from: base[i], or that folded
// with the code of one more discrete parent of r levels (bytes or words),
// or that code alone when base is null.
struct record_keys {
  const int* base = nullptr;
  int r = 1;
  const std::uint8_t* bytes = nullptr;
  const std::uint16_t* words = nullptr;
};

class mixed_counter {
 public:
  using base = mixed_base;
  mixed_counter(const mixed_data& data, const table_scorer& scorer, score_kind kind,
                const std::vector<std::string>& discrete_names);
  double local(int v, const std::vector<int>& parents);
  void prepare(int v, const std::vector<int>& parents, mixed_base& base);
  // -inf for a continuous u and a discrete v: such arcs are never allowed.
  double with_extra(const mixed_base& base, int u);
  bool pairs_with(int, int) const noexcept { return false; }
  void pair(const mixed_base&, int, double&, double&) {}

 private:
  std::vector<int> slots(const std::vector<int>& nodes) const;
  // Folds discrete node u into the configurations `keys` (configs values).
  int fold(std::vector<int>& keys, int configs, int u);
  // The score of continuous v regressed on `continuous` in each of the
  // `configs` configurations `keys` (q of them in all, seen or not).
  double grouped(int v, const record_keys& keys, int configs, double q,
                 const std::vector<int>& continuous);
  double penalised(double loglik, double parameters) const;

  const mixed_data& data_;
  score_kind kind_;
  local_counter tables_;
  gaussian_counter regressions_;
  // The rule's charge per parent, taken here off the grouped regressions
  // (the tables and plain regressions take it off themselves).
  double per_parent_ = 0;
  double charged(double score, std::size_t parents) const noexcept {
    return score - per_parent_ * static_cast<double>(parents);
  }
  mixed_base scratch_;
  std::vector<int> keys_, marks_, plus_;
  std::vector<double> sums_, cross_, L_, w_;
  std::vector<const double*> columns_;
  std::vector<xlen_t> counts_;
};

// Mixed data with missing values, as R holds them: per node its factor
// codes (missing_level for NA; numbers[v] null) or its values (NA or NaN;
// factors[v] null), levels[v] levels for a factor.
struct incomplete_mixed {
  std::vector<const int*> factors;
  std::vector<const double*> numbers;
  std::vector<int> levels;
  xlen_t N = 0;
  bool discrete(int v) const noexcept { return factors[v] != nullptr; }
  // The records complete on `vars`, in order, into `out`.
  void complete_records(const std::vector<int>& vars, record_selection& out) const;
};

// The node-average likelihood of a conditional Gaussian network, or of a
// Gaussian one (no factors): each family's score (mixed_counter's
// log-likelihood) on the records complete on it, divided by their number,
// less node_average_penalty() per parameter. Each score reads the family
// anew.
struct mixed_available_base {
  int v = -1;
  std::vector<int> parents;
};

class mixed_available_counter {
 public:
  using base = mixed_available_base;
  mixed_available_counter(const incomplete_mixed& data, score_kind kind);
  double local(int v, const std::vector<int>& parents);
  void prepare(int v, const std::vector<int>& parents, mixed_available_base& base) const;
  double with_extra(const mixed_available_base& base, int u);
  bool pairs_with(int, int) const noexcept { return false; }
  void pair(const mixed_available_base&, int, double&, double&) {}

 private:
  const incomplete_mixed& data_;
  double penalty_ = 0;
  record_selection complete_;
};

}  // namespace tarnwick

#endif
