#!/bin/sh
# Shows layers.sh refusing includes that point the wrong way: a copy of the tree's tracked C++ files gets
# one planted file a case, and each planted include must draw its refusal line, or none where it is allowed.
# Usage: tests/build/layers_refusals.sh <source folder>
set -eu
src=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# file, the include it plants, and the layer that must refuse it (`-`: none may)
cases='
app/planted.cpp                          platform/webview/gtk/window.h     app
app/planted_relative.cpp                 ../platform/webview/gtk/window.h  app
catalogue/planted.cpp                    platform/webview/gtk/scheme.h     catalogue
bench/planted.cpp                        platform/webview/gtk/window.h     bench
tests/app/planted_test.cpp               platform/webview/gtk/painting.h   tests
tests/platform/webview/planted_test.cpp  platform/webview/gtk/painting.h   -
app/planted_neutral.cpp                  platform/webview/webview.h        -
'

(cd "$src" && git ls-files -z '*.cpp' '*.h' | tar --null -T - -cf -) | tar -xf - -C "$scratch"
# Every folder the table names must exist in the copy, C++ files or not (tests/build holds scripts only).
mkdir -p "$scratch/tests/build"
cp "$src/tests/build/layers.sh" "$src/tests/build/page_layers.sh" "$scratch/tests/build/"
printf '%s\n' "$cases" | while read -r file include layer; do
  [ -n "$file" ] || continue
  mkdir -p "$scratch/$(dirname "$file")"
  printf '#include "%s"\n' "$include" >"$scratch/$file"
done
git -C "$scratch" init -q
git -C "$scratch" add -A

if out=$(sh "$scratch/tests/build/layers.sh" "$scratch" 2>&1); then
  echo "layers.sh passed a tree with includes it must refuse:"
  echo "$out"
  exit 1
fi
bad=0
while read -r file include layer; do
  [ -n "$file" ] || continue
  resolved=${include#../}  # the planted files sit one folder down
  line="$file:1: the $layer layer may not include \"$resolved\""
  if [ "$layer" = - ]; then
    if printf '%s\n' "$out" | grep -q "^$file:"; then
      echo "refused, though allowed: $file including $include"
      bad=1
    fi
  elif ! printf '%s\n' "$out" | grep -qxF "$line"; then
    echo "not refused: $file including $include (expected: $line)"
    bad=1
  fi
done <<EOF_CASES
$cases
EOF_CASES
# Nothing but the planted files may be refused: the rest of the copy is the tree as it is.
others=$(printf '%s\n' "$out" | grep -v -e '/planted[^/]*\.cpp:' || true)
if [ -n "$others" ]; then
  echo "refusals beyond the planted files:"
  echo "$others"
  bad=1
fi
[ "$bad" = 0 ] && echo "every planted include drew its refusal line"
exit "$bad"
