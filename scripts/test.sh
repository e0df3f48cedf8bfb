#!/usr/bin/env bash
# Every test: the native GoogleTest suites (CTest), then pytest against the
# installed module.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
cmake -S . -B build/native -G Ninja -DTAVO_BUILD_TESTS=ON -DTAVO_BUILD_MODULE=OFF >/dev/null
cmake --build build/native -j "$JOBS"
ctest --test-dir build/native --output-on-failure -j "$JOBS"
# Run from tests/ so that `import tavo` finds the installed module, not the
# source tree.
cd tests && python3 -m pytest -q -p no:cacheprovider .
