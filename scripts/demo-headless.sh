#!/usr/bin/env bash
# The demo without a display, run by scripts/demo.sh under a virtual display, saving a
# screenshot of each step in the shots folder:
#   1-3  the client as a student meets it: login dialog, main window with the page, later on
#        (on a virtual machine with the notice that the client must show there);
#   4-8  in builds with the fake platform, a tour of the settings menu on a machine file
#        without a virtual machine: the menu, launch at login, the update check against the
#        devserver, the performance settings, and the restart they ask for.
# Arguments: the project root, the seconds for steps 1-3, the shots folder, the demo folder.
set -uo pipefail

root=$1 seconds=$2 shots=$3 demo=$4
client="$root/build/bin/lumetra"

# ImageMagick's import reads the screen as shown; xwd, where the server has several visuals as
# with translucent windows, reads each window's whole rectangle and paints shaped windows'
# cut corners black.
shot() { import -window root "$shots/$1.png"; }

"$client" & pid=$!
# The login dialog shows its code at once; the devserver confirms it after 2 s.
sleep 1.5; shot 1-login
sleep $(( seconds / 2 )); shot 2-main-window
sleep $(( seconds / 2 )); shot 3-later
kill "$pid"; wait "$pid" 2> /dev/null

if ! grep -q '^LUMETRA_FAKE_PLATFORM:BOOL=ON' "$root/build/CMakeCache.txt" || ! command -v xdotool > /dev/null; then
    echo "demo: no settings tour (it needs a build with the fake platform and xdotool)"
    exit 0
fi

# The tour clicks where the controls are drawn: positions inside the windows, in pixels.
machine="$demo/machine-tour.json"
printf '{"cpu": {"hypervisor": ""}, "privacy": {"files": {"%s/Library/Safari/CloudTabs.db": "ok"}}}\n' \
    "$HOME" > "$machine"
export LUMETRA_MACHINE_FILE="$machine"

# A visible window of `pid` other than `main` and `also`, waited for up to 10 s; empty if
# none came.
other_window() { # pid main [also]
    local w
    for _ in $(seq 50); do
        w=$(xdotool search --onlyvisible --pid "$1" 2> /dev/null | grep -vx -e "$2" -e "${3:-none}" |
            head -n 1)
        [ -n "$w" ] && { echo "$w"; return; }
        sleep 0.2
    done
}
# Clicks at x, y inside window `w`, after moving there, as a hand would.
click_in() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$1")"
    xdotool mousemove $(( X + $2 )) $(( Y + $3 - 4 )) sleep 0.3 mousemove $(( X + $2 )) $(( Y + $3 )) \
        sleep 0.3 click 1
}
# The processes of this tour: the client and the one its restart starts.
tour_pids() {
    for p in $(pgrep -x lumetra); do
        tr '\0' '\n' < "/proc/$p/environ" 2> /dev/null | grep -qx "LUMETRA_MACHINE_FILE=$machine" && echo "$p"
    done
}
end_tour() { for p in $(tour_pids); do kill "$p"; done; }

"$client" & pid=$!
main=""
for _ in $(seq 100); do
    main=$(xdotool search --onlyvisible --pid "$pid" --name '^Lumetra$' 2> /dev/null | head -n 1)
    [ -n "$main" ] && break
    sleep 0.2
done
if [ -z "$main" ]; then
    echo "demo: the settings tour found no main window"; end_tour; exit 0
fi
sleep 4
eval "$(xdotool getwindowgeometry --shell "$main")"
main_width=$WIDTH

open_menu() {
    click_in "$main" $(( main_width - 36 )) 25
    menu=$(other_window "$pid" "$main")
}
open_menu; sleep 0.5; shot 4-settings-menu
[ -n "$menu" ] && click_in "$menu" 95 54
sleep 1; shot 5-launch-at-login
echo "demo: launch at login wrote: $(ls "$XDG_CONFIG_HOME/autostart" 2> /dev/null || echo nothing)"
[ -n "$menu" ] && click_in "$menu" 95 98
notice=$(other_window "$pid" "$main" "$menu"); sleep 0.5; shot 6-update-check
[ -n "$notice" ] && click_in "$notice" 143 134
sleep 0.5
open_menu
[ -n "$menu" ] && click_in "$menu" 95 136
settings=$(other_window "$pid" "$main" "$menu"); sleep 0.5
if [ -n "$settings" ]; then
    click_in "$settings" 66 200   # frame rate 15
    shot 7-settings
    click_in "$settings" 294 301  # confirm: the client restarts with the new rate
fi
sleep 8; shot 8-restarted
restarted=no
if ! kill -0 "$pid" 2> /dev/null && [ -n "$(tour_pids)" ]; then restarted=yes; fi
echo "demo: the settings stored $(grep -h '^VideoRate=' "$demo/data/lumetra/global.ini" ||
    echo 'no frame rate'); the client restarted: $restarted"
end_tour
