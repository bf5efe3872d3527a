#!/usr/bin/env bash
# The benchmark of the entry points on a fresh machine: installs bench,
# Rcpp and the package from this checkout, then runs
# bench/scripts/entry-points.R (the table on stdout; the CSV file and the
# plot into bench/results/).
set -euo pipefail
cd "$(dirname "$0")/.."
LIB=${TARNWICK_LIB:-$PWD/lib}
bash tools/setup.sh Rcpp bench
bash tools/install.sh "$LIB"
R_LIBS="$LIB${R_LIBS:+:$R_LIBS}" Rscript bench/scripts/entry-points.R "${1:-bench/results}"
