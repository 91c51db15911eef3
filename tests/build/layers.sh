#!/bin/sh
# Holds every `#include "..."` of the layered folders against the table of what each layer may use, so
# that an include pointing the wrong way fails the test run. Usage: tests/build/layers.sh <source folder>
set -eu
cd "${1:-$(dirname "$0")/../..}"

# layer (the most specific folder prefix wins) and the folders its files may include from.
table='
base                  base
catalogue/manifest    base catalogue/manifest
install/sigcheck      base install/sigcheck platform/process
platform/webview      base platform/webview
platform/codesign     base platform/codesign platform/ipc
platform/launcher     base platform/launcher platform/ipc
platform              base platform/SAME
catalogue/manuals     base catalogue platform install/download install/ok_message
catalogue             base catalogue platform
install               base install platform catalogue/manifest
account               base account platform catalogue/manifest
helper                base catalogue/manifest install/sigcheck helper platform/ipc platform/codesign platform/process platform/launcher platform/service platform/registration
'

git ls-files 'base/*' 'catalogue/*' 'install/*' 'platform/*' 'account/*' 'helper/*' | grep -E '\.(cpp|h)$' |
while IFS= read -r file; do
  grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed 's/^\([0-9]*\):.*"\(.*\)".*/\1 \2/' |
  while read -r line inc; do printf '%s %s %s\n' "$file" "$line" "$inc"; done
done | awk -v table="$table" '
  BEGIN {
    n = split(table, rows, "\n")
    for (i = 1; i <= n; ++i) {
      if (split(rows[i], f, " ") < 1) continue
      layers[++count] = f[1]; allowed[f[1]] = rows[i]
    }
  }
  # The layer of a file: the longest table prefix it starts with ("catalogue/manuals" matches the file
  # catalogue/manuals.h as well as a folder).
  function layer_of(path,   i, best) {
    best = ""
    for (i = 1; i <= count; ++i) {
      if ((index(path, layers[i] "/") == 1 || index(path, layers[i] ".") == 1) && length(layers[i]) > length(best)) best = layers[i]
    }
    return best
  }
  {
    file = $1; line = $2; inc = $3
    layer = layer_of(file)
    if (layer == "") next
    split(allowed[layer], may, " ")
    # platform/SAME: a platform layer may use its own folder only.
    split(file, parts, "/"); same = parts[1] "/" parts[2]
    ok = 0
    for (k = 2; k in may; ++k) {
      target = may[k] == "platform/SAME" ? same : may[k]
      if (index(inc, target "/") == 1 || index(inc, target ".") == 1) { ok = 1; break }
    }
    if (!ok) { printf "%s:%s: the %s layer may not include \"%s\"\n", file, line, layer, inc; bad = 1 }
  }
  END { exit bad }
'
echo "every include keeps to its layer"

# The page's modules and their tiers: a script of its own, run from here so that one test holds both.
sh tests/build/page_layers.sh .
