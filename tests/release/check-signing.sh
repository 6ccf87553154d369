#!/usr/bin/env bash
# Signing of the package's binaries, with a throwaway certificate that this test makes:
#   check-signing.sh ZIP VERSION SCRATCH
# Without a signer scripts/sign-binaries changes no file. With a PKCS#12 file and its
# password file it signs every DLL and program, each signature checks against the
# certificate, and nothing else changed: each signed file is the unsigned one but for
# the PE checksum, the certificate table's directory entry and the table appended behind
# the padding to 8 bytes. The other files stay as they were.
set -uo pipefail
zip=$1 version=$2 scratch=$3
here=$(cd "$(dirname "$0")" && pwd)
sign=$here/../../scripts/sign-binaries
fail=0
bad() { echo "$*"; fail=1; }

rm -rf "$scratch"
mkdir -p "$scratch/keys"
unzip -q "$zip" -d "$scratch/unsigned" || exit 1
top=zeded4ed-$version

# No signer: nothing changes.
cp -a "$scratch/unsigned" "$scratch/untouched"
env -u ZED_SIGN_PKCS12 -u ZED_SIGN_PKCS11_MODULE "$sign" "$scratch/untouched/$top" >/dev/null || bad "sign-binaries without a signer failed"
diff -r "$scratch/unsigned" "$scratch/untouched" >/dev/null || bad "sign-binaries without a signer changed files"

# A throwaway code-signing certificate, its key in a PKCS#12 file with a password.
keys=$scratch/keys
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keys/key.pem" -out "$keys/cert.pem" -days 2 \
  -subj "/CN=zeded4ed signing test" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1 || { echo "openssl cannot make a certificate"; exit 1; }
printf 'throwaway-%s\n' "$RANDOM$RANDOM" >"$keys/password"
openssl pkcs12 -export -out "$keys/signer.p12" -inkey "$keys/key.pem" -in "$keys/cert.pem" \
  -passout "file:$keys/password" >/dev/null 2>&1 || { echo "openssl cannot make the PKCS#12 file"; exit 1; }

cp -a "$scratch/unsigned" "$scratch/signed"
said=$(ZED_SIGN_PKCS12=$keys/signer.p12 ZED_SIGN_PASSWORD_FILE=$keys/password "$sign" "$scratch/signed/$top") ||
  { echo "$said"; bad "sign-binaries failed"; }

count=0
while IFS= read -r rel; do
  before=$scratch/unsigned/$top/$rel after=$scratch/signed/$top/$rel
  case "$rel" in
  *.dll | *.exe)
    count=$((count + 1))
    osslsigncode verify -in "$after" -CAfile "$keys/cert.pem" >"$scratch/verify.log" 2>&1 ||
      { cat "$scratch/verify.log"; bad "$rel: the signature does not check"; }
    python3 - "$before" "$after" <<'PY' || bad "$rel: the signed file differs from the unsigned one beyond the signature"
import struct, sys
a = open(sys.argv[1], "rb").read()
b = open(sys.argv[2], "rb").read()
pe = struct.unpack_from("<I", a, 0x3C)[0]
magic = struct.unpack_from("<H", a, pe + 24)[0]
checksum = pe + 24 + 64
security = pe + 24 + (96 if magic == 0x10B else 112) + 4 * 8
offset, size = struct.unpack_from("<II", b, security)
same = lambda lo, hi: a[lo:hi] == b[lo:hi]
ok = (struct.unpack_from("<II", a, security) == (0, 0) and offset >= len(a) and offset - len(a) < 8 and
      offset % 8 == 0 and offset + size == len(b) and set(b[len(a):offset]) <= {0} and
      same(0, checksum) and same(checksum + 4, security) and same(security + 8, len(a)))
sys.exit(0 if ok else 1)
PY
    ;;
  *) cmp -s "$before" "$after" || bad "$rel changed, but is no program" ;;
  esac
done < <(cd "$scratch/unsigned/$top" && find . -type f | sed 's|^\./||' | sort)
[ "$said" = "sign: signed $count files" ] || bad "sign-binaries says: $said (for $count programs)"
[ $count -gt 0 ] || bad "no DLL or program in the package"

rm -rf "$keys"
[ $fail -eq 0 ] && echo "$count DLLs and programs signed and checked; nothing else in them, and no other file, changed"
exit $fail
