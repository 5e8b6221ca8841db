#!/usr/bin/env bash
# Installs the dependencies, configures and builds Wardex into ./build. Without an argument, or
# with "program": the program alone (no test packages, no tests). With "tests": the program, the
# tests and the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
what="${1:-program}"
case "$what" in
  program) tests=OFF ;;
  tests) tests=ON ;;
  *) echo "usage: $0 [program|tests]" >&2; exit 2 ;;
esac
bash scripts/deps.sh "$what"
# ccache (installed by deps.sh) keeps rebuilds of unchanged files cheap, also across clones.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ "$what" = program ]; then
  # A folder configured with the tests keeps them: the program is all that is built here anyway.
  if grep -qs '^WARDEX_TESTS:BOOL=ON' build/CMakeCache.txt; then tests=ON; fi
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARDEX_TESTS=$tests "${launcher[@]}" >/dev/null
  cmake --build build -j"$(nproc)" --target wardex wardex_icons
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARDEX_TESTS=ON "${launcher[@]}" >/dev/null
  cmake --build build -j"$(nproc)"
fi
