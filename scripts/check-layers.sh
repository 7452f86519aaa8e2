#!/usr/bin/env bash
# Fails when one of the project's libraries uses a library on its own layer or above it
# (scripts/layers.txt), by link or by #include, or when a library of the project has no
# layer. Links are read from the graph CMake writes with --graphviz (what the build links);
# includes from the sources, since with one include root a header of a higher layer could
# be used without any link, the program's final link resolving it.
#   check-layers.sh [build folder]    (default: build/)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# "library folder level" for every library of the layer file.
awk '!/^#/ && NF {
        ++level
        for (i = 1; i <= NF; ++i) {
            n = split($i, part, "=")
            print part[1], (n > 1 ? part[2] : part[1]), level
        }
    }' "$root/scripts/layers.txt" > "$work/layers"

# Every library the project's own folders define has a layer (any kind of library: an
# interface library in between would otherwise pass a link through).
while read -r target; do
    if ! awk -v t="$target" '$1 == t { found = 1 } END { exit !found }' "$work/layers"; then
        echo "check-layers: library $target has no layer in scripts/layers.txt" >&2
        failed=1
    fi
done < <(cd "$root" && find . -name CMakeLists.txt -not -path './tests/*' -not -path './bench/*' \
    -not -path './build*' -exec cat {} + | tr '\n' ' ' |
    grep -oE 'add_library\([[:space:]]*[A-Za-z0-9_.+-]+' | sed -E 's/add_library\([[:space:]]*//' |
    sort -u)

# Links. Each edge of the graph carries its ends as a comment:
#   "node0" -> "node1"  // anti -> Qt5::Core
# Private links of a static library are edges too, and count as much as public ones.
(cd "$work" && cmake --graphviz=deps.dot "$build" > /dev/null)
awk -v layers="$work/layers" '
    BEGIN {
        while ((getline line < layers) > 0) {
            split(line, f, " ")
            level[f[1]] = f[3]
        }
    }
    /\/\/ .* -> / {
        sub(/.*\/\/ */, "")
        a = $1; b = $3
        if (!(a in level) || !(b in level)) {
            next
        }
        ++ours
        if (level[b] >= level[a] && !seen[a " " b]++) {
            printf "check-layers: %s (layer %d) links %s (layer %d)\n", a, level[a], b, level[b]
            bad = 1
        }
    }
    END {
        # A graph in which no library of ours links another is not this project: the format
        # changed, and nothing was checked.
        if (!ours) {
            print "check-layers: no links between the layered libraries in the graph"
            bad = 1
        }
        exit bad
    }' "$work/deps.dot" >&2 || failed=1

# Includes: "folder/..." named in a source of another layered folder.
while read -r library folder level; do
    while IFS=: read -r file line include; do
        # The program on top may use everything.
        case "$file" in app/Main.cpp | app/MyApp.cpp | app/MyApp.h) continue ;; esac
        # The longest folder that the included path starts with.
        used=$(awk -v path="$include" '{
                if (index(path, $2 "/") == 1 && length($2) > best) { best = length($2); line = $0 }
            } END { print line }' "$work/layers")
        [ -n "$used" ] || continue
        read -r used_library _ used_level <<< "$used"
        if [ "$used_library" != "$library" ] && [ "$used_level" -ge "$level" ]; then
            echo "check-layers: $file:$line includes $include ($used_library, layer $used_level)" \
                "from $library (layer $level)" >&2
            failed=1
        fi
    done < <(cd "$root" && grep -rnE --include='*.cpp' --include='*.h' \
        '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder" |
        sed -E 's/^([^:]*):([0-9]*):.*"([^"]*)".*/\1:\2:\3/')
done < "$work/layers"

if [ "$failed" != 0 ]; then
    echo "check-layers: a library uses a layer beside or above its own; see scripts/layers.txt" >&2
    exit 1
fi
echo "check-layers: every library uses only layers below its own"
