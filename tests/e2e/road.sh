#!/usr/bin/env bash
# The road test's world, inside run-under-xvfb.sh (display, session bus, home of its own): a temporary root
# with the application bundle in its Applications folder, the Secret Service on the session bus, and the
# local maker site on a free port with the newer bundle as the application's update. Runs the road from
# the bundle, waits for the restarted version to finish it, and keeps the pictures and the log.
# Usage: road.sh <bundle> <folder with the newer bundle> <zev-vand-devsite> <test folder> <pictures folder>
set -euo pipefail
bundle=$1
next=$2
site_bin=$3
mkdir -p "$4"
shots=$5
dir=$(mktemp -d "$(realpath "$4")/road-XXXXXX")
root="$dir/root"
out="$dir/out"
# The runtime folder's path is short: a socket's path must stay under 108 bytes.
socket="$XDG_RUNTIME_DIR/helper.sock"
mkdir -p "$root/Applications" "$out"
site=
app_runtime=

# Every process of this run names the run's folder in its arguments (the site, the helper and its
# launcher) or its environment (the application, also after its restart, which no shell of ours waits for).
ours() {
  grep -lsaF -- "$dir" /proc/[0-9]*/cmdline /proc/[0-9]*/environ | cut -d/ -f3 | sort -u | grep -vx "$$" || true
}
cleanup() {
  local status=$?
  local pids
  pids=$(ours)
  if [ -n "$pids" ]; then kill $pids 2>/dev/null || true; fi
  if [ -n "$site" ]; then wait "$site" 2>/dev/null || true; fi
  rm -rf "$shots"
  mkdir -p "$shots"
  cp "$out"/*.png "$out"/road.log "$shots"/ 2>/dev/null || true
  rm -rf "$dir"
  [ -z "$app_runtime" ] || rm -rf "$app_runtime"
  exit $status
}
trap cleanup EXIT

# The helper, started on demand by the application as the user who runs the road, installs as the system's
# helper does only as root (the update keeps the application's group), and serves only a caller installed as
# the application is. Otherwise the road is skipped (exit status 77).
if [ "$(id -u)" -ne 0 ]; then
  echo "road: skipped: the helper it starts installs as root, which needs the test to run as root"
  exit 77
fi
if [ ! -g "$bundle/Contents/MacOS/ZEV VAND" ]; then
  echo "road: skipped: the build could not make the bundle setgid"
  exit 77
fi
cp -a "$bundle" "$root/Applications/"
echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1

"$site_bin" 0 --update-bundle "$next" --hold-list "$dir/gate" >"$dir/site.log" 2>&1 &
site=$!
port=
for _ in $(seq 600); do
  port=$(sed -n 's|.*listens on https://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$dir/site.log")
  [ -n "$port" ] && break
  kill -0 $site 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { echo "the local site did not start"; cat "$dir/site.log"; exit 1; }
echo "road: the site listens after ${SECONDS} s; the application starts at $(date -u +%T.%3N)"
# The stand-in browser of the sign-in reaches the site here.
export ZV_SITE_PORT=$port

# The application's runtime folder holds no bus: it finds the session bus, for its keychain, only as named
# in DBUS_SESSION_BUS_ADDRESS, as on desktops whose session was started without one there.
app_runtime=$(mktemp -d /tmp/zv-rt-XXXXXX)
XDG_RUNTIME_DIR="$app_runtime" ZV_ROAD_OUT="$out" ZV_ROAD_ROOT="$root" ZV_ROAD_SOCKET="$socket" ZV_ROAD_SITE_PORT=$port ZV_ROAD_GATE="$dir/gate" \
  "$root/Applications/ZEV VAND.app/Contents/MacOS/ZEV VAND" >"$dir/app.log" 2>&1 &

for _ in $(seq 2800); do
  [ -s "$out/done" ] || [ -e "$out/failed" ] && break
  sleep 0.1
done
# The restarted version ends by itself once its last step is pictured.
if [ -s "$out/done" ]; then
  last=$(cat "$out/done")
  for _ in $(seq 100); do
    kill -0 "$last" 2>/dev/null || break
    sleep 0.1
  done
fi
cat "$out/road.log" 2>/dev/null || true
if [ ! -e "$out/done" ]; then
  [ -e "$out/failed" ] && echo "road failed: $(cat "$out/failed")" || echo "the road did not end in time"
  echo "--- application"; grep -v -e '^road: ' "$dir/app.log" | tail -n 60 || true
  echo "--- site"; tail -n 20 "$dir/site.log"
  exit 1
fi
# The application's terminal shows only what it says on purpose: no GLib critical or warning of its own.
"$(dirname "$0")/../support/no-glib-noise.sh" --check "$dir/app.log"
echo "road: ok after ${SECONDS} s"
