#!/usr/bin/env bash
# Makes the test certificate authority and a server certificate for 127.0.0.1 / localhost
# that it signs. Run once; the outputs are committed so that every machine trusts the same CA.
# Test material only: the private keys are public and must never be trusted outside tests.
set -euo pipefail
cd "$(dirname "$0")"

days=36500   # long enough that the tests never meet an expired certificate

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$days" \
  -keyout ca.key -out ca.pem -subj "/O=KELMOR test/CN=KELMOR test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -addext "subjectKeyIdentifier=hash"

openssl req -newkey rsa:2048 -nodes -sha256 \
  -keyout server.key -out server.csr -subj "/O=KELMOR test/CN=127.0.0.1"

cat > server.ext <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EXT

openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -sha256 \
  -days "$days" -extfile server.ext -out server.pem

# The CA key is not kept: nothing else is ever signed with this CA.
rm -f server.csr server.ext ca.srl ca.key
