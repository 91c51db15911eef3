#!/usr/bin/env bash
# Runs a program in a world of its own: an Xvfb display (1600 x 900 x 24, or the size that ZV_XVFB_SCREEN
# names, e.g. 1600x1400x24, for a screen of another shape) whose number the server picks
# itself (-displayfd, so tests started at once never race for one), a session bus of its own, and a fresh
# home, runtime, cache, configuration and data folder that are deleted afterwards. Nothing is read from or
# left in the user's home, and what an earlier, killed run left there (a stale accessibility bus socket in
# ~/.cache/at-spi, a running session bus) cannot reach the window.
# The accessibility bus is off (no test is about it): WebKit would otherwise start a D-Bus proxy for it in
# its web process sandbox, at a fixed path under the runtime folder (or ~/.cache without one), and that
# proxy fails when the path or the bus it is pointed at is stale or in use by another test.
# The web process sandbox stays on; only where this machine offers no user namespaces (some containers)
# is it turned off, and then this says so.
# Usage: run-under-xvfb.sh [--no-display | --wm] program [arguments]  (--no-display: the same folders and
# bus, but no display at all; --wm: a window manager (openbox) frames the windows, as on a desktop)
set -euo pipefail
with_display=1
with_wm=0
case "${1:-}" in
  --no-display) with_display=0; shift ;;
  --wm) with_wm=1; shift ;;
esac
if ! unshare --user --map-root-user true 2>/dev/null; then
  echo "run-under-xvfb: no user namespaces here; running the web process without its sandbox" >&2
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi

# Short, so that the sockets WebKit and the bus make in the runtime folder stay under the 108-byte limit.
root=$(mktemp -d "${TMPDIR:-/tmp}/zv-win-XXXXXX")
xvfb=
wm=
cleanup() {
  local status=$?
  if [ -n "$wm" ]; then
    kill "$wm" 2>/dev/null || true
    wait "$wm" 2>/dev/null || true
  fi
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$root"
  exit $status
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkdir -m 0700 "$root/home" "$root/runtime" "$root/cache" "$root/config" "$root/data" "$root/state"
export HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" XDG_CACHE_HOME="$root/cache"
export XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" XDG_STATE_HOME="$root/state"
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER
export NO_AT_BRIDGE=1 GTK_A11Y=none WEBKIT_A11Y_BUS_ADDRESS=
export GDK_BACKEND=x11 GSETTINGS_BACKEND=memory
# Software GL keeps a shader cache in the cache folder, which the web process sandbox cannot write.
export MESA_SHADER_CACHE_DISABLE=true

if [ $with_display -eq 1 ]; then
  Xvfb -displayfd 3 -screen 0 "${ZV_XVFB_SCREEN:-1600x900x24}" -nolisten tcp 3>"$root/display" 2>"$root/xvfb.log" &
  xvfb=$!
  for _ in $(seq 300); do
    [ -s "$root/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.02
  done
  display=$(head -n 1 "$root/display" 2>/dev/null || true)
  if ! [[ $display =~ ^[0-9]+$ ]]; then
    echo "run-under-xvfb: Xvfb did not start" >&2
    cat "$root/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$display"
  if [ $with_wm -eq 1 ]; then
    # Openbox runs its start-up command once it manages the screen.
    openbox --sm-disable --startup "touch $root/wm-ready" >"$root/wm.log" 2>&1 &
    wm=$!
    for _ in $(seq 500); do
      [ -e "$root/wm-ready" ] && break
      kill -0 "$wm" 2>/dev/null || break
      sleep 0.02
    done
    if ! [ -e "$root/wm-ready" ]; then
      echo "run-under-xvfb: the window manager did not start" >&2
      cat "$root/wm.log" >&2
      exit 1
    fi
  fi
fi

# A session bus that starts no services: nothing is activated behind the test's back (the accessibility
# bus launcher, a keyring daemon), and a service the program asks for is simply not there. It listens where
# a desktop session's bus does, $XDG_RUNTIME_DIR/bus: the application runs in secure-execution mode, in
# which GLib ignores DBUS_SESSION_BUS_ADDRESS and looks only there.
cat >"$root/bus.conf" <<EOF
<busconfig>
  <type>session</type>
  <listen>unix:path=$root/runtime/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

# Not exec: the display and the folders are removed once the program has ended.
dbus-run-session --config-file="$root/bus.conf" -- "$@"
