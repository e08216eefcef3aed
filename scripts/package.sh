#!/usr/bin/env bash
# Builds the site packages of Kestrel into build-package/: kestrel_<version>_<arch>.deb and
# kestrel-<version>-Linux.tar.gz (see packaging/CMakeLists.txt for the layout) and, where the
# Windows build can be made, the Windows installer Kestrel-<version>-setup.exe
# (packaging/win32/Kestrel.nsi). Then checks the .deb: unpacked into a throw-away root (dpkg -x),
# the launcher makes a user's program folder from it, the agent starts there and ends on SIGTERM;
# the launcher refreshes an older copy and leaves a newer one; and one real update runs from the
# unpacked package: the agent's version check (server-sim) answered Yes, the updater from the
# user's folder fetching a new agent from a loopback FTP server, and the agent started again from
# the user's folder. Everything runs in a loopback-only network namespace when one can be made,
# with loopback addresses either way.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KESTREL_PACKAGE_BUILD:-build-package}  # an existing build folder may be named instead

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_BUILD_TESTS=OFF \
        -DKESTREL_BUILD_BENCH=OFF ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER}
fi
cmake "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target Kestrel update HCNetSDK dhnetsdk NVSSDK NetSDK kestrel_winmsg \
    server-sim
(cd "$build" && cpack -G "DEB;TGZ")
deb=$(ls "$build"/kestrel_*.deb)
echo "built: $deb $(ls "$build"/kestrel-*.tar.gz)"

# The Windows installer beside them (Kestrel-<version>-setup.exe), from a Windows build of its own
# in $build/windows (or the one KESTREL_PACKAGE_WINDOWS_BUILD names, such as build-windows), when
# MinGW-w64, makensis and the cross-built libraries of scripts/windows-deps.sh are there. Its test
# runs with the Windows tests (installer_test).
windows_deps=${KESTREL_WINDOWS_DEPS:-$HOME/.cache/kestrel/windows-deps}
windows_build=${KESTREL_PACKAGE_WINDOWS_BUILD:-$build/windows}
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v makensis >/dev/null &&
    [ -d "$windows_deps/lib/pkgconfig" ]; then
    if [ ! -f "$windows_build/CMakeCache.txt" ]; then
        cmake -S . -B "$windows_build" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
            -DCMAKE_BUILD_TYPE=Release -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_BENCH=OFF \
            ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} \
            ${CMAKE_C_COMPILER_LAUNCHER:+-DCMAKE_C_COMPILER_LAUNCHER=$CMAKE_C_COMPILER_LAUNCHER} \
            >/dev/null
    fi
    cmake "$windows_build" >/dev/null
    targets=$(cmake --build "$windows_build" --target help)
    if grep -q '^kestrel_installer:' <<<"$targets"; then
        cmake --build "$windows_build" -j "$(nproc)" --target kestrel_installer
        rm -f "$build"/Kestrel-*-setup.exe
        cp "$windows_build"/Kestrel-*-setup.exe "$build/"
        echo "built: $(ls "$build"/Kestrel-*-setup.exe)"
    else
        echo "no Windows installer: the Windows build makes no kestrel_installer (see its" \
            "configure messages)" >&2
    fi
else
    echo "no Windows installer: it needs MinGW-w64 (g++-mingw-w64-x86-64-posix), makensis" \
        "(nsis) and the libraries of scripts/windows-deps.sh in $windows_deps" >&2
fi
dpkg-deb --field "$deb" Depends

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root/install"
for f in usr/bin/kestrel opt/kestrel/Kestrel opt/kestrel/update opt/kestrel/update.ini \
    opt/kestrel/libHCNetSDK.so \
    usr/share/applications/kestrel.desktop usr/share/icons/hicolor/scalable/apps/kestrel.svg; do
    [ -e "$root/install/$f" ] || { echo "missing in the package: $f" >&2; exit 1; }
done
grep -qx 'fileName=Kestrel' "$root/install/opt/kestrel/update.ini" || {
    echo "the package's update.ini names no agent" >&2; exit 1; }
folder="$root/home/.local/share/kestrel"
mkdir -p "$folder"
printf '[General]\nServerAddr=http://127.0.0.1:9\nDeviceIp=127.0.0.1\nDevicePort=9\n' \
    >"$folder/Kestrel.ini"
run=()
if scripts/loopback-only.sh --possible; then run=(scripts/loopback-only.sh); fi
"${run[@]}" env HOME="$root/home" XDG_DATA_HOME="$root/home/.local/share" \
    XDG_CONFIG_HOME="$root/home/.config" QT_QPA_PLATFORM=offscreen KESTREL_UNATTENDED=1 \
    bash -c '
        "$0" 2>"$1" & pid=$!
        for _ in $(seq 100); do grep -q "Kestrel: settings: " "$1" && break; sleep 0.1; done
        kill -TERM $pid; wait $pid' "$root/install/usr/bin/kestrel" "$root/agent.err"
grep -q "Kestrel: settings: " "$root/agent.err" || { cat "$root/agent.err" >&2; exit 1; }
[ -x "$folder/Kestrel" ] && [ -e "$folder/libNetSDK.so" ] || { echo "no user folder" >&2; exit 1; }
echo "package check passed: unpacked, started from the user's folder, ended on SIGTERM"

# The launcher and the user's copy: an older release is refreshed, the site's data kept; a newer
# one (brought by the agent's own updater) is left as it is.
for case in older:1.0.0:refreshed newer:99.0.0:kept; do
    IFS=: read -r name release expect <<<"$case"
    copy="$root/copies/$name"
    mkdir -p "$copy/log" "$copy/spool"
    printf '#!/bin/sh\necho "Kestrel %s"\n' "$release" >"$copy/Kestrel"
    chmod +x "$copy/Kestrel"
    echo "site settings" >"$copy/Kestrel.ini"
    echo "a day" >"$copy/log/day.log"
    echo "an upload" >"$copy/spool/1.req"
    printf 'old updater' >"$copy/update1"
    KESTREL_HOME="$copy" "$root/install/usr/bin/kestrel" --version >"$root/launch.out"
    got=$(cat "$root/launch.out")
    want="Kestrel $release"
    [ "$expect" = kept ] || want=$("$root/install/opt/kestrel/Kestrel" --version)
    [ "$got" = "$want" ] || { echo "launcher, $name copy: ran '$got', expected '$want'" >&2; exit 1; }
    [ "$(cat "$copy/Kestrel.ini")" = "site settings" ] && [ "$(cat "$copy/log/day.log")" = "a day" ] &&
        [ "$(cat "$copy/spool/1.req")" = "an upload" ] || { echo "launcher touched the site's data" >&2; exit 1; }
    if [ "$expect" = refreshed ]; then
        [ ! -e "$copy/update1" ] && cmp -s "$copy/update" "$root/install/opt/kestrel/update" ||
            { echo "launcher did not refresh the older copy" >&2; exit 1; }
    else
        [ -e "$copy/update1" ] || { echo "launcher changed the newer copy" >&2; exit 1; }
    fi
done
echo "launcher check passed: an older copy refreshed, a newer one kept, the site's data untouched"

# One real update from the unpacked package, all on loopback.
program_dir=$(cd "$build" && pwd -P)/bin
[ -x "$program_dir/server-sim" ] || program_dir=$(dirname "$(find "$build" -name server-sim -type f -perm -u+x | head -n 1)")
release="$root/release"
mkdir -p "$release/update/KestrelUpdate"
marker="new build $$"
{ cat "$folder/Kestrel"; printf '\n%s\n' "$marker"; } >"$release/update/KestrelUpdate/Kestrel"
printf '[TextCaption]\r\nfileName=Kestrel\r\nfilecount=1\r\nfilename0=Kestrel\r\n' \
    >"$release/update/KestrelUpdate/update.ini"
"${run[@]}" env HOME="$root/home" XDG_DATA_HOME="$root/home/.local/share" \
    XDG_CONFIG_HOME="$root/home/.config" XDG_RUNTIME_DIR="$root/run" QT_QPA_PLATFORM=offscreen \
    KESTREL_UNATTENDED=1 KESTREL_UNATTENDED_ANSWER=yes KESTREL_TIME_SCALE=20 \
    bash -c '
        set -eu
        root=$1 launcher=$2 folder=$3 sim=$4 script=$5 release=$6 marker=$7
        mkdir -p -m 0700 "$root/run" "$root/home/.config/kestrel"
        pids=()
        trap '"'"'for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
              for p in $(pgrep -f "^$folder/Kestrel" || true); do kill -TERM "$p" || true; done'"'"' EXIT
        wait_for() {  # pattern file seconds
            for _ in $(seq $(($3 * 10))); do grep -qE "$1" "$2" 2>/dev/null && return 0; sleep 0.1; done
            echo "timed out waiting for \"$1\" in $2:" >&2; cat "$2" >&2 || true; return 1
        }
        /usr/bin/python3 "$script" --root "$release" --user quivi --password "r58?t#mwqe" \
            >"$root/ftp.out" 2>&1 & pids+=($!)
        wait_for "ftp port [0-9]+" "$root/ftp.out" 10
        ftp_port=$(sed -n "s/^ftp port \([0-9]*\)$/\1/p" "$root/ftp.out")
        printf "[Ftp]\nPort=%s\n" "$ftp_port" >"$root/home/.config/kestrel/update.ini"
        "$sim" --port 0 --result 0 --ftp-ip "http://127.0.0.1/KestrelUpdate" >"$root/sim.out" 2>&1 &
        sim_pid=$!; pids+=($sim_pid)
        wait_for "listening on 127\.0\.0\.1:[0-9]+" "$root/sim.out" 10
        sim_port=$(grep -oE "127\.0\.0\.1:[0-9]+" "$root/sim.out" | head -n 1 | cut -d: -f2)
        printf "[General]\nServerAddr=http://127.0.0.1:%s\nDeviceIp=127.0.0.1\nDevicePort=9\n" \
            "$sim_port" >"$folder/Kestrel.ini"
        "$launcher" >"$root/agent.out" 2>&1 & first=$!; pids+=($first)
        wait_for "CmdType=version" "$root/sim.out" 60
        # Once asked, the server says "up to date", so the restarted agent stays.
        kill -TERM "$sim_pid"; wait "$sim_pid" || true
        "$sim" --port "$sim_port" --result 1 >"$root/sim2.out" 2>&1 & pids+=($!)
        wait "$first" || { echo "the first agent did not end normally" >&2; cat "$root/agent.out" >&2; exit 1; }
        wait_for "程序更新成功" "$root/agent.out" 60
        second=""
        for _ in $(seq 300); do
            for p in $(pgrep -x Kestrel || true); do
                [ "$(readlink "/proc/$p/exe")" = "$folder/Kestrel" ] && second=$p
            done
            [ -n "$second" ] && break; sleep 0.1
        done
        [ -n "$second" ] || { echo "no agent runs from $folder after the update" >&2; cat "$root/agent.out" >&2; exit 1; }
        tail -n 1 "$folder/Kestrel" | grep -qx "$marker" || { echo "the agent was not replaced" >&2; exit 1; }
        sleep 0.5
        kill -0 "$second" || { echo "the restarted agent did not stay" >&2; exit 1; }
        kill -TERM "$second"
        for _ in $(seq 300); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
    ' _ "$root" "$root/install/usr/bin/kestrel" "$folder" "$program_dir/server-sim" \
    "$PWD/tests/support/ftp_server.py" "$release" "$marker"
echo "update check passed: version check, Yes, update from the user's folder, agent restarted there"
