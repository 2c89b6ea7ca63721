#!/usr/bin/env bash
# The groups inside app/ stack state < platform < widgets < screens < shell:
# scripts/check-layers refuses an include that reaches up and takes one that
# reaches down, each in a scratch tree of its own.
set -uo pipefail
checker=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
# Each case: including file, included header, expected checker status (0 or 1).
while read -r from to expected; do
  tree="$scratch/$(echo "$from-$to" | tr '/.' '__')"
  mkdir -p "$tree/$(dirname "$from")" "$tree/$(dirname "$to")"
  printf '#pragma once\n' > "$tree/$to"
  printf '#include "%s"\n' "$to" > "$tree/$from"
  python3 "$checker" "$tree" 2>/dev/null
  status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "$from including $to: checker status $status, expected $expected" >&2
    failures=$((failures + 1))
  fi
done <<'CASES'
app/state/a.cpp app/platform/b.hpp 1
app/platform/a.cpp app/widgets/b.hpp 1
app/widgets/a.hpp app/screens/b.hpp 1
app/screens/a.cpp app/shell/b.hpp 1
app/state/a.cpp app/shell/b.hpp 1
app/platform/a.cpp app/state/b.hpp 0
app/widgets/a.hpp app/platform/b.hpp 0
app/screens/a.cpp app/widgets/b.hpp 0
app/shell/a.cpp app/screens/b.hpp 0
app/shell/a.cpp app/state/b.hpp 0
app/state/a.cpp app/state/b.hpp 0
CASES
exit $((failures > 0))
