#!/usr/bin/env bash
# The census tables benchmark in one command, from a fresh clone: builds the engine
# (tools/setup.sh), generates the census of the given size once (on two threads) and times the
# four tables from its classic and Parquet forms on one core, five runs each (medians reported).
#   bench/census_tables.sh [PERSONS] [benchmark flags ...]      PERSONS: 10000000 by default
# QEL_BENCH_CORE picks the core (the last one by default); QEL_BENCH_DATA moves the data.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PERSONS=${1:-10000000}
[ $# -gt 0 ] && shift
BUILD="${QEL_BUILD_DIR:-$ROOT/build}"

QEL_JOBS="${QEL_JOBS:-4}" "$ROOT/tools/setup.sh"

# The same census the benchmark would make itself (seed 11), written by the generator.
DIR="${QEL_BENCH_DATA:-$BUILD/bench-data}/census_$PERSONS"
if [ ! -f "$DIR/done" ]; then
  "$BUILD/bin/qel_gen_census" --out "$DIR" --persons "$PERSONS" --seed 11 --threads 2
  echo ok > "$DIR/done"
fi

CORE="${QEL_BENCH_CORE:-$(( $(nproc) - 1 ))}"
exec taskset -c "$CORE" "$BUILD/bin/qel_bench_census_tables" --persons="$PERSONS" \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
