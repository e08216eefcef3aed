#!/usr/bin/env bash
# Installs what is missing, checks that the C++ sources are formatted as .clang-format says
# (scripts/format.sh --check; a file that is not fails the run, after the tests), builds Kestrel,
# and runs every test: once in the normal build and once
# built with AddressSanitizer and UndefinedBehaviorSanitizer, the threaded suites once more with
# ThreadSanitizer, the check of the site package, each fuzz target for a short while
# (scripts/fuzz.sh, FUZZ_SECONDS each, 20 by default; 0 skips them), and the Windows build of the
# core with its tests under Wine (the cross-built libraries of scripts/windows-deps.sh are reused
# while their sources stay the same).
#
# Every test runs where only loopback exists: after the build, the whole test phase runs in a
# network namespace of its own (unshare -n, then ip link set lo up; scripts/loopback-only.sh also
# checks that lo is its only interface), so nothing the tests start reaches beyond this machine,
# not even the agent started with its built-in site addresses.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Each stage says how long it took, so the cost of each (the Windows one above all) is in the log.
# The test phase is a program of its own (inside the namespace): it gets the start time.
export KESTREL_TEST_STARTED=${KESTREL_TEST_STARTED:-$(date +%s)}
stage_end() {
    if [ -n "${stage_name:-}" ]; then
        echo "=== ${stage_name}: $((SECONDS - stage_begin)) s (all so far: $(($(date +%s) - KESTREL_TEST_STARTED)) s) ==="
    fi
    stage_name=
}
stage() {
    stage_end
    stage_name=$1
    stage_begin=$SECONDS
    echo "=== $1 ==="
}

# The suites that run threads carry the ctest label "threads" where each is declared
# (kestrel_add_test ... THREADS): they are built (target threaded_tests) and run once more with
# ThreadSanitizer.

if [ "${1:-}" = "--test-phase" ]; then
    for preset in default asan; do
        stage "${preset}: tests"
        ctest --preset "$preset" -j "$jobs"
    done
    stage "tsan: tests"
    ctest --preset tsan -j "$jobs" -L threads

    stage "windows: tests under Wine"
    # One X server and one wineserver for the whole stage, shared by every Windows program.
    scripts/wine-session.sh ctest --preset windows -j "$jobs"

    stage "package: the .deb built from the default build, unpacked and started; the installer"
    KESTREL_PACKAGE_BUILD=build KESTREL_PACKAGE_WINDOWS_BUILD=build-windows scripts/package.sh

    fuzz_seconds=${FUZZ_SECONDS:-20}
    if [ "$fuzz_seconds" -gt 0 ]; then
        stage "fuzz targets: ${fuzz_seconds} s each"
        scripts/fuzz.sh "$fuzz_seconds"
    fi
    stage_end
    if [ -n "${KESTREL_UNFORMATTED:-}" ]; then
        echo "=== failed: C++ sources not formatted as .clang-format says (see the format stage) ===" >&2
        exit 1
    fi
    exit 0
fi

stage "setup: the Debian packages"
scripts/setup-deps.sh

stage "format: the C++ sources against .clang-format"
scripts/format.sh --check || export KESTREL_UNFORMATTED=1

for preset in default asan; do
    stage "${preset}: build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done
stage "tsan: build"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target threaded_tests
stage "windows: dependencies"
scripts/windows-deps.sh >/dev/null
stage "windows: build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

if scripts/loopback-only.sh --possible; then
    stage_end
    echo "=== the tests run in a network namespace that holds only loopback ==="
    exec scripts/loopback-only.sh "$0" --test-phase
fi
stage_end
echo "No network namespace can be made here (needs root or user namespaces): the tests run" \
    "in this machine's network, and those of the built-in addresses are skipped."
exec "$0" --test-phase
