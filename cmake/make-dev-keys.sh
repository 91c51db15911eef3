#!/bin/sh
# Throw-away keys and certificates for demo and test builds; made once per build folder, never committed.
set -eu
dir=$1
cd "$dir"
[ -f done ] && exit 0

hex() { od -An -v -tx1 | tr -d ' \n'; }
for k in a b; do
  openssl genpkey -algorithm ed25519 -out manifest-$k.pem 2>/dev/null
  openssl pkey -in manifest-$k.pem -pubout -outform DER | tail -c 32 | hex > manifest-$k.pub.hex
  openssl pkey -in manifest-$k.pem -outform DER | tail -c 32 | hex > manifest-$k.seed.hex
done

hosts="DNS:zevaudio.example,DNS:dl1.zevaudio.example,DNS:dl2.zevaudio.example,DNS:elsewhere.example,DNS:localhost,IP:127.0.0.1"
mkca() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
    -keyout "$1-key.pem" -out "$1.pem" -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
mkcert() {
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1-key.pem" -out "$1.csr" \
    -subj "/CN=zevaudio.example" 2>/dev/null
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$hosts" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2-key.pem" -CAcreateserial -days 3650 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
mkca ca "ZEV VAND development CA"
mkcert server ca
mkca other-ca "Some other CA"
mkcert other-server other-ca
touch done
