#!/usr/bin/env bash
# Sets everything up, builds the application against the local summarizer service in
# build-app/, starts the service, runs the application in a window and stops the service when
# the application ends. Without a display it runs under a virtual X server (Xvfb) and says so.
#   SORVANE_SERVICE_PORT  the service's port on 127.0.0.1 (default 47700)
#   SORVANE_SERVICE_DATA  the service's data folder (default ~/.local/share/sorvane-service)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$top/build-app"
port="${SORVANE_SERVICE_PORT:-47700}"
data="${SORVANE_SERVICE_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/sorvane-service}"
service="$build_dir/service/sorvane-service"
options=(-DSORVANE_BUILD_TESTS=OFF -DSORVANE_BUILD_BENCH=OFF -DSORVANE_BUILD_SERVICE=ON
         -DSORVANE_SUMMARIZER_BASE_URL="http://127.0.0.1:$port")

# The service comes first: its first run makes the client secret the app is built with, kept
# owner-only in its data folder.
"$top/scripts/setup.sh" "$build_dir" --target sorvane-service "${options[@]}"
"$service" --data "$data" --init
"$top/scripts/setup.sh" "$build_dir" "${options[@]}" -DSORVANE_SECRET_FILE="$data/client-secret"

rm -f "$data/port"
"$service" --data "$data" --port "$port" --port-file "$data/port" >>"$data/service.log" 2>&1 &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
    [ -s "$data/port" ] && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
        echo "The summarizer service did not start; its log is $data/service.log" >&2
        tail -n 5 "$data/service.log" >&2
        exit 1
    fi
    sleep 0.1
done
echo "Summarizer service on http://127.0.0.1:$port, data in $data (log: service.log)"

app=("$build_dir/harbour-sorvane")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: running the application under Xvfb (a virtual X server)."
    app=(xvfb-run -a -s "-screen 0 720x1280x24" "${app[@]}")
    if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
        app=(dbus-run-session -- "${app[@]}")
    fi
fi
"${app[@]}"
