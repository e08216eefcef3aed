#!/usr/bin/env bash
# Installs what is missing, builds Kestrel, and runs every test: once in the normal build and once
# built with AddressSanitizer and UndefinedBehaviorSanitizer, the threaded suites once more with
# ThreadSanitizer; then runs each fuzz target for a short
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

# The suites that run threads (pipeline, host link, heartbeat, device sessions, snapshot capture,
# clip retrieval, the stand-in libraries, the end-to-end roads), built and run once more with
# ThreadSanitizer. Only their targets are built.
tsan_tests=(pipeline_test hostlink_test hostsim_roundtrip_test heartbeat_test
    device_session_test snapshot_capture_test clip_retrieval_test
    hcnet_sdk_test dhnet_sdk_test nvs_sdk_test netsdk_sdk_test recorder_sim_test
    agent_start_test capture_road_test heartbeat_road_test clip_road_test
    queued_calls_test prompts_test)
echo "=== tsan: build ==="
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target "${tsan_tests[@]}"
echo "=== tsan: tests ==="
"${isolated[@]}" ctest --preset tsan -j "$jobs" -R "^($(IFS='|'; echo "${tsan_tests[*]}"))\$"

echo "=== package: the .deb built from the default build, unpacked and started ==="
KESTREL_PACKAGE_BUILD=build scripts/package.sh

fuzz_seconds=${FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" -gt 0 ]; then
    echo "=== fuzz targets: ${fuzz_seconds} s each ==="
    scripts/fuzz.sh "$fuzz_seconds"
fi
