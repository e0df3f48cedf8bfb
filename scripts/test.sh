#!/usr/bin/env bash
# Every test: the native GoogleTest suites (CTest), then pytest against the
# module installed in the virtual environment by scripts/install.sh ($VENV,
# default .venv; with $PYTHON set, that environment must have been made from
# it).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
VENV=${VENV:-.venv}
PY="$PWD/$VENV/bin/python"
case "$VENV" in /*) PY="$VENV/bin/python" ;; esac
if [ ! -x "$PY" ]; then
  echo "no virtual environment at $VENV: run scripts/install.sh first" >&2
  exit 1
fi
if [ -n "${PYTHON:-}" ]; then
  base_prefix() { "$1" -c 'import sys; print(sys.base_prefix)'; }
  if [ "$(base_prefix "$PY")" != "$(base_prefix "$PYTHON")" ]; then
    echo "$VENV was made from another interpreter than $PYTHON: run scripts/install.sh with the same PYTHON" >&2
    exit 1
  fi
fi
cmake -S . -B build/native -G Ninja -DTAVO_BUILD_TESTS=ON -DTAVO_BUILD_MODULE=OFF >/dev/null
cmake --build build/native -j "$JOBS"
ctest --test-dir build/native --output-on-failure -j "$JOBS"
# Run from tests/ so that `import tavo` finds the installed module, not the
# source tree.
echo "pytest with $("$PY" -c 'import sys; print(sys.version.split()[0], sys.base_prefix)')"
cd tests && "$PY" -m pytest -q -p no:cacheprovider .
