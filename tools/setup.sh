#!/usr/bin/env bash
# Prepares a fresh Debian 12 machine and builds the engine.
# Every step is skipped when its result is already in place, so a second run only rebuilds.
#   tools/setup.sh            packages, venv, ANTLR tool, configure, build
#   SETUP_NO_BUILD=1 ...      stop after the dependencies
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DEPS="$ROOT/.deps"          # downloaded headers and jars (not committed)
VENV="$ROOT/.venv"          # project-local Python environment holding the pinned pyarrow
BUILD="${QEL_BUILD_DIR:-$ROOT/build}"
mkdir -p "$DEPS"

SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
stamp() { [ -f "$DEPS/$1.stamp" ] && [ "$(cat "$DEPS/$1.stamp")" = "$2" ]; }
mark()  { echo "$2" > "$DEPS/$1.stamp"; }

# --- Debian packages ---------------------------------------------------------
PKGS="build-essential cmake ninja-build ccache pkg-config git
 libxml2-dev libxml2-utils libprotobuf-dev protobuf-compiler libantlr4-runtime-dev
 libssl-dev libboost-dev libboost-filesystem-dev libboost-iostreams-dev
 libspdlog-dev libfmt-dev nlohmann-json3-dev libutfcpp-dev libuchardet-dev
 libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev valgrind
 locales gettext python3 python3-venv default-jdk-headless maven"
if ! stamp apt "$PKGS"; then
  missing=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' $PKGS 2>/dev/null | awk '$1!="ii"{print $2}'; \
            for p in $PKGS; do dpkg-query -W "$p" >/dev/null 2>&1 || echo "$p"; done)
  missing=$(echo "$missing" | sort -u | xargs || true)
  if [ -n "$missing" ]; then
    echo "setup: installing $missing"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
  fi
  mark apt "$PKGS"
fi

# Locales used by the message-language tests.
if ! locale -a 2>/dev/null | grep -qi '^es_ES.utf8$'; then
  $SUDO sed -i -e 's/^# *\(es_ES.UTF-8 UTF-8\)/\1/' -e 's/^# *\(en_US.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  $SUDO locale-gen >/dev/null
fi

# --- valijson: headers only (its package would pull Qt and Poco) ------------
if [ ! -f "$DEPS/valijson/include/valijson/validator.hpp" ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get download libvalijson-dev >/dev/null && dpkg -x libvalijson-dev_*.deb x)
  rm -rf "$DEPS/valijson"; mkdir -p "$DEPS/valijson"
  cp -r "$tmp/x/usr/include" "$DEPS/valijson/include"
  rm -rf "$tmp"
fi

# --- ANTLR tool matching the 4.9 C++ runtime (from Maven Central) ------------
ANTLR_VERSION=4.9
if ! stamp antlr "$ANTLR_VERSION"; then
  rm -rf "$DEPS/antlr"; mkdir -p "$DEPS/antlr"
  cat > "$DEPS/antlr/pom.xml" <<POM
<project xmlns="http://maven.apache.org/POM/4.0.0">
  <modelVersion>4.0.0</modelVersion>
  <groupId>local</groupId><artifactId>antlr-tool</artifactId><version>1</version>
  <dependencies>
    <dependency><groupId>org.antlr</groupId><artifactId>antlr4</artifactId><version>$ANTLR_VERSION</version></dependency>
  </dependencies>
</project>
POM
  (cd "$DEPS/antlr" && mvn -q -B dependency:copy-dependencies -DoutputDirectory=lib >/dev/null)
  mark antlr "$ANTLR_VERSION"
fi

# --- Python environment with the pinned Arrow/Parquet wheel -----------------
REQ="$ROOT/tools/requirements.txt"
REQ_SUM=$(sha256sum "$REQ" | cut -c1-64)
if [ ! -x "$VENV/bin/python" ]; then python3 -m venv "$VENV"; fi
if ! stamp venv "$REQ_SUM"; then
  "$VENV/bin/pip" install -q --disable-pip-version-check -r "$REQ"
  mark venv "$REQ_SUM"
fi

[ -n "${SETUP_NO_BUILD:-}" ] && exit 0

# --- configure and build ----------------------------------------------------
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQEL_PYTHON="$VENV/bin/python" >/dev/null
fi
cmake --build "$BUILD" -j "${QEL_JOBS:-$(nproc)}"
