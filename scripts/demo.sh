#!/usr/bin/env bash
# Builds the client (installing what is missing) and runs it on a demo data folder that
# points it at a local page. With a display the window opens there and the demo ends when
# it is closed; without one it runs under a virtual display for a while and saves
# screenshots of what it shows.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/bootstrap.sh"

demo="$root/build/demo"
mkdir -p "$demo/data/lumetra" "$demo/shots"
cat > "$demo/data/lumetra/global.ini" <<INI
[Debug]
WebUrl=file://$root/scripts/demo/page.html
Log=true
INI

export XDG_DATA_HOME="$demo/data"
export QTWEBENGINE_DISABLE_SANDBOX=1
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="$demo/runtime"
    mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
fi

if [ -n "${DISPLAY:-}" ]; then
    echo "demo: starting the client; close its window to end the demo"
    exec "$root/build/bin/lumetra"
fi

seconds=${LUMETRA_DEMO_SECONDS:-12}
echo "demo: no display, running under a virtual one for ${seconds}s"
xvfb-run -a -s "-screen 0 1400x900x24" bash -c '
    "$1/build/bin/lumetra" & pid=$!
    for i in 1 2 3; do
        sleep $(( $2 / 3 ))
        xwd -root -silent > "$3/shot-$i.xwd" && convert "xwd:$3/shot-$i.xwd" "$3/shot-$i.png" \
            && rm -f "$3/shot-$i.xwd"
    done
    kill "$pid"; wait "$pid" || true
' demo "$root" "$seconds" "$demo/shots"
echo "demo: screenshots saved in $demo/shots"
echo "demo: the client log is in $demo/data/lumetra/logs"
