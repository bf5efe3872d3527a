// Local scores of discrete networks: the score of one node given a parent
// set, from the counts of the node's levels in each parent configuration.
// Scores add over nodes; greater is better.
#ifndef TARNWICK_SCORE_H
#define TARNWICK_SCORE_H

#include "codes.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

enum class score_kind { bic, aic, loglik, bde, k2 };

// A scoring rule; iss is the imaginary sample size of BDeu.
struct score_rule {
  score_kind kind = score_kind::bic;
  double iss = 1.0;
};
score_kind score_kind_named(const std::string& name);

// The score of a table of counts: `rows` parent configurations of r cells
// each (row-major, counts[row * r + level]); rows that sum to 0 are
// configurations not seen. q is the number of parent configurations,
// seen or not (a product of level counts, so a double).
struct table_scorer {
  table_scorer(const score_rule& rule, R_xlen_t N);
  double operator()(const int* counts, R_xlen_t rows, int r, double q) const;

  score_rule rule;
  double penalty;             // per free parameter (BIC, AIC)
  std::vector<double> nlogn;  // k log k for k = 0..N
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
  std::vector<R_xlen_t> cell_count;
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
  double local(int v, const std::vector<int>& parents);
  // Prepares `base` for the scores of v given parents plus one more.
  void prepare(int v, const std::vector<int>& parents, column_base& base);
  // Score of base.v given base.parents and u (not among them, u != v).
  double with_extra(const column_base& base, int u);
  // Whether pair() serves u and v: both have bit sets, so few levels.
  bool pairs_with(int u, int v) const noexcept {
    return codes_.has_bit_sets(u) && codes_.has_bit_sets(v);
  }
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
  const std::vector<std::string>& names_;
  std::vector<int> counts_, keys_, marks_, turned_;
  std::vector<std::int64_t> sort_buf_;
  // prepare_bits() scratch, kept between columns.
  std::vector<std::uint64_t> next_bits_;
  std::vector<std::int64_t> config_, next_config_, distinct_;
  std::vector<int> next_level_;
  std::vector<R_xlen_t> next_count_;
};

// Gaussian local scores: node v a linear regression on its parents, from
// the cross-products alone (O(p^2) a score once a column is prepared).
// The residual variance is RSS / (N - p - 1); a node has p + 2 parameters.
struct gaussian_base {
  int v = -1;
  std::vector<int> parents;
  std::vector<double> L;  // Cholesky factor of the parents' cross-products (p x p)
  std::vector<char> alive;  // parents not collinear with those before them
  std::vector<double> wv;   // L^-1 times the parents' cross-products with v
  double rss = 0;
};

class gaussian_counter {
 public:
  using base = gaussian_base;
  gaussian_counter(const gaussian_data& data, score_kind kind);
  double local(int v, const std::vector<int>& parents);
  void prepare(int v, const std::vector<int>& parents, gaussian_base& base) const;
  double with_extra(const gaussian_base& base, int u);
  // Each score of a pair costs little on its own here.
  bool pairs_with(int, int) const noexcept { return false; }
  void pair(const gaussian_base&, int, double&, double&) {}

 private:
  double score_of(double rss, std::size_t p) const;
  const gaussian_data& data_;
  score_kind kind_;
  gaussian_base scratch_;
  std::vector<double> wu_;
};

// Scores already computed, keyed by node and parent set (order-free
// 128-bit fingerprints, so a set is never sorted or stored), in flat
// open-addressing tables, one per shard of the keys. Calls on different
// shards may run at once on different threads; calls on one shard may not.
class score_cache {
 public:
  struct key {
    std::uint64_t a, b;
  };
  static key of(int v, const std::vector<int>& parents) noexcept;
  // A set's key is the sum of its members' keys: with(k, u) is
  // plus(k, member(u)); callers that add members often keep member(u).
  static key member(int u) noexcept {
    const std::uint64_t x = static_cast<std::uint64_t>(u);
    return key{mix1(x), mix2(x)};
  }
  static key plus(key k, key m) noexcept { return key{k.a + m.a, k.b + m.b}; }
  static key minus(key k, key m) noexcept { return key{k.a - m.a, k.b - m.b}; }
  static key with(key k, int u) noexcept { return plus(k, member(u)); }
  static key without(key k, int u) noexcept { return minus(k, member(u)); }
  static constexpr int shards = 64;
  static int shard(const key& k) noexcept { return static_cast<int>(k.b >> 58); }
  bool find(const key& k, double& value) const noexcept;
  // Starts reading the slot where find(k) looks first.
  void prefetch(const key& k) const noexcept {
    const table& t = parts_[shard(k)];
#if defined(__GNUC__)
    if (!t.slots.empty()) __builtin_prefetch(&t.slots[k.a & t.mask]);
#endif
  }
  bool empty() const noexcept;
  void put(const key& k, double value);
  // Beyond about `limit` entries in all, a shard starts again empty.
  void set_limit(std::size_t limit) noexcept { limit_ = std::max<std::size_t>(1, limit / shards); }
  // Room for about n entries in all.
  void reserve(std::size_t n);

 private:
  // Two independent 64-bit mixes (splitmix64 and a second multiplier
  // chain): a set's key is the sum over its members, so it is order-free.
  static std::uint64_t mix1(std::uint64_t x) noexcept {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
  }
  static std::uint64_t mix2(std::uint64_t x) noexcept {
    x = x * 0xD1B54A32D192ED03ULL + 0x8CB92BA72F3D8DD7ULL;
    x = (x ^ (x >> 32)) * 0xD6E8FEB86659FD93ULL;
    x = (x ^ (x >> 32)) * 0xD6E8FEB86659FD93ULL;
    return x ^ (x >> 32);
  }
  // A slot of key (0, 0) is empty; a real key is never both 0 (odds of
  // 2^-128), and one that were would only be counted again.
  struct slot {
    std::uint64_t a, b;
    double value;
  };
  struct table {
    std::vector<slot> slots;
    std::size_t mask = 0, size = 0;
    // Keeps the fields of neighbouring shards off one cache line.
    char pad[64];
  };
  static void rehash(table& t, std::size_t capacity);
  static void insert(table& t, const key& k, double value) noexcept;
  std::vector<table> parts_ = std::vector<table>(shards);
  std::size_t limit_ = (std::size_t{1} << 21) / shards;
};

}  // namespace tarnwick

#endif
