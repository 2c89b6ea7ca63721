#!/usr/bin/env bash
# The committed THIRD-PARTY-NOTICES.md is what scripts/third-party-notice
# writes today; its check refuses a notice that leaves out a bundled package;
# and the install rules put it where the About page says it is.
#   third_party_notice_test.sh <source dir> <build dir> <path the About page names>
set -euo pipefail
source_dir=$1 build_dir=$2 shown=$3
script=$source_dir/scripts/third-party-notice
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$script" --check

# One bundled package dropped from a copy: the check must fail and name it.
grep -v '^| tlock-js |' "$source_dir/THIRD-PARTY-NOTICES.md" > "$work/notice.md"
if "$script" --check --notice "$work/notice.md" 2> "$work/err"; then
  echo "the check passed a notice without tlock-js"; exit 1
fi
grep -q 'leaves out bundled packages: tlock-js' "$work/err" || { cat "$work/err"; exit 1; }

# A stale row (an old version) fails as well.
sed 's/^| hash-wasm | [^|]*|/| hash-wasm | 0.0.1 |/' "$source_dir/THIRD-PARTY-NOTICES.md" > "$work/notice.md"
if "$script" --check --notice "$work/notice.md" 2> "$work/err"; then
  echo "the check passed a notice with a wrong hash-wasm version"; exit 1
fi
grep -q 'is stale' "$work/err" || { cat "$work/err"; exit 1; }

# Installed under /usr as the package does, it lands at the path shown on the About page.
DESTDIR=$work/root cmake --install "$build_dir" --prefix /usr > /dev/null
cmp "$source_dir/THIRD-PARTY-NOTICES.md" "$work/root$shown"
echo "third-party notice: current, complete and installed at $shown"
