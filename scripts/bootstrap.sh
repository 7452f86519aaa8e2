#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need (only those
# missing), then configures and builds into build/. Safe to run again. With --deps-only it
# installs the packages and stops.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
    build-essential cmake ninja-build pkg-config
    qtbase5-dev qtbase5-dev-tools libqt5svg5-dev qttools5-dev-tools
    qtwebengine5-dev libqt5webchannel5-dev
    libcurl4-openssl-dev libsqlite3-dev libqrencode-dev zlib1g-dev libudev-dev
    libcpp-httplib-dev libssl-dev zbar-tools openssl
    libspdlog-dev
    ca-certificates xdg-utils qttranslations5-l10n
    xvfb xauth x11-utils x11-apps imagemagick fonts-noto-cjk libx11-dev xdotool
    xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils libxrandr-dev
    libxcb1-dev libxcb-res0-dev libxcb-record0-dev ffmpeg
    librsvg2-bin lintian desktop-file-utils appstream
    clang-14 libfuzzer-14-dev libclang-rt-14-dev
    faketime tigervnc-standalone-server x11vnc xserver-xephyr iproute2 util-linux
    dbus-daemon dbus-session-bus-common at-spi2-core python3-pyatspi
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "bootstrap: installing ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" = "--deps-only" ]; then
    exit 0
fi

build_type=${LUMETRA_BUILD_TYPE:-RelWithDebInfo}
cmake -S "$root" -B "$root/build" -G Ninja \
    -DCMAKE_BUILD_TYPE="$build_type" \
    -DLUMETRA_FAKE_PLATFORM=ON -DLUMETRA_USER_DEPLOYMENT_SETTINGS=ON \
    ${LUMETRA_CMAKE_ARGS:-}
cmake --build "$root/build" -j "$(nproc)"
