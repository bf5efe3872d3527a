#!/usr/bin/env bash
# The benchmarks against the peers on a fresh machine: installs the package
# from this checkout and the peers (into a private library, for comparison
# only), runs each driver of bench/scripts/ (CSV files and plots into
# bench/results/; the model benchmark only given the gRain script), and
# prints the tables of bench/README.md.
#   bash bench/run-peers.sh BNLEARN_SCRIPT [GRAIN_SCRIPT]
set -euo pipefail
cd "$(dirname "$0")/.."
LIB=${TARNWICK_LIB:-$PWD/lib}
OUT=bench/results
bash tools/install.sh "$LIB"
PEER_LIB=$(bash "${1:?give the peer install script}" | tail -1)
export R_LIBS="$LIB${R_LIBS:+:$R_LIBS}"
Rscript bench/scripts/search.R "$PEER_LIB" "$OUT"
Rscript bench/scripts/threads.R "$OUT"
Rscript bench/scripts/networks.R "$PEER_LIB" "$OUT"
Rscript bench/scripts/bootstrap.R "$PEER_LIB" "$OUT"
Rscript bench/scripts/memory.R "$OUT"
rm -f "$OUT/constraint.csv"
Rscript bench/scripts/constraint.R "$PEER_LIB" "$OUT"
Rscript bench/scripts/scale.R "$OUT"
Rscript bench/scripts/levels.R "$PEER_LIB" "$OUT"
rm -f "$OUT/em.csv" "$OUT/mixed.csv"
Rscript bench/scripts/em.R "$PEER_LIB" "$OUT"
Rscript bench/scripts/mixed.R "$PEER_LIB" "$OUT"
Rscript bench/scripts/realdata.R "$PEER_LIB" "$OUT"
Rscript bench/scripts/breadth.R "$PEER_LIB" "$OUT"
if [ -n "${2:-}" ]; then
  GRAIN_LIB=$(bash "$2" | tail -1)
  Rscript bench/scripts/model.R "$GRAIN_LIB" "$OUT"
fi
Rscript bench/scripts/report.R "$OUT"
