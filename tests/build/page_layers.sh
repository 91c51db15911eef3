#!/bin/sh
# The page's modules in three tiers, as the C++ has its layers. Below: the bridge, the state (whose
# `change` functions are the only ones that write it), the facts and the DOM helpers. Above them the
# views, which read the state and draw and never call the bridge or change the state. On top the
# controllers, which call the bridge, change the state and ask the views to draw. app.js only wires
# events. Fails on an import that points the wrong way, a module missing from the table, an import
# cycle, or a bridge whose commands and argument keys differ from app/command_table.h.
# Usage: tests/build/page_layers.sh <source folder>
set -eu
cd "${1:-$(dirname "$0")/../..}"

# module tier, and the modules of lower tiers it may not import (besides every module of a higher tier).
table='
bridge    0
dom       0
facts     0
state     0
toast     1  bridge
account   1  bridge
rack      1  bridge
sheet     1  bridge
flight    1  bridge
grid      1  bridge
settings  1  bridge
stage     1  bridge
actions   2
shell     2
app       3
'

for f in frontend/*.js; do
  # An import may span lines: each is joined into one first.
  awk '/^import / { s = $0; while (s !~ /from .*;$/ && (getline l) > 0) s = s " " l; print s }' "$f" |
  sed -n "s/^import \(.*\) from '\.\/\([a-z_]*\)\.js';\$/\2 \1/p" | while read -r to names; do
    printf '%s %s %s\n' "$(basename "$f" .js)" "$to" "$names"
  done
  # A module nobody imports still has to be placed.
  printf '%s - -\n' "$(basename "$f" .js)"
done | awk -v table="$table" '
  BEGIN {
    n = split(table, rows, "\n")
    for (i = 1; i <= n; ++i) {
      if (split(rows[i], f, " ") < 2) continue
      tier[f[1]] = f[2] + 0
      for (k = 3; k in f; ++k) barred[f[1] " " f[k]] = 1
    }
  }
  {
    from = $1; to = $2
    if (!(from in tier)) { printf "frontend/%s.js: not in the page'"'"'s table of tiers\n", from; bad = 1; next }
    if (to == "-") next
    if (!(to in tier)) { printf "frontend/%s.js imports %s.js, which is not in the table of tiers\n", from, to; bad = 1; next }
    if (tier[to] > tier[from] || (tier[to] == 0 && tier[from] == 0 && to == "bridge") || (from " " to) in barred) {
      printf "frontend/%s.js (tier %d) may not import %s.js (tier %d)\n", from, tier[from], to, tier[to]; bad = 1
    }
    # Only the controllers and the entry change the state.
    if (to == "state" && tier[from] < 2 && $0 ~ /[{ ,]change[ ,}]/) {
      printf "frontend/%s.js may not change the state: only the controllers import its change functions\n", from; bad = 1
    }
    edge[from] = edge[from] " " to
    node[from] = 1; node[to] = 1
  }
  # Depth-first search for a cycle among all imports, the tiers aside.
  function visit(m,   list, k, c) {
    state[m] = 1; path[++depth] = m
    split(edge[m], list, " ")
    for (k in list) {
      c = list[k]
      if (state[c] == 1) {
        s = c; for (j = depth; j >= 1 && path[j] != c; --j) s = path[j] " -> " s
        printf "import cycle: %s -> %s\n", c, s; bad = 1
      } else if (state[c] == 0) visit(c)
    }
    state[m] = 2; --depth
  }
  END {
    for (m in node) state[m] = 0
    for (m in node) if (state[m] == 0) visit(m)
    exit bad
  }
' || failed=1

# The bridge's commands with their argument keys, against the application's table of commands.
bridge=$(sed -n "s/.*invoke('\([a-z_]*\)'\(, { \([a-z, ]*\) }\)\{0,1\}).*/\1 \3/p" frontend/bridge.js | tr -d ',' | sed 's/ *$//' | sort)
table=$(sed -n 's/^ *X(\([a-z_]*\), [A-Za-z]*, [A-Za-z]*\(.*\)) *\\\{0,1\}$/\1 \2/p' app/command_table.h |
  sed 's/[",]//g; s/  */ /g; s/ $//' | sort)
if [ "$bridge" != "$table" ]; then
  echo "frontend/bridge.js and app/command_table.h name different commands or argument keys:"
  { printf '%s\n' "$table" | sed 's/^/T /'; printf '%s\n' "$bridge" | sed 's/^/B /'; } | awk '
    { key = substr($0, 3); seen[key] = seen[key] $1 }
    END { for (k in seen) if (seen[k] == "T") print "  only in the table: " k; else if (seen[k] == "B") print "  only in the bridge: " k }'
  failed=1
fi
[ -z "${failed:-}" ] || exit 1
echo "every page import keeps to its tier, with no cycle; the bridge names the application's commands"
