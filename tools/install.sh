#!/usr/bin/env bash
# Usage: bash tools/install.sh [LIB]   Builds and installs the package from
# this checkout into LIB (default ./lib), setting up its dependencies first.
set -euo pipefail
cd "$(dirname "$0")/.."
LIB=${1:-$PWD/lib}
bash tools/setup.sh Rcpp
mkdir -p "$LIB"
R CMD INSTALL --preclean --no-multiarch -l "$LIB" . >"$LIB/install.log" 2>&1 ||
  { cat "$LIB/install.log"; exit 1; }
