#!/usr/bin/env bash
# Checks that the English translation covers every text of the code: the texts gathered afresh
# into a copy of res/translations/wardex_en.ts leave nothing unfinished and nothing changed.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
TMP=$(mktemp -d /tmp/wardex-ts.XXXXXX)
trap 'rm -rf "$TMP"' EXIT
cp "$SRC/res/translations/wardex_en.ts" "$TMP/wardex_en.ts"
bash "$SRC/scripts/update_translations.sh" "$TMP/wardex_en.ts" 2>"$TMP/lupdate.log" || { cat "$TMP/lupdate.log"; exit 1; }
if grep -n -B3 'type="unfinished"' "$TMP/wardex_en.ts"; then
  echo "FAIL: texts without an English translation (run scripts/update_translations.sh and translate them)"
  exit 1
fi
if ! diff -u "$SRC/res/translations/wardex_en.ts" "$TMP/wardex_en.ts"; then
  echo "FAIL: res/translations/wardex_en.ts is not up to date with the code"
  exit 1
fi
echo "PASS"
