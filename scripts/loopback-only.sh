#!/usr/bin/env bash
# Runs a command inside a network namespace of its own that holds nothing but loopback, so that
# nothing it starts can send a packet beyond this machine (the agent's built-in addresses are a
# site's LAN). Unix sockets (the session bus, X servers) and 127.0.0.0/8 work as usual.
#
#   scripts/loopback-only.sh COMMAND [ARG...]   runs COMMAND there; fails if the namespace fails
#   scripts/loopback-only.sh --possible         exit 0 when such a namespace can be made here
#
# As root it uses `unshare -n`; otherwise a user namespace as well (`unshare -n -r`). Inside, it
# brings loopback up (`ip link set lo up`) and checks that it is the only interface.
set -euo pipefail

if [ "${1:-}" = "--inside" ]; then
    shift
    ip link set lo up
    interfaces=$(ip -o link show | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }' | sort | tr '\n' ' ')
    if [ "$interfaces" != "lo " ]; then
        echo "error: the test network namespace holds more than loopback: $interfaces" >&2
        exit 1
    fi
    if ! ip -o link show lo | grep -q 'UP'; then
        echo "error: loopback is not up in the test network namespace" >&2
        exit 1
    fi
    exec "$@"
fi

if [ "$(id -u)" -eq 0 ]; then
    unshare=(unshare -n)
else
    unshare=(unshare -n -r)
fi

if [ "${1:-}" = "--possible" ]; then
    command -v ip >/dev/null 2>&1 && "${unshare[@]}" true 2>/dev/null
    exit
fi
if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARG...] | --possible" >&2
    exit 64
fi
exec "${unshare[@]}" -- "$0" --inside "$@"
