#!/usr/bin/env bash
# Runs one test in a world of its own, so that CTest can run tests side by side: a fresh
# home, runtime and temporary folder (the lock file, the shared-memory key and the data
# folder all live under these), none of the developer's desktop, and with --display an X
# display of its own. Xvfb picks a free display number itself, so two tests never race for
# one. The test's exit status is this script's; a test killed by a signal ends this script
# by the same signal.
#   isolated.sh [--display] program [arguments...]
set -u

# A network of its own where the kernel allows one (as root): a test then sees only its own
# sockets, so the X servers and listening ports of tests running beside it are not taken for
# the student's. Elsewhere the tests share the machine's network and are best run one at a time.
if [ -z "${LUMETRA_TEST_NETWORK:-}" ] && unshare --net true 2> /dev/null; then
    LUMETRA_TEST_NETWORK=private exec unshare --net -- "$0" "$@"
fi
if [ "${LUMETRA_TEST_NETWORK:-}" = private ]; then
    ip link set lo up || exit 1
fi
# Only the namespace's own start is told; the test and what it runs do not see it.
unset LUMETRA_TEST_NETWORK

display=0
if [ "${1:-}" = --display ]; then
    display=1
    shift
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-test.XXXXXX") || exit 1
server=
group=
finish() {
    # The test and everything it started (servers, the program under test, its engine).
    if [ -n "$group" ]; then
        kill -TERM -- "-$group" 2> /dev/null
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            kill -0 -- "-$group" 2> /dev/null || break
            sleep 0.2
        done
        kill -KILL -- "-$group" 2> /dev/null
    fi
    if [ -n "$server" ]; then
        kill "$server" 2> /dev/null
        wait "$server" 2> /dev/null
    fi
    rm -rf "$scratch"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime TMPDIR=$scratch/tmp
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_SESSION_TYPE \
    XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION SESSION_MANAGER \
    DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY DISPLAY XAUTHORITY \
    QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR QT_QPA_PLATFORM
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
    export DISPLAY=":$number" XDG_SESSION_TYPE=x11
fi

# A process group of its own, so that the test and its children go together; setsid would
# also take the terminal away, which a test never needs. Signals a background job of a
# script starts with ignored are given back to it.
set -m
"$@" < /dev/null &
group=$!
set +m
wait "$group"
status=$?
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
    # Killed by a signal: say so the same way, so that CTest reports a crash as one.
    finish
    trap - EXIT
    kill -s "$((status - 128))" $$
fi
exit "$status"
