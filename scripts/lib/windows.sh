# Shared by the Windows scripts: the cross toolchain and the pinned Debian
# source packages of the Windows dependencies. Sourced after common.sh.
MINGW_HOST=x86_64-w64-mingw32
MINGW_DEPS_DIR="$LATERYN_DEPS_DIR/mingw64"
WINDOWS_BUILD_DIR=${LATERYN_WINDOWS_BUILD_DIR:-build-windows}
# Wine keeps its own Windows installation; one per machine, beside the dependencies.
export WINEPREFIX=${WINEPREFIX:-$MINGW_DEPS_DIR/wine}
export WINEDEBUG=${WINEDEBUG:--all}

# Debian source packages (source name, exact version and, where the build is
# trimmed, the name of its configuration; the archive's signed index vouches
# for them). A version that leaves the archive fails the build with a
# message: bump it here. A changed configuration gets a new name, so that
# caches built with the old one are never taken for the new.
# libsodium is left out: the Linux suites compare against it, and the
# comparison does not depend on the platform.
WINDOWS_SOURCES=(
  "zlib 1:1.2.13.dfsg-1"
  "openssl 3.0.17-1~deb12u2 lean1"
  "googletest 1.12.1-0.2 gtest1"
  "libsdl2 2.26.5+dfsg-1"
  "libpng1.6 1.6.39-2+deb12u5"
  "freetype 2.12.1+dfsg-5+deb12u4"
  "curl 7.88.1-10+deb12u15"
)

# The cache folder of one dependency: its name, version and configuration, file-name safe.
windows_dep_dir() { # name version [configuration]
  printf '%s/%s-%s%s' "$MINGW_DEPS_DIR" "$1" "$(printf '%s' "$2" | tr ':~+' '_._')" "${3:+-$3}"
}

# Every dependency prefix, blst included, in the order the linker wants.
windows_dep_prefixes() {
  local entry
  for entry in "${WINDOWS_SOURCES[@]}"; do
    # shellcheck disable=SC2086
    windows_dep_dir $entry
    echo
  done
  echo "$MINGW_DEPS_DIR/blst-$BLST_VERSION-portable"
}

# The pinned version of one of the Debian sources.
windows_source_version() { # name
  local entry
  for entry in "${WINDOWS_SOURCES[@]}"; do
    [ "${entry%% *}" = "$1" ] && { echo "${entry#* }"; return 0; }
  done
  return 1
}
