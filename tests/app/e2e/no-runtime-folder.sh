#!/usr/bin/env bash
# With no runtime folder in the session (root, `su -`, ssh, a service), starts of the application leave
# nothing in the home. GLib would take the cache folder as the runtime folder, and the web process sandbox
# writes there at every start (a folder per sandboxed process under .flatpak, a bus proxy socket under
# webkitgtk) and removes nothing. Each start runs with a runtime folder of its own under /tmp instead, only
# its user's to enter, which goes away with it however it ends: a signal that ends it, its window closed,
# Ctrl+Q. All the starts share one home, as a user's starts do.
# Usage: no-runtime-folder.sh <application> <zev-vand-e2e> [starts]  (5 by default: each way of ending once)
set -euo pipefail
app=$1
runner=$2
starts=${3:-5}
if [ "${WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS:-0}" = 1 ]; then
  echo "skipped: the web process sandbox, which writes in the runtime folder, is off on this machine"
  exit 77
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/zv-nort-XXXXXX")
running=
cleanup() {
  [ -n "$running" ] && kill "$running" 2>/dev/null && wait "$running" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir -m 0700 "$dir/home"
home=$dir/home

status=0
# name | what starts: the application, or the runner in the mode named | how it ends: the signal it is sent,
# or "self" when it ends by itself
cases=(
  "ended by SIGTERM|app|TERM"
  "ended by SIGINT|app|INT"
  "ended by SIGHUP|app|HUP"
  "its window closed|close|self"
  "Ctrl+Q|quit|self"
)
for ((n = 0; n < starts; n++)); do
  IFS='|' read -r what program ending <<<"${cases[n % ${#cases[@]}]}"
  what="start $((n + 1)), $what"
  if [ "$program" = app ]; then argv=("$app"); else argv=("$runner" "$program"); fi
  # SIGINT as a terminal's Ctrl+C finds it: a shell without job control starts a background job with it ignored.
  env --default-signal=INT -u XDG_RUNTIME_DIR -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME \
    HOME="$home" "${argv[@]}" >"$dir/out" 2>"$dir/err" &
  running=$!
  pid=$running
  if [ "$ending" != self ]; then
    # Its page is on the way once the sandbox of its first web process has written in the runtime folder.
    shown=
    for _ in $(seq 1200); do
      for f in /tmp/zv-runtime-"$pid"-*/.flatpak; do [ -d "$f" ] && shown=1; done
      [ -z "$shown" ] || break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    sleep 1
    own=(/tmp/zv-runtime-"$pid"-*)
    if [ -z "$shown" ]; then
      echo "$what: the web process never started in a runtime folder of its own"; cat "$dir/err"; status=1
    elif [ ${#own[@]} -ne 1 ] || ! [ -d "${own[0]}" ]; then
      echo "$what: no runtime folder of its own under /tmp"; status=1
    elif [ "$(stat -c '%a %u' "${own[0]}")" != "700 $(id -u)" ]; then
      echo "$what: its runtime folder is not its user's alone: $(stat -c '%a %U' "${own[0]}")"; status=1
    else
      # What it starts (its web processes here, a new instance after an update) is not handed the folder.
      children=0
      for child in $(pgrep -P "$pid" || true); do
        [ -r "/proc/$child/environ" ] || continue
        children=$((children + 1))
        if tr '\0' '\n' <"/proc/$child/environ" | grep -q '^XDG_RUNTIME_DIR='; then
          echo "$what: its child $(cat "/proc/$child/comm" 2>/dev/null) was handed a runtime folder"; status=1
        fi
      done
      [ $children -gt 0 ] || { echo "$what: none of its web processes could be looked at"; status=1; }
    fi
    kill -"$ending" "$pid" 2>/dev/null || true
  fi
  # A start that ends by itself does so once its page has answered its start commands.
  ended=0
  for _ in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || { ended=1; break; }
    sleep 0.1
  done
  if [ $ended -eq 0 ]; then
    echo "$what: the process did not end"; cat "$dir/err"; status=1
    kill -KILL "$pid" 2>/dev/null || true
  fi
  code=0
  wait "$pid" 2>/dev/null || code=$?
  if [ "$ending" = self ] && [ $code -ne 0 ]; then
    echo "$what: the process ended with status $code"; cat "$dir/err"; status=1
  fi
  running=
  left=$(find /tmp -maxdepth 1 -name "zv-runtime-$pid-*")
  if [ -n "$left" ]; then
    echo "$what: its runtime folder was left: $(find "$left" | tr '\n' ' ')"; status=1
    rm -rf "$left"
  fi
done

for folder in .cache/.flatpak .cache/webkitgtk; do
  if [ -e "$home/$folder" ]; then
    echo "$starts starts left in the home's $folder: $(find "$home/$folder" -mindepth 1 | wc -l) entries"
    find "$home/$folder" -mindepth 1 | sed "s|^$home/|  ~/|" | head -n 12
    status=1
  fi
done
[ $status -eq 0 ] && echo "$starts starts with no runtime folder left nothing in the home or in /tmp: ok"
exit $status
