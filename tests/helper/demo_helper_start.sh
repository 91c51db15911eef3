#!/bin/sh
# The demo starts its helper's launcher on the build's socket, and says plainly at the start when the helper
# cannot listen there, instead of leaving a demo whose every install goes unanswered.
# Usage: tests/helper/demo_helper_start.sh <source folder> <launcher>
set -u
source_dir=$1
launcher=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the demo's helper starts as root, which another user is asked sudo for"
  exit 77
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/zv-XXXXXX")
trap 'pkill -f -- "--socket $dir/" 2>/dev/null; rm -rf "$dir"' EXIT
touch "$dir/a-file"
long="$dir/$(printf 'x%.0s' $(seq 110)).sock"
failed=0

# case name, socket, the sentence's reason (empty: it listens)
check() {
  # Into a file: the launcher it leaves running keeps its output open.
  "$source_dir/scripts/demo-helper" "$2" "$launcher" /bin/true >"$dir/out" 2>&1
  rc=$?
  out=$(cat "$dir/out")
  if [ -z "$3" ]; then
    if [ $rc -ne 0 ] || ! grep -qF " $2" /proc/net/unix; then
      echo "$1: does not listen: $out"; failed=1
    fi
  elif [ $rc -eq 0 ] || ! printf '%s' "$out" | grep -qF "cannot listen on its socket $2: $3"; then
    echo "$1: not refused as it should be ($rc): $out"; failed=1
  fi
}
check "a socket in a folder it makes" "$dir/run/helper.sock" ""
check "the same socket again, already listening" "$dir/run/helper.sock" ""
check "a path longer than a socket's" "$long" "a socket's path holds at most 107 bytes"
check "a folder that cannot be made" "$dir/a-file/helper.sock" "its folder cannot be made"
check "a name held by a file" "$dir/a-file" "its launcher did not listen there"
[ $failed -eq 0 ] && echo "each start listens or says why it cannot"
exit $failed
