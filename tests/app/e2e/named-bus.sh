#!/usr/bin/env bash
# Link hand-over in secure mode, as the application is started (setgid): the first instance holds its name on
# the session bus wherever the desktop names it, and a second start with a link hands the link over and ends
# promptly, whether the bus is named only in DBUS_SESSION_BUS_ADDRESS or only found in the runtime folder. An
# address that would run a program is never used: with nothing else to reach, the start runs alone.
# Usage: named-bus.sh <setgid zev-vand-e2e> <setgid application> <test folder>
set -euo pipefail
runner=$1
app=$2
mkdir -p "$3"
for exe in "$runner" "$app"; do
  if ! [ -g "$exe" ]; then echo "skipped: the build could not make $exe setgid, so it would not run in secure mode"; exit 77; fi
done

# Short: the bus's socket path must stay under 108 bytes.
dir=$(mktemp -d "${TMPDIR:-/tmp}/zv-bus-XXXXXX")
bus= first= alone=
cleanup() {
  for pid in $alone $first $bus; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir -m 0700 "$dir/empty" "$dir/runtime"

# A private bus that starts no services, named only by its address.
dbus-daemon --config-file="$(cd "$(dirname "$0")/../../.." && pwd)/scripts/private-bus.conf" --address="unix:path=$dir/bus" \
  --nofork --print-address=3 3>"$dir/address" 2>"$dir/bus.err" &
bus=$!
for _ in $(seq 100); do [ -s "$dir/address" ] && break; sleep 0.05; done
[ -s "$dir/address" ] || { echo "the private bus did not start"; cat "$dir/bus.err"; exit 1; }
named="unix:path=$dir/bus"
# The same bus where a desktop session's bus listens, for the cases that find it there.
ln -s "$dir/bus" "$dir/runtime/bus"
# An address that would run this script, which leaves a mark.
printf '#!/bin/sh\ntouch "%s/ran"\n' "$dir" >"$dir/bus.sh"
chmod 0755 "$dir/bus.sh"
runs="unixexec:path=$dir/bus.sh"

env -u DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS="$named" XDG_RUNTIME_DIR="$dir/empty" \
  "$runner" links >"$dir/first.txt" 2>"$dir/first.err" &
first=$!
for _ in $(seq 1200); do grep -q '^ready$' "$dir/first.txt" && break; kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
grep -q '^ready$' "$dir/first.txt" || { echo "the first instance never got ready"; cat "$dir/first.err"; exit 1; }
# AT_SECURE (23) among the first instance's auxiliary values: the hand-over is tested where GLib would not
# look at the variable.
if ! od -An -t u8 -v -w16 "/proc/$first/auxv" 2>/dev/null | awk '$1 == 23 && $2 == 1 { found = 1 } END { exit !found }'; then
  echo "skipped: the first instance cannot be shown to run in secure mode (its auxiliary vector is readable only by root, or a nosuid mount)"
  exit 77
fi

status=0
n=0
# what | DBUS_SESSION_BUS_ADDRESS ("-": unset) | runtime folder ("-": none named) | handed over (1) or running
# alone (0)
while IFS='|' read -r what address runtime handed; do
  n=$((n + 1))
  link="zevvand://auth?code=bus$n&state=s$n"
  vars=()
  [ "$runtime" = - ] || vars+=(XDG_RUNTIME_DIR="$dir/$runtime")
  [ "$address" = - ] || vars+=(DBUS_SESSION_BUS_ADDRESS="$address")
  if [ "$handed" = 1 ]; then
    start=$(date +%s%N)
    if ! env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR "${vars[@]}" timeout 60 "$app" "$link" >"$dir/second.out" 2>"$dir/second.err"; then
      echo "$what: the second start did not end cleanly"; cat "$dir/second.err"; status=1; continue
    fi
    ms=$((($(date +%s%N) - start) / 1000000))
    echo "$what: the second start ended after $ms ms"
    # A window takes about a second to show; a start that hands over shows none.
    if [ "$ms" -gt 15000 ]; then echo "$what: the second start took $ms ms to end"; status=1; fi
    for _ in $(seq 100); do grep -qxF "link: $link" "$dir/first.txt" && break; sleep 0.1; done
    if ! grep -qxF "link: $link" "$dir/first.txt"; then
      echo "$what: the link never reached the first instance"; cat "$dir/second.err"; status=1
    fi
  else
    env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR "${vars[@]}" "$app" "$link" >"$dir/alone.out" 2>"$dir/alone.err" &
    alone=$!
    # A minute: a start on a machine busy with parallel builds has taken over half of one.
    for _ in $(seq 600); do
      grep -qF 'runs without the single-instance link hand-over' "$dir/alone.err" && break
      kill -0 "$alone" 2>/dev/null || break
      sleep 0.1
    done
    if ! grep -qF 'runs without the single-instance link hand-over' "$dir/alone.err"; then
      if kill -0 "$alone" 2>/dev/null; then how="still running"; else code=0; wait "$alone" || code=$?; how="ended with status $code"; fi
      echo "$what: the start did not run alone ($how)"; cat "$dir/alone.err"; status=1
    fi
    kill "$alone" 2>/dev/null || true
    wait "$alone" 2>/dev/null || true
    alone=
    if grep -qxF "link: $link" "$dir/first.txt"; then echo "$what: the link reached the first instance"; status=1; fi
  fi
  if [ -e "$dir/ran" ]; then echo "$what: the program the address names ran"; status=1; rm -f "$dir/ran"; fi
done <<CASES
named only in the variable|$named|empty|1
named only in the variable, no runtime folder|$named|-|1
only in the runtime folder|-|runtime|1
a program named, the runtime folder's bus taken instead|$runs|runtime|1
a program named, no runtime bus|$runs|empty|0
a program named after the plain socket|$named;$runs|empty|0
a program named, no runtime folder|$runs|-|0
CASES

kill -0 "$first" 2>/dev/null || { echo "the first instance ended"; cat "$dir/first.err"; status=1; }
[ $status -eq 0 ] && echo "links handed over on the bus the keychain uses: ok"
exit $status
