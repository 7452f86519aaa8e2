#!/usr/bin/env bash
# Builds both Debian packages with scripts/package.sh and checks them as a school's IT staff
# and Debian's tools would: lintian (no errors), the files each package holds (and what it
# must not), the desktop entry and AppStream data, and the installed program answering
# --version and --help from a scratch root. Prints how long each step took.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${LUMETRA_PACKAGE_DIR:-$root/build-release}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "check-package: $*" >&2; failed=1; }

start=$SECONDS
bash "$root/scripts/package.sh" > "$scratch/package.log" 2>&1 || {
    tail -n 40 "$scratch/package.log"
    fail "packaging failed"
    exit 1
}
echo "check-package: packages built in $((SECONDS - start)) s"
version=$(sed -n 's/^project(lumetra VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
client="$out/lumetra_${version}_${arch}.deb"
devserver="$out/lumetra-devserver_${version}_${arch}.deb"
[ -f "$client" ] || fail "missing $client"
[ -f "$devserver" ] || fail "missing $devserver"

# lintian: errors fail the check; warnings are listed in the README with their reasons.
lintian --tag-display-limit 0 "$client" "$devserver" > "$scratch/lintian.log" 2>&1 || true
cat "$scratch/lintian.log"
if grep -q '^E:' "$scratch/lintian.log"; then
    fail "lintian reports errors"
fi

contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
contents "$client" > "$scratch/client.list"
contents "$devserver" > "$scratch/devserver.list"
for path in /usr/bin/lumetra /usr/share/lumetra/cacert.pem \
    /usr/share/lumetra/translations/qt_zh-CN.qm /usr/share/lumetra/translations/qtbase_zh_CN.qm \
    /usr/share/applications/org.lumetra.Lumetra.desktop \
    /usr/share/metainfo/org.lumetra.Lumetra.metainfo.xml \
    /usr/share/icons/hicolor/scalable/apps/lumetra.svg \
    /usr/share/man/man1/lumetra.1.gz /usr/share/doc/lumetra/copyright \
    /usr/share/doc/lumetra/changelog.gz; do
    grep -qx "$path" "$scratch/client.list" || fail "the client package lacks $path"
done
for size in 16 24 32 48 64 128 256; do
    grep -qx "/usr/share/icons/hicolor/${size}x${size}/apps/lumetra.png" "$scratch/client.list" ||
        fail "the client package lacks the ${size}x${size} icon"
done
for path in /usr/bin/lumetra-devserver /usr/share/man/man1/lumetra-devserver.1.gz \
    /usr/share/doc/lumetra-devserver/copyright; do
    grep -qx "$path" "$scratch/devserver.list" || fail "the devserver package lacks $path"
done
if grep -E 'devserver|/tst_|bench_|/build|CMake|\.a$|\.o$' "$scratch/client.list"; then
    fail "the client package holds files of the build, the tests or the devserver"
fi
if grep -E '/tst_|bench_|/build|CMake|\.a$|\.o$' "$scratch/devserver.list"; then
    fail "the devserver package holds files of the build or the tests"
fi
dpkg-deb -f "$client" Depends | grep -q 'xdg-utils' || fail "the client does not depend on xdg-utils"
dpkg-deb -f "$client" Depends | grep -q 'procps' || fail "the client does not depend on procps"
dpkg-deb -f "$client" Depends | grep -q 'libqt5webenginewidgets5' ||
    fail "the client's library dependencies were not computed"

# Installed into a scratch root: the program answers without a display or a data folder.
dpkg-deb -x "$client" "$scratch/root"
printed=$(env -u DISPLAY HOME="$scratch/home" "$scratch/root/usr/bin/lumetra" --version) ||
    fail "the installed program does not start"
[ "$printed" = "lumetra $version" ] || fail "--version printed \"$printed\""
help=$(env -u DISPLAY HOME="$scratch/home" "$scratch/root/usr/bin/lumetra" --help) ||
    fail "--help failed"
grep -Eq '^ +-nologin ' <<< "$help" || fail "--help does not list -nologin with one dash"
[ ! -e "$scratch/home" ] || fail "--version or --help created files in the home folder"
# The release program takes where evidence goes from the system's settings only: a student's
# own global.ini pointing at a server of theirs gets nothing, and the program says what it
# ignored. (No system file here: the compiled-in hosts, unreachable from this machine, stay.)
dpkg-deb -x "$devserver" "$scratch/devserver-root"
"$scratch/devserver-root/usr/bin/lumetra-devserver" --port 0 --data-dir "$scratch/server" \
    > "$scratch/server.out" 2> "$scratch/server.log" &
server=$!
for _ in $(seq 50); do
    grep -q 'listening on' "$scratch/server.out" && break
    sleep 0.1
done
address=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$scratch/server.out")
if [ -z "$address" ]; then
    fail "the devserver did not start"
else
    LUMETRA_ADDRESS=$address LUMETRA_PROGRAM="$scratch/root/usr/bin/lumetra" \
        bash "$root/tests/common/isolated.sh" --display bash -c '
            mkdir -p "$HOME/.local/share/lumetra"
            printf "[Debug]\nDebugMode=true\nDomain=%s\nWebUrl=%s/page\nLog=true\n" \
                "$LUMETRA_ADDRESS" "$LUMETRA_ADDRESS" > "$HOME/.local/share/lumetra/global.ini"
            timeout -s TERM 10 "$LUMETRA_PROGRAM"
            true' > "$scratch/client.log" 2>&1
    if grep -q ' -> ' "$scratch/server.log"; then
        cat "$scratch/server.log"
        fail "the release program followed a student's global.ini to their server"
    fi
    grep -q "ignored in the user's settings: Debug/DebugMode Debug/Domain Debug/WebUrl" \
        "$scratch/client.log" || {
        tail -n 30 "$scratch/client.log"
        fail "the release program did not say which of the user's settings it ignored"
    }
    # It did ask for something, and of the built-in host: its silence above is not idleness.
    api_host=${LUMETRA_API_HOST:-api.lumetra.example}
    grep -q "url: https://$api_host/" "$scratch/client.log" || {
        tail -n 30 "$scratch/client.log"
        fail "the release program asked nothing of its built-in host $api_host"
    }
fi
kill "$server" 2> /dev/null
wait "$server" 2> /dev/null || true

# The release program is not dumpable: another process of the same user can neither attach
# to it nor read its memory or its environment. Both run here as a student's would, without
# any capability; the same reader must still read an ordinary process of that kind, or the
# refusal would prove nothing.
dumpable=0
LUMETRA_PROGRAM="$scratch/root/usr/bin/lumetra" \
    bash "$root/tests/common/isolated.sh" --display bash -c '
        drop=(setpriv --bounding-set=-all --inh-caps=-all --no-new-privs)
        "${drop[@]}" "$LUMETRA_PROGRAM" > "$HOME/client.out" 2>&1 &
        client=$!
        "${drop[@]}" sleep 60 &
        other=$!
        sleep 3
        code=0
        if ! kill -0 "$client" 2> /dev/null; then
            code=3
        elif ! "${drop[@]}" cat "/proc/$other/environ" > /dev/null; then
            code=2
        elif "${drop[@]}" cat "/proc/$client/environ" > /dev/null 2>&1; then
            code=1
        fi
        kill "$client" "$other" 2> /dev/null
        wait
        exit "$code"' > "$scratch/dumpable.log" 2>&1 || dumpable=$?
case $dumpable in
    0) ;;
    1) fail "another process of the user read the release program's environment" ;;
    2) fail "the check could not read an ordinary process of the same user" ;;
    *) cat "$scratch/dumpable.log"; fail "the release program did not keep running without capabilities" ;;
esac

desktop-file-validate "$scratch/root/usr/share/applications/org.lumetra.Lumetra.desktop" ||
    fail "desktop-file-validate"
appstreamcli validate --no-net \
    "$scratch/root/usr/share/metainfo/org.lumetra.Lumetra.metainfo.xml" || fail "appstreamcli validate"
man -l "$scratch/root/usr/share/man/man1/lumetra.1.gz" > /dev/null 2>&1 ||
    fail "the man page does not render"

echo "check-package: done in $((SECONDS - start)) s"
exit $failed
