#!/usr/bin/env bash
# Fails when a source file includes a project folder that is not below its own (or its own).
# Order, bottom to top: platform, settings, devices / media, then engine / options / online, then app.
# Folders on the same level do not include each other. tests/ and bench/ sit above everything.
set -uo pipefail
cd "${1:-$(dirname "$0")/..}"
declare -A level=([platform]=0 [settings]=1 [devices]=2 [media]=2 [engine]=3 [options]=3 [online]=3 [app]=4)
bad=0
for folder in "${!level[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}; line=${rest%%:*}
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"${rest#*:}")
    [ -n "${level[$target]+x}" ] || continue
    if [ "$target" != "$folder" ] && [ "${level[$target]}" -ge "${level[$folder]}" ]; then
      echo "$file:$line: $folder/ includes $target/ (includes must point down)"
      bad=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$folder"/*.h "$folder"/*.cpp 2>/dev/null)
done
# The engine and the update check tell the window what happens through the report interfaces they
# are handed, never through the window's messages or its status bar.
while IFS= read -r hit; do
  echo "$hit: reaches the window directly (report through the interface the unit is handed)"
  bad=1
done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/(WindowMessages|StatusBarCtrl)\.h"' engine/*.h engine/*.cpp online/*.h online/*.cpp 2>/dev/null)
if [ $bad -eq 0 ]; then echo "layers: every include points down"; fi
exit $bad
