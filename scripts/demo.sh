#!/usr/bin/env bash
# Builds the client (installing what is missing), starts the devserver (the stand-in platform
# server, which confirms every login code by itself after 2 s) and runs the client on a demo
# data folder pointed at it. With a display the window opens there and the demo ends when it
# is closed; without one it runs under a virtual display for a while and saves screenshots of
# what it shows. The devserver is stopped when the demo ends.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/bootstrap.sh"

demo="$root/build/demo"
# Every demo starts signed out, with an empty devserver: a sign-in kept from an earlier demo
# would skip the login dialog and point at that run's server port.
rm -rf "$demo/data/lumetra/user" "$demo/data/lumetra/avatar" "$demo/devserver" "$demo/config" \
    "$demo/shots"
mkdir -p "$demo/data/lumetra" "$demo/shots" "$demo/devserver"

# A forbidden-name list for the demo; the devserver reads it again on every request.
[ -f "$demo/names.txt" ] || printf '%s\n' TeamViewer AnyDesk "QQ音乐" > "$demo/names.txt"

"$root/build/bin/lumetra-devserver" --port 0 --data-dir "$demo/devserver" --auto-confirm 2 \
    --names "$demo/names.txt" > "$demo/devserver.out" 2> "$demo/devserver.log" &
server_pid=$!
stop_server() {
    kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
}
trap stop_server EXIT

# --port 0 lets the server pick a free port; it prints it on its first line.
port=""
for _ in $(seq 100); do
    port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$demo/devserver.out")
    [ -n "$port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "demo: the devserver did not start; its log is $demo/devserver.log" >&2
    exit 1
fi
base="http://127.0.0.1:$port"
echo "demo: devserver at $base (dashboard: $base/)"

cat > "$demo/data/lumetra/global.ini" <<INI
[Debug]
Domain=$base
WebUrl=$base/client/release/index.html
DebugMode=true
Log=true
INI

export XDG_DATA_HOME="$demo/data"
# Launch at login writes its entry here, not into the user's own autostart folder.
export XDG_CONFIG_HOME="$demo/config"
export QTWEBENGINE_DISABLE_SANDBOX=1
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="$demo/runtime"
    mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
fi

if [ -n "${DISPLAY:-}" ]; then
    echo "demo: starting the client; close its window to end the demo"
    # Not exec: the devserver is stopped when the client has ended.
    "$root/build/bin/lumetra" || true
    exit 0
fi

seconds=${LUMETRA_DEMO_SECONDS:-12}
echo "demo: no display, running under a virtual one for ${seconds}s, then the settings tour"
xvfb-run -a -s "-screen 0 1400x900x24 -noreset" \
    bash "$root/scripts/demo-headless.sh" "$root" "$seconds" "$demo/shots" "$demo"
echo "demo: screenshots saved in $demo/shots"
echo "demo: the client log is in $demo/data/lumetra/logs"
echo "demo: what the devserver received is in $demo/devserver (reports.jsonl, page.jsonl)"
