#!/usr/bin/env bash
# Runs a program in a display of its own (Xvfb, 1600 x 900 x 24) with a session bus of its own, so window
# tests neither need a desktop nor meet another test's application.
# The web process sandbox stays on; only where this machine offers no user namespaces (some containers)
# is it turned off, and then this says so.
set -euo pipefail
if ! unshare --user --map-root-user true 2>/dev/null; then
  echo "run-under-xvfb: no user namespaces here; running the web process without its sandbox" >&2
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x900x24" "$@"
