#!/usr/bin/env bash
# Starts the demo many times in a row, as a new user would, and counts what each start did: the demo's own
# keyring answered, unlocked, as the only Secret Service on its bus, with one keyring daemon; the terminal
# showed no keyring line; nothing was written to the user's keyrings folder; and a signal to scripts/run
# (SIGINT, SIGTERM and SIGHUP in turn) ended everything the demo started within a few seconds. Before that, a
# second scripts/run while the demo runs ends at once with a sentence and leaves the first one's processes,
# bundle and script as they were.
# Needs a display with no Secret Service of its own, for example:
#   xvfb-run -a -s "-screen 0 1600x900x24" tests/demo/starts.sh [count, default 20]
set -uo pipefail
cd "$(dirname "$0")/../.."
count=${1:-20}
keyrings="${XDG_DATA_HOME:-$HOME/.local/share}/keyrings"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zv-starts-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
signals=(INT TERM HUP)
# Its own process group for each start, so that SIGINT reaches scripts/run as it does from a terminal (a
# script's background job otherwise starts with SIGINT ignored).
set -m

# This clone's demo only, never another clone's or another user's: what names this clone's demo build in its
# arguments (the application, the helper and its launcher, the site), and the bus and keyring daemon of the
# keyring folder this run said it made (the daemon names it only in its environment).
demo_build="$PWD/build-demo/"
exe="${demo_build}demo-root/Applications/ZEV VAND.app/Contents/MacOS/ZEV VAND"
keyring=
keyring_daemon_pids() {
  local pid
  [ -n "$keyring" ] || return 0
  for pid in $(pgrep -x gnome-keyring-d || true); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$keyring/runtime" && echo "$pid"
  done
}
demo_processes() {
  pgrep -f "$demo_build" || true
  [ -z "$keyring" ] || pgrep -f "$keyring/" || true
  keyring_daemon_pids
}
keyring_daemons() { keyring_daemon_pids | wc -l; }
snapshot() { find "$keyrings" -printf '%p %s %T@\n' 2>/dev/null | sort; }

[ -z "$(demo_processes)" ] || { echo "a demo is running already: end it first"; exit 2; }
snapshot >"$scratch/keyrings.before"
passed=0 failed=0
for i in $(seq "$count"); do
  sig=${signals[$(((i - 1) % 3))]}
  out="$scratch/run-$i.log"
  scripts/run >"$out" 2>&1 &
  run=$!
  problems=()
  # The window is up once the application runs; give it a moment to ask the keyring.
  keyring=
  for _ in $(seq 1200); do pgrep -f -x "$exe" >/dev/null && break; kill -0 $run 2>/dev/null || break; sleep 0.1; done
  sleep 3
  keyring=$(sed -n 's/^No usable Secret Service.*keyring of its own (unlocked, in \([^,]*\),.*/\1/p' "$out")
  if [ -z "$keyring" ]; then
    problems+=("no keyring of its own")
  else
    bus="unix:path=$keyring/bus"
    alias=$(gdbus call --address "$bus" --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
      --method org.freedesktop.Secret.Service.ReadAlias default 2>&1)
    path=$(printf '%s' "$alias" | sed -n "s/^(objectpath '\(.*\)',)$/\1/p")
    locked=$(gdbus call --address "$bus" --dest org.freedesktop.secrets --object-path "${path:-/}" \
      --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked 2>&1)
    [ "$locked" = "(<false>,)" ] || problems+=("its keyring is not open: $alias $locked")
  fi
  daemons=$(keyring_daemons)
  [ "$daemons" = 1 ] || problems+=("$daemons keyring daemons")
  ! grep -qi -e 'GNOME_KEYRING' -e 'keyring did not start' -e 'SpiRegistry' "$out" || problems+=("a keyring line")

  # A second run while this one runs: it ends at once with its sentence, and the first run's processes, its
  # bundle (the same file) and its script are as they were.
  before=$(demo_processes | sort)
  inode=$(stat -c %i "$exe" 2>/dev/null)
  second_start=$SECONDS
  timeout 60 scripts/run >"$scratch/second-$i.log" 2>&1
  second=$?
  [ "$second" = 0 ] || problems+=("the second run ended with $second")
  [ $((SECONDS - second_start)) -le 20 ] || problems+=("the second run took $((SECONDS - second_start)) s")
  grep -qF 'The demo already runs from this clone' "$scratch/second-$i.log" ||
    problems+=("the second run said: $(tr '\n' ' ' <"$scratch/second-$i.log")")
  sleep 1
  [ "$(demo_processes | sort)" = "$before" ] || problems+=("the second run changed the demo's processes")
  [ "$(stat -c %i "$exe" 2>/dev/null)" = "$inode" ] || problems+=("the second run replaced the bundle")
  kill -0 $run 2>/dev/null || problems+=("the first run ended after the second")

  start=$SECONDS
  kill -s "$sig" -- -$run 2>/dev/null || kill -s "$sig" $run 2>/dev/null
  for _ in $(seq 100); do kill -0 $run 2>/dev/null || break; sleep 0.1; done
  for _ in $(seq 50); do [ -z "$(demo_processes)" ] && break; sleep 0.1; done
  left=$(demo_processes)
  kill -0 $run 2>/dev/null && problems+=("scripts/run still runs after SIG$sig")
  [ -z "$left" ] || problems+=("left running after SIG$sig: $(ps -o comm= -p $(echo $left | tr ' ' ,) | tr '\n' ' ')")
  wait $run 2>/dev/null
  snapshot >"$scratch/keyrings.now"
  cmp -s "$scratch/keyrings.before" "$scratch/keyrings.now" || problems+=("the user's keyrings folder changed")

  if [ ${#problems[@]} -eq 0 ]; then
    passed=$((passed + 1))
    echo "start $i: passed (SIG$sig ended it in $((SECONDS - start)) s)"
  else
    failed=$((failed + 1))
    echo "start $i: failed: ${problems[*]}"
    sed 's/^/  | /' "$out"
    left=$(demo_processes)
    [ -z "$left" ] || kill $left 2>/dev/null
    sleep 1
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
