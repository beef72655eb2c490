#!/bin/sh
# Every file of src/ is named in docs/architecture.md: as `room/file.ext`, or
# as `room/file` for a header and its source together.
repo=$(cd "${1:?usage: architecture_names_src.sh REPO}" && pwd)
doc="$repo/docs/architecture.md"
missing=$(cd "$repo/src" && find . -type f -name '*.[ch]pp' | sed 's|^\./||' | sort | while read -r f; do
  grep -qF "\`$f\`" "$doc" || grep -qF "\`${f%.*}\`" "$doc" || echo "docs/architecture.md does not name src/$f"
done)
[ -z "$missing" ] || { echo "$missing"; exit 1; }
