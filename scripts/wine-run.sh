#!/bin/sh
# Runs a Windows program under Wine and exits with its exit status: the emulator of the Windows
# build (ctest, try_run). The Wine prefix lives in the build folder (KESTREL_WINEPREFIX, default
# ./wineprefix under the current folder's build tree, see below); it is made on first use and
# reused, since a fresh one costs seconds. Wine's own chatter is off.
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 PROGRAM.exe [ARG...]" >&2
    exit 2
fi

wine=${KESTREL_WINE:-/usr/lib/wine/wine64}
if [ ! -x "$wine" ]; then
    echo "$0: no Wine loader at $wine (Debian package wine64)" >&2
    exit 2
fi

if [ -z "${KESTREL_WINEPREFIX:-}" ]; then
    # The build folder holding the program: the nearest parent with a CMakeCache.txt.
    dir=$(cd "$(dirname "$1")" && pwd)
    while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do
        dir=$(dirname "$dir")
    done
    [ "$dir" = / ] && dir=$(cd "$(dirname "$1")" && pwd)
    KESTREL_WINEPREFIX=$dir/wineprefix
fi
export WINEPREFIX="$KESTREL_WINEPREFIX"
export WINEDEBUG=${WINEDEBUG:--all}
# No desktop integration, no Mono or Gecko installer prompts for a test prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # Several tests may start at once: one makes the prefix, the others wait for it.
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        "$wine" wineboot --init >/dev/null 2>&1 || true
        /usr/lib/wine/wineserver -w 2>/dev/null || true
    fi
    flock -u 9
    exec 9>&-
fi

exec "$wine" "$@"
