#!/usr/bin/env bash
# Installs what is missing, builds Kestrel, and runs every test: once in the normal build and once
# built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh
jobs=$(nproc)

for preset in default asan; do
    echo "=== ${preset}: build ==="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "=== ${preset}: tests ==="
    ctest --preset "$preset" -j "$jobs"
done
