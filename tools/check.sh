#!/usr/bin/env bash
# Usage: bash tools/check.sh STEP   with STEP one of:
#   cran      R CMD check --as-cran on the built tarball, offline; fails on
#             ERROR or WARNING, and on any NOTE but unregistered routines
#   asan      gcc AddressSanitizer + UBSan build, whole test suite
#   valgrind  plain build, whole test suite under memcheck
#   leaks     R cells and resident size over many failing and passing calls
#   tidy      clang-tidy: no C++ exception may leave an entry point
set -euo pipefail
STEP=$1
PKG=$(cd "$(dirname "$0")/.." && pwd)
HERE=$PKG/tools/check
WORK=${WORK:-$(mktemp -d)}
mkdir -p "$WORK"
export R_PROFILE_USER=$HERE/offline.Rprofile
export _R_CHECK_CRAN_INCOMING_=false _R_CHECK_SYSTEM_CLOCK_=false
# R builds with debugging symbols (-g), which make up most of the library:
# the checked install strips them (and only them, so that the check still
# reads the library's symbols).
export _R_SHLIB_STRIP_=true R_STRIP_SHARED_LIB="strip --strip-debug"
suite() { (cd "$PKG/tests" && "$@" testthat.R); }
plain_install() {
  mkdir -p "$WORK/lib-plain"
  R CMD INSTALL --preclean -l "$WORK/lib-plain" "$PKG" >"$WORK/install-plain.log" 2>&1 ||
    { cat "$WORK/install-plain.log"; exit 1; }
}
case $STEP in
cran)
  # The suggested converters' packages (bnlearn, gRain) need not be here:
  # the examples and tests that use them skip without them.
  export _R_CHECK_FORCE_SUGGESTS_=false
  (cd "$WORK" && R CMD build "$PKG" >build.log 2>&1 || { cat build.log; exit 1; })
  (cd "$WORK" && R CMD check --as-cran --no-manual Tarnwick_*.tar.gz >check.log 2>&1) || true
  log=$WORK/Tarnwick.Rcheck/00check.log
  [ -f "$log" ] || { cat "$WORK/check.log"; exit 1; }
  grep -E '^Status:' "$log"
  notes=$(grep -E '^\* .*\.\.\. (NOTE|WARNING|ERROR)' "$log" |
    grep -v -e 'checking compiled code ... NOTE' -e 'checking package dependencies ... NOTE' || true)
  if grep -qE '^Status:.*(ERROR|WARNING)' "$log" || [ -n "$notes" ]; then
    cat "$log"; exit 1
  fi
  # A dependencies NOTE only for suggested packages that are absent.
  if grep -q 'checking package dependencies ... NOTE' "$log"; then
    if sed -n '/checking package dependencies ... NOTE/,/^\*/p' "$log" | sed '1d;$d' |
      grep -vE "^Packages suggested but not available for checking|^ *'[A-Za-z0-9.]+'(, '[A-Za-z0-9.]+')*$|^ *$"; then
      cat "$log"; exit 1
    fi
  fi
  # The other NOTE allowed: the routines are found by name, not registered,
  # as the library registers nothing when it loads.
  if grep -q 'checking compiled code ... NOTE' "$log"; then
    if sed -n '/checking compiled code ... NOTE/,/^\*/p' "$log" | sed '1d;$d' |
      grep -vE "^File .*Tarnwick.so|R_registerRoutines|good practice to register|^search\.$|Writing portable packages|^ *$"; then
      cat "$log"; exit 1
    fi
  fi
  ;;
asan)
  LIBASAN=$(gcc -print-file-name=libasan.so)
  mkdir -p "$WORK/lib-asan"
  R_MAKEVARS_USER=$HERE/Makevars.asan R CMD INSTALL --preclean --no-test-load \
    -l "$WORK/lib-asan" "$PKG" >"$WORK/install-asan.log" 2>&1 || { cat "$WORK/install-asan.log"; exit 1; }
  set +e
  LD_PRELOAD=$LIBASAN R_LIBS="$WORK/lib-asan" \
    ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$HERE/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 TARNWICK_SMALL=true suite Rscript >"$WORK/asan.log" 2>&1
  rc=$?
  set -e
  tail -5 "$WORK/asan.log"
  if [ $rc -ne 0 ] || grep -qE 'runtime error:|ERROR: (Address|Leak)Sanitizer' "$WORK/asan.log"; then
    cat "$WORK/asan.log"; exit 1
  fi
  ;;
valgrind)
  plain_install
  set +e
  # Uninitialised reads are reported without their origins, which would
  # double the run; TARNWICK_VALGRIND_ORIGINS=yes tracks them when chasing one.
  R_LIBS="$WORK/lib-plain" TARNWICK_SMALL=true suite R -d "valgrind --error-exitcode=1 \
    --track-origins=${TARNWICK_VALGRIND_ORIGINS:-no} \
    --leak-check=full --errors-for-leak-kinds=definite,indirect --log-file=$WORK/valgrind.log" \
    --vanilla --no-echo -f >"$WORK/valgrind-suite.log" 2>&1
  rc=$?
  set -e
  tail -5 "$WORK/valgrind-suite.log"
  grep -E 'ERROR SUMMARY|definitely lost|indirectly lost' "$WORK/valgrind.log" | tail -3
  if [ $rc -ne 0 ]; then cat "$WORK/valgrind-suite.log" "$WORK/valgrind.log"; exit 1; fi
  ;;
leaks)
  plain_install
  R_LIBS="$WORK/lib-plain" Rscript "$PKG/tools/leakprobe.R"
  ;;
tidy)
  FUNS=$(grep -ho 'extern "C" SEXP [A-Za-z0-9_]*' "$PKG"/src/*.cpp | awk '{print $4}' | paste -sd, -)
  [ -n "$FUNS" ] || { echo "no entry points found"; exit 1; }
  clang-tidy-14 "$PKG"/src/*.cpp -checks='-*,bugprone-exception-escape' --warnings-as-errors='*' \
    -config="{CheckOptions: [{key: bugprone-exception-escape.FunctionsThatShouldNotThrow, value: '$FUNS'}]}" \
    -- -std=gnu++14 -I/usr/share/R/include \
    -I"$(Rscript -e 'cat(system.file("include", package = "Rcpp"))')"
  ;;
*) echo "unknown step $STEP"; exit 2 ;;
esac
