#!/usr/bin/env bash
# Builds the Debian packages a school installs, lumetra and lumetra-devserver, from a release
# build in build-release/ (no fake platform, no tests, no benchmarks), with Debian's
# hardening flags. The platform's hosts come from LUMETRA_*_HOST in the environment, as
# for any build (for example LUMETRA_API_HOST=api.school.org scripts/package.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${LUMETRA_PACKAGE_DIR:-$root/build-release}
bash "$root/scripts/bootstrap.sh" --deps-only

hosts=()
for name in LUMETRA_API_HOST LUMETRA_TRACKING_HOST LUMETRA_WEB_RELEASE_HOST LUMETRA_WEB_TEST_HOST; do
    if [ -n "${!name:-}" ]; then
        hosts+=("-D$name=${!name}")
    fi
done

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLUMETRA_FAKE_PLATFORM=OFF -DLUMETRA_USER_DEPLOYMENT_SETTINGS=OFF \
    -DLUMETRA_BUILD_TESTS=OFF -DLUMETRA_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_C_FLAGS="$cflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    "${hosts[@]}" ${LUMETRA_CMAKE_ARGS:-}
cmake --build "$out" -j "$(nproc)"
rm -f "$out"/*.deb
(cd "$out" && cpack -G DEB)
ls -1 "$out"/*.deb
