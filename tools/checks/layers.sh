#!/usr/bin/env bash
# The layers: each folder includes headers of its own layer and of the ones
# below it, never of a layer above.  The table is the whole rule; a new
# folder is added to it with the layers it may use.
set -euo pipefail
cd "$(dirname "$0")/../.."

declare -A may=(
  [platform]="platform"
  [framework]="framework platform"
  [control]="control framework platform"
  [eq]="eq control framework platform"
  [comms]="comms framework platform"
  [audio]="audio eq control framework platform"
  [unit]="unit audio comms eq control framework platform"
  [lv2]="lv2 audio eq control framework platform"
  [resources]="resources"
  [widgets]="widgets resources eq control framework platform"
  [app]="app widgets resources lv2 unit audio comms eq control framework platform"
  [cli]="cli unit audio comms eq control framework platform"
)
# tests/, bench/, fuzz/ and tools/ may use every layer.

bad=0
while IFS=: read -r file line text; do
  layer=${file%%/*}
  [ -n "${may[$layer]+set}" ] || continue
  inc=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$text")
  target=${inc%%/*}
  [ "$target" != "$inc" ] || continue # not rooted: tools/checks/includes.sh says so
  if [[ " ${may[$layer]} " != *" $target "* ]]; then
    echo "$file:$line: $layer/ includes \"$inc\" from $target/, a layer above it or beside it (it may use: ${may[$layer]})"
    bad=1
  fi
done < <(git grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -- '*.h' '*.hpp' '*.cpp' '*.cc')
# A folder the table does not know is a new layer without a rule.
for dir in $(git ls-files -- '*.h' '*.cpp' | cut -d/ -f1 | sort -u); do
  case "$dir" in tests|bench|fuzz|tools|*.h|*.cpp) continue ;; esac
  if [ -z "${may[$dir]+set}" ]; then
    echo "$dir/: not in the layer table of tools/checks/layers.sh"
    bad=1
  fi
done
[ "$bad" -eq 0 ] && echo "layers: ok (no include reaches a layer above its own)"
exit "$bad"
