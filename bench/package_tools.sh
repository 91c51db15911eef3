#!/bin/sh
# pkgutil --check-signature and spctl on a 1 GiB signed, notarised, stapled package against
# `openssl dgst -sha256` of the same file in the same run (the package in the page cache for all three, so
# the figures compare hashing work, not the disk). Goal: each tool reads the package once, at the speed of
# the CPU's SHA instructions (at most 1.15 times openssl's time).
# Usage: bench/package_tools.sh [build folder] [rounds]      (not part of the tests: it writes 2 GiB)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-3}
bin="$build/pkgtools/bin"
pki="$build/devkeys/pki"
for t in pkgutil spctl zev-pkgbuild; do
  [ -x "$bin/$t" ] || { echo "package_tools.sh: build the package tools first ($bin/$t)" >&2; exit 2; }
done

work=$(mktemp -d "$PWD/$build/bench-package.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/tree/Applications/ZEV Big.app/Contents/MacOS" "$work/root"
openssl rand -out "$work/tree/Applications/ZEV Big.app/Contents/MacOS/big" $((1024 * 1024 * 1024 - 4096))
# Stored, not deflated: the payload stays 1 GiB and building it does not dominate the run.
"$bin/zev-pkgbuild" --root "$work/tree" --identifier com.zevaudio.pkg.big --version 1.0.0 --compression 0 \
  --sign "$pki/installer.pem" "$pki/installer-key.pem" --chain "$pki/developer-id-ca.pem" \
  --notarise "$pki/notary-key.pem" --staple "$work/big.pkg"
rm -rf "$work/tree"
size=$(stat -c %s "$work/big.pkg")

now() { date +%s.%N; }
timed() {  # command... -> seconds
  t0=$(now)
  "$@" >/dev/null 2>&1 || { echo "package_tools.sh: $* failed" >&2; exit 1; }
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}
best() { sort -n | head -1; }

cat "$work/big.pkg" >/dev/null  # into the page cache
: >"$work/openssl" ; : >"$work/pkgutil" ; : >"$work/spctl"
i=0
while [ $i -lt "$rounds" ]; do
  timed openssl dgst -sha256 "$work/big.pkg" >>"$work/openssl"
  timed "$bin/pkgutil" --check-signature "$work/big.pkg" >>"$work/pkgutil"
  timed "$bin/spctl" --root "$work/root" -a -vv -t install "$work/big.pkg" >>"$work/spctl"
  i=$((i + 1))
done
o=$(best <"$work/openssl"); p=$(best <"$work/pkgutil"); s=$(best <"$work/spctl")
printf 'package: %d bytes, best of %d rounds\n' "$size" "$rounds"
row() {  # name seconds
  awk -v n="$1" -v t="$2" -v o="$o" -v z="$size" 'BEGIN { printf "%-28s %7.3f s  %6.0f MB/s  %.2fx\n", n, t, z / t / 1e6, t / o }'
}
row "openssl dgst -sha256" "$o"
row "pkgutil --check-signature" "$p"
row "spctl -a -vv -t install" "$s"
