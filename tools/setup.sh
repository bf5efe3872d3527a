#!/usr/bin/env bash
# Usage: bash tools/setup.sh PKG...   Installs the R packages named that are
# missing: Debian's r-cran-* builds where this is a Debian machine run as
# root, the configured CRAN mirror otherwise (or for what Debian lacks).
set -euo pipefail
missing() {
  local out=()
  for p in "$@"; do
    Rscript --vanilla -e "quit(status = !requireNamespace('$p', quietly = TRUE))" >/dev/null 2>&1 || out+=("$p")
  done
  echo "${out[@]:-}"
}
need=$(missing "$@")
[ -z "$need" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  debs=$(for p in $need; do echo "r-cran-$(echo "$p" | tr '[:upper:]' '[:lower:]')"; done)
  apt-get update -qq >/dev/null 2>&1 || true
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $debs >/dev/null 2>&1 || true
  need=$(missing $need)
fi
if [ -n "$need" ]; then
  pkgs=$(printf "'%s'," $need)
  Rscript -e "install.packages(c(${pkgs%,}))"
  [ -z "$(missing $need)" ] || { echo "could not install: $(missing $need)" >&2; exit 1; }
fi
