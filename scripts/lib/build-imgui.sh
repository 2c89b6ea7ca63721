#!/usr/bin/env bash
# Builds Dear ImGui as a static library from Debian's source package, with
# 32-bit characters (so text fields keep characters above U+FFFF, emoji
# included) and the FreeType rasteriser. Debian's prebuilt library uses 16-bit
# characters, which silently drops such characters from every field.
#   scripts/lib/build-imgui.sh           for this machine, into $IMGUI_ROOT
#   scripts/lib/build-imgui.sh mingw64   for Windows, with the cross compiler
#                                        and the cross-built SDL2 and FreeType
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh

cxx=c++
ar=ar
pic=-fPIC
if [ "${1:-}" = mingw64 ]; then
  source scripts/lib/windows.sh
  IMGUI_ROOT="$MINGW_DEPS_DIR/imgui-$IMGUI_VERSION-wchar32"
  cxx="$MINGW_HOST-g++-posix"
  ar="$MINGW_HOST-ar"
  pic=
  # Headers only (pkg-config would want a zlib.pc that the cache has no need of).
  freetype=$(windows_dep_dir freetype "$(windows_source_version freetype)")
  sdl=$(windows_dep_dir libsdl2 "$(windows_source_version libsdl2)")
  dep_flags=(-I"$freetype/include/freetype2" -I"$sdl/include" -I"$sdl/include/SDL2")
else
  dep_flags=($(pkg-config --cflags freetype2 sdl2))
fi

[ -f "$IMGUI_ROOT/lib/libimgui.a" ] && [ -f "$IMGUI_ROOT/include/imgui.h" ] && exit 0
started=$(date +%s)

ensure_deb_src imgui

log "building Dear ImGui $IMGUI_VERSION (32-bit characters, FreeType) into $IMGUI_ROOT"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq --download-only "imgui=$IMGUI_DEBIAN_VERSION" >/dev/null 2>&1 &&
  dpkg-source -x --no-check imgui_*.dsc src >/dev/null)
src="$work/src"
[ -f "$src/imgui.h" ] || { log "imgui source package did not unpack"; exit 1; }

# The build options go into imconfig.h itself, so every program that includes
# the installed headers agrees with the library on the character type.
cat >>"$src/imconfig.h" <<'CONF'

// Lateryn build options
#define IMGUI_USE_WCHAR32
#define IMGUI_ENABLE_FREETYPE
#define IMGUI_DISABLE_OBSOLETE_FUNCTIONS
#define IMGUI_DISABLE_DEMO_WINDOWS
CONF
flags=(-O2 $pic -std=c++17 -I"$src" -I"$src/backends" "${dep_flags[@]}")
sources=(imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp
  misc/freetype/imgui_freetype.cpp backends/imgui_impl_sdl.cpp backends/imgui_impl_opengl3.cpp)
objs=()
for s in "${sources[@]}"; do
  o="$work/$(basename "${s%.cpp}").o"
  "$cxx" "${flags[@]}" -c "$src/$s" -o "$o"
  objs+=("$o")
done
mkdir -p "$IMGUI_ROOT/lib" "$IMGUI_ROOT/include"
"$ar" rcs "$IMGUI_ROOT/lib/libimgui.a" "${objs[@]}"
cp "$src"/imgui.h "$src"/imconfig.h "$src"/imgui_internal.h "$src"/imstb_*.h \
  "$src"/misc/freetype/imgui_freetype.h "$src"/backends/imgui_impl_sdl.h "$src"/backends/imgui_impl_opengl3.h \
  "$src"/backends/imgui_impl_opengl3_loader.h "$IMGUI_ROOT/include/"
cp "$src/LICENSE.txt" "$IMGUI_ROOT/" 2>/dev/null || true
echo $(($(date +%s) - started)) >"$IMGUI_ROOT/BUILD-SECONDS"
