#!/usr/bin/env bash
# tests/SignedCopy.sh EXE WORK_DIR
# Signs a copy of EXE the way a publisher would (scripts/sign-windows, a
# throw-away certificate made here) and checks that the signature verifies
# against that certificate, that the unsigned exe has none, and that signing
# left what the exe shows of itself as it was.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exe="$1" work="$2"
rm -rf "$work"
mkdir -p "$work"
"$root/tests/fixtures/make-signing-cert" "$work"
cp "$exe" "$work/pimzu_l.exe"
"$root/scripts/sign-windows" --name "pimzu test" "$work/cert.pem" "$work/key.pem" "$work/pimzu_l.exe"
if osslsigncode verify -CAfile "$work/cert.pem" -in "$exe" >"$work/unsigned.log" 2>&1; then
  echo "the unsigned exe verifies:" && cat "$work/unsigned.log" && exit 1
fi
if ! osslsigncode verify -CAfile "$work/cert.pem" -in "$work/pimzu_l.exe" >"$work/verify.log" 2>&1; then
  echo "the signed copy does not verify:" && cat "$work/verify.log" && exit 1
fi
grep -E "Signature verification: ok|Succeeded" "$work/verify.log"
python3 "$root/scripts/exe-info" "$exe" > "$work/before.txt"
python3 "$root/scripts/exe-info" "$work/pimzu_l.exe" > "$work/after.txt"
diff <(tail -n +2 "$work/before.txt") <(tail -n +2 "$work/after.txt")
echo "signed, verified, and it shows the same of itself"
