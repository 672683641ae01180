#!/usr/bin/env bash
# Fuzzes the engine's readers. Builds every fuzz target (tests/fuzz/targets/, one program
# qel_fuzz_<target> each) with clang's libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, then runs each target for a given time over its
# corpus (tests/fuzz/corpus/<target>/), a few targets at a time.
#   tools/fuzz.sh [-t SECONDS] [-j AT_ONCE] [target ...]   default: 600 s each, 2 at once, every target
#   tools/fuzz.sh -b                                         build only
# Clang, libFuzzer and the sanitizer runtimes come from Debian's packages and are installed here
# when missing. Per target, inputs that add coverage go to build-fuzz/corpus/<target>/, a crash,
# sanitizer report, timeout or memory overrun to build-fuzz/artifacts/<target>/, the fuzzer's
# output to build-fuzz/logs/<target>.log. A reproducer worth keeping is copied into the corpus
# folder in the sources, where the replay test (ctest) runs it.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="${QEL_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
CLANG_VERSION=16
SECONDS_EACH=600
AT_ONCE=2
BUILD_ONLY=""
while getopts "t:j:b" option; do
  case $option in
    t) SECONDS_EACH=$OPTARG ;;
    j) AT_ONCE=$OPTARG ;;
    b) BUILD_ONLY=1 ;;
    *) sed -n '2,13p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

# --- clang with libFuzzer and the sanitizer runtimes, from Debian ------------
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
PKGS="clang-$CLANG_VERSION libclang-rt-$CLANG_VERSION-dev"
missing=$(for p in $PKGS; do dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii' || echo "$p"; done | xargs || true)
if [ -n "$missing" ]; then
  echo "fuzz: installing $missing"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

# --- the engine's own dependencies, then the instrumented build -------------
SETUP_NO_BUILD=1 "$ROOT/tools/setup.sh"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  CC=clang-$CLANG_VERSION CXX=clang++-$CLANG_VERSION \
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_FUZZ=ON \
          -DQEL_PYTHON="$ROOT/.venv/bin/python" >/dev/null
fi
cmake --build "$BUILD" -j "${QEL_JOBS:-$(nproc)}"
[ -n "$BUILD_ONLY" ] && exit 0

# --- fuzzing ------------------------------------------------------------------
if [ $# -eq 0 ]; then
  set -- $(for f in "$ROOT"/tests/fuzz/targets/*.cpp; do basename "$f" .cpp; done)
fi
mkdir -p "$BUILD/logs"
fuzz() {
  local target=$1
  mkdir -p "$BUILD/corpus/$target" "$BUILD/artifacts/$target"
  # Arrow allocates through malloc, so that AddressSanitizer sees its buffers too.
  ARROW_DEFAULT_MEMORY_POOL=system \
  ASAN_OPTIONS="detect_leaks=1:handle_abort=1:${ASAN_OPTIONS:-}" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}" \
    "$BUILD/bin/qel_fuzz_$target" "$BUILD/corpus/$target" "$ROOT/tests/fuzz/corpus/$target" \
      -max_total_time="$SECONDS_EACH" -max_len=16384 -timeout=30 -rss_limit_mb=2560 -use_value_profile=1 \
      -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$target/" >"$BUILD/logs/$target.log" 2>&1
}
declare -A pids
for target in "$@"; do
  [ -x "$BUILD/bin/qel_fuzz_$target" ] || { echo "fuzz: no target $target"; exit 2; }
  while [ "$(jobs -rp | wc -l)" -ge "$AT_ONCE" ]; do wait -n || true; done
  echo "fuzz: $target for ${SECONDS_EACH}s"
  fuzz "$target" &
  pids[$target]=$!
done

# Per target: executions, coverage (edges) and features of the last status line, and the outcome.
status=0
printf '%-18s %12s %8s %8s  %s\n' target executions cov ft outcome
for target in "$@"; do
  if wait "${pids[$target]}"; then outcome=clean; else outcome="DEFECT (see $BUILD/logs/$target.log)"; status=1; fi
  log="$BUILD/logs/$target.log"
  runs=$(grep -ao 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  line=$(grep -aE '^#[0-9]+' "$log" | tail -1)
  cov=$(echo "$line" | grep -o 'cov: [0-9]*' | grep -o '[0-9]*' || echo "?")
  ft=$(echo "$line" | grep -o 'ft: [0-9]*' | grep -o '[0-9]*' || echo "?")
  printf '%-18s %12s %8s %8s  %s\n' "$target" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$outcome"
done
exit $status
