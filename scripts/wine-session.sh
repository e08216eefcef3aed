#!/usr/bin/env bash
# Runs a command (the Windows tests) with one X server and one Wine server that every Windows
# program it starts shares, and ends both when the command ends; exits with the command's status.
#
#   scripts/wine-session.sh COMMAND [ARG...]     e.g. scripts/wine-session.sh ctest --preset windows
#
# Wine draws the windows of every program of a prefix through its wineserver's desktop, on the X
# server of the program that opened the first window: programs of one prefix on X servers of their
# own (an xvfb-run per test) lose windows now and then ("CreateWindowExW failed (error 1400)"). A
# wineserver that ends a few seconds after its last program and starts again with the next races
# that program's start. So: one Xvfb on a free display (DISPLAY for the command), and one
# persistent wineserver (wineserver -p) of the prefix, started here and so in this network
# namespace: run this inside scripts/loopback-only.sh, whose namespace the tests' sockets then stay
# in (scripts/wine-run.sh refuses a wineserver of another namespace).
#
# The prefix is KESTREL_WINEPREFIX, by default build-windows/wineprefix (where scripts/wine-run.sh
# puts it for the windows preset's programs); it is made here when missing. One session at a time
# holds a prefix: a second one waits for the first to end.
#
# The session is a Chinese desktop, as the sites' are: everything runs in the locale zh_CN.UTF-8
# (Wine's ANSI code page 936; in a Western locale Wine draws every Chinese label as boxes), the
# dialogs' font "宋体" (SimSun) is the installed CJK font (fonts-wqy-microhei), and every window
# lands on one Wine virtual desktop, "kestrel", of the X server's size, with captions and a
# taskbar as on Windows.
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 64
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/wine-prefix.sh"
wineserver=${KESTREL_WINESERVER:-/usr/lib/wine/wineserver}
for program in Xvfb "$wineserver"; do
    if ! command -v "$program" >/dev/null; then
        echo "$0: $program is missing (Debian packages xvfb and wine64)" >&2
        exit 2
    fi
done

export KESTREL_WINEPREFIX=${KESTREL_WINEPREFIX:-$repo/build-windows/wineprefix}
export WINEPREFIX=$KESTREL_WINEPREFIX
mkdir -p "$(dirname "$WINEPREFIX")"
exec 8>"$WINEPREFIX.session.lock"
flock 8

# The system's zh_CN.UTF-8 when it has one; otherwise one compiled from Debian's locale sources
# (package locales) into a folder beside the prefix, which needs no root and changes nothing of
# the system (glibc finds it through LOCPATH).
stage_locale=zh_CN.UTF-8
has_locale() { [ "$(LC_ALL=$stage_locale locale charmap 2>/dev/null)" = UTF-8 ]; }
if ! has_locale; then
    export LOCPATH=$(dirname "$WINEPREFIX")/locale
    if ! has_locale; then
        if ! command -v localedef >/dev/null || [ ! -f /usr/share/i18n/locales/zh_CN ]; then
            echo "$0: no locale $stage_locale, and none can be made here (Debian package" \
                "locales)" >&2
            exit 2
        fi
        rm -rf "$LOCPATH.new"
        mkdir -p "$LOCPATH.new"
        localedef -i zh_CN -f UTF-8 "$LOCPATH.new/$stage_locale" >/dev/null 2>&1 || true
        rm -rf "$LOCPATH"
        mv "$LOCPATH.new" "$LOCPATH"
        if ! has_locale; then
            echo "$0: localedef did not make the locale $stage_locale in $LOCPATH" >&2
            exit 2
        fi
    fi
fi
export LANG=$stage_locale LC_ALL=$stage_locale

scratch=$(mktemp -d)
xvfb=
cleanup() {
    # Ending the server ends every Windows program still running in the prefix.
    "$wineserver" -k >/dev/null 2>&1 || true
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display itself and writes its number once it accepts connections. Its screen is
# the size of the Wine desktop.
desktop_size=$kestrel_desktop_size
Xvfb -displayfd 3 -nolisten tcp -screen 0 "${desktop_size}x24" 3>"$scratch/display" \
    >"$scratch/xvfb.log" 2>&1 &
xvfb=$!
tenths=0
until [ -s "$scratch/display" ]; do
    if ! kill -0 "$xvfb" 2>/dev/null || [ "$tenths" -ge 100 ]; then
        echo "$0: Xvfb did not start:" >&2
        cat "$scratch/xvfb.log" >&2
        exit 2
    fi
    sleep 0.1
    tenths=$((tenths + 1))
done
export DISPLAY=:$(tr -d '[:space:]' <"$scratch/display")

# A server of the prefix still running here is a leftover of an earlier run (this session holds the
# prefix): it goes, so the one below is this namespace's and persistent.
"$wineserver" -k >/dev/null 2>&1 || true
timeout 30 "$wineserver" -w 2>/dev/null || true
"$repo/scripts/wine-run.sh" --prefix
"$wineserver" -p

# The stage's Chinese desktop and the prefix's background processes (scripts/wine-prefix.sh).
kestrel_prefix_desktop "$repo"
kestrel_prefix_hold "$repo" "$scratch"
export KESTREL_WINE_SESSION=$DISPLAY
echo "Windows programs share the X server $DISPLAY, the wineserver of $WINEPREFIX and its" \
    "desktop kestrel ($desktop_size), in the locale $LANG"

status=0
"$@" || status=$?
exit "$status"
