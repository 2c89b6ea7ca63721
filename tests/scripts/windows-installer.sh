#!/usr/bin/env bash
# The Windows installer under wine, in a throwaway copy of the wine folder:
# scripts/package-windows builds it from the programs in BIN_DIR; it installs
# silently, puts the files, the Start-menu entry and the .zorb file type in
# place, the installed lateryn.exe seals and opens a capsule, and the silent
# uninstaller leaves the drive and the registry exactly as they were.
#   tests/scripts/windows-installer.sh [BIN_DIR]   (default build-windows/bin)
# Without lateryn-desktop.exe in BIN_DIR, a copy of lateryn.exe stands in for
# it, so that its shortcut and file type are installed and removed all the
# same. With the real one, tests/scripts/windows-desktop-check.sh (when it
# exists) gets the installed program's path to start it and check its window.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh
source scripts/lib/windows.sh
bin=$(realpath "${1:-$WINDOWS_BUILD_DIR/bin}")
[ -f "$WINEPREFIX/system.reg" ] || { log "no wine folder in $WINEPREFIX: run scripts/setup-windows"; exit 1; }

work=$(mktemp -d)
prefix="$work/wine"
cleanup() {
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/bin"
cp "$bin/lateryn.exe" "$work/bin/"
if [ -f "$bin/lateryn-desktop.exe" ]; then
  cp "$bin/lateryn-desktop.exe" "$work/bin/"
  desktop=real
else
  log "no lateryn-desktop.exe in $bin: lateryn.exe stands in for it"
  cp "$bin/lateryn.exe" "$work/bin/lateryn-desktop.exe"
  desktop=stand-in
fi
mapfile -t built < <(LATERYN_WINDOWS_BIN="$work/bin" LATERYN_WINDOWS_PACKAGE_DIR="$work/package" scripts/package-windows)
setup=${built[0]} zip=${built[1]}
version=$(basename "$setup" | sed -n 's/^Lateryn-\(.*\)-setup\.exe$/\1/p')

passed=0 failed=0
check() { # what, command...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what" >&2; fi
}
equal() { # actual expected
  [ "$1" = "$2" ] || { printf '  got:      %s\n  expected: %s\n' "$1" "$2" >&2; return 1; }
}

expected_files=$(printf '%s\n' NOTICES.txt lateryn-desktop.exe lateryn.exe lateryn.ico | sort)
check "the portable zip holds the programs, the icon and the notices" \
  equal "$(unzip -Z1 "$zip" | grep -v '/$' | sort)" "$(sed "s|^|Lateryn-$version/|" <<<"$expected_files")"
check "the installer's name carries the build's version" \
  grep -q "kVersion\[\] = \"$version\"" "$WINDOWS_BUILD_DIR/generated/lateryn_version.hpp"

# A copy of the shared wine folder, so that the shared one stays clean; wine's
# menu builder is off so that the Start-menu entry does not reach this
# machine's own menus.
cp -a "$WINEPREFIX" "$prefix"
export WINEPREFIX=$prefix WINEDLLOVERRIDES="winemenubuilder.exe=d"
win() { wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
unixpath() { winepath -u "$1" 2>/dev/null; }
reg_value() { # key [name]: the value's data, or nothing
  if [ $# -eq 1 ]; then win reg query "$1" /ve; else win reg query "$1" /v "$2"; fi |
    sed -n "s/^ *${2:-(Default)} *REG_[A-Z_]* *//p"
}
# Wine itself keeps rewriting a few values: device dates, the list of this
# machine's fonts, where it adds and drops the colour emoji font from one
# start to the next, and the monitor's mode once a program opens a window on
# the virtual display. They are not the installer's.
snapshot() { # name
  wineserver -w
  (cd "$prefix/drive_c" && find . | sort) >"$work/$1.files"
  for root in HKCU HKLM; do
    win reg export "$root" "$work/$1.$root.reg" /y >/dev/null
    iconv -f UTF-16LE -t UTF-8 "$work/$1.$root.reg" | tr -d '\r' |
      grep -v -e '^"DriverDateData"=' -e '="Z:\\\\usr\\\\share\\\\fonts\\\\' |
      awk '/^\[/ { monitor = index($0, "\\Enum\\DISPLAY\\") > 0 } !monitor' >"$work/$1.$root"
  done
}
same() { # before after
  diff -u "$work/$1" "$work/$2" >&2 && return 0
  echo "  $1 and $2 differ (above)" >&2
  return 1
}

# Windows profiles always have these keys; wine's fresh one lacks them until
# somebody writes there.
win cmd /c exit
win reg add 'HKCU\Software\Classes' /f >/dev/null
win reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' /f >/dev/null
snapshot before

check "the installer runs silently" wine "$(winpath "$setup")" /S </dev/null
wineserver -w
uninst='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lateryn'
local_app_data=$(win cmd /c 'echo %LOCALAPPDATA%')
app_data=$(win cmd /c 'echo %APPDATA%')
install_dir="$local_app_data\\Programs\\Lateryn"
check "it installs into the user's programs folder" equal "$(reg_value "$uninst" InstallLocation)" "$install_dir"
installed=$(unixpath "$install_dir")
check "it installs the programs, the icon, the notices and the uninstaller" \
  equal "$(ls "$installed" 2>/dev/null | sort)" "$(printf '%s\nuninstall.exe\n' "$expected_files" | sort)"
shortcut=$(unixpath "$app_data\\Microsoft\\Windows\\Start Menu\\Programs\\Lateryn Desktop.lnk")
check "the Start menu has Lateryn Desktop" test -f "$shortcut"
check "the Start-menu entry starts the installed desktop program" \
  grep -q "Programs\\\\Lateryn\\\\lateryn-desktop.exe" <(strings -a "$shortcut"; strings -a -el "$shortcut")
check ".zorb files are Lateryn capsules" equal "$(reg_value 'HKCU\Software\Classes\.zorb')" Lateryn.Capsule
check "capsules open in the installed desktop program" \
  equal "$(reg_value 'HKCU\Software\Classes\Lateryn.Capsule\shell\open\command')" "\"$install_dir\\lateryn-desktop.exe\" \"%1\""
check "capsules show the program icon" \
  equal "$(reg_value 'HKCU\Software\Classes\Lateryn.Capsule\DefaultIcon')" "$install_dir\\lateryn.ico,0"
check "the installation is listed with its version" equal "$(reg_value "$uninst" DisplayVersion)" "$version"
check "and with a silent uninstall" \
  equal "$(reg_value "$uninst" QuietUninstallString)" "\"$install_dir\\uninstall.exe\" /S"
snapshot installed
added=$(comm -13 "$work/before.files" "$work/installed.files")
check "it adds files only in its folder, its parent and the Start menu" \
  equal "$(grep -v -e '/Programs/Lateryn' -e '/Programs$' -e '/Start Menu/Programs/Lateryn Desktop.lnk$' <<<"$added" || true)" ""

# The installed (stripped) program works.
mkdir -p "$work/капсулы"
printf 'Привет из установленной программы' >"$work/капсулы/письмо.txt"
printf 'correct horse battery staple\n' >"$work/пароль.txt"
check "the installed lateryn.exe seals" wine "$installed/lateryn.exe" seal "$(winpath "$work/капсулы/письмо.txt")" \
  --at "2023-08-23 15:59:24" --allow-past --out "$(winpath "$work/капсулы/письмо.zorb")" \
  --password-file "$(winpath "$work/пароль.txt")" </dev/null >/dev/null
rm "$work/капсулы/письмо.txt"
check "the installed lateryn.exe opens what it sealed" wine "$installed/lateryn.exe" open \
  "$(winpath "$work/капсулы/письмо.zorb")" --proof "$(quicknet_beacon_json 1000)" \
  --password-file "$(winpath "$work/пароль.txt")" </dev/null >/dev/null
check "the opened file has the sealed bytes" \
  equal "$(cat "$work/капсулы/письмо.txt" 2>/dev/null)" 'Привет из установленной программы'

# The desktop program's own check on the virtual display, where it exists.
if [ "$desktop" = real ] && [ -x tests/scripts/windows-desktop-check.sh ]; then
  check "the installed lateryn-desktop.exe draws its window" \
    tests/scripts/windows-desktop-check.sh "$installed/lateryn-desktop.exe"
fi

check "the uninstaller runs silently" wine "$installed/uninstall.exe" /S </dev/null
# It hands over to a copy of itself in the temporary folder, and that to a
# command that removes the copy: wait for all of them.
snapshot after
check "the uninstaller leaves no file behind" same before.files after.files
check "nor anything in HKEY_CURRENT_USER" same before.HKCU after.HKCU
check "nor anything in HKEY_LOCAL_MACHINE" same before.HKLM after.HKLM

echo "windows installer ($desktop desktop program, $(du -h "$setup" | cut -f1)): $passed passed, $failed failed"
[ "$failed" -eq 0 ]
