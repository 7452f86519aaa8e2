#!/usr/bin/env bash
# Builds everything (installing what is missing), then the sanitizer builds of the core
# libraries' tests, then the Debian packages and their checks, then every test under a
# virtual X display. Ends with CTest's summary.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/bootstrap.sh"

# Tests never touch the real user's folders.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
export QTWEBENGINE_DISABLE_SANDBOX=1

status=0
# -noreset: by default the virtual display resets when its last client goes, and a test that
# makes one application object after another then finds no display for a moment.
xvfb_args="-screen 0 1600x1000x24 -noreset"

# Address and undefined-behaviour sanitizers over the libraries without the browser engine:
# the core libraries, the widget helpers, the monitors and the OS layer (on the fake
# machine), the permission code, the API facade and the devserver; thread sanitizer over the
# code that threads share:
# the logging library, the HTTP client, the task manager and the monitors (their checks run
# on the thread pool).
sanitized_build() { # name, sanitizers, tests regex, targets...
    local name=$1 sanitizers=$2 regex=$3
    shift 3
    cmake -S "$root" -B "$root/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DLUMETRA_SANITIZE="$sanitizers" -DLUMETRA_BUILD_BENCH=OFF -DLUMETRA_FAKE_PLATFORM=ON \
        > /dev/null
    cmake --build "$root/build-$name" -j "$(nproc)" --target "$@"
    (cd "$root/build-$name" && xvfb-run -a -s "$xvfb_args" ctest --output-on-failure -R "$regex") ||
        status=1
}
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"
asan_tests=(tst_file tst_singleton tst_log tst_logfiles tst_configfile tst_pathhelper
    tst_widgethelper tst_windowhelper tst_bubble tst_dpichange
    tst_httpclient tst_httpmanager tst_taskmanager tst_httptask tst_api
    tst_software tst_vm tst_devices tst_displays tst_capturecatalogue tst_anti_linux
    tst_fakemachine tst_linuxregistry tst_linuxsystem tst_permission tst_permission_linux
    tst_devserver)
tsan_tests=(tst_log tst_logfiles tst_httpclient tst_httpmanager tst_taskmanager tst_httptask
    tst_software tst_devices tst_displays)
regex() { local IFS='|'; echo "^($*)\$"; }
started=$SECONDS
# The devserver test starts the devserver program, built with the same sanitizers.
sanitized_build asan address,undefined "$(regex "${asan_tests[@]}")" "${asan_tests[@]}" \
    lumetra-devserver
sanitized_build tsan thread "$(regex "${tsan_tests[@]}")" "${tsan_tests[@]}"
echo "test: sanitizer builds and runs took $((SECONDS - started)) s"

# Every fuzzing harness briefly, so that a parser that breaks is caught here.
bash "$root/scripts/fuzz.sh" 10 || status=1

# The Debian packages: a release build, lintian, their contents, the installed program.
bash "$root/scripts/check-package.sh" || status=1

# The full suite last, so its summary closes the output.
cd "$root/build"
xvfb-run -a -s "$xvfb_args" ctest --output-on-failure || status=1
exit $status
