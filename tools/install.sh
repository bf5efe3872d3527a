#!/usr/bin/env bash
# Usage: bash tools/install.sh [LIB]   Builds and installs the package from
# this checkout into LIB (default ./lib), setting up its dependencies first.
# Skipped when LIB already holds a build of exactly these sources: a hash
# of every file the build reads is kept beside the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
LIB=${1:-$PWD/lib}
bash tools/setup.sh Rcpp
# Every core compiles, unless the caller says otherwise.
export MAKEFLAGS=${MAKEFLAGS:--j$(nproc 2>/dev/null || echo 2)}
mkdir -p "$LIB"
stamp=$LIB/.tarnwick-sources
sources=$( (find DESCRIPTION NAMESPACE R src inst man -type f ! -name '*.o' ! -name '*.so' \
  -print0 | LC_ALL=C sort -z | xargs -0 sha256sum; R --version | head -1) | sha256sum | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sources" ] && [ -d "$LIB/Tarnwick" ]; then
  exit 0
fi
rm -f "$stamp"
R CMD INSTALL --preclean --no-multiarch -l "$LIB" . >"$LIB/install.log" 2>&1 ||
  { cat "$LIB/install.log"; exit 1; }
echo "$sources" >"$stamp"
