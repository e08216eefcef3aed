#!/usr/bin/env bash
# Runs one Windows program in a new, empty Wine prefix, as a fresh Windows user account: what it
# finds there (registry, Start menu, profile folders) no other program has touched. Used for the
# installer's test. Runs inside scripts/wine-session.sh, whose X server and locale it uses; the
# prefix gets its own persistent wineserver (started here, so in the session's loopback-only
# network namespace), the stage's Chinese desktop (scripts/wine-prefix.sh) and is removed at the
# end, with everything still running in it. Exits with the program's status.
#
#   scripts/wine-fresh-prefix.sh PREFIX PROGRAM.exe [ARG...]
#
# PREFIX is deleted first when it exists. A new prefix costs about 10 s (wineboot).
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 PREFIX PROGRAM.exe [ARG...]" >&2
    exit 64
fi
if [ -z "${KESTREL_WINE_SESSION:-}" ]; then
    echo "$0: run it inside scripts/wine-session.sh (its X server and its locale)" >&2
    exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/wine-prefix.sh"
wineserver=${KESTREL_WINESERVER:-/usr/lib/wine/wineserver}
prefix=$1
shift
case $prefix in
    /*) ;;
    *) prefix=$PWD/$prefix ;;
esac

export KESTREL_WINEPREFIX=$prefix
export WINEPREFIX=$prefix
scratch=$(mktemp -d)
cleanup() {
    "$wineserver" -k >/dev/null 2>&1 || true
    timeout 30 "$wineserver" -w 2>/dev/null || true
    rm -rf "$scratch" "$prefix" "$prefix.lock"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$wineserver" -k >/dev/null 2>&1 || true
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
"$repo/scripts/wine-run.sh" --prefix
"$wineserver" -p
kestrel_prefix_desktop "$repo"
kestrel_prefix_hold "$repo" "$scratch"

status=0
"$repo/scripts/wine-run.sh" "$@" || status=$?
exit "$status"
