#!/usr/bin/env bash
# Cross-builds the Windows dependencies as static libraries into the cache
# outside the work tree, once per version and configuration: the Debian source packages of
# scripts/lib/windows.sh and blst from the sources that scripts/lib/build-blst.sh
# unpacked from its pinned npm tarball (portable C, no assembly). Each build's time goes to BUILD-SECONDS in its folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh
source scripts/lib/windows.sh
source scripts/lib/build-windows-desktop-deps.sh

jobs=$(nproc)
cc="$MINGW_HOST-gcc-posix"
cxx="$MINGW_HOST-g++-posix"

# dpkg-source unpacks (and patches) the package into $work/src.
fetch_debian_source() { # name version work
  ensure_deb_src "$1"
  if ! (cd "$3" && apt-get source -qq --download-only "$1=$2" >/dev/null 2>&1); then
    log "cannot fetch the Debian source package $1 $2: bump its version in scripts/lib/windows.sh"
    exit 1
  fi
  (cd "$3" && dpkg-source -x --no-check ./*.dsc src >/dev/null)
}

build_zlib() { # src prefix
  local o objs=()
  for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
    o="$1/$c.o"
    "$cc" -O2 -c "$1/$c.c" -o "$o"
    objs+=("$o")
  done
  mkdir -p "$2/lib" "$2/include"
  "$MINGW_HOST-ar" rcs "$2/lib/libz.a" "${objs[@]}"
  cp "$1/zlib.h" "$1/zconf.h" "$2/include/"
  cp "$1/LICENSE" "$2/" 2>/dev/null || true
}

build_openssl() { # src prefix
  # Only libcrypto, and in it only what the programs use: SHA-256/512, HMAC,
  # HKDF, PBKDF2, AES-GCM, ChaCha20-Poly1305, Ed25519 and the random
  # generator. Everything else is configured out to halve the build; the
  # assembly stays, it is what makes AES-GCM and ChaCha20 fast.
  local off=(shared module tests legacy deprecated engine dso async autoload-config comp ui-console sock dgram
    aria bf blake2 camellia cast cmac cms cmp ct des dh dsa ec2m gost idea md4 mdc2 ocb ocsp rc2 rc4 rfc3779
    rmd160 scrypt seed siphash siv sm2 sm3 sm4 srp ts whirlpool multiblock psk srtp nextprotoneg capieng
    padlockeng loadereng)
  (cd "$1" && ./Configure mingw64 --cross-compile-prefix="$MINGW_HOST-" CC=gcc-posix "${off[@]/#/no-}" \
    --prefix="$2" --libdir=lib >build.log 2>&1 &&
    make -j"$jobs" build_generated >>build.log 2>&1 && make -j"$jobs" libcrypto.a >>build.log 2>&1) ||
    { tail -40 "$1/build.log" >&2; exit 1; }
  mkdir -p "$2/lib/pkgconfig" "$2/include"
  cp "$1/libcrypto.a" "$2/lib/"
  cp -r "$1/include/openssl" "$2/include/"
  cp "$1/LICENSE.txt" "$2/" 2>/dev/null || true
}

build_googletest() { # src prefix
  cmake -S "$1" -B "$1/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$2" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=OFF \
    >"$1/build.log" 2>&1 &&
    cmake --build "$1/build" -j "$jobs" >>"$1/build.log" 2>&1 && cmake --install "$1/build" >>"$1/build.log" 2>&1 ||
    { tail -40 "$1/build.log" >&2; exit 1; }
}

build_blst() { # prefix
  local work=$1.work
  scripts/lib/build-blst.sh  # the checked sources, unpacked into the cache
  mkdir -p "$work"
  (cd "$work" && sh "$BLST_SOURCE_DIR/build.sh" flavour=mingw64 CC="$cc" -D__BLST_PORTABLE__ >build.log 2>&1) ||
    { cat "$work/build.log" >&2; exit 1; }
  mkdir -p "$1/lib" "$1/include"
  cp "$work/libblst.a" "$1/lib/"
  cp "$BLST_SOURCE_DIR/bindings/blst.h" "$BLST_SOURCE_DIR/bindings/blst_aux.h" "$1/include/"
  cp "$BLST_SOURCE_DIR/LICENSE" "$1/"
  rm -rf "$work"
}

# Builds into a fresh folder and moves it into place only when complete, so
# an interrupted build is redone next time rather than taken as done.
work=
trap 'rm -rf "${work:-}"' EXIT
build_once() { # name version prefix
  local name=$1 prefix=$3 started
  [ -f "$prefix/BUILD-SECONDS" ] && return 0
  log "building $name $2 for Windows into $prefix"
  started=$(date +%s)
  work=$(mktemp -d)
  rm -rf "$prefix.partial"
  if [ "$name" = blst ]; then
    build_blst "$prefix.partial"
  else
    fetch_debian_source "$name" "$2" "$work"
    "build_$name" "$work/src" "$prefix.partial"
  fi
  rm -rf "$work"
  echo $(($(date +%s) - started)) >"$prefix.partial/BUILD-SECONDS"
  # pkg-config files name the folder they were installed into.
  find "$prefix.partial" -name '*.pc' -exec sed -i "s|$prefix.partial|$prefix|g" {} +
  rm -rf "$prefix"
  mv "$prefix.partial" "$prefix"
  log "$name built in $(cat "$prefix/BUILD-SECONDS") s"
}

mkdir -p "$MINGW_DEPS_DIR"
for entry in "${WINDOWS_SOURCES[@]}"; do
  read -r name version configuration <<<"$entry"
  build_once "$name" "$version" "$(windows_dep_dir "$name" "$version" "$configuration")"
done
build_once blst "$BLST_VERSION" "$MINGW_DEPS_DIR/blst-$BLST_VERSION-portable"
