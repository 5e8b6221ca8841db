#!/usr/bin/env bash
# Gathers the program's texts (tr, QT_TR_NOOP, QT_TRANSLATE_NOOP, UiText, UiString) from the code
# into res/translations/wardex_en.ts (or the .ts file given); new texts arrive there unfinished,
# for a translator to fill in (Qt Linguist, or by hand), and texts gone from the code are dropped.
# The build compiles the file; this script is run by hand.
# Usage: update_translations.sh [file.ts]
set -euo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
TS=$(realpath -m "${1:-$SRC/res/translations/wardex_en.ts}")
LUPDATE=${LUPDATE:-/usr/lib/qt6/bin/lupdate}
cd "$SRC"
"$LUPDATE" -silent -locations none -no-obsolete -source-language zh_CN -target-language en \
    -tr-function-alias translate+=UiText,translate+=UiString \
    platform settings devices media engine options online app -extensions cpp,h -ts "$TS"
