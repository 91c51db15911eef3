#!/bin/sh
# Signs a bundle: writes Contents/_CodeSignature/CodeDirectory (identifier, team id, flags, SHA-256 of the
# executable and of Contents/Info.plist) and CodeSignature, a detached CMS signature over it by CERT/KEY
# that carries the issuing authority CHAIN.
# Usage: sign-bundle.sh CONTENTS EXECUTABLE IDENTIFIER TEAM FLAGS CERT KEY CHAIN
set -eu
contents=$1 exe=$2 identifier=$3 team=$4 flags=$5 cert=$6 key=$7 chain=$8
sha() { openssl dgst -sha256 -r "$1" | cut -d' ' -f1; }
mkdir -p "$contents/_CodeSignature"
dir="$contents/_CodeSignature/CodeDirectory"
printf 'code-directory 1\nidentifier %s\nteam-id %s\nflags %s\nexecutable %s\nexecutable-sha256 %s\ninfo-plist-sha256 %s\n' \
  "$identifier" "$team" "$flags" "$exe" "$(sha "$contents/$exe")" "$(sha "$contents/Info.plist")" > "$dir"
openssl cms -sign -binary -nosmimecap -md sha256 -outform DER -in "$dir" -signer "$cert" -inkey "$key" \
  -certfile "$chain" -out "$contents/_CodeSignature/CodeSignature"
