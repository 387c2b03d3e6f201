#!/usr/bin/env bash
# Installs the Debian packages the project needs, when any is missing, then configures and
# builds. Used by scripts/app.sh, scripts/test.sh and scripts/bench.sh; works as root on a
# fresh Debian 12.
#   scripts/setup.sh <build dir> [--target <target>]... [extra cmake arguments...]
# Without --target everything the configuration enables is built. A build folder configured
# before keeps its generator; a new one is made with Ninja.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config qtbase5-dev qtdeclarative5-dev qml-module-qtquick2
          qml-module-qtquick-window2 qml-module-qtmultimedia libqt5multimedia5-plugins libqt5sql5-sqlite
          gstreamer1.0-plugins-good qml-module-qttest dbus dbus-bin dbus-daemon playerctl
          librsvg2-bin qttools5-dev qttools5-dev-tools pulseaudio xvfb xauth
          # the local summarizer service (service/)
          libcpp-httplib-dev libsqlite3-dev libcurl4-openssl-dev libgumbo-dev libsodium-dev
          libespeak-ng-dev libmp3lame-dev apertium apertium-eng-spa iso-codes libicu-dev libuchardet-dev libexttextcat-dev
          # the service's PostgreSQL engine, and the server its tests start
          libpq-dev postgresql)
packages+=(${SORVANE_EXTRA_PACKAGES:-})

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1
shift
targets=()
cmake_arguments=()
while [ "$#" -gt 0 ]; do
    case "$1" in
        --target) targets+=("$2"); shift 2 ;;
        *) cmake_arguments+=("$1"); shift ;;
    esac
done
generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    generator=(-G Ninja)
fi
cmake -S "$top" -B "$build_dir" "${generator[@]}" "${cmake_arguments[@]}"
if [ "${#targets[@]}" -gt 0 ]; then
    cmake --build "$build_dir" --parallel "$(nproc)" --target "${targets[@]}"
else
    cmake --build "$build_dir" --parallel "$(nproc)"
fi
