#!/bin/sh
# Holds every `#include "..."` of the C++ sources against the table of what each layer may use, so that an
# include pointing the wrong way fails the test run. Every C++ file must fall in a layer of the table and
# every folder the table names must exist, so the table keeps up as folders come and go.
# Usage: tests/build/layers.sh <source folder>
set -eu
cd "${1:-$(dirname "$0")/../..}"

# layer (the most specific folder wins) and the folders its files may include from. The helper's row is
# what it links; `platform/SAME`: a platform folder may use its own folder only; `!folder`: never that
# folder, though a wider one of the row holds it. The helper and everything it links never read JSON.
# platform/webview/gtk is the toolkit's side of the webview: besides its own files, only the webview's
# testing layer and the webview's tests include it, so the application reaches a window through
# platform/webview/webview.h alone.
table='
base                      !base/json base
base/json                 base
catalogue/manifest        !base/json base catalogue/manifest
install/sigcheck          !base/json base install/sigcheck platform/process
platform/webview          !platform/webview/gtk base platform/webview
platform/webview/gtk      base platform/webview
platform/webview/testing  base platform/webview
platform/codesign         !base/json base platform/codesign platform/ipc
platform/launcher         !base/json base platform/launcher platform/ipc
platform/registration     base platform/registration platform/process
platform                  !base/json base platform/SAME
catalogue                 !platform/webview/gtk base catalogue platform
install                   !platform/webview/gtk base install platform catalogue/manifest
account                   !platform/webview/gtk base account platform catalogue/manifest
helper                    !base/json base catalogue/manifest install/sigcheck helper platform/ipc platform/codesign platform/process
pkgtools                  base install/sigcheck pkgtools
devsite                   !platform/webview/gtk base catalogue/manifest account platform pkgtools devsite
app                       !platform/webview/gtk base catalogue install account platform app
bench                     !platform/webview/gtk base catalogue install helper platform devsite bench
tests                     !platform/webview/gtk base catalogue install account platform helper app pkgtools devsite tests
tests/platform/webview    base platform/webview tests
'

missing=$(printf '%s\n' "$table" | tr -s ' ' '\n' | sed 's/^!//' | grep -v -e '^$' -e '^platform/SAME$' | sort -u |
  while IFS= read -r folder; do [ -d "$folder" ] || printf ' %s' "$folder"; done)
if [ -n "$missing" ]; then
  echo "the layer table names folders that do not exist:$missing"
  exit 1
fi

# Each include is judged by the path it reaches: a name found beside the including file is that file (the
# compiler looks there first), anything else is relative to the source root. One grep and one awk over the
# whole list keep this quick.
files=$(git ls-files '*.cpp' '*.h')
{
  printf '%s\n' "$files" | sed 's/^/FILE /'
  printf '%s\n' "$files" | tr '\n' '\0' | xargs -0 grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' || true
} | awk -v table="$table" '
  BEGIN {
    n = split(table, rows, "\n")
    for (i = 1; i <= n; ++i) {
      if (split(rows[i], f, " ") < 1) continue
      layers[++count] = f[1]; allowed[f[1]] = rows[i]
    }
  }
  # "a/b/../c.h" as "a/c.h".
  function normal(path,   n, p, i, out, k) {
    n = split(path, p, "/"); k = 0
    for (i = 1; i <= n; ++i) {
      if (p[i] == "..") { if (k > 0) --k } else if (p[i] != ".") out[++k] = p[i]
    }
    path = out[1]
    for (i = 2; i <= k; ++i) path = path "/" out[i]
    return path
  }
  function layer_of(path,   i, best) {
    best = ""
    for (i = 1; i <= count; ++i) {
      if (index(path, layers[i] "/") == 1 && length(layers[i]) > length(best)) best = layers[i]
    }
    return best
  }
  $1 == "FILE" { tracked[$2] = 1; if (layer_of($2) == "") { printf "%s: no layer of the table holds this file\n", $2; bad = 1 }; next }
  {
    split($0, colon, ":"); file = colon[1]; line = colon[2]
    inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*$/, "", inc)
    dir = file; sub(/\/[^\/]*$/, "", dir)
    if ((dir "/" inc) in tracked || normal(dir "/" inc) in tracked) inc = normal(dir "/" inc)
    layer = layer_of(file)
    if (layer == "") next
    split(allowed[layer], may, " ")
    split(file, parts, "/"); same = parts[1] "/" parts[2]
    ok = 0
    for (k = 2; k in may; ++k) {
      if (substr(may[k], 1, 1) == "!") {
        if (index(inc, substr(may[k], 2) "/") == 1) break
        continue
      }
      target = may[k] == "platform/SAME" ? same : may[k]
      if (index(inc, target "/") == 1) { ok = 1; break }
    }
    if (!ok) { printf "%s:%s: the %s layer may not include \"%s\"\n", file, line, layer, inc; bad = 1 }
  }
  END { exit bad }
'

# The webview's neutral files say what the page may ask of any engine; GLib, GTK and WebKit stay in gtk/, so
# that another engine's files can take its place.
toolkit=$(git ls-files 'platform/webview/*.cpp' 'platform/webview/*.h' | grep -v '^platform/webview/[^/]*/' |
  tr '\n' '\0' | xargs -0 grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*<\(glib\|gio\|gobject\|gtk\|gdk\|webkit\|jsc\|JavaScriptCore\|libsoup\)[^>]*>' || true)
if [ -n "$toolkit" ]; then
  printf '%s: a neutral webview file may not include the toolkit\n' "$toolkit"
  exit 1
fi
echo "every include keeps to its layer"

# The page's modules and their tiers: a script of its own, run from here so that one test holds both.
sh tests/build/page_layers.sh .
