#!/usr/bin/env bash
# Fails when the program's own process logged a GLib critical or warning (GLib, GIO, GTK, GDK and the
# program's own domains all log through GLib): a critical is a programming error, and a warning is noise in
# the user's terminal. Lines of the web view's helper processes are theirs, not the program's.
# Usage: no-glib-noise.sh PROGRAM [ARGUMENTS]   (runs it, passing its output on)
#        no-glib-noise.sh --check LOG           (looks at a log the program wrote)
set -uo pipefail
noise() {
  grep -aE '(CRITICAL|WARNING) \*\*' "$1" | grep -avE '\((WebKit[A-Za-z]*Process|xdg-dbus-proxy|bwrap)(:[0-9]+)?\)'
}
if [ "${1:-}" = --check ]; then
  found=$(noise "$2") || exit 0
  printf 'GLib logged a critical or warning of the program'"'"'s own:\n%s\n' "$found"
  exit 1
fi
log=$(mktemp "${TMPDIR:-/tmp}/zv-noise-XXXXXX")
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if found=$(noise "$log"); then
  printf 'GLib logged a critical or warning of the program'"'"'s own:\n%s\n' "$found"
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
