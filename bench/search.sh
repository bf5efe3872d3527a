#!/usr/bin/env bash
# The benchmarks against the peers on a fresh machine: installs the package
# from this checkout and the peers (into a private library, for comparison
# only), then runs bench/search.R, bench/threads.R, bench/networks.R,
# bench/bootstrap.R, bench/memory.R, bench/constraint.R, bench/scale.R,
# bench/levels.R, bench/em.R, bench/mixed.R and, given the second script (gRain),
# bench/model.R (CSV files and search.png in bench/), and prints the
# tables of bench/README.md.
#   bash bench/search.sh BNLEARN_SCRIPT [GRAIN_SCRIPT]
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
rm -f bench/constraint.csv
Rscript bench/constraint.R "$PEER_LIB" bench
Rscript bench/scale.R bench
Rscript bench/levels.R "$PEER_LIB" bench
rm -f bench/em.csv bench/mixed.csv
Rscript bench/em.R "$PEER_LIB" bench
Rscript bench/mixed.R "$PEER_LIB" bench
if [ -n "${2:-}" ]; then
  GRAIN_LIB=$(bash "$2" | tail -1)
  Rscript bench/model.R "$GRAIN_LIB" bench
fi
Rscript bench/report.R bench
