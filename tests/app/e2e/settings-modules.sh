#!/usr/bin/env bash
# Whoever runs the display publishes X settings to every program shown on it, and "Gtk/Modules" among them
# names libraries for GTK to load, by absolute path too. The application, which the privileged helper trusts,
# loads none that a user could have written: here a library in a folder that anyone may write, which would
# leave a mark beside itself if it ran.
# Usage: settings-modules.sh <zev-vand> <xsettings publisher> <marking module>
set -euo pipefail
app=$1
publisher=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/zv-mod-XXXXXX")
pub=
started=
cleanup() {
  for pid in $started $pub; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
cp "$3" "$dir/libmark.so"
# Anyone may replace what is in the folder, so the library counts as a user's whoever copied it there.
chmod 0777 "$dir"

"$publisher" "Gtk/Modules=$dir/libmark.so" >"$dir/publisher.out" &
pub=$!
for _ in $(seq 100); do grep -q '^published$' "$dir/publisher.out" && break; sleep 0.1; done
grep -q '^published$' "$dir/publisher.out" || { echo "the settings were never published"; exit 1; }

"$app" >"$dir/app.out" 2>"$dir/app.err" &
started=$!
refusal="ZEV VAND did not load $dir/libmark.so: its user can change it"
for _ in $(seq 300); do grep -qF "$refusal" "$dir/app.err" && break; sleep 0.1; done
if ! grep -qF "$refusal" "$dir/app.err"; then
  echo "the application never said it refused the library:"; cat "$dir/app.err"; exit 1
fi
if [ -e "$dir/libmark.so.ran" ]; then
  echo "the library named in the X settings ran inside the application"; exit 1
fi
echo "the library named in the X settings was refused: ok"
