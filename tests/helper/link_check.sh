#!/bin/sh
# The helper runs as root: it must carry no library and no code beyond the manifest reader, the package
# checks, the base layer, its platform layers and its own. Fails on a shared library of the window, web,
# HTTP or keyring stacks, and on any function of the application's own code.
set -eu
bin=$1
needed=$(readelf -d "$bin" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
bad=$(printf '%s\n' "$needed" | grep -E '^lib(gtk|gdk|webkit|javascriptcore|soup|curl|secret|glib|gio|gobject|nghttp|ssl)' || true)
if [ -n "$bad" ]; then
  echo "the helper links: $bad"
  exit 1
fi
code=$(nm -C --defined-only "$bin" | grep -E ' zv::(app|account|catalogue|install|http|webview|keychain|registration)::' || true)
if [ -n "$code" ]; then
  echo "the helper carries application code:"
  printf '%s\n' "$code" | head -20
  exit 1
fi
echo "links: $(printf '%s ' $needed)"
