// The score cache of a search: local scores already counted, keyed by node
// and parent set, with the rules for which scores enter it. Never touches R.
#ifndef TARNWICK_SCORE_CACHE_H
#define TARNWICK_SCORE_CACHE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarnwick {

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

// Puts scores into a cache in the order given, each slot fetched a few
// puts ahead so that the misses overlap; flush() puts the last ones.
class ahead_store {
 public:
  explicit ahead_store(score_cache& cache) : cache_(cache) {}
  void operator()(const score_cache::key& k, double value) {
    cache_.prefetch(k);
    if (queued_ >= ahead) put(queued_ % ahead);
    queue_[queued_ % ahead] = {k, value};
    ++queued_;
  }
  void flush() {
    for (std::size_t q = queued_ > ahead ? queued_ - ahead : 0; q < queued_; ++q) put(q % ahead);
    queued_ = 0;
  }

 private:
  // About as many slots as a core fetches at once.
  static constexpr std::size_t ahead = 16;
  void put(std::size_t i) { cache_.put(queue_[i].first, queue_[i].second); }
  score_cache& cache_;
  std::pair<score_cache::key, double> queue_[ahead];
  std::size_t queued_ = 0;
};

// Which scores of a column are worth looking up and storing. A node whose
// parents have only grown since the cache started empty has had each size
// of parent set once, so no set one larger than its parents is in the
// cache: its additions are not looked up. Nor are they stored, unless the
// search may come back to the column (tabu search and restarts revisit
// structures) or the structure is being set column by column: no later
// step of a climb looks them up but the one whose move is taken, and that
// one the change table keeps. Deletions may be there, and always are kept.
class cache_rules {
 public:
  explicit cache_rules(bool revisits) noexcept : revisits_(revisits) {}
  // A new structure, with the cache empty or not.
  void reset(int n, bool cache_empty) { grown_.assign(n, cache_empty ? 1 : 0); }
  // Node v lost a parent.
  void shrunk(int v) noexcept { grown_[v] = 0; }
  // Set while a structure is set column by column.
  void resetting(bool on) noexcept { resetting_ = on; }
  bool look_up_additions(int v) const noexcept { return grown_[v] == 0; }
  bool store_additions(int v) const noexcept {
    return revisits_ || grown_[v] == 0 || resetting_;
  }

 private:
  const bool revisits_;
  bool resetting_ = false;
  std::vector<char> grown_;  // per node: parents only added since the cache started empty
};

}  // namespace tarnwick

#endif
