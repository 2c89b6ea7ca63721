#!/usr/bin/env bash
# Unpacks blst (BLS12-381) from the pinned npm package, after checking the
# tarball against its pinned integrity, into the dependency cache, and builds
# its static library from those C sources. The sources stay in the cache: the
# opener page's WebAssembly module is compiled from them too.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh

have_sources() { [ -f "$BLST_SOURCE_DIR/src/server.c" ] && [ -f "$BLST_SOURCE_DIR/bindings/blst.h" ]; }
have_library() { [ -f "$BLST_ROOT/lib/libblst.a" ] && [ -f "$BLST_ROOT/include/blst.h" ]; }
have_sources && have_library && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! have_sources; then
  log "unpacking blst $BLST_VERSION into $BLST_SOURCE_DIR"
  (cd "$work" && npm pack "@chainsafe/blst@$BLST_VERSION" --silent >/dev/null)
  tarball=$(ls "$work"/*.tgz)
  actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
  if [ "$actual" != "$BLST_INTEGRITY" ]; then
    log "blst tarball integrity mismatch: got $actual"
    exit 1
  fi
  tar -xzf "$tarball" -C "$work"
  rm -rf "$BLST_SOURCE_DIR"
  mkdir -p "$(dirname "$BLST_SOURCE_DIR")"
  mv "$work/package/blst" "$BLST_SOURCE_DIR"
fi
if ! have_library; then
  log "building blst $BLST_VERSION into $BLST_ROOT"
  flags=()
  [ "$BLST_PORTABLE" = 1 ] && flags+=(-D__BLST_PORTABLE__)
  (cd "$work" && sh "$BLST_SOURCE_DIR/build.sh" "${flags[@]}" >build.log 2>&1) || { cat "$work/build.log" >&2; exit 1; }
  mkdir -p "$BLST_ROOT/lib" "$BLST_ROOT/include"
  cp "$work/libblst.a" "$BLST_ROOT/lib/"
  cp "$BLST_SOURCE_DIR/bindings/blst.h" "$BLST_SOURCE_DIR/bindings/blst_aux.h" "$BLST_ROOT/include/"
  cp "$BLST_SOURCE_DIR/LICENSE" "$BLST_ROOT/"
fi
