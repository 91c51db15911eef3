#!/bin/sh
# The platform's trust anchor and the signing identities of demo and test builds: throw-away keys made once
# per build folder and never committed. Production builds take only the anchor certificate and the notary's
# public key as settings.
#
#   platform-root            the platform's root, the only anchor the package and code checks trust
#   developer-id-ca          the developer-ID authority, marked with the authority marker
#   installer, application   "Developer ID Installer/Application: ZEV Audio (TEAM)", team id as the OU, each
#                            with its own marker
#   notary-key / notary.pub  the platform notary's key, which signs notarisation tickets
#   test/                    identities the checks must refuse: another team, self-signed, expired, not yet
#                            valid, without the marker, leaves whose key may not sign (key agreement only,
#                            TLS server only, a CA), and a whole chain under a root of someone else's
#
# Usage: make-dev-pki.sh DIR TEAM_ID MARKER_ARC
set -eu
dir=$1
team=$2
arc=$3
stamp="$team $arc v2"
if [ -f "$dir/done" ] && [ "$(cat "$dir/done")" = "$stamp" ]; then
  exit 0
fi
rm -rf "$dir"
mkdir -p "$dir/test" "$dir/ca"
cd "$dir"

authority_marker=$arc.1.1
installer_marker=$arc.1.2
application_marker=$arc.1.3

newkey() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

# One small CA database per issuer, so that leaves can carry dates in the past (the expired identity).
cat > ca/ca.cnf <<EOF
[ ca ]
default_ca = issuer
[ issuer ]
database = \$ENV::ZV_CA_DB/index.txt
serial = \$ENV::ZV_CA_DB/serial
new_certs_dir = \$ENV::ZV_CA_DB
default_md = sha256
policy = anything
unique_subject = no
preserve = yes
copy_extensions = none
email_in_dn = no
[ anything ]
organizationName = optional
organizationalUnitName = optional
commonName = supplied
[ root ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ authority ]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
$authority_marker = ASN1:NULL
[ authority_unmarked ]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ installer ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
$installer_marker = ASN1:NULL
[ application ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
$application_marker = ASN1:NULL
[ key_agreement ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,keyAgreement
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
$installer_marker = ASN1:NULL
[ tls_server ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
$installer_marker = ASN1:NULL
[ ca_leaf ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,digitalSignature,keyCertSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
$installer_marker = ASN1:NULL
[ unmarked ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ req ]
distinguished_name = dn
[ dn ]
EOF

# root NAME SUBJECT
root() {
  newkey "$1-key.pem"
  mkdir -p "ca/$1"
  : > "ca/$1/index.txt"
  echo 1000 > "ca/$1/serial"
  ZV_CA_DB="ca/$1" openssl req -config ca/ca.cnf -new -key "$1-key.pem" -subj "$2" -out "ca/$1/self.csr"
  ZV_CA_DB="ca/$1" openssl ca -batch -notext -config ca/ca.cnf -selfsign -keyfile "$1-key.pem" \
    -extensions root -days 7300 -in "ca/$1/self.csr" -out "$1.pem" 2>/dev/null
}

# issue NAME ISSUER EXTENSIONS SUBJECT [START END]
issue() {
  newkey "$1-key.pem"
  ZV_CA_DB="ca/$2" openssl req -config ca/ca.cnf -new -key "$1-key.pem" -subj "$4" -out "$1.csr"
  if [ $# -ge 6 ]; then
    dates="-startdate $5 -enddate $6"
  else
    dates="-days 3650"
  fi
  # shellcheck disable=SC2086
  ZV_CA_DB="ca/$2" openssl ca -batch -notext -config ca/ca.cnf -cert "$2.pem" -keyfile "$2-key.pem" \
    -extensions "$3" $dates -in "$1.csr" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr"
  case $3 in authority*)
    mkdir -p "ca/$1"
    : > "ca/$1/index.txt"
    echo 2000 > "ca/$1/serial"
  esac
}

root platform-root "/O=Platform/CN=Platform Root CA"
issue developer-id-ca platform-root authority \
  "/O=Platform/OU=Platform Certification Authority/CN=Developer ID Certification Authority"
issue installer developer-id-ca installer "/O=ZEV Audio/OU=$team/CN=Developer ID Installer: ZEV Audio ($team)"
issue application developer-id-ca application "/O=ZEV Audio/OU=$team/CN=Developer ID Application: ZEV Audio ($team)"

newkey notary-key.pem
openssl pkey -in notary-key.pem -pubout -out notary.pub.pem

# Identities the checks must refuse.
cd test
ln -s ../ca ca
ln -s ../developer-id-ca.pem developer-id-ca.pem
ln -s ../developer-id-ca-key.pem developer-id-ca-key.pem
issue other-team developer-id-ca installer "/O=Other Maker/OU=OTHER12345/CN=Developer ID Installer: Other Maker (OTHER12345)"
issue expired developer-id-ca installer "/O=ZEV Audio/OU=$team/CN=Developer ID Installer: ZEV Audio ($team)" \
  20200101000000Z 20210101000000Z
issue not-yet-valid developer-id-ca installer "/O=ZEV Audio/OU=$team/CN=Developer ID Installer: ZEV Audio ($team)" \
  20900101000000Z 20910101000000Z
for purpose in key-agreement tls-server ca-leaf; do
  issue "$purpose" developer-id-ca "$(echo "$purpose" | tr - _)" \
    "/O=ZEV Audio/OU=$team/CN=Developer ID Installer: ZEV Audio ($team)"
done
issue no-marker developer-id-ca unmarked "/O=ZEV Audio/OU=$team/CN=Developer ID Installer: ZEV Audio ($team)"
# Self-signed, with every marker a genuine identity carries.
newkey self-signed-key.pem
ZV_CA_DB=. openssl req -x509 -config ../ca/ca.cnf -new -key self-signed-key.pem -days 3650 -extensions installer \
  -subj "/O=ZEV Audio/OU=$team/CN=Developer ID Installer: ZEV Audio ($team)" -out self-signed.pem 2>/dev/null
# Someone else's root with an authority and a leaf that copy the genuine ones name for name.
rm ca
mkdir ca
cp ../ca/ca.cnf ca/
root foreign-root "/O=Platform/CN=Platform Root CA"
issue foreign-ca foreign-root authority \
  "/O=Platform/OU=Platform Certification Authority/CN=Developer ID Certification Authority"
issue foreign foreign-ca installer "/O=ZEV Audio/OU=$team/CN=Developer ID Installer: ZEV Audio ($team)"
# An authority under the genuine root that lacks the authority marker.
cd ..
issue unmarked-ca platform-root authority_unmarked \
  "/O=Platform/OU=Platform Certification Authority/CN=Developer ID Certification Authority"
issue unmarked-ca-leaf unmarked-ca installer "/O=ZEV Audio/OU=$team/CN=Developer ID Installer: ZEV Audio ($team)"
mv unmarked-ca.pem unmarked-ca-key.pem unmarked-ca-leaf.pem unmarked-ca-leaf-key.pem test/
rm -f test/developer-id-ca.pem test/developer-id-ca-key.pem

echo "$stamp" > done
