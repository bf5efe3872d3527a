// The runtime entry points: processors, forks and the kept threads.
// R finds each by its name through .Call; the library registers nothing.
#ifndef TARNWICK_R_RUNTIME_H
#define TARNWICK_R_RUNTIME_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
SEXP tarnwick_cores();
SEXP tarnwick_forked();
SEXP tarnwick_kept_threads();
}

#endif
