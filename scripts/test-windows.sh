#!/usr/bin/env bash
# Builds Kestrel's core as Windows programs (MinGW-w64, preset "windows") and runs their tests under
# Wine, all of them on one Xvfb and one wineserver (scripts/wine-session.sh), inside a network
# namespace that holds only loopback (scripts/loopback-only.sh). Prints how long each stage took.
#
#   scripts/test-windows.sh [CTEST-ARG...]   e.g. -R platform_test
#
# The cross-built libraries come from scripts/windows-deps.sh when it is there (it reuses what it
# built while the sources stay the same); without them the build leaves out what needs them.
# The Wine prefix lives in build-windows/wineprefix and is made on the first run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

if [ ! -x /usr/lib/wine/wine64 ] || ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    echo "error: the Windows stage needs the Debian packages wine64 and g++-mingw-w64-x86-64-posix" >&2
    exit 1
fi

stamp() { date +%s; }
begin=$(stamp)
if [ -x scripts/windows-deps.sh ]; then
    echo "=== windows: dependencies ==="
    scripts/windows-deps.sh
fi
deps_done=$(stamp)

echo "=== windows: configure ==="
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake --preset windows "${launcher[@]}" >/dev/null
configured=$(stamp)

echo "=== windows: build ==="
cmake --build --preset windows -j "$jobs"
built=$(stamp)

echo "=== windows: tests under Wine ==="
# The vendor libraries' and the server's tests run the Linux recorder-sim and server-sim
# (KESTREL_LINUX_BUILD_DIR, default build).
if [ -f build/CMakeCache.txt ]; then
    cmake --build build --target recorder-sim server-sim -j "$jobs" >/dev/null
fi
status=0
scripts/loopback-only.sh scripts/wine-session.sh ctest --preset windows -j "$jobs" "$@" || status=$?
tested=$(stamp)

echo "=== windows: dependencies $((deps_done - begin)) s, configure $((configured - deps_done)) s," \
    "build $((built - configured)) s, tests $((tested - built)) s ==="
exit "$status"
