#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UBSan; preset fuzz, in
# build-fuzz) and runs each for SECONDS (default 20) over its seed corpus in fuzz/corpus/<target>,
# with its dictionary from fuzz/dict when there is one. New inputs go to
# build-fuzz/corpus/<target>, never into the tree; a crash leaves its input in
# build-fuzz/artifacts/<target>/ and makes the script fail. Prints each target's runs and
# executions per second.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
if ! command -v clang++-14 >/dev/null 2>&1; then
    echo "error: the fuzz targets need clang++-14 (packages clang-14, libclang-rt-14-dev)" >&2
    exit 1
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for seeds in fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

# The targets write their files (a bitmap, an INI file, the log) many thousand times a second:
# into memory when there is a tmpfs, not onto the disk.
scratch_root=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_root=/dev/shm
scratch=$(mktemp -d "$scratch_root/kestrel-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

failed=()
for target in "${targets[@]}"; do
    work=build-fuzz/corpus/$target
    artifacts=build-fuzz/artifacts/$target
    mkdir -p "$work" "$artifacts"
    options=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/"
             -timeout=10 -rss_limit_mb=2048)
    [ -f "fuzz/dict/$target.dict" ] && options+=(-dict="fuzz/dict/$target.dict")
    log=build-fuzz/$target.log
    echo "=== $target: ${seconds} s"
    if build-fuzz/fuzz/bin/"$target" "${options[@]}" "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
        echo "    ok: ${runs} runs, ${rate} execs/s, corpus $(ls "$work" | wc -l) inputs"
    else
        echo "    FAILED: see $log and $artifacts/"
        grep -E "^(==[0-9]+==ERROR|SUMMARY)|runtime error" "$log" | head -5 | sed 's/^/    /'
        failed+=("$target")
    fi
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "Fuzz targets that failed: ${failed[*]}"
    exit 1
fi
