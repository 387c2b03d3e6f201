#!/usr/bin/env bash
# Sets everything up, builds and runs the application in a window. Without a display it
# runs under a virtual X server (Xvfb) and says so.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$top/build"

"$top/scripts/setup.sh" "$build_dir"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$build_dir/harbour-sorvane"
fi
echo "No display found: running the application under Xvfb (a virtual X server)."
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
    exec dbus-run-session -- xvfb-run -a -s "-screen 0 720x1280x24" "$build_dir/harbour-sorvane"
fi
exec xvfb-run -a -s "-screen 0 720x1280x24" "$build_dir/harbour-sorvane"
