#!/bin/sh
# Runs a Windows program under Wine and exits with its exit status: the emulator of the Windows
# build (ctest, try_run). The Wine prefix lives in the build folder (KESTREL_WINEPREFIX, default
# ./wineprefix under the current folder's build tree, see below); it is made on first use and
# reused, since a fresh one costs seconds. Wine's own chatter is off.
#
#   scripts/wine-run.sh PROGRAM.exe [ARG...]
#   scripts/wine-run.sh --prefix      only makes the prefix KESTREL_WINEPREFIX when it is missing
#
# Programs that open windows (KESTREL_WINDOWS_NEEDED set, as ctest does for them) run only inside
# scripts/wine-session.sh, which gives every program of the prefix one X server and one wineserver.
set -eu

if [ $# -lt 1 ] || { [ "$1" = --prefix ] && [ -z "${KESTREL_WINEPREFIX:-}" ]; }; then
    echo "usage: $0 PROGRAM.exe [ARG...] | --prefix (with KESTREL_WINEPREFIX)" >&2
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
[ "$1" = --prefix ] && exit 0

if [ -n "${KESTREL_WINDOWS_NEEDED:-}" ] && [ -z "${KESTREL_WINE_SESSION:-}" ]; then
    echo "$0: $1 opens windows: run it inside scripts/wine-session.sh (one X server and one" \
        "wineserver for every program of the prefix), e.g." \
        "scripts/loopback-only.sh scripts/wine-session.sh ctest --preset windows" >&2
    exit 2
fi

# A Windows program's sockets are made by the prefix's wineserver, in the network namespace that
# server was started in, not in the program's own. Beside a wineserver of this prefix from another
# namespace (one left by a run outside scripts/loopback-only.sh, say), wait for it to end, which it
# does a few seconds after its last program; refuse to start while it lasts, since the program's
# connections would leave this namespace. The server is known by its working folder,
# "server-<device>-<inode>" of the prefix.
server_dir=server-$(stat -c '%d %i' "$WINEPREFIX" | awk '{ printf "%x-%x", $1, $2 }')
own_net=$(readlink "/proc/$$/ns/net")
foreign_server() {
    for comm in /proc/[0-9]*/comm; do
        name=
        read -r name <"$comm" 2>/dev/null || continue
        case $name in wineserver*) ;; *) continue ;; esac
        process=${comm%/comm}
        [ "$(basename "$(readlink "$process/cwd" 2>/dev/null)")" = "$server_dir" ] || continue
        [ "$(readlink "$process/ns/net" 2>/dev/null)" = "$own_net" ] || return 0
    done
    return 1
}
tenths=0
while foreign_server; do
    if [ "$tenths" -ge 300 ]; then
        echo "$0: a wineserver of $WINEPREFIX runs in another network namespace (its programs'" \
            "sockets would be made there): not starting $1" >&2
        exit 2
    fi
    sleep 0.1
    tenths=$((tenths + 1))
done

exec "$wine" "$@"
