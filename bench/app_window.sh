#!/usr/bin/env bash
# Window benchmarks of the application shell, in a display of its own (Xvfb):
#   - page -> application -> page round trip of `extras`, timed in the page over many calls (median);
#   - process start to the first command answered in the page, over several starts (median).
# Usage: bench/app_window.sh [build folder] [round trips] [starts]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
trips=${2:-2000}
starts=${3:-15}
runner="$PWD/$build/tests/app/zev-vand-e2e"
[ -x "$runner" ] || { echo "build $runner first (cmake --build $build --target zev-vand-e2e)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
runner=$1; trips=$2; starts=$3; work=$4
export HOME="$work/home"
# One start first, so the figures below are of a warm disk cache, as on a second launch.
"$runner" start >/dev/null 2>&1
"$runner" roundtrip "$trips" 2>/dev/null | grep '^{' >"$work/roundtrip.json"
: >"$work/starts.txt"
for _ in $(seq "$starts"); do
  t0=$(date +%s%N)
  t1=$("$runner" start 2>/dev/null | sed -n 's/^first-answer-ns //p')
  echo $(( (t1 - t0) / 1000 )) >>"$work/starts.txt"
done
INNER
chmod +x "$work/inner.sh"
tests/app/run-under-xvfb.sh "$work/inner.sh" "$runner" "$trips" "$starts" "$work" 2>/dev/null

echo "round trip of extras, page -> application -> page ($trips calls): $(cat "$work/roundtrip.json")"
sort -n "$work/starts.txt" >"$work/sorted.txt"
n=$(wc -l <"$work/sorted.txt")
median=$(sed -n "$(( (n + 1) / 2 ))p" "$work/sorted.txt")
echo "process start to first answered command ($n starts): median $(( median / 1000 )) ms," \
     "min $(( $(head -1 "$work/sorted.txt") / 1000 )) ms, max $(( $(tail -1 "$work/sorted.txt") / 1000 )) ms"
