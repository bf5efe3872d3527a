#!/usr/bin/env bash
# The package's main job on a fresh machine: sets up what is missing,
# installs the package from this checkout, and learns the ALARM network
# back from 20,000 records drawn from it (see tools/main.R).
set -euo pipefail
cd "$(dirname "$0")/.."
LIB=${TARNWICK_LIB:-$PWD/lib}
bash tools/setup.sh cli igraph
bash tools/install.sh "$LIB"
R_LIBS="$LIB${R_LIBS:+:$R_LIBS}" Rscript tools/main.R "$@"
