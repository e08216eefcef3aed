#!/usr/bin/env bash
# Installs what is missing, builds Kestrel, and runs every test: once in the normal build and once
# built with AddressSanitizer and UndefinedBehaviorSanitizer; then runs each fuzz target for a short
# while (scripts/fuzz.sh, FUZZ_SECONDS each, 20 by default; 0 skips them). The tests run in a network namespace
# that holds only loopback (scripts/loopback-only.sh): nothing they start reaches beyond this
# machine, even the agent started with its built-in site addresses.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh
jobs=$(nproc)

for preset in default asan; do
    echo "=== ${preset}: build ==="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done

if scripts/loopback-only.sh --possible; then
    isolated=(scripts/loopback-only.sh)
else
    echo "No network namespace can be made here (needs root or user namespaces): the tests run" \
        "in this machine's network, and those of the built-in addresses are skipped."
    isolated=()
fi
for preset in default asan; do
    echo "=== ${preset}: tests ==="
    "${isolated[@]}" ctest --preset "$preset" -j "$jobs"
done

fuzz_seconds=${FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" -gt 0 ]; then
    echo "=== fuzz targets: ${fuzz_seconds} s each ==="
    scripts/fuzz.sh "$fuzz_seconds"
fi
