#!/usr/bin/env bash
# The search benchmark on a fresh machine: installs the package from this
# checkout and the peer (bnlearn, into a private library, for comparison
# only), then runs bench/search.R (table on stdout; search.csv and
# search.png in bench/). Usage: bash bench/search.sh PEER_INSTALL_SCRIPT
set -euo pipefail
cd "$(dirname "$0")/.."
LIB=${TARNWICK_LIB:-$PWD/lib}
bash tools/install.sh "$LIB"
PEER_LIB=$(bash "${1:?give the peer install script}" | tail -1)
R_LIBS="$LIB${R_LIBS:+:$R_LIBS}" Rscript bench/search.R "$PEER_LIB" bench
