#!/usr/bin/env bash
# Start-up time of the application beside a bare WebKitGTK window (bench/app_window_bare: same window size,
# one page from a custom scheme, one script message), both in one display of their own, alternating start
# by start so that both meet the same load. Figures: process start to the first command answered in the
# page (the application) and to the first script message (the bare window); medians and their ratio. Then
# what a user waits for: process start to the first frame that shows the cached products (eleven, from a
# signed list in the data folder's cache) with every card picture decoded, and to the moment the window's
# picture of the room (shown from the window's first frame) makes way for the page.
# Usage: bench/app_window_startup.sh [build folder] [starts of each]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
starts=${2:-9}
cmake --build "$build" -j3 --target zev-vand-e2e bench_app_window_bare >/dev/null
app="$PWD/$build/tests/app/zev-vand-e2e"
bare="$PWD/$build/bench/bench_app_window_bare"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
app=$1; bare=$2; starts=$3; work=$4
# The test world turns Mesa's shader cache off; a second launch on a user's machine finds its shaders
# compiled (here in the run's own cache folder, filled by the first starts below).
export MESA_SHADER_CACHE_DISABLE=false
# One start of each first, so every figure below is of a warm disk cache, as on a second launch.
"$bare" >/dev/null 2>&1
"$app" start >/dev/null 2>&1
mkdir -p "$work/frame-home"
HOME="$work/frame-home" "$app" frame >/dev/null 2>&1
: >"$work/app.txt"
: >"$work/bare.txt"
: >"$work/frame.txt"
: >"$work/shown.txt"
for _ in $(seq "$starts"); do
  t0=$(date +%s%N)
  t1=$("$bare" 2>/dev/null | sed -n 's/^first-message-ns //p')
  echo $(( (t1 - t0) / 1000 )) >>"$work/bare.txt"
  t0=$(date +%s%N)
  t1=$("$app" start 2>/dev/null | sed -n 's/^first-answer-ns //p')
  echo $(( (t1 - t0) / 1000 )) >>"$work/app.txt"
  t0=$(date +%s%N)
  out=$(HOME="$work/frame-home" "$app" frame 2>/dev/null)
  t1=$(sed -n 's/^full-frame-ns //p' <<<"$out")
  echo $(( (t1 - t0) / 1000 )) >>"$work/frame.txt"
  t1=$(sed -n 's/^shown-ns //p' <<<"$out")
  echo $(( (t1 - t0) / 1000 )) >>"$work/shown.txt"
done
INNER
chmod +x "$work/inner.sh"
tests/app/run-under-xvfb.sh "$work/inner.sh" "$app" "$bare" "$starts" "$work" 2>/dev/null

median() { sort -n "$1" | sed -n "$(( ($(wc -l <"$1") + 1) / 2 ))p"; }
a=$(median "$work/app.txt")
b=$(median "$work/bare.txt")
echo "bare WebKitGTK window, start to first script message ($starts starts): median $(( b / 1000 )) ms" \
     "(all: $(sort -n "$work/bare.txt" | awk '{printf "%d ", $1/1000}')ms)"
echo "ZEV VAND, start to first answered command ($starts starts): median $(( a / 1000 )) ms" \
     "(all: $(sort -n "$work/app.txt" | awk '{printf "%d ", $1/1000}')ms)"
awk -v a="$a" -v b="$b" 'BEGIN { printf "ratio: %.2fx\n", a / b }'
f=$(median "$work/frame.txt")
echo "ZEV VAND, start to first frame with the cached products and their pictures ($starts starts):" \
     "median $(( f / 1000 )) ms (all: $(sort -n "$work/frame.txt" | awk '{printf "%d ", $1/1000}')ms)"
awk -v f="$f" -v b="$b" 'BEGIN { printf "ratio to the bare window: %.2fx\n", f / b }'
s=$(median "$work/shown.txt")
echo "ZEV VAND, start to the page taking the place of the window's picture of the room ($starts starts):" \
     "median $(( s / 1000 )) ms (all: $(sort -n "$work/shown.txt" | awk '{printf "%d ", $1/1000}')ms)"
