#!/usr/bin/env bash
# Link hand-over: with the application running, a second start with links hands them to the running
# instance and ends; the running one starts one completion per `zevvand` link (capitals included) and
# ignores the others. Both instances share the home that run-under-xvfb.sh made for the test.
# Usage: second-launch.sh <zev-vand-e2e> <zev-vand> <test folder>
set -euo pipefail
runner=$1
app=$2
mkdir -p "$3"
dir=$(mktemp -d "$3/app-links-XXXXXX")
first=
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null && wait "$first" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

"$runner" links >"$dir/first.txt" 2>"$dir/first.err" &
first=$!
for _ in $(seq 1200); do grep -q '^ready$' "$dir/first.txt" && break; sleep 0.1; done
grep -q '^ready$' "$dir/first.txt" || { echo "the first instance never got ready"; cat "$dir/first.err"; exit 1; }

timeout 60 "$app" "zevvand://auth?code=c1&state=s1" "https://zevaudio.example/vand/signed-in" \
  "ZEVVAND://auth?code=c2" "zevvandx://auth?code=c3" || { echo "the second start did not end cleanly"; exit 1; }

for _ in $(seq 100); do [ "$(grep -c '^link: ' "$dir/first.txt")" -ge 2 ] && break; sleep 0.1; done
sleep 0.3
got=$(grep '^link: ' "$dir/first.txt" | LC_ALL=C sort)
want=$(printf 'link: ZEVVAND://auth?code=c2\nlink: zevvand://auth?code=c1&state=s1\n')
if [ "$got" != "$want" ]; then
  echo "links received:"; echo "$got"; echo "expected:"; echo "$want"; exit 1
fi
echo "links handed over: ok"
