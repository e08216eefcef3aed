#!/usr/bin/env bash
# Installs what is missing, builds Kestrel and runs the agent from the program folder, with its
# window on the display or offscreen when there is none. Ctrl+C ends it through its normal
# shutdown.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen KESTREL_UNATTENDED=1
    echo "No display: the agent runs offscreen; message boxes are printed instead of shown."
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    exec dbus-run-session -- build/bin/Kestrel
fi
exec build/bin/Kestrel
