// What every compiled part of the package shares, without R: the failure
// types (each turned into an R error with its message at the entry point),
// the length type of records and cells, and the processor features that
// the hot loops choose between at run time.
#ifndef TARNWICK_CORE_H
#define TARNWICK_CORE_H

#include <cmath>
#include <cstddef>
#include <exception>
#include <string>
#include <utility>

// The scans and the comparison have AVX2 versions of their cell loops,
// chosen at run time; TARNWICK_NO_AVX2 builds only the portable ones.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(TARNWICK_NO_AVX2)
#include <immintrin.h>
#define TARNWICK_AVX2 1
#endif

namespace tarnwick {

// Record and cell positions: the type of R's long vector lengths
// (R_xlen_t, which the glue checks it is), so that data of more than
// 2^31 - 1 cells need no conversion at the boundary.
using xlen_t = std::ptrdiff_t;

// A failure with a fixed message; the entry points turn it into an R error
// whose conditionMessage is exactly what().
class failure : public std::exception {
 public:
  explicit failure(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// An argument (or list element) of a type that has no double form.
class not_compatible : public failure {
 public:
  not_compatible() : failure("not compatible with requested type") {}
  explicit not_compatible(std::string message) : failure(std::move(message)) {}
};

// An argument (or list element) without a two-element integer "dim".
class not_a_matrix : public failure {
 public:
  not_a_matrix() : failure("not a matrix") {}
};

// An argument that converts but lies outside what the computation can
// address (wrong shape, node index out of range, result too large).
class invalid_argument : public failure {
 public:
  explicit invalid_argument(std::string message) : failure(std::move(message)) {}
};

#if defined(TARNWICK_AVX2)
// Whether this processor runs AVX2 code (asked once).
inline bool has_avx2() noexcept {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// log Gamma(x) for x > 0. std::lgamma may write the sign to a global, so
// worker threads (scores, tests) call this, the reentrant form, instead.
inline double log_gamma(double x) noexcept {
  int sign = 0;
  return ::lgamma_r(x, &sign);
}

// What a thread does while it waits a few cycles for another.
inline void cpu_pause() noexcept {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

}  // namespace tarnwick

#endif
