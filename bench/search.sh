#!/usr/bin/env bash
# The search, thread, network, bootstrap and memory benchmarks on a fresh machine: installs
# the package from this checkout and the peer (bnlearn, into a private
# library, for comparison only), then runs bench/search.R, bench/threads.R, bench/networks.R,
# bench/bootstrap.R and bench/memory.R (CSV files and search.png in bench/),
# and prints the README's tables. Usage: bash bench/search.sh PEER_SCRIPT
set -euo pipefail
cd "$(dirname "$0")/.."
LIB=${TARNWICK_LIB:-$PWD/lib}
bash tools/install.sh "$LIB"
PEER_LIB=$(bash "${1:?give the peer install script}" | tail -1)
export R_LIBS="$LIB${R_LIBS:+:$R_LIBS}"
Rscript bench/search.R "$PEER_LIB" bench
Rscript bench/threads.R bench
Rscript bench/networks.R "$PEER_LIB" bench
Rscript bench/bootstrap.R "$PEER_LIB" bench
Rscript bench/memory.R bench
Rscript bench/report.R bench
