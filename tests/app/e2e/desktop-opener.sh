#!/usr/bin/env bash
# zevvand: links through the desktop's openers: with the desktop entry installed as scripts/install-desktop-file
# installs it (for the application's bundle, whose path has spaces), `xdg-open` as Debian ships it, with no
# desktop environment to hand over to (it then runs the entry's Exec line itself), and `gio open` each start the
# application, which hands the link to the instance that runs and ends; so does an entry that names the bus
# the running instance is on (the demo's own) for an opener that knows no bus. Removing the entry leaves the
# data and configuration folders as they were: empty.
# Usage: desktop-opener.sh <zev-vand-e2e> <zev-vand> <source folder> <test folder>
set -euo pipefail
runner=$1
app=$2
source=$3
mkdir -p "$4"
dir=$(mktemp -d "$4/opener-XXXXXX")
first=
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null && wait "$first" 2>/dev/null || true
  "$source/scripts/install-desktop-file" --remove >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
# No desktop environment that xdg-open could hand the link to, as under openbox or i3.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID MATE_DESKTOP_SESSION_ID BROWSER

"$runner" links >"$dir/first.txt" 2>"$dir/first.err" &
first=$!
for _ in $(seq 1200); do grep -q '^ready$' "$dir/first.txt" && break; sleep 0.1; done
grep -q '^ready$' "$dir/first.txt" || { echo "the first instance never got ready"; cat "$dir/first.err"; exit 1; }

mkdir -m 0700 "$dir/no-bus"
# What the entry starts: the link it names.
started_by="$XDG_DATA_HOME/com.zevaudio.vand/zev-vand"
status=0
n=0
# the entry | the opener's world | the opener
while IFS='|' read -r entry world opener; do
  n=$((n + 1))
  link="zevvand://auth?code=opened$n&state=s$n"
  if [ "$entry" = "names the bus" ]; then
    "$source/scripts/install-desktop-file" "$app" "unix:path=$XDG_RUNTIME_DIR/bus" >"$dir/install.out" 2>&1
  else
    "$source/scripts/install-desktop-file" "$app" >"$dir/install.out" 2>&1
  fi || { cat "$dir/install.out"; exit 1; }
  world_vars=()
  [ "$world" = "the session's bus" ] || world_vars=(-u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$dir/no-bus")
  opener="$opener ($entry, $world)"
  if ! env "${world_vars[@]}" timeout 60 ${opener%% (*} "$link" >"$dir/opener.out" 2>&1; then
    echo "$opener did not open the link:"; cat "$dir/opener.out"; status=1; continue
  fi
  for _ in $(seq 100); do grep -qxF "link: $link" "$dir/first.txt" && break; sleep 0.1; done
  grep -qxF "link: $link" "$dir/first.txt" || { echo "$opener: the link never reached the running instance"; status=1; }
  # The start that the opener made has handed over and ended: one instance.
  for _ in $(seq 100); do pgrep -f -x "($app|$started_by).*" >/dev/null || break; sleep 0.1; done
  if pgrep -f -x "($app|$started_by).*" >/dev/null; then echo "$opener: a second instance still runs"; status=1; fi
done <<CASES
names the program|the session's bus|xdg-open
names the program|the session's bus|gio open
names the bus|no bus|xdg-open
names the bus|no bus|gio open
CASES

"$source/scripts/install-desktop-file" --remove
left=$(find "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" -mindepth 1 -print)
[ -z "$left" ] || { echo "left after the entry was removed:"; echo "$left"; status=1; }
[ $status -eq 0 ] && echo "xdg-open and gio open hand zevvand: links to the running instance: ok"
exit $status
