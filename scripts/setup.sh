#!/usr/bin/env bash
# Installs the Debian packages the project needs, when any is missing, then configures and
# builds. Used by scripts/app.sh and scripts/test.sh; works as root on a fresh Debian 12.
#   scripts/setup.sh <build dir> [extra cmake arguments...]
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config qtbase5-dev qtdeclarative5-dev qml-module-qtquick2
          qml-module-qtquick-window2 qml-module-qtmultimedia libqt5multimedia5-plugins
          gstreamer1.0-plugins-good qml-module-qttest dbus dbus-bin dbus-daemon playerctl
          librsvg2-bin qttools5-dev qttools5-dev-tools pulseaudio xvfb xauth
          # the local summarizer service (service/)
          libcpp-httplib-dev libsqlite3-dev libcurl4-openssl-dev libgumbo-dev libsodium-dev
          libespeak-ng-dev libmp3lame-dev apertium apertium-eng-spa iso-codes)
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
cmake -S "$top" -B "$build_dir" -G Ninja "$@"
cmake --build "$build_dir" --parallel "$(nproc)"
