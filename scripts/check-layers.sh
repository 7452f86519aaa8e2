#!/usr/bin/env bash
# Fails when one of the project's libraries links a library on its own layer or above it
# (scripts/layers.txt), or when a library of the project has no layer. Reads the link graph
# that CMake writes with --graphviz, so it judges what the build links, not what the
# sources include.
#   check-layers.sh [build folder]    (default: build/)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
graph=$(mktemp -d)
trap 'rm -rf "$graph"' EXIT

(cd "$graph" && cmake --graphviz=deps.dot "$build" > /dev/null)

# "name level" for every library of the layer file.
awk '!/^#/ && NF { ++level; for (i = 1; i <= NF; ++i) print $i, level }' \
    "$root/scripts/layers.txt" > "$graph/levels"

# Each edge carries its ends as a comment: "node0" -> "node1"  // anti -> Qt5::Core. Private
# links of a static library are edges too, and count as much as public ones.
awk -v levels="$graph/levels" '
    BEGIN {
        while ((getline line < levels) > 0) {
            split(line, f, " ")
            level[f[1]] = f[2]
        }
    }
    /\/\/ .* -> / {
        sub(/.*\/\/ */, "")
        a = $1; b = $3
        if ((a in level) && (b in level) && level[b] >= level[a] && !seen[a " " b]++) {
            printf "check-layers: %s (layer %d) links %s (layer %d)\n", a, level[a], b, level[b]
            failed = 1
        }
    }
    END { exit failed }' "$graph/deps.dot" || {
    echo "check-layers: a library links sideways or upward; see scripts/layers.txt" >&2
    exit 1
}

# Every library the project's own folders build has a layer.
missing=0
while read -r target; do
    if ! grep -qE "(^|[[:space:]])$target([[:space:]]|\$)" <(grep -v '^#' "$root/scripts/layers.txt"); then
        echo "check-layers: library $target has no layer in scripts/layers.txt" >&2
        missing=1
    fi
done < <(grep -rhoE 'add_library\(([A-Za-z0-9_-]+) STATIC' "$root" --include=CMakeLists.txt \
    --exclude-dir=tests --exclude-dir=bench --exclude-dir='build*' |
    sed -E 's/add_library\(([A-Za-z0-9_-]+) STATIC/\1/')
[ "$missing" = 0 ] || exit 1
echo "check-layers: every library links only layers below its own"
