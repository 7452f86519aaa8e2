#!/usr/bin/env bash
# Runs one test in a world of its own, so that CTest can run tests side by side: a fresh
# home, runtime and temporary folder (the lock file, the shared-memory key and the data
# folder all live under these), none of the developer's desktop, and with --display an X
# display of its own. Xvfb picks a free display number itself, so two tests never race for
# one. The test's exit status is this script's.
#   isolated.sh [--display] program [arguments...]
set -u

display=0
if [ "${1:-}" = --display ]; then
    display=1
    shift
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-test.XXXXXX") || exit 1
server=
child=
finish() {
    [ -n "$child" ] && kill -TERM "$child" 2>/dev/null
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null
        wait "$server" 2>/dev/null
    fi
    rm -rf "$scratch"
}
trap finish EXIT
# CTest ends a test that overran its time with a signal: the display goes with it.
trap 'exit 143' TERM INT HUP

export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime TMPDIR=$scratch/tmp
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME DBUS_SESSION_BUS_ADDRESS \
    WAYLAND_DISPLAY DISPLAY XAUTHORITY
mkdir -p "$HOME" "$TMPDIR" && mkdir -m 0700 "$XDG_RUNTIME_DIR" || exit 1
# As root the browser engine starts only without its sandbox.
export QTWEBENGINE_DISABLE_SANDBOX=1

if [ "$display" = 1 ]; then
    mkfifo "$scratch/displayfd" || exit 1
    # -noreset: by default the display resets when its last client goes, and a test that
    # makes one application object after another then finds no display for a moment.
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -noreset -nolisten tcp \
        3> "$scratch/displayfd" 2> "$scratch/xvfb.log" &
    server=$!
    number=
    read -r -t 20 number < "$scratch/displayfd"
    if [ -z "$number" ]; then
        echo "isolated.sh: Xvfb did not start:" >&2
        cat "$scratch/xvfb.log" >&2
        exit 1
    fi
    export DISPLAY=":$number"
fi

"$@" &
child=$!
wait "$child"
status=$?
child=
exit "$status"
