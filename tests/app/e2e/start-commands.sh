#!/usr/bin/env bash
# The real start-up in a window: the page sends its three start commands, the probe reads back what the
# page shows, checks it, and saves a picture (kept as <test folder>/app-e2e-page.png for a look).
# Usage: start-commands.sh <zev-vand-e2e> <test folder>
set -euo pipefail
runner=$1
mkdir -p "$2"
dir=$(mktemp -d "$2/app-e2e-XXXXXX")
trap 'rm -rf "$dir"' EXIT
status=0
timeout 270 "$runner" e2e "$dir" >"$dir/out.txt" 2>&1 || status=$?
cat "$dir/out.txt" | grep -v -e '^dbus-daemon' || true
[ -f "$dir/report.json" ] && cat "$dir/report.json"
[ -s "$dir/page.png" ] && cp "$dir/page.png" "$2/app-e2e-page.png"
[ $status -eq 0 ] || { echo "the application ended with status $status"; exit 1; }
grep -q '^e2e: ok$' "$dir/out.txt"
