#!/usr/bin/env bash
# The road of a card swipe, on this machine: installs what is missing, builds, then starts
# recorder-sim (the video recorder), server-sim (the central server) and the agent, has host-sim
# (the site's registration program) send a card swipe with a Chinese customer name, and shows
# where the picture landed at the destination and at the server, with the host's result.
#
#   scripts/demo.sh [FAMILY]     FAMILY = recorder family 1..4 (default 1)
#
# Everything the demo writes stays in build/demo/ (settings, log, pictures, private folders);
# every process it starts is ended when it ends. KESTREL_DEMO_BUILT=1 skips the set-up and the
# build; KESTREL_BUILD_DIR names another build folder than build/ (then built by hand).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

family=${1:-1}
case "$family" in
    1 | 2 | 3 | 4) ;;
    *) echo "usage: $0 [FAMILY 1..4]" >&2; exit 64 ;;
esac

if [ -z "${KESTREL_DEMO_BUILT:-}" ]; then
    scripts/setup-deps.sh
    cmake --preset default >/dev/null
    cmake --build --preset default -j "$(nproc)" --target Kestrel recorder-sim server-sim host-sim
fi

# The host link is the session bus: without one, the demo runs inside a private one.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    KESTREL_DEMO_BUILT=1 exec dbus-run-session -- "$0" "$@"
fi

build="$root/${KESTREL_BUILD_DIR:-build}"
bin="$build/bin"
demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo/agent" "$demo/uploads" "$demo/destination" "$demo/private"
chmod 700 "$demo/private"
# The agent runs from a folder of its own (its settings file and log lie beside it), with
# private folders of its own, so the demo neither reads nor changes the user's agent.
cp "$bin/Kestrel" "$demo/agent/"
for lib in "$bin"/*.so*; do ln -s "$lib" "$demo/agent/"; done
export TMPDIR="$demo/private" XDG_RUNTIME_DIR="$demo/private" XDG_CONFIG_HOME="$demo/private/config"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
    echo "No display: the agent runs offscreen."
fi

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits until file holds a line matching the pattern and prints the first group of it.
printed() {
    local file=$1 pattern=$2 i
    for i in $(seq 1 250); do
        if grep -qE "$pattern" "$file" 2>/dev/null; then
            sed -nE "s/.*$pattern.*/\1/p" "$file" | head -n 1
            return 0
        fi
        sleep 0.02
    done
    echo "no line matching '$pattern' in $file:" >&2
    cat "$file" >&2
    return 1
}

"$bin/recorder-sim" --port 0 --family "$family" --width 1280 --height 720 \
    >"$demo/recorder-sim.log" 2>&1 &
pids+=($!)
recorder_port=$(printed "$demo/recorder-sim.log" 'listening on 127\.0\.0\.1 port ([0-9]+)')

"$bin/server-sim" --port 0 --capture-dir "$demo/uploads" >"$demo/server-sim.log" 2>&1 &
pids+=($!)
server_port=$(printed "$demo/server-sim.log" 'listening on 127\.0\.0\.1:([0-9]+)')

# Every address the agent is given is loopback: it never tries the built-in site addresses.
cat >"$demo/agent/Kestrel.ini" <<EOF
[General]
ServerAddr=http://127.0.0.1:$server_port
DeviceId=1001
DeviceType=$family
DeviceIp=127.0.0.1
DevicePort=$recorder_port
DeviceUser=admin
DevicePwd=80613
ChannelNo=1
ShowWindow=1
EOF

# The site's code page is GBK: the agent and the host exchange the name in it.
KESTREL_UNATTENDED=1 KESTREL_CODEPAGE=GBK "$demo/agent/Kestrel" >"$demo/agent.log" 2>&1 &
pids+=($!)
log="$demo/agent/log/$(date +%Y-%m-%d).log"
for _ in $(seq 1 250); do [ -s "$log" ] && break; sleep 0.02; done

echo "recorder-sim (family $family) on port $recorder_port, server-sim on port $server_port;"
echo "host-sim swipes the card of 张三 ..."
destination="$demo/destination/capture.bmp"
"$bin/host-sim" swipe --card 6222000011112222 --name 张三 --cert-type 1 \
    --cert-no 110101199003077777 --path "$destination" --wait-result 60 --codepage GBK \
    | tee "$demo/host-sim.log" | grep -E '^CaptureResult' || {
    echo "no capture result; see $demo" >&2
    exit 1
}

echo
if [ -s "$destination" ]; then
    echo "Picture at the destination: $destination ($(stat -c %s "$destination") bytes," \
        "$(head -c 3 "$destination" | od -An -tx1 | tr -d ' ' | sed 's/^ffd8ff$/JPEG/')" \
        "whatever its name says)"
else
    echo "No picture at the destination $destination"
fi
stored=$(ls "$demo/uploads"/capture-*.jpg 2>/dev/null | head -n 1 || true)
if [ -n "$stored" ]; then
    echo "Picture at the server:      $stored ($(stat -c %s "$stored") bytes), with the fields"
    sed 's/^/    /' "${stored%.jpg}.txt"
else
    echo "Nothing stored at the server; see $demo/server-sim.log"
fi
echo
echo "Logs and files of this run: $demo"
