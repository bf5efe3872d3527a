#include "pool.h"

#include <system_error>
#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace tarnwick {

worker_pool::worker_pool(int extra) { resize(extra); }

worker_pool::~worker_pool() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void worker_pool::resize(int extra) {
  extra = std::max(0, std::min(extra, 254));
  const int have = static_cast<int>(threads_.size());
  if (extra < have) {
    {
      std::lock_guard<std::mutex> lock(m_);
      keep_.store(extra, std::memory_order_release);
    }
    wake_.notify_all();
    for (int w = have; w > extra; --w) {
      threads_.back().join();
      threads_.pop_back();
    }
  }
  keep_.store(255, std::memory_order_release);
  // A new thread has seen every run so far.
  const std::uint64_t seen = state_.load(std::memory_order_acquire);
  try {
    for (int w = have + 1; w <= extra; ++w)
      threads_.emplace_back([this, w, seen]() { loop(w, seen); });
  } catch (const std::system_error&) {
  }
}

void worker_pool::start(int k, std::function<void(int)> job) {
  errors_.assign(k, nullptr);
  job_ = std::move(job);
  pending_.store(k - 1, std::memory_order_relaxed);
  {
    // One word holds the run's number and its worker count, so that a
    // worker always reads the two together.
    std::lock_guard<std::mutex> lock(m_);
    ++runs_;
    state_.store((runs_ << 8) | static_cast<std::uint64_t>(k), std::memory_order_release);
  }
  wake_.notify_all();
}

void worker_pool::finish() {
  spin_until([this]() { return pending_.load(std::memory_order_acquire) == 0; });
  if (pending_.load(std::memory_order_acquire) > 0) {
    std::unique_lock<std::mutex> lock(m_);
    done_.wait(lock, [this]() { return pending_.load(std::memory_order_acquire) == 0; });
  }
  job_ = nullptr;
  for (std::exception_ptr& e : errors_)
    if (e) std::rethrow_exception(e);
}

void worker_pool::attempt(int w) {
  try {
    job_(w);
  } catch (...) {
    errors_[w] = std::current_exception();
  }
}

void worker_pool::loop(int w, std::uint64_t seen) {
  for (;;) {
    // A spinning worker also watches for the end, so that unloading does
    // not wait out the spin of every worker.
    spin_until([&]() { return state_.load(std::memory_order_acquire) != seen || told_to_stop(w); });
    if (told_to_stop(w)) return;
    if (state_.load(std::memory_order_acquire) == seen) {
      std::unique_lock<std::mutex> lock(m_);
      wake_.wait(lock, [&]() {
        return told_to_stop(w) || state_.load(std::memory_order_acquire) != seen;
      });
      if (told_to_stop(w)) return;
    }
    seen = state_.load(std::memory_order_acquire);
    if (w >= static_cast<int>(seen & 0xFF)) continue;
    attempt(w);
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> lock(m_);
      done_.notify_one();
    }
  }
}

long process_id() noexcept {
#if defined(_WIN32)
  return 0;
#else
  return static_cast<long>(getpid());
#endif
}

namespace {

// The kept pool and the process that started it. Never destroyed at exit,
// when the threads may be gone with the process.
struct kept_pool {
  long owner = process_id();
  std::unique_ptr<worker_pool> pool;
  bool leased = false;
};
kept_pool* kept = nullptr;

kept_pool& the_pool() {
  // A forked child: the parent's threads are not here, so its pool can be
  // neither used nor joined; it is left as it is.
  if (kept != nullptr && kept->owner != process_id()) kept = nullptr;
  if (kept == nullptr) kept = new kept_pool();
  return *kept;
}

}  // namespace

pool_lease::pool_lease(int extra) {
  kept_pool& k = the_pool();
  if (k.leased) {
    own_.reset(new worker_pool(extra));
    pool_ = own_.get();
    return;
  }
  if (!k.pool) k.pool.reset(new worker_pool(extra));
  else if (k.pool->size() != extra + 1) k.pool->resize(extra);
  k.leased = true;
  leased_ = &k.leased;
  pool_ = k.pool.get();
}

pool_lease::~pool_lease() {
  if (leased_ != nullptr) *leased_ = false;
}

int kept_threads() noexcept {
  if (kept == nullptr || kept->owner != process_id() || !kept->pool) return 0;
  return kept->pool->size() - 1;
}

void stop_pools() noexcept {
  if (kept == nullptr || kept->owner != process_id()) return;
  delete kept;
  kept = nullptr;
}

}  // namespace tarnwick
