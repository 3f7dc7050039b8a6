#!/usr/bin/env bash
# Makes a throw-away certificate authority and one server certificate for the
# test hosts. The CA is trusted only inside a test sandbox (see sandbox-run).
# Usage: make-pki.sh DIR HOST...
set -euo pipefail
dir=$1; shift
mkdir -p "$dir"
exec 9>"$dir/.lock"
flock 9
[ -s "$dir/server.pem" ] && exit 0

san="DNS:localhost,IP:127.0.0.1"
for h in "$@"; do san="$san,DNS:$h"; done

openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Lumra test CA" \
  -keyout "$dir/ca.key" -out "$dir/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=${1:-localhost}" \
  -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" >"$dir/ext.cnf"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
  -days 30 -extfile "$dir/ext.cnf" -out "$dir/server.pem.tmp" 2>/dev/null
mv "$dir/server.pem.tmp" "$dir/server.pem"
