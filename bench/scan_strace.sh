#!/bin/sh
# Counts the file-system calls of one installed-plug-in scan with strace: exactly one status read without
# following links per file entry, at most one Info.plist open per file entry, and no folder listing.
# Usage: bench/scan_strace.sh [path to the bench_catalogue_view program]
set -eu
cd "$(dirname "$0")/.."
bin=${1:-}
if [ -z "$bin" ]; then
  bin=$(ls -t build*/bench/bench_catalogue_view 2>/dev/null | head -n 1 || true)
fi
if [ -z "$bin" ] || [ ! -x "$bin" ]; then
  echo "scan_strace: build the bench_catalogue_view program first (or pass its path)" >&2
  exit 2
fi
command -v strace >/dev/null || { echo "scan_strace: strace is not installed" >&2; exit 2; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
strace -f -qq -s 256 -o "$log" "$bin" --benchmark_filter='^BM_CatalogScanMarked' >/dev/null 2>&1

awk '
  /zv-scan-begin/ { if (!seen) { on = 1; seen = 1; match($0, /zv-scan-begin [0-9]+/);
                     entries = substr($0, RSTART + 14, RLENGTH - 14) + 0 }; next }
  /zv-scan-end/   { on = 0; next }
  !on { next }
  { calls++ }
  /(newfstatat|fstatat64)\(AT_FDCWD, .*AT_SYMLINK_NOFOLLOW/ || /[^f]lstat(64)?\(/ { lstat++ ; next }
  /statx\(.*AT_SYMLINK_NOFOLLOW/ { lstat++ ; next }
  /open(at)?\(.*Info\.plist/ { plist++ ; next }
  /getdents|O_DIRECTORY|opendir/ { walks++ ; next }
  /(newfstatat|fstatat64|statx)\(AT_FDCWD|[^lf]stat(64)?\(/ { followed++ ; next }
  /readlink|access\(|faccessat/ { followed++ ; next }
  END {
    printf "file entries: %d\nlstat calls: %d\nInfo.plist opens: %d\nfolder listings: %d\nstatus reads that follow links: %d\nsystem calls in all: %d\n",
           entries, lstat, plist, walks, followed, calls
    ok = (entries > 0 && lstat == entries && plist <= entries && walks == 0 && followed == 0)
    print (ok ? "PASS" : "FAIL")
    exit (ok ? 0 : 1)
  }
' "$log"
