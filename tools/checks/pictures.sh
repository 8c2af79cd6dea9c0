#!/usr/bin/env bash
# The committed pictures are what tools/resgen draws: builds fenwave_resgen in
# the given (configured) build folder, draws everything into a scratch folder
# and fails when any file differs by a byte from the committed one, or when a
# committed picture is no longer drawn.  About a second after the build.
#
#   bash tools/checks/pictures.sh [build dir]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target fenwave_resgen >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/resgen/fenwave_resgen" "$work" >/dev/null 2>"$work.log" || { cat "$work.log" >&2; rm -f "$work.log"; exit 1; }
rm -f "$work.log"

bad=0
count=0
while IFS= read -r -d '' file; do
  rel=${file#"$work"/}
  count=$((count + 1))
  if [ ! -f "$rel" ]; then
    echo "pictures: $rel is drawn but not committed"
    bad=1
  elif ! cmp -s "$file" "$rel"; then
    echo "pictures: $rel differs from what tools/resgen draws"
    bad=1
  fi
done < <(find "$work" -type f -print0)
while IFS= read -r -d '' file; do
  [ -f "$work/$file" ] || { echo "pictures: $file is committed but no longer drawn"; bad=1; }
done < <(git ls-files -z resources/bitmaps resources/icons)
[ "$bad" -eq 0 ] && echo "pictures: ok ($count files as tools/resgen draws them)"
exit "$bad"
