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
if [ $bad -eq 0 ]; then echo "layers: every include points down"; fi
exit $bad
