#!/usr/bin/env bash
# Every quoted include names its file by the path from the source root
# (#include "eq/peqmath.h"), and that file exists.  A bare or climbing
# include ("peqmath.h", "../eq/peqmath.h") fails, even where the compiler
# would find it beside the including file.
set -euo pipefail
cd "$(dirname "$0")/../.."
bad=0
while IFS=: read -r file line text; do
  inc=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$text")
  if [[ "$inc" != */* || "$inc" == ./* || "$inc" == ../* || ! -f "$inc" ]]; then
    echo "$file:$line: #include \"$inc\" is not a path from the source root"
    bad=1
  fi
done < <(git grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -- '*.h' '*.hpp' '*.cpp' '*.cc')
[ "$bad" -eq 0 ] && echo "includes: ok (every quoted include is rooted)"
exit "$bad"
