// Worker threads for the search and the data coding, kept for the life of
// the process: a search that starts no threads finds the ones the last
// one used on the same processors, already running, where threads started
// afresh land on processors that have been idle and, on a shared or
// virtual machine, run slowly for their first milliseconds. Workers never
// touch R.
#ifndef TARNWICK_POOL_H
#define TARNWICK_POOL_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnwick {

inline void cpu_pause() noexcept {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// Waits for ready() by reading, for about a millisecond at most, whatever
// a pause instruction costs on the machine; the caller checks again.
template <class Ready>
void spin_until(Ready ready) {
  const auto start = std::chrono::steady_clock::now();
  for (unsigned i = 1; !ready(); ++i) {
    cpu_pause();
    if (i % 256 == 0 && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1))
      return;
  }
}

// `extra` threads beside the caller; run(k, job) calls job(w) for
// w = 0..k-1, w = 0 on the calling thread, and returns when all are done,
// rethrowing the first exception a worker raised. start(k, job) runs job(w)
// for w = 1..k-1 only and returns at once, for work the caller need not
// wait for; finish() waits for it. Workers and caller spin briefly before
// they sleep: a step hands out work every few hundred microseconds, and a
// wake-up through the kernel costs as much as the work itself.
class worker_pool {
 public:
  // A thread the system refuses leaves a smaller pool, not a failure.
  explicit worker_pool(int extra);
  ~worker_pool();
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  // Workers a run can have: the caller and the threads started.
  int size() const noexcept { return std::min(static_cast<int>(threads_.size()) + 1, 255); }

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
  void loop(int w);

  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable wake_, done_;
  std::function<void(int)> job_;
  std::vector<std::exception_ptr> errors_;
  std::atomic<std::uint64_t> state_{0};
  std::uint64_t runs_ = 0;
  std::atomic<int> pending_{0};
  std::atomic<bool> stop_{false};
};

// The process's pool of `extra` threads for as long as the lease lives,
// started on the first lease of that size. A pool already leased (a search
// run from another's progress function) leaves the newcomer a pool of its
// own, and a forked child, which has none of its parent's threads, starts
// its own. Leases are taken on R's thread only.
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

// Calls job(w, k) for w = 0..k-1, w = 0 on the calling thread and the
// others on threads of their own, and returns when all are done. A share
// whose thread cannot be started runs on the calling thread, so the work
// done never depends on the threads had. `job` must not throw or touch R.
template <class Job>
void on_threads(int k, Job job) {
  std::vector<std::thread> pool;
  int started = 1;
  try {
    for (; started < k; ++started) pool.emplace_back(job, started, k);
  } catch (const std::system_error&) {
  }
  for (int w = started; w < k; ++w) job(w, k);
  job(0, k);
  for (std::thread& t : pool) t.join();
}

// Stops and joins the kept threads, before the package's code is unloaded.
void stop_pools() noexcept;

}  // namespace tarnwick

#endif
