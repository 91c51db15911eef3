#!/bin/sh
# The checked download against curl on the same local server in the same run: a 1 GiB file over loopback
# HTTPS including the digest pass, against `curl -o` followed by `openssl dgst -sha256`; and the peak
# resident memory of the download for 100 MiB and 1 GiB (it must not grow with the file).
# Usage: bench/download.sh [build folder] [rounds]      (not part of the tests: it moves 1 GiB files)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-3}
bin="$build/bench/bench_install_download"
ca="$build/devkeys/ca.pem"
[ -x "$bin" ] || { echo "download.sh: build the bench_install_download program first" >&2; exit 2; }
command -v curl >/dev/null || { echo "download.sh: curl is not installed" >&2; exit 2; }

work=$(mktemp -d "$PWD/$build/bench-download.XXXXXX")
fifo="$work/site-in"
mkfifo "$fifo"
"$bin" --serve <"$fifo" >"$work/site.out" &
site=$!
exec 3>"$fifo"  # the site runs until this closes
cleanup() { exec 3>&-; wait "$site" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT INT TERM
while ! grep -q '^ready' "$work/site.out" 2>/dev/null; do sleep 0.1; done

port=$(awk '$1 == "port" { print $2 }' "$work/site.out")
set -- $(awk '$1 == "/bench/1g.pkg" { print $2, $3 }' "$work/site.out"); big_size=$1; big_sha=$2
set -- $(awk '$1 == "/bench/100m.pkg" { print $2, $3 }' "$work/site.out"); small_size=$1; small_sha=$2

now() { date +%s.%N; }
ours() {  # route size sha -> "seconds rss_kib"
  rm -rf "$work/ours"
  "$bin" --download "$port" "$1" "$2" "$3" "$work/ours" | awk '{ print $2, $4 }'
}
theirs() {
  rm -f "$work/curl.pkg"
  t0=$(now)
  curl -sS --cacert "$ca" --connect-to "zevaudio.example:443:127.0.0.1:$port" -o "$work/curl.pkg" \
    "https://zevaudio.example/bench/1g.pkg"
  sum=$(openssl dgst -sha256 -r "$work/curl.pkg" | cut -d' ' -f1)
  t1=$(now)
  [ "$sum" = "$big_sha" ] || { echo "download.sh: curl got another file" >&2; exit 1; }
  echo "$t0 $t1" | awk '{ printf "%.3f\n", $2 - $1 }'
}

echo "1 GiB over loopback HTTPS, $rounds rounds, alternating (seconds):"
best_ours=""; best_curl=""
i=0
while [ $i -lt "$rounds" ]; do
  set -- $(ours /bench/1g.pkg "$big_size" "$big_sha"); o=$1; big_rss=$2
  c=$(theirs)
  echo "  round $((i + 1)): download $o   curl + openssl dgst $c"
  best_ours=$(echo "$best_ours $o" | awk '{ m = $1; for (i = 2; i <= NF; i++) if ($i < m) m = $i; print m }')
  best_curl=$(echo "$best_curl $c" | awk '{ m = $1; for (i = 2; i <= NF; i++) if ($i < m) m = $i; print m }')
  i=$((i + 1))
done
echo "$best_ours $best_curl" | awk '{ printf "best: download %.3f s, curl + openssl %.3f s, ratio %.2fx (goal <= 1.10x)\n", $1, $2, $1 / $2 }'

set -- $(ours /bench/100m.pkg "$small_size" "$small_sha"); small_rss=$2
echo "$small_rss $big_rss" | awk '{ printf "peak resident memory: 100 MiB file %.1f MiB, 1 GiB file %.1f MiB (goal <= 32 MiB, the same for both)\n", $1 / 1024, $2 / 1024 }'
