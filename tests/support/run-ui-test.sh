#!/bin/sh
# Runs a program in a world of its own, as interface tests need it: a virtual X display, a
# session bus, and a sound server whose only output discards the sound (without one, audio
# never starts playing).
#   run-ui-test.sh <program> [arguments...]
set -eu

world=$(mktemp -d "${TMPDIR:-/tmp}/sorvane-ui.XXXXXX")
pulse_pid=""
x_pid=""
test_pid=""
cleanup() {
    # Whatever the test started and left behind (a bus daemon, a service) goes with it:
    # it would keep the test's output open and make the runner wait for it.
    if [ -n "$test_pid" ]; then kill -TERM "-$test_pid" 2>/dev/null || true; fi
    if [ -n "$pulse_pid" ]; then kill "$pulse_pid" 2>/dev/null || true; fi
    if [ -n "$x_pid" ]; then kill "$x_pid" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$world"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -m 700 "$world/runtime"
export XDG_RUNTIME_DIR="$world/runtime"

# The sound server keeps its cookie and state in the world's folder, not in the real home.
HOME="$world" pulseaudio -n --daemonize=no --exit-idle-time=-1 --no-cpu-limit --use-pid-file=no \
    --log-target=stderr --log-level=error \
    -L "module-null-sink sink_name=discard" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$world/pulse.sock" &
pulse_pid=$!
export PULSE_SERVER="unix:$world/pulse.sock"

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$world/display" 2>"$world/xvfb.log" &
x_pid=$!

tries=0
while [ ! -S "$world/pulse.sock" ] || [ ! -s "$world/display" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ]; then
        echo "run-ui-test.sh: the sound server or the X server did not start" >&2
        cat "$world/xvfb.log" >&2 || true
        exit 1
    fi
    sleep 0.1
done
export DISPLAY=":$(cat "$world/display")"

# The test runs in a process group of its own, so that cleanup() can end all of it.
status=0
setsid dbus-run-session -- "$@" &
test_pid=$!
wait "$test_pid" || status=$?
exit "$status"
