#!/usr/bin/env bash
# The project's test command.
#   scripts/test.sh          installs what is missing, builds what changed, runs every test
#                            side by side (each in a world and on a display of its own) and
#                            checks that no library links a layer above its own.
#   scripts/test.sh --full   the same first, then the sanitizer builds with their tests, every
#                            fuzzing harness briefly and the Debian packages with their checks.
# What failed is listed at the end. LUMETRA_TEST_JOBS sets how many tests run at once.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
full=0
case "${1:-}" in
    --full) full=1 ;;
    "") ;;
    *)
        echo "usage: scripts/test.sh [--full]" >&2
        exit 2
        ;;
esac

# Tests wait on servers, processes and displays as much as they compute: twice as many as
# there are cores keeps both busy. Side by side only where each test can have a network of its
# own (tests/common/isolated.sh): otherwise one test's X servers and listening ports would be
# taken for a student's by the test beside it.
if unshare --net true 2> /dev/null; then
    jobs=${LUMETRA_TEST_JOBS:-$(($(nproc) * 2))}
else
    jobs=${LUMETRA_TEST_JOBS:-1}
    echo "test: no network namespace for each test here (not root?): one test at a time"
fi
failures=()
started=$SECONDS

bash "$root/scripts/bootstrap.sh"
echo "test: build took $((SECONDS - started)) s"

# Runs the tests of one build folder (those matching the regex, or all); failed ones are
# added to the list by name.
run_suite() { # label, build folder, [tests regex]
    local label=$1 build=$2 regex=${3:-}
    local args=(--output-on-failure --no-tests=error -j "$jobs")
    if [ -n "$regex" ]; then
        args+=(-R "$regex")
    fi
    local list="$build/Testing/Temporary/LastTestsFailed.log"
    rm -f "$list"
    if ! (cd "$build" && ctest "${args[@]}"); then
        local failed=
        if [ -f "$list" ]; then
            failed=$(sed 's/^[0-9]*://' "$list" | tr '\n' ' ')
        fi
        failures+=("$label: ${failed:-ctest failed}")
    fi
}

# A test that overruns its time is killed with everything it started, before it can clean
# up: its scratch folder lives under this one, which goes when the run ends.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

suite_started=$SECONDS
run_suite "tests" "$root/build"
echo "test: the suite took $((SECONDS - suite_started)) s"

bash "$root/scripts/check-layers.sh" "$root/build" || failures+=("layers")

if [ "$full" = 1 ]; then
    # The packaging and fuzzing steps start the program; it must not touch the real user's
    # folders.
    export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
    mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
    export QTWEBENGINE_DISABLE_SANDBOX=1

    # Address and undefined-behaviour sanitizers over the libraries without the browser
    # engine: the core libraries, the widget helpers, the monitors and the OS layer (on the
    # fake machine), the permission code, the API facade and the devserver; thread sanitizer
    # over the code that threads share: the logging library, the HTTP client, the task manager
    # and the monitors (their checks run on the thread pool).
    sanitized_build() { # name, sanitizers, tests...
        local name=$1 sanitizers=$2
        shift 2
        local regex
        regex=$(IFS='|' && echo "^($*)\$")
        # The devserver test depends on the devserver program: it is built with the same
        # sanitizers.
        if cmake -S "$root" -B "$root/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DLUMETRA_SANITIZE="$sanitizers" -DLUMETRA_BUILD_BENCH=OFF \
            -DLUMETRA_FAKE_PLATFORM=ON -DLUMETRA_USER_DEPLOYMENT_SETTINGS=ON > /dev/null &&
            cmake --build "$root/build-$name" -j "$(nproc)" --target "$@"; then
            run_suite "$name" "$root/build-$name" "$regex"
        else
            failures+=("$name: build")
        fi
    }
    export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp"
    export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"
    # Qt's X11 plugin loads Mesa's software GL driver to learn what GL offers, and libGL
    # unloads it at exit with allocations still held: the leak check then reports them from
    # an unknown module, which no suppression can name. The widgets under test draw without GL.
    export QT_XCB_GL_INTEGRATION=none
    asan_tests=(tst_file tst_singleton tst_log tst_logfiles tst_configfile tst_pathhelper
        tst_widgethelper tst_windowhelper tst_bubble tst_dpichange
        tst_httpclient tst_httpmanager tst_taskmanager tst_httptask tst_api
        tst_software tst_tampercheck tst_vm tst_devices tst_displays tst_capturecatalogue
        tst_anti_linux
        tst_fakemachine tst_linuxregistry tst_linuxsystem tst_permission tst_permission_linux
        tst_devserver)
    tsan_tests=(tst_log tst_logfiles tst_httpclient tst_httpmanager tst_taskmanager tst_httptask
        tst_software tst_devices tst_displays)
    part_started=$SECONDS
    sanitized_build asan address,undefined "${asan_tests[@]}"
    sanitized_build tsan thread "${tsan_tests[@]}"
    echo "test: sanitizer builds and runs took $((SECONDS - part_started)) s"

    # Every fuzzing harness briefly, so that a parser that breaks is caught here.
    bash "$root/scripts/fuzz.sh" 10 || failures+=("fuzzing")

    # The Debian packages: a release build, lintian, their contents, the installed program.
    bash "$root/scripts/check-package.sh" || failures+=("packages")
fi

echo "test: $([ "$full" = 1 ] && echo "full run" || echo "run") took $((SECONDS - started)) s"
if [ ${#failures[@]} -gt 0 ]; then
    echo "test: FAILED"
    printf '  %s\n' "${failures[@]}"
    exit 1
fi
echo "test: all passed"
