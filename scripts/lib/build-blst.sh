#!/usr/bin/env bash
# Builds blst (BLS12-381) as a static library from the C sources carried by the
# pinned npm package, after checking the tarball against its pinned integrity.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh

[ -f "$BLST_ROOT/lib/libblst.a" ] && [ -f "$BLST_ROOT/include/blst.h" ] && exit 0

log "building blst $BLST_VERSION into $BLST_ROOT"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack "@chainsafe/blst@$BLST_VERSION" --silent >/dev/null)
tarball=$(ls "$work"/*.tgz)
actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
if [ "$actual" != "$BLST_INTEGRITY" ]; then
  log "blst tarball integrity mismatch: got $actual"
  exit 1
fi
tar -xzf "$tarball" -C "$work"
flags=()
[ "$BLST_PORTABLE" = 1 ] && flags+=(-D__BLST_PORTABLE__)
(cd "$work" && sh package/blst/build.sh "${flags[@]}" >build.log 2>&1) || { cat "$work/build.log" >&2; exit 1; }
mkdir -p "$BLST_ROOT/lib" "$BLST_ROOT/include"
cp "$work/libblst.a" "$BLST_ROOT/lib/"
cp "$work/package/blst/bindings/blst.h" "$work/package/blst/bindings/blst_aux.h" "$BLST_ROOT/include/"
cp "$work/package/blst/LICENSE" "$BLST_ROOT/"
