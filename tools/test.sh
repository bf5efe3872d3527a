#!/usr/bin/env bash
# Runs the test suite against the package as installed from this checkout,
# installing whatever is missing first. Ends with "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
LIB=${TARNWICK_LIB:-$PWD/lib}
bash tools/setup.sh Rcpp testthat
bash tools/install.sh "$LIB"
R_LIBS="$LIB${R_LIBS:+:$R_LIBS}" Rscript tools/run-tests.R
