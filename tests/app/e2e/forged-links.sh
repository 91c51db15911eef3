#!/usr/bin/env bash
# Links through the real route: a second start hands them to the running instance, whose GTK "open"
# signal passes them on to the sign-in completion. Links whose host only becomes "auth" once decoded, or
# that carry an empty port, leave the pending sign-in pending, and each reaches the completion exactly as
# it was sent; the true link then ends it.
# Usage: forged-links.sh <zev-vand-e2e> <zev-vand> <test folder>
set -euo pipefail
runner=$1
app=$2
mkdir -p "$3"
dir=$(mktemp -d "$3/app-forged-XXXXXX")
first=
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null && wait "$first" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

"$runner" sign-in-links >"$dir/first.txt" 2>"$dir/first.err" &
first=$!
for _ in $(seq 1200); do grep -q '^ready$' "$dir/first.txt" && break; sleep 0.1; done
grep -q '^ready$' "$dir/first.txt" || { echo "the first instance never got ready"; cat "$dir/first.err"; exit 1; }

state=forged-links-test-state-00000001
forged=("zevvand://%61uth?code=c&state=$state" "zevvand://au%74h:?code=c&state=$state"
  "zevvand://auth%2F?code=c&state=$state")
timeout 60 "$app" "${forged[@]}" || { echo "the second start did not end cleanly"; exit 1; }
for _ in $(seq 100); do [ "$(grep -c '^after: ' "$dir/first.txt")" -ge 3 ] && break; sleep 0.1; done
for link in "${forged[@]}"; do
  grep -qxF "link: $link" "$dir/first.txt" || { echo "not handed on as sent: $link"; cat "$dir/first.txt"; exit 1; }
  grep -qxF "after: $link pending=1" "$dir/first.txt" || { echo "ended the sign-in: $link"; cat "$dir/first.txt"; exit 1; }
done

real="zevvand://auth?code=c&state=$state"
timeout 60 "$app" "$real" || { echo "the second start did not end cleanly"; exit 1; }
for _ in $(seq 100); do [ "$(grep -c '^after: ' "$dir/first.txt")" -ge 4 ] && break; sleep 0.1; done
grep -qxF "after: $real pending=0" "$dir/first.txt" || { echo "the true link did not end it"; cat "$dir/first.txt"; exit 1; }
echo "forged links leave the sign-in pending: ok"
