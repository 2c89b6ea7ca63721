# The desktop program's Windows dependencies, built by the loop in
# scripts/lib/build-windows-deps.sh (which sources this file) from the Debian
# source packages pinned in scripts/lib/windows.sh: SDL2, libpng, FreeType and curl.
# All static, cross-built with CMake and the project's mingw toolchain file.

# One CMake configure, build and install, its output kept in build.log and
# shown only on failure.
cmake_dep() { # src prefix cmake-options...
  local src=$1 prefix=$2
  shift 2
  (cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$src/build.log" 2>&1 &&
    cmake --build "$src/build" -j "$jobs" >>"$src/build.log" 2>&1 &&
    cmake --install "$src/build" >>"$src/build.log" 2>&1) ||
    { tail -40 "$src/build.log" >&2; exit 1; }
}

build_libsdl2() { # src prefix
  # Video, events and OpenGL only: the program plays no sound and reads no
  # joystick; Windows' own libraries stand in for the rest.
  cmake_dep "$1" "$2" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_AUDIO=OFF -DSDL_JOYSTICK=OFF \
    -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF -DSDL_VULKAN=OFF -DSDL_RENDER_D3D=OFF
  cp "$1/LICENSE.txt" "$2/" 2>/dev/null || true
}

# The emoji fonts keep their pictures as PNG (Noto Color Emoji, which wine
# finds on the host) or as COLR layers (Segoe UI Emoji): FreeType reads both.
build_libpng1.6() { # src prefix
  cmake_dep "$1" "$2" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DLATERYN_WINDOWS_DEPS="$(windows_dep_dir zlib "$(windows_source_version zlib)")"
  cp "$1/LICENSE" "$2/" 2>/dev/null || true
}

build_freetype() { # src prefix
  # PNG (and with it zlib) for the colour emoji; no bzip2, Brotli or HarfBuzz.
  cmake_dep "$1" "$2" -DFT_REQUIRE_PNG=ON -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_BROTLI=ON \
    -DFT_DISABLE_HARFBUZZ=ON \
    -DLATERYN_WINDOWS_DEPS="$(windows_dep_dir zlib "$(windows_source_version zlib)");$(windows_dep_dir libpng1.6 "$(windows_source_version libpng1.6)")"
  cp "$1/LICENSE.TXT" "$2/" 2>/dev/null || true
}

build_curl() { # src prefix
  # HTTP and HTTPS only, with Windows' own TLS (schannel) and certificate
  # store: nothing to ship and no CA bundle to keep current.
  cmake_dep "$1" "$2" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DHTTP_ONLY=ON \
    -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_STATIC_CRT=OFF
  cp "$1/COPYING" "$2/" 2>/dev/null || true
}
