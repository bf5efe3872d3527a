#!/usr/bin/env bash
# The benchmark on a fresh machine: installs bench, Rcpp and the package from
# this checkout, then runs bench/bench.R (table on stdout, plot and CSV in bench/).
set -euo pipefail
cd "$(dirname "$0")/.."
LIB=${TARNWICK_LIB:-$PWD/lib}
bash tools/setup.sh Rcpp bench
bash tools/install.sh "$LIB"
R_LIBS="$LIB${R_LIBS:+:$R_LIBS}" Rscript bench/bench.R "${1:-bench}"
