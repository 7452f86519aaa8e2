#!/usr/bin/env bash
# Renders every toolkit window and dialog with the application theme into
# build/screenshots/*.png under a virtual X display, for a look at the whole toolkit.
# Builds with scripts/bootstrap.sh first when build/ is not configured yet.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMETRA_BUILD_DIR:-$root/build}

if [ ! -f "$build/build.ninja" ]; then
    bash "$root/scripts/bootstrap.sh"
fi
cmake --build "$build" --target screenshots

out="$build/screenshots"
rm -rf "$out"
mkdir -p "$out"
# No compositor runs under Xvfb: the toasts over the window (mainwindow_toasts.png) are taken
# from the screen, where their shapes show; the other pictures are rendered by the widgets.
xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" "$build/bin/screenshots" "$out"
echo "screenshots in $out:"
ls "$out"
