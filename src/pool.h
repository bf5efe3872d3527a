// Worker threads for the search, the data coding and the sampling: one
// pool kept for the life of the process, grown or shrunk to what each
// call asks. A call that starts no threads finds the ones the last call
// used on the same processors, already running, where threads started
// afresh land on processors that have been idle and, on a shared or
// virtual machine, run slowly for their first milliseconds. Workers never
// touch R. Every wait spins only briefly, then sleeps.
#ifndef TARNWICK_POOL_H
#define TARNWICK_POOL_H

#include "core.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick {

// How long a waiter spins before it sleeps: a step hands out work every
// few hundred microseconds, and a wake-up through the kernel costs as much
// as the work itself; past this, the processor is better given up (the
// machine may have more threads than processors).
constexpr std::chrono::microseconds spin_time{1000};
// How long a waiter that has stopped spinning sleeps between looks.
constexpr std::chrono::microseconds nap_time{50};

// Waits for ready() by reading it for spin_time at most; the caller checks
// again.
template <class Ready>
void spin_until(Ready ready) {
  const auto start = std::chrono::steady_clock::now();
  for (unsigned i = 1; !ready(); ++i) {
    cpu_pause();
    if (i % 256 == 0 && std::chrono::steady_clock::now() - start > spin_time) return;
  }
}

// Waits for ready(): spins for spin_time, then sleeps nap_time at a time.
template <class Ready>
void wait_until(Ready ready) {
  spin_until(ready);
  while (!ready()) std::this_thread::sleep_for(nap_time);
}

// Calls `check` (an interrupt check, which may throw) once `period` of
// wall time has passed since its last call: long loops on R's thread tick
// it after each unit of work, so that an interrupt is seen within about
// `period` whatever a unit costs; the first tick always checks. An empty
// `check` never runs.
class interrupt_clock {
 public:
  explicit interrupt_clock(std::function<void()> check,
                           std::chrono::milliseconds period = std::chrono::milliseconds(100))
      : check_(std::move(check)), period_(period) {}
  void tick() {
    if (!check_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < period_) return;
    last_ = now;
    check_();
  }

 private:
  std::function<void()> check_;
  std::chrono::steady_clock::duration period_;
  std::chrono::steady_clock::time_point last_{};  // the first tick checks
};

// Ends the workers of one run together: worker 0, on R's thread, calls
// after(0) between its units and so ticks the clock; a throw there, or any
// worker's fail(), makes stopped() true for the others, which leave their
// loops at their next unit.
class run_stop {
 public:
  explicit run_stop(std::function<void()> interrupt) : clock_(std::move(interrupt)) {}
  bool stopped() const noexcept { return stop_.load(std::memory_order_relaxed); }
  void fail() noexcept { stop_.store(true, std::memory_order_relaxed); }
  // For a run of k workers that take units from a common list: each calls
  // leave(w) once its loop ends (on any worker but 0 however it ends), and
  // worker 0 keeps checking for interrupts until the others have left, as
  // their last units may be long.
  void expect(int k) noexcept { active_.store(k, std::memory_order_relaxed); }
  void leave(int w) {
    active_.fetch_sub(1, std::memory_order_acq_rel);
    if (w != 0) return;
    while (active_.load(std::memory_order_acquire) > 0) {
      after(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void after(int w) {
    if (w != 0) return;
    try {
      clock_.tick();
    } catch (...) {
      fail();
      throw;
    }
  }

 private:
  interrupt_clock clock_;
  std::atomic<bool> stop_{false};
  std::atomic<int> active_{0};
};

// `extra` threads beside the caller; run(k, job) calls job(w) for
// w = 0..k-1, w = 0 on the calling thread, and returns when all are done,
// rethrowing the first exception a worker raised. start(k, job) runs job(w)
// for w = 1..k-1 only and returns at once, for work the caller need not
// wait for; finish() waits for it.
class worker_pool {
 public:
  // A thread the system refuses leaves a smaller pool, not a failure.
  explicit worker_pool(int extra);
  ~worker_pool();
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  // Workers a run can have: the caller and the threads started.
  int size() const noexcept { return std::min(static_cast<int>(threads_.size()) + 1, 255); }
  // Starts or stops threads to have `extra`; only between runs.
  void resize(int extra);

  // k must be at most size(), so that every share runs.
  template <class Job>
  void run(int k, Job& job) {
    start(k, [&job](int w) { job(w); });
    attempt(0);
    finish();
  }
  // No run or start may come before the finish() of a start().
  void start(int k, std::function<void(int)> job);
  void finish();

 private:
  void attempt(int w);
  void loop(int w, std::uint64_t seen);
  bool told_to_stop(int w) const noexcept {
    return stop_.load(std::memory_order_acquire) || w > keep_.load(std::memory_order_acquire);
  }

  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable wake_, done_;
  std::function<void(int)> job_;
  std::vector<std::exception_ptr> errors_;
  std::atomic<std::uint64_t> state_{0};
  std::uint64_t runs_ = 0;
  std::atomic<int> pending_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int> keep_{255};  // threads w > keep_ end
};

// The process's pool with `extra` threads for as long as the lease lives.
// A pool already leased (a search run from another's progress function)
// leaves the newcomer a pool of its own, and a forked child, which has
// none of its parent's threads, starts its own. Leases are taken on R's
// thread only.
class pool_lease {
 public:
  explicit pool_lease(int extra);
  ~pool_lease();
  pool_lease(const pool_lease&) = delete;
  pool_lease& operator=(const pool_lease&) = delete;
  worker_pool* operator->() const noexcept { return pool_; }

 private:
  worker_pool* pool_ = nullptr;
  std::unique_ptr<worker_pool> own_;
  bool* leased_ = nullptr;
};

// Runs job(worker, i, stop) for i = 0..count-1 on up to `workers` workers
// of `pool` (on the calling thread alone for one worker or no pool), each
// i by one worker. A job calls stop.after(worker) before each unit of work
// and leaves early once stop.stopped(): so the calling thread checks
// `interrupt` about every 100 ms, and an interrupt (or any failure) ends
// every worker within a unit.
template <class Job>
void deal(std::size_t count, int workers, const std::function<void()>& interrupt,
          worker_pool* pool, Job job) {
  interrupt();
  run_stop stop(interrupt);
  if (workers <= 1 || pool == nullptr) {
    for (std::size_t i = 0; i < count; ++i) job(0, i, stop);
    return;
  }
  std::atomic<std::size_t> next{0};
  stop.expect(workers);
  auto share = [&](int w) {
    try {
      for (std::size_t i; !stop.stopped() && (i = next.fetch_add(1)) < count;) job(w, i, stop);
    } catch (...) {
      stop.fail();
      if (w != 0) stop.leave(w);
      throw;
    }
    stop.leave(w);
  };
  pool->run(workers, share);
}

// This process's id: a forked child's differs from its parent's.
long process_id() noexcept;

// Threads in the kept pool now (0 before any call used one): for tests.
int kept_threads() noexcept;

// Stops and joins the kept threads, before the package's code is unloaded.
void stop_pools() noexcept;

}  // namespace tarnwick

#endif
