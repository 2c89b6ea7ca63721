# Shared helpers for the scripts in scripts/.
log() { printf '[lateryn] %s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# apt-get source needs a deb-src entry; derive one from the machine's own
# sources when the package's source is not known yet.
ensure_deb_src() { # source package
  apt-get source --print-uris "$1" >/dev/null 2>&1 && return 0
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      as_root tee /etc/apt/sources.list.d/lateryn-deb-src.sources >/dev/null
  else
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      as_root tee /etc/apt/sources.list.d/lateryn-deb-src.list >/dev/null
  fi
  as_root apt-get update -qq
}

# Third-party builds live outside the work tree so that every checkout shares them.
LATERYN_DEPS_DIR=${LATERYN_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/lateryn-deps}
BLST_VERSION=0.2.11
BLST_INTEGRITY='sha512-URyOLq5GtxBoxibOnd2pgLydCy0UZzbiIIBcsRAvGxAsRzjZL04TsQfwRkz5aphU3a1ebeRoMmI/HHyMCiFSQg=='
BLST_PORTABLE=${BLST_PORTABLE:-0}
if [ "$BLST_PORTABLE" = 1 ]; then BLST_ROOT="$LATERYN_DEPS_DIR/blst-$BLST_VERSION-portable"
else BLST_ROOT="$LATERYN_DEPS_DIR/blst-$BLST_VERSION"; fi
# blst's sources as the pinned package carries them: the library and the
# opener page's WebAssembly module are built from them.
BLST_SOURCE_DIR="$LATERYN_DEPS_DIR/blst-$BLST_VERSION-source"
BUILD_DIR=${LATERYN_BUILD_DIR:-build}
IMGUI_VERSION=1.86
IMGUI_DEBIAN_VERSION=1.86+ds-1
IMGUI_ROOT="$LATERYN_DEPS_DIR/imgui-$IMGUI_VERSION-wchar32"

# The drand response for a quicknet round whose signature the tests keep
# (tests/data/quicknet.json), as one line of JSON.
quicknet_beacon_json() {
  python3 -c 'import json, sys
beacons = json.load(open(sys.argv[1]))["beacons"]
print(json.dumps(next(b for b in beacons if b["round"] == int(sys.argv[2])), separators=(",", ":")))' \
    tests/data/quicknet.json "$1"
}
