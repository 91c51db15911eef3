#!/bin/sh
# Names each test that the last ctest run skipped, with the reason it gave: ctest's own summary shows the
# names alone, and the reasons only in its log. A GoogleTest skip gives its message after the "Skipped"
# line; a script's skip (exit status 77) says why in its last line that speaks of skipping.
# Usage: tests/support/skipped-tests.sh <build folder> <ctest's console output, as written by its -O option>
set -eu
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] && [ -f "$2" ] || exit 0
sed -n 's/^[[:space:]]*[0-9][0-9]* - \([^ ]*\) (Skipped)$/\1/p' "$2" >"$2.skipped"
[ -s "$2.skipped" ] || { rm -f "$2.skipped"; exit 0; }
echo "Skipped, with the reason each gave:"
awk '
  FNR == NR { skipped[$0] = 1; next }
  /^[0-9]+\/[0-9]+ Testing: / { name = $3; n = 0; reading = 0; next }
  $0 == "Output:" { reading = 1; getline; next }
  $0 == "<end of output>" {
    reading = 0
    if (!(name in skipped)) next
    reason = ""
    for (i = 1; i <= n; ++i) {
      if (out[i] ~ /: Skipped$/) {
        for (j = i + 1; j <= n && out[j] != "" && out[j] !~ /^\[  SKIPPED \]/; ++j) reason = reason (reason == "" ? "" : " ") out[j]
        break
      }
    }
    if (reason == "") for (i = n; i >= 1; --i) if (tolower(out[i]) ~ /skip/) { reason = out[i]; break }
    if (reason == "") for (i = n; i >= 1; --i) if (out[i] != "") { reason = out[i]; break }
    printf "  %s: %s\n", name, reason == "" ? "(it gave no reason)" : reason
    next
  }
  reading { out[++n] = $0 }
' "$2.skipped" "$log"
rm -f "$2.skipped"
