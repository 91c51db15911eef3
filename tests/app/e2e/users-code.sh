#!/usr/bin/env bash
# Another user starts the genuine, setgid application with its own code where libraries look for code: GL
# driver folders named by LIBGL_DRIVERS_DIR and LIBGL_DRIVERS_PATH, a GStreamer plug-in folder in its home,
# GTK modules named by the environment and by the display's X settings, and the web inspector's server
# asked for. None of it runs (each library would leave a mark beside itself), the library the settings name
# is refused and said so, no code is mapped from a file a user can write, and no inspector listens.
# Before that, a program linked like the application shows that Mesa's own dlopen meets the check.
# Usage: users-code.sh <setgid application> <xsettings publisher> <marking module> <GL probe> <code owner uid>
# Needs root (to start the application as another user); skips (77) without it.
set -euo pipefail
app=$1
publisher=$2
module=$3
probe=$4
owner=$5
user=nobody
if [ "$(id -u)" -ne 0 ]; then echo "skipped: starting the application as another user needs root"; exit 77; fi
if ! [ -g "$app" ]; then echo "skipped: the build could not make the application setgid"; exit 77; fi
uid=$(id -u $user)
gid=$(id -g $user)

dir=$(mktemp -d "${TMPDIR:-/tmp}/zv-users-XXXXXX")
pub=
started=
cleanup() {
  for pid in $started $pub; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
chmod 0755 "$dir"
home="$dir/home"
mkdir -p "$home/dri-dir" "$home/dri-path" "$home/.local/share/gstreamer-1.0/plugins" "$home/modules" "$dir/runtime"
for d in dri-dir dri-path; do
  for name in swrast_dri.so kms_swrast_dri.so; do cp "$module" "$home/$d/$name"; done
done
cp "$module" "$home/.local/share/gstreamer-1.0/plugins/libgstmark.so"
cp "$module" "$home/modules/libsettings.so"
cp "$module" "$home/modules/libenvironment.so"
chown -R "$uid:$gid" "$home" "$dir/runtime"
chmod 0700 "$dir/runtime"
marks() { find "$dir" -name '*.ran' | sort; }

# Mesa's driver loader, in a program that keeps its environment: the driver it is pointed at is refused.
# A loaded machine has seen the probe's first connection to a display that had just started fail.
for _ in 1 2 3 4 5; do
  LIBGL_DRIVERS_PATH="$home/dri-path" "$probe" >"$dir/probe.out" 2>"$dir/probe.err" || true
  grep -qF "ZEV VAND did not load" "$dir/probe.err" && break
  sleep 1
done
if ! grep -qF "ZEV VAND did not load $home/dri-path/" "$dir/probe.err"; then
  echo "Mesa's loader never met the check:"; cat "$dir/probe.out" "$dir/probe.err"; exit 1
fi
if [ -n "$(marks)" ]; then echo "a driver ran in the probe: $(marks)"; exit 1; fi

"$publisher" "Gtk/Modules=$home/modules/libsettings.so" >"$dir/publisher.out" &
pub=$!
for _ in $(seq 100); do grep -q '^published$' "$dir/publisher.out" && break; sleep 0.1; done
grep -q '^published$' "$dir/publisher.out" || { echo "the settings were never published"; exit 1; }

port=$((20000 + RANDOM % 20000))
setpriv --reuid="$uid" --regid="$gid" --clear-groups -- env -i DISPLAY="$DISPLAY" HOME="$home" \
  XDG_RUNTIME_DIR="$dir/runtime" NO_AT_BRIDGE=1 GTK_A11Y=none WEBKIT_A11Y_BUS_ADDRESS= GSETTINGS_BACKEND=memory \
  MESA_SHADER_CACHE_DISABLE=true ${WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS:+WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1} \
  LIBGL_DRIVERS_DIR="$home/dri-dir" LIBGL_DRIVERS_PATH="$home/dri-path" \
  GST_PLUGIN_PATH="$home/.local/share/gstreamer-1.0/plugins" GTK_MODULES="$home/modules/libenvironment.so" \
  WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$port" WEBKIT_INSPECTOR_SERVER="127.0.0.1:$((port + 1))" \
  "$app" >"$dir/app.out" 2>"$dir/app.err" &
started=$!
refusal="ZEV VAND did not load $home/modules/libsettings.so: its user can change it"
for _ in $(seq 900); do grep -qF "$refusal" "$dir/app.err" && break; sleep 0.1; done
if ! grep -qF "$refusal" "$dir/app.err"; then
  echo "the application never said it refused the library of the X settings:"; cat "$dir/app.err"; exit 1
fi
# The page has started by now, and with it whatever the start loads.
sleep 2
kill -0 "$started" || { echo "the application ended:"; cat "$dir/app.err"; exit 1; }

status=0
if [ -n "$(marks)" ]; then echo "the user's code ran inside the application: $(marks)"; status=1; fi
# Every file mapped as code: root's or the code owner's, and nobody else may write it. The list is read in
# one go (read line by line, it shifts under a process that maps and unmaps); a mapping gone since is skipped.
maps=$(cat "/proc/$started/maps")
while read -r range perms _ _ _ path; do
  [[ $perms == *x* && $path == /* ]] || continue
  owner_mode=$(stat -L -c '%u %a' "/proc/$started/map_files/$range" 2>/dev/null) || continue
  read -r file_uid mode <<<"$owner_mode"
  if { [ "$file_uid" != 0 ] && [ "$file_uid" != "$owner" ]; } || (( 8#$mode & 8#022 )); then
    echo "code mapped from a file a user can write: $path (owner $file_uid, mode $mode)"; status=1
  fi
done <<<"$maps"
if grep -qF "$home" <<<"$maps"; then echo "a file of the user's is mapped:"; grep -F "$home" <<<"$maps"; status=1; fi
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || (exec 3<>"/dev/tcp/127.0.0.1/$((port + 1))") 2>/dev/null; then
  echo "the web inspector listens on a port any user can reach"; status=1
fi
[ $status -eq 0 ] && echo "the user's code stayed out of the application: ok"
exit $status
