// The entry points of graph questions (see r_graph.cpp).
// R finds each by its name through .Call; the library registers nothing.
#ifndef TARNWICK_R_GRAPH_H
#define TARNWICK_R_GRAPH_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
SEXP tarnwick_name_cells(SEXP nodes, SEXP lists);
SEXP tarnwick_graph(SEXP n, SEXP from, SEXP to, SEXP query, SEXP a, SEXP b, SEXP c);
}

#endif
