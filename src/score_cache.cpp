/*
 * Stores scores in shards of linear-probing tables, where find and insert walk from the slot
 * picked by the key's low bits until they meet the key or an empty slot. Both walks end only
 * because put grows a shard before it passes half full.
 */
#include "score_cache.h"

namespace tarnwick {

score_cache::key score_cache::of(int v, const std::vector<int>& parents) noexcept {
  // The low half of all ones keeps node 0 as a child distinct from node 0 as a parent.
  const std::uint64_t node = (static_cast<std::uint64_t>(v) << 32) | 0xFFFFFFFFULL;
  key k{mix1(node), mix2(node)};
  for (int p : parents) k = with(k, p);
  return k;
}

bool score_cache::find(const key& k, double& value) const noexcept {
  const table& t = parts_[shard(k)];
  if (t.slots.empty()) return false;
  for (std::size_t i = k.a & t.mask;; i = (i + 1) & t.mask) {
    const slot& s = t.slots[i];
    if ((s.a | s.b) == 0) return false;
    if (s.a == k.a && s.b == k.b) {
      value = s.value;
      return true;
    }
  }
}

bool score_cache::empty() const noexcept {
  for (const table& t : parts_)
    if (t.size > 0) return false;
  return true;
}

void score_cache::reserve(std::size_t n) {
  // For n = 10000 this stops at 512 slots a shard, as 256 * 64 = 16384 is below 20000.
  std::size_t capacity = 16;
  while (capacity * shards < 2 * n) capacity *= 2;
  for (table& t : parts_)
    if (capacity > t.slots.size()) rehash(t, capacity);
}

void score_cache::rehash(table& t, std::size_t capacity) {
  std::vector<slot> old;
  old.swap(t.slots);
  t.slots.assign(capacity, slot{0, 0, 0.0});
  t.mask = capacity - 1;
  t.size = 0;
  // Slots depend on the mask, so entries are placed afresh.
  for (const slot& s : old)
    if ((s.a | s.b) != 0) insert(t, key{s.a, s.b}, s.value);
}

void score_cache::insert(table& t, const key& k, double value) noexcept {
  for (std::size_t i = k.a & t.mask;; i = (i + 1) & t.mask) {
    slot& s = t.slots[i];
    if ((s.a | s.b) == 0) {
      s = slot{k.a, k.b, value};
      ++t.size;
      return;
    }
    // A key already present keeps its first value.
    if (s.a == k.a && s.b == k.b) return;
  }
}

void score_cache::put(const key& k, double value) {
  if ((k.a | k.b) == 0) return;
  table& t = parts_[shard(k)];
  // A full shard drops its entries but keeps its slots.
  if (t.size >= limit_) {
    std::fill(t.slots.begin(), t.slots.end(), slot{0, 0, 0.0});
    t.size = 0;
  }
  // With 16 slots, the ninth entry doubles them.
  if (2 * (t.size + 1) > t.slots.size()) rehash(t, std::max<std::size_t>(16, 2 * t.slots.size()));
  insert(t, k, value);
}

}  // namespace tarnwick
