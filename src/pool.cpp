#include "pool.h"

#include <map>
#include <system_error>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <R_ext/Rdynload.h>

namespace tarnwick {

worker_pool::worker_pool(int extra) {
  try {
    for (int w = 1; w <= extra; ++w) threads_.emplace_back([this, w]() { loop(w); });
  } catch (const std::system_error&) {
  }
}

worker_pool::~worker_pool() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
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

void worker_pool::loop(int w) {
  std::uint64_t seen = 0;
  for (;;) {
    // A spinning worker also watches for the end, so that unloading does
    // not wait out the spin of every worker.
    spin_until([&]() {
      return state_.load(std::memory_order_acquire) != seen || stop_.load(std::memory_order_acquire);
    });
    if (stop_.load(std::memory_order_acquire)) return;
    if (state_.load(std::memory_order_acquire) == seen) {
      std::unique_lock<std::mutex> lock(m_);
      wake_.wait(lock, [&]() {
        return stop_.load(std::memory_order_acquire) || state_.load(std::memory_order_acquire) != seen;
      });
      if (stop_.load(std::memory_order_acquire)) return;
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

namespace {

struct kept_pool {
  std::unique_ptr<worker_pool> pool;
  bool leased = false;
};

long process_id() noexcept {
#if defined(_WIN32)
  return 0;
#else
  return static_cast<long>(getpid());
#endif
}

// Pools by thread count, and the process that started them. Never
// destroyed at exit, when the threads may be gone with the process.
struct kept_pools {
  long owner = process_id();
  std::map<int, kept_pool> by_size;
};
kept_pools* kept = nullptr;

kept_pools& pools() {
  // A forked child: the parent's threads are not here, so their pools can
  // be neither used nor joined; they are left as they are.
  if (kept != nullptr && kept->owner != process_id()) kept = nullptr;
  if (kept == nullptr) kept = new kept_pools();
  return *kept;
}

}  // namespace

pool_lease::pool_lease(int extra) {
  kept_pool& k = pools().by_size[extra];
  if (k.leased) {
    own_.reset(new worker_pool(extra));
    pool_ = own_.get();
    return;
  }
  if (!k.pool) k.pool.reset(new worker_pool(extra));
  k.leased = true;
  leased_ = &k.leased;
  pool_ = k.pool.get();
}

pool_lease::~pool_lease() {
  if (leased_ != nullptr) *leased_ = false;
}

void stop_pools() noexcept {
  if (kept == nullptr || kept->owner != process_id()) return;
  delete kept;
  kept = nullptr;
}

}  // namespace tarnwick

// R calls this as the package's shared library is unloaded: its threads
// must be gone before their code is.
extern "C" void R_unload_Tarnwick(DllInfo*) { tarnwick::stop_pools(); }
