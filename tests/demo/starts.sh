#!/usr/bin/env bash
# Starts the demo many times in a row, as a new user would, and counts what each start did: the demo's own
# keyring answered, unlocked, as the only Secret Service on its bus, with one keyring daemon; the terminal
# showed no keyring line; nothing was written to the user's keyrings folder; and a signal to scripts/run
# (SIGINT, SIGTERM and SIGHUP in turn) ended everything the demo started within a few seconds.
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

# This clone's demo only: its root in the arguments (the application, the helper and its launcher), its
# keyring's folder, or its site started by that relative path (tests of the same programs may run beside it).
demo_root="$PWD/build-demo/demo-root"
demo_processes() { pgrep -f "$demo_root|zv-demo-keyring-|^build-demo/devsite/zev-vand-devsite" || true; }
keyring_daemons() {
  local pid n=0
  for pid in $(pgrep -x gnome-keyring-d || true); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -q '^XDG_RUNTIME_DIR=.*/zv-demo-keyring-' && n=$((n + 1))
  done
  echo $n
}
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
  for _ in $(seq 1200); do pgrep -f -x "$demo_root/Applications/ZEV VAND.app/Contents/MacOS/ZEV VAND" \
    >/dev/null && break; kill -0 $run 2>/dev/null || break; sleep 0.1; done
  sleep 3
  address=$(sed -n 's/^No usable Secret Service.*keyring of its own (unlocked, in \([^,]*\),.*/\1/p' "$out")
  if [ -z "$address" ]; then
    problems+=("no keyring of its own")
  else
    bus="unix:path=$address/bus"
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
    pkill -f "$demo_root|zv-demo-keyring-|^build-demo/devsite/zev-vand-devsite" 2>/dev/null
    sleep 1
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
