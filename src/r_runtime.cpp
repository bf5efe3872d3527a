// The entry points of the runtime: the processors this process may use,
// whether it is a forked child, the kept worker threads, and stopping them
// as the library unloads.
#include "r_runtime.h"

#include "boundary.h"
#include "pool.h"

#include <algorithm>
#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif

using namespace tarnwick;

namespace {

// The process that loaded the library (set as the library loads, before
// any call): another one is a forked child.
const long loader = process_id();

}  // namespace

// The processors this process may run on: those of its affinity mask
// where the system tells, else those of the machine.
extern "C" SEXP tarnwick_cores() {
  BEGIN_RCPP
  int cores = static_cast<int>(std::thread::hardware_concurrency());
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) cores = CPU_COUNT(&set);
#endif
  return Rcpp::wrap(std::max(1, cores));
  END_RCPP
}

// TRUE in a process forked from the one that loaded the package.
extern "C" SEXP tarnwick_forked() {
  BEGIN_RCPP
  return Rcpp::wrap(loader != process_id());
  END_RCPP
}

// The threads of the kept pool (0 before any call has used one).
extern "C" SEXP tarnwick_kept_threads() {
  BEGIN_RCPP
  return Rcpp::wrap(kept_threads());
  END_RCPP
}

// R calls this as the package's shared library is unloaded: its threads
// must be gone before their code is.
extern "C" void R_unload_Tarnwick(DllInfo*) { stop_pools(); }
