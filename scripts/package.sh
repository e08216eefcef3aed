#!/usr/bin/env bash
# Builds the site packages of Kestrel into build-package/: kestrel_<version>_<arch>.deb and
# kestrel-<version>-Linux.tar.gz (see packaging/CMakeLists.txt for the layout), then checks the
# .deb: unpacked into a throw-away root (dpkg -x), the launcher makes a user's program folder
# from it, the agent starts there and ends on SIGTERM. The agent runs in a loopback-only network
# namespace when one can be made, with loopback addresses in its settings either way.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KESTREL_PACKAGE_BUILD:-build-package}  # an existing build folder may be named instead

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_BUILD_TESTS=OFF \
        -DKESTREL_BUILD_BENCH=OFF ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER}
fi
cmake "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target Kestrel update HCNetSDK dhnetsdk NVSSDK NetSDK kestrel_winmsg
(cd "$build" && cpack -G "DEB;TGZ")
deb=$(ls "$build"/kestrel_*.deb)
echo "built: $deb $(ls "$build"/kestrel-*.tar.gz)"
dpkg-deb --field "$deb" Depends

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root/install"
for f in usr/bin/kestrel opt/kestrel/Kestrel opt/kestrel/update opt/kestrel/libHCNetSDK.so \
    usr/share/applications/kestrel.desktop usr/share/icons/hicolor/scalable/apps/kestrel.svg; do
    [ -e "$root/install/$f" ] || { echo "missing in the package: $f" >&2; exit 1; }
done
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
