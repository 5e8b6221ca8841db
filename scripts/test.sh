#!/usr/bin/env bash
# Installs the dependencies, builds Wardex with its tests and runs the whole suite headless.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh tests
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2
