#!/usr/bin/env bash
# The main job on the bundled sample: sets everything up when needed, builds, makes the sample
# classic database (a synthetic census) in the build tree when it is missing, and runs the
# sample program samples/census.vql over it with qxprocess, which prints its tables. Extra
# arguments go to qxprocess (for instance --print-assembler or --show-progress).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$ROOT/tools/setup.sh" >/dev/null
BUILD="${QEL_BUILD_DIR:-$ROOT/build}"
BIN="$BUILD/bin"
SAMPLE="$BUILD/sample/census"
if [ ! -f "$SAMPLE/census.dicx" ]; then
  "$BIN/qel_gen_census" --out "$SAMPLE" --persons 20000 --regions 3 --municipalities 12 --seed 1 >/dev/null
fi
exec "$BIN/qxprocess" -d "$SAMPLE/census.dicx" -p "$ROOT/samples/census.vql" "$@"
