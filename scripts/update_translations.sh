#!/usr/bin/env bash
# Gathers the program's texts (tr, QT_TR_NOOP, QT_TRANSLATE_NOOP, UiText, UiString) from the code
# into res/translations/wardex_en.ts; new texts arrive there unfinished, for a translator to fill
# in (Qt Linguist, or by hand). The build compiles the file; this script is run by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
LUPDATE=${LUPDATE:-/usr/lib/qt6/bin/lupdate}
"$LUPDATE" -locations none -no-obsolete -source-language zh_CN -target-language en \
    -tr-function-alias translate+=UiText,translate+=UiString \
    platform settings devices engine options online app -extensions cpp,h \
    -ts res/translations/wardex_en.ts
