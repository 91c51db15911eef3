#!/usr/bin/env bash
# What scripts/run says at once, before it builds, installs or starts anything: that this clone's demo runs
# already (another run holds it), or that the local site's port is taken. Each case must end within seconds
# and leave the clone's demo build as it found it.
# Usage: start-refusals.sh <source folder>
set -uo pipefail
cd "$1"
dir=$(mktemp -d "${TMPDIR:-/tmp}/zv-refusals-XXXXXX")
holder= listener= own_listener=
cleanup() {
  for pid in $holder $listener $own_listener; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT

# A running demo of this clone holds the same lock the cases below hold.
if ! flock -n scripts/run true; then
  echo "skipped: a demo of this clone runs, and these cases would meet it"
  exit 77
fi
state() { stat -c '%n %Y' build-demo build-demo/CMakeCache.txt 2>&1; }
state >"$dir/before"

# A port nobody else will take while this runs: held by a listener of the test's own.
hold_port() {
  perl -MIO::Socket::INET -e '
    my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $ARGV[1], Listen => 5) or die "listen: $!";
    open(my $f, ">", $ARGV[0]) or die; print $f $s->sockport, "\n"; close $f;
    sleep 120' "$1" "$2" 2>/dev/null &
}
hold_port "$dir/port" 0
listener=$!
for _ in $(seq 100); do [ -s "$dir/port" ] && break; sleep 0.05; done
port=$(cat "$dir/port")
# The port the build itself routes to, with no setting given: its cache's, or before the first build (as on
# a fresh clone, where there is no cache to read) its default. Held here unless something holds it already.
own_port=$(sed -n 's/^ZV_SITE_PORT:[A-Z]*=//p' build-demo/CMakeCache.txt 2>/dev/null)
[ -n "$own_port" ] || own_port=$(sed -n 's/^ *set(_default_port \([1-9][0-9]*\))$/\1/p' cmake/BuildSettings.cmake)
hold_port "$dir/own-port" "$own_port"
own_listener=$!
for _ in $(seq 100); do [ -s "$dir/own-port" ] && break; kill -0 $own_listener 2>/dev/null || break; sleep 0.05; done
if ! (exec 3<>"/dev/tcp/127.0.0.1/$own_port") 2>/dev/null; then
  echo "skipped: the build's port $own_port could be neither held nor found taken"
  exit 77
fi

status=0
# what | hold the lock (1) | the port set for the run (none: the build's own) | expected status | a line the
# run must print
while IFS='|' read -r what lock set_port want line; do
  if [ "$lock" = 1 ]; then
    # The holder waits for the lock: the probe below takes it for a moment each time it looks.
    bash -c 'exec 9<scripts/run && flock -w 10 9 && exec sleep 120' &
    holder=$!
    held=0
    for _ in $(seq 200); do flock -n scripts/run true || { held=1; break; }; sleep 0.05; done
    [ $held -eq 1 ] || { echo "$what: the test could not hold the lock"; status=1; continue; }
  fi
  start=$SECONDS
  DISPLAY=${DISPLAY:-:0} ZV_CMAKE_ARGS="${set_port:+-DZV_SITE_PORT=$set_port}" timeout 60 scripts/run >"$dir/out" 2>&1
  got=$?
  took=$((SECONDS - start))
  if [ -n "$holder" ]; then kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; holder=; fi
  [ "$got" = "$want" ] || { echo "$what: scripts/run ended with $got, not $want"; status=1; }
  grep -qF "$line" "$dir/out" || { echo "$what: scripts/run did not say \"$line\""; status=1; }
  [ "$took" -le 10 ] || { echo "$what: scripts/run took $took s"; status=1; }
  if grep -qi -e 'Installing' -e 'Building' -e 'sudo' -e '^\[' "$dir/out"; then
    echo "$what: scripts/run went on to set up or build"; status=1
  fi
  state >"$dir/after"
  cmp -s "$dir/before" "$dir/after" || { echo "$what: the demo build changed"; status=1; }
  [ $status -eq 0 ] || sed 's/^/  | /' "$dir/out"
done <<CASES
this clone's demo runs already|1|$port|0|The demo is already starting from this clone in another run
the site's port is taken|0|$port|1|Port $port, where the demo's local site must listen, is taken by another program
the build's own port is taken|0||1|Port $own_port, where the demo's local site must listen, is taken by another program
CASES
[ $status -eq 0 ] && echo "scripts/run said both at once and left the build as it was: ok"
exit $status
