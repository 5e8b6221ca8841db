#!/usr/bin/env bash
# Installs the dependencies, configures and builds Wardex into ./build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# ccache (installed by deps.sh) keeps rebuilds of unchanged files cheap, also across clones.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build build -j"$(nproc)"
