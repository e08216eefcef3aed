#!/usr/bin/env bash
# A long day of card swipes and video requests, with faults, through the real agent,
# recorder-sim, server-sim and host-sim; then the account of what came back.
#
#   scripts/soak.sh [SWIPES] [FAMILY]     SWIPES default 2000, FAMILY (recorder family) default 1
#
# The requests go in phases; every other phase restarts recorder-sim or server-sim with a fault
# and the next puts the healthy one back (on the same port, so the agent's settings hold):
# recorder gone mid-transfer, failing captures, refused logins, a stalled transfer, server 500s,
# a stalled server. Every tenth request is a video request. host-sim keeps the host window and
# records each result; the sender keeps at most 40 swipes outstanding, so the agent's queue
# never refuses one.
#
# It prints: requests sent, results received (each swipe's exactly once; a video request is
# answered only when its clip was finished or refused, so a broken clip has none), uploads stored
# (each successful capture once, after the agent's spool has sent what the faults held back),
# lost and duplicated, the agent's resident memory and open descriptors at start, after warm-up
# and at the end, and logins left open at the recorder. Exit 0 when nothing was lost or
# duplicated, no login was left open and the memory after warm-up grew less than 5 %.
#
# Everything runs inside a loopback-only network namespace (scripts/loopback-only.sh) on a
# private session bus, with time scaled down (KESTREL_TIME_SCALE, default 20). Files stay in
# build/soak/. KESTREL_BUILD_DIR names another build folder (build-tsan runs the soak under the
# thread sanitizer); KESTREL_SOAK_BUILT=1 skips the build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

swipes=${1:-2000}
family=${2:-1}
build=${KESTREL_BUILD_DIR:-build}
[[ "$build" = /* ]] || build="$root/$build"
bin="$build/bin"
soak="$build/soak"

if [ -z "${KESTREL_SOAK_INSIDE:-}" ]; then
    if [ -z "${KESTREL_SOAK_BUILT:-}" ]; then
        cmake --preset default >/dev/null
        cmake --build --preset default -j "$(nproc)" --target Kestrel recorder-sim server-sim host-sim
    fi
    KESTREL_SOAK_INSIDE=1 exec scripts/loopback-only.sh dbus-run-session -- "$0" "$@"
fi

rm -rf "$soak"
mkdir -p "$soak/agent" "$soak/uploads" "$soak/private"
chmod 700 "$soak/private"
cp "$bin/Kestrel" "$soak/agent/"
for lib in "$bin"/*.so*; do ln -s "$lib" "$soak/agent/"; done
export TMPDIR="$soak/private" XDG_RUNTIME_DIR="$soak/private" XDG_CONFIG_HOME="$soak/private/config"
export QT_QPA_PLATFORM=offscreen KESTREL_UNATTENDED=1
export KESTREL_TIME_SCALE=${KESTREL_TIME_SCALE:-20}

pids=()
recorder_pid="" server_pid=""
cleanup() {
    local pid
    for pid in "${pids[@]}" $recorder_pid $server_pid; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}" $recorder_pid $server_pid; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The namespace is ours alone: fixed ports are free, and a restarted simulator takes its port back.
recorder_port=18000
server_port=18080
recorder_runs=0
server_runs=0

waitfor() {  # waitfor FILE PATTERN: until FILE holds a line matching PATTERN (10 s)
    local i
    for i in $(seq 1 500); do
        grep -qE "$2" "$1" 2>/dev/null && return 0
        sleep 0.02
    done
    echo "soak: no line matching '$2' in $1" >&2
    return 1
}

start_recorder() {  # start_recorder [FAULT OPTION...]
    [ -n "$recorder_pid" ] && { kill -TERM "$recorder_pid"; wait "$recorder_pid" || true; }
    recorder_runs=$((recorder_runs + 1))
    recorder_log="$soak/recorder-sim.$recorder_runs.log"
    "$bin/recorder-sim" --port "$recorder_port" --family "$family" --width 640 --height 480 \
        "$@" >"$recorder_log" 2>&1 &
    recorder_pid=$!
    waitfor "$recorder_log" 'listening on'
}

start_server() {  # start_server [FAULT OPTION...]
    [ -n "$server_pid" ] && { kill -TERM "$server_pid"; wait "$server_pid" || true; }
    server_runs=$((server_runs + 1))
    mkdir -p "$soak/uploads/$server_runs"
    "$bin/server-sim" --port "$server_port" --capture-dir "$soak/uploads/$server_runs" "$@" \
        >"$soak/server-sim.$server_runs.log" 2>&1 &
    server_pid=$!
    waitfor "$soak/server-sim.$server_runs.log" 'listening on'
}

memory() {  # "RSS kB, descriptors" of the agent
    echo "$(awk '/^VmRSS/ { print $2 }' "/proc/$agent_pid/status") kB RSS," \
        "$(ls "/proc/$agent_pid/fd" | wc -l) descriptors"
}
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$agent_pid/status"; }

results() { grep -cE '^(CaptureResult|VideoResult)' "$soak/host.log" || true; }
answered_swipes() { grep -c '^CaptureResult' "$soak/host.log" || true; }

start_recorder
start_server
cat >"$soak/agent/Kestrel.ini" <<EOF
[General]
ServerAddr=http://127.0.0.1:$server_port
DeviceId=1001
DeviceType=$family
DeviceIp=127.0.0.1
DevicePort=$recorder_port
DeviceUser=admin
DevicePwd=80613
ChannelNo=1
ShowWindow=0
EOF

"$bin/host-sim" listen --reply-heartbeats --timeout 86400 >"$soak/host.log" 2>&1 &
pids+=($!)
"$soak/agent/Kestrel" >"$soak/agent.log" 2>&1 &
agent_pid=$!
pids+=($agent_pid)
agent_log="$soak/agent/log/$(date +%Y-%m-%d).log"
waitfor "$agent_log" '.'
start_memory=$(memory)
echo "start: $start_memory" >"$soak/memory.log"

# The fault schedule: a phase with a fault, then a healthy phase that puts the peer back.
faults=(
    "recorder --drop-after 20000"      # the recorder goes away in the middle of a bitmap
    "recorder --fail-captures 3"       # captures fail, the agent tries again
    "recorder --password other"        # logins refused
    "server --status 500"              # uploads refused: the agent spools them
    "recorder --stall-after 20000"     # a transfer stalls (each costs the libraries' time-out)
    "server --delay-ms 15000"          # the server stalls past the agent's exchange bound
)
phase_length=$(( swipes / (2 * ${#faults[@]}) ))
[ "$phase_length" -lt 1 ] && phase_length=1
stall_length=3  # stalls cost seconds per request; a few show the behaviour
warmup_rss=""

sent=0 videos=0 phase=0
now=$(date +%s)
while [ "$sent" -lt "$swipes" ]; do
    fault=${faults[$(( (phase / 2) % ${#faults[@]} ))]}
    length=$phase_length
    if [ $((phase % 2)) -eq 0 ]; then
        read -r peer options <<<"$fault"
        echo "phase $phase: $peer $options"
        # shellcheck disable=SC2086
        if [ "$peer" = recorder ]; then start_recorder $options; else start_server $options; fi
        case "$options" in *stall* | *delay*) length=$stall_length ;; esac
    else
        echo "phase $phase: healthy"
        read -r peer _ <<<"$fault"
        if [ "$peer" = recorder ]; then start_recorder; else start_server; fi
    fi
    for _ in $(seq 1 "$length"); do
        [ "$sent" -ge "$swipes" ] && break
        # Paced by the swipes alone: a video request whose clip breaks is never answered.
        while [ $((sent - videos - $(answered_swipes))) -ge 40 ]; do sleep 0.05; done
        sent=$((sent + 1))
        card=$(printf 'SOAK%08d' "$sent")
        if [ $((sent % 10)) -eq 0 ]; then
            videos=$((videos + 1))
            "$bin/host-sim" video --id "$sent" --card "$card" --start $((now - 600)) \
                --end $((now - 590)) >>"$soak/sent.log" 2>&1
        else
            "$bin/host-sim" swipe --card "$card" --name soak --cert-type 1 \
                --cert-no "C$sent" --time "$now" >>"$soak/sent.log" 2>&1
        fi
    done
    phase=$((phase + 1))
    if [ -z "$warmup_rss" ] && [ "$sent" -ge $((swipes / 10)) ]; then
        warmup_rss=$(rss)
        warmup_memory=$(memory)
    fi
    echo "phase $phase, $sent sent: $(memory)" >>"$soak/memory.log"
done
start_recorder
start_server

echo "all $sent requests sent; waiting for the results and the spooled uploads"
stored() { cat "$soak"/uploads/*/*.txt 2>/dev/null | grep -c '^SurenameId=' || true; }
successes() { grep -c '^CaptureResult.* result=1 ' "$soak/host.log" || true; }
last_change=$(date +%s) last_seen=""
while :; do
    seen="$(results) $(stored)"
    [ "$seen" != "$last_seen" ] && last_seen=$seen && last_change=$(date +%s)
    if [ "$(answered_swipes)" -ge $((sent - videos)) ] &&
        [ "$(stored)" -ge "$(successes)" ]; then break; fi
    [ $(( $(date +%s) - last_change )) -ge 120 ] && break  # nothing has moved for two minutes
    sleep 1
done
sleep 2  # late duplicates would show now
end_memory=$(memory)
end_rss=$(rss)

received=$(results)
per_request=$(grep -E '^(CaptureResult|VideoResult)' "$soak/host.log" |
    sed -nE 's/.* card=(SOAK[0-9]+).*/\1/p' | sort | uniq -c)
answered=$(echo "$per_request" | grep -c . || true)
duplicated=$(echo "$per_request" | awk '$1 > 1' | grep -c . || true)
# A video request refused while the server had not confirmed the agent is answered with the
# placeholder card "0000": it counts as answered, though not by name.
placeholders=$(grep -c '^VideoResult.* card=0000 ' "$soak/host.log" || true)
# Only a finished clip is reported to the host: a clip the faults broke gets no answer, by design.
swipes_answered=$(grep '^CaptureResult' "$soak/host.log" | sed -nE 's/.* card=(SOAK[0-9]+).*/\1/p' |
    sort -u | grep -c . || true)
lost=$((sent - videos - swipes_answered))
videos_answered=$(grep '^VideoResult' "$soak/host.log" | grep -vc ' card=0000 ' || true)
videos_unanswered=$((videos - videos_answered - placeholders))
uploads=$(stored)
per_upload=$(cat "$soak"/uploads/*/*.txt 2>/dev/null | sed -n 's/^SurenameId=//p' | sort | uniq -c)
uploads_duplicated=$(echo "$per_upload" | awk '$1 > 1' | grep -c . || true)
uploads_lost=$(( $(successes) - $(echo "$per_upload" | grep -c . || true) ))
# Logins the agent still holds: its connections to the recorder's port, seen from its side.
open_logins=$(awk -v port=":$(printf '%04X' "$recorder_port")" \
    '$3 ~ port"$" && $4 == "01"' "/proc/$agent_pid/net/tcp" | wc -l)
refused=$(grep -c '任务队列已满' "$agent_log" || true)

echo
echo "requests sent:        $sent ($((sent - videos)) swipes, $videos video requests)"
echo "results received:     $received; duplicated $duplicated"
echo "swipes answered:      $swipes_answered of $((sent - videos)); lost $lost"
echo "videos answered:      $videos_answered clips, $placeholders refusals; $videos_unanswered" \
    "failed clips (not reported to the host, by design)"
echo "captures succeeded:   $(successes)"
echo "uploads stored:       $uploads; lost $uploads_lost, duplicated $uploads_duplicated"
echo "queue refusals:       $refused"
echo "agent at start:       $start_memory"
echo "agent after warm-up:  ${warmup_memory:-n/a}"
echo "agent at end:         $end_memory"
echo "logins left open:     $open_logins (connections of the agent to the recorder)"

growth_ok=1
if [ -n "$warmup_rss" ] && [ "$end_rss" -gt $((warmup_rss * 105 / 100)) ]; then
    echo "memory grew more than 5 % after warm-up"
    growth_ok=0
fi
[ "$lost" -eq 0 ] && [ "$duplicated" -eq 0 ] &&
    [ "$uploads_lost" -le 0 ] && [ "$uploads_duplicated" -eq 0 ] &&
    [ "$open_logins" -eq 0 ] && [ "$growth_ok" -eq 1 ]
