#!/usr/bin/env bash
# The engine against DuckDB on the same census in one command, from a fresh clone: builds the
# engine (tools/setup.sh), installs the pinned DuckDB (bench/requirements.txt) into .venv/,
# generates the census once, exports it to plain Parquet, checks that both give the same cells
# and prints the timed table (bench/versus_duckdb.py says how).
#   bench/versus_duckdb.sh [PERSONS] [--rounds R] [--core C] [...]   PERSONS: 10000000 by default
# QEL_BENCH_CORE picks the core (the last one by default); QEL_BENCH_DATA moves the data;
# QEL_BENCH_NO_SETUP=1 skips tools/setup.sh (an existing build).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PERSONS=10000000
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then PERSONS=$1; shift; fi
BUILD="${QEL_BUILD_DIR:-$ROOT/build}"
VENV="$ROOT/.venv"

[ -n "${QEL_BENCH_NO_SETUP:-}" ] || QEL_JOBS="${QEL_JOBS:-4}" "$ROOT/tools/setup.sh"

# Benchmark-only packages, installed again only when their list changed.
REQ="$ROOT/bench/requirements.txt"
SUM=$(sha256sum "$REQ" | cut -c1-64)
STAMP="$VENV/bench-requirements.stamp"
if [ "$(cat "$STAMP" 2>/dev/null)" != "$SUM" ]; then
  "$VENV/bin/pip" install -q --disable-pip-version-check -r "$REQ"
  echo "$SUM" > "$STAMP"
fi

ARGS=(--build "$BUILD" --persons "$PERSONS")
[ -n "${QEL_BENCH_CORE:-}" ] && ARGS+=(--core "$QEL_BENCH_CORE")
[ -n "${QEL_BENCH_DATA:-}" ] && ARGS+=(--data "$QEL_BENCH_DATA")
exec "$VENV/bin/python" "$ROOT/bench/versus_duckdb.py" "${ARGS[@]}" "$@"
